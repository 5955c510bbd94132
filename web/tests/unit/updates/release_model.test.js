import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  FirmwareDownloadError,
  best_firmware_release,
  firmware_image_read,
  firmware_offer_pick,
  image_contains_version,
  manifest_parse,
  notes_pick,
  once_list_add,
  opened_version_decide,
  release_manifest_read,
  update_progress_text,
  version_compare,
  version_is_newer,
} from '../../../src/updates/release_model.js';
import { uf2_image } from '../uf2_fixture.js';

const FIXTURE = JSON.parse(readFileSync(new URL('../../../../tests/fixtures/release/latest.json', import.meta.url), 'utf8'));
const ADDRESS = 'https://release.brisel-ware.com/orvane/latest.json';
const manifest = (firmware = {}) => ({ ...FIXTURE, firmware: { ...FIXTURE.firmware, ...firmware } });
const BUILT_IN = { version: '1.4.1', name: 'ORVANE-firmware-1.4.1.uf2', url: 'http://app/firmware/ORVANE-firmware-1.4.1.uf2' };

describe('manifest_parse', () => {
  it('takes the application and the firmware entry with its address beside the manifest', () => {
    const l = manifest_parse(FIXTURE, ADDRESS);
    expect(l.app).toBe('1.2.4');
    expect(l.appNotes).toEqual(['Faster start', 'Clearer errors']);
    expect(l.appNotesJa).toEqual(['起動が速く', '分かりやすいエラー']);
    expect(l.firmware).toMatchObject({
      version: '1.4.3',
      name: 'ORVANE-firmware-1.4.3.uf2',
      url: 'https://release.brisel-ware.com/orvane/firmware/ORVANE-firmware-1.4.3.uf2',
      sha256: FIXTURE.firmware.sha256,
      notes: ['Steadier faders', 'Pads wake faster'],
      notesJa: ['フェーダーが安定'],
    });
  });

  it.each([
    ['a file of another version', { file: 'firmware/ORVANE-firmware-1.4.2.uf2' }],
    ['an upper-case sha256', { sha256: FIXTURE.firmware.sha256.toUpperCase() }],
    ['a short sha256', { sha256: 'abc' }],
    ['a version of two numbers', { version: '1.4', file: 'firmware/ORVANE-firmware-1.4.uf2' }],
    ['a file in another folder', { file: 'other/ORVANE-firmware-1.4.3.uf2' }],
  ])('drops a firmware entry with %s', (_, change) => {
    expect(manifest_parse(manifest(change), ADDRESS).firmware).toBeNull();
  });

  it('answers nulls for a manifest that is not an object', () => {
    expect(manifest_parse([1, 2], ADDRESS)).toMatchObject({ app: null, firmware: null, web: null, appNotes: null });
    expect(manifest_parse({ app: { version: 'v1.2.4' } }, ADDRESS).app).toBeNull();
  });
});

describe('notes_pick', () => {
  const long = 'x'.repeat(241);
  it.each([
    ['the first 8 good lines of 10', { items: Array.from({ length: 10 }, (_, i) => `line ${i + 1}`) }, ['line 1', 'line 2', 'line 3', 'line 4', 'line 5', 'line 6', 'line 7', 'line 8']],
    ['only lines that pass, trimmed', { items: ['  a  ', '', 'b\nc', long, 7, 'd'] }, ['a', 'd']],
    ['notes when every item is blank', { items: [' ', ''], notes: 'One line' }, ['One line']],
    ['notes when items is not a list', { items: 'x', notes: 'One line' }, ['One line']],
    ['nothing for a note with a line break', { notes: 'a\nb' }, null],
    ['nothing for no notes', {}, null],
  ])('%s', (_, entry, lines) => {
    expect(notes_pick(entry)).toEqual(lines);
  });

  it('reads the Japanese keys', () => {
    expect(notes_pick({ items_ja: [], notes_ja: '修正' }, 'items_ja', 'notes_ja')).toEqual(['修正']);
  });
});

describe('version_compare', () => {
  it.each([
    ['1.4.2', '1.4.3', 'behind'],
    ['1.4.3', '1.4.2', 'current'],
    ['1.10.0', '1.9.9', 'current'],
    ['1.4', '1.4.0', 'unknown'],
    ['1.4.0', '1.4.0', 'current'],
    [null, '1.4.0', 'unknown'],
  ])('%s against %s is %s', (a, b, answer) => {
    expect(version_compare(a, b)).toBe(answer);
  });

  it('version_is_newer needs a latest version and the current one behind it', () => {
    expect(version_is_newer('1.2.4', '1.2.3')).toBe(true);
    expect(version_is_newer('1.2.3', '1.2.3')).toBe(false);
    expect(version_is_newer(null, '1.2.3')).toBe(false);
  });
});

describe('image_contains_version', () => {
  it.each([
    ['the version and a zero byte', uf2_image({ text: '1.4.1\0' }), true],
    ['the version across a block boundary', uf2_image({ text: '1.4.1\0', at: 253 }), true],
    ['another version only', uf2_image({ text: '1.4.10' }), false],
    ['1.4.2 when 1.4.1 is asked', uf2_image({ text: '1.4.2\0' }), false],
    ['a spoiled end magic', uf2_image({ text: '1.4.1\0', spoil: 512 + 508 }), false],
    ['a spoiled start magic', uf2_image({ text: '1.4.1\0', spoil: 4 }), false],
    ['a length that is not whole blocks', uf2_image({ text: '1.4.1\0' }).slice(0, 1000), false],
    ['no bytes', new Uint8Array(0), false],
  ])('%s: %s', (_, bytes, answer) => {
    expect(image_contains_version(bytes, '1.4.1')).toBe(answer);
  });
});

describe('release_manifest_read', () => {
  const ok = (json) => async () => ({ ok: true, status: 200, json: async () => json });
  const trusted_calls = [];
  const trusted = (answer) => async (...args) => {
    trusted_calls.push(args);
    if (answer instanceof Error) throw answer;
    return answer;
  };

  it('asks the program about the firmware entry and keeps it when signed', async () => {
    trusted_calls.length = 0;
    const l = await release_manifest_read({ enabled: true, fetch_fn: ok(FIXTURE), trusted: trusted(true), address: ADDRESS });
    expect(trusted_calls).toEqual([['1.4.3', 'firmware/ORVANE-firmware-1.4.3.uf2', FIXTURE.firmware.sha256, FIXTURE.firmware.signature]]);
    expect(l.firmware.version).toBe('1.4.3');
  });

  it.each([
    ['false', false],
    ['a text', 'true'],
    ['a failing call', new Error('no plugin')],
  ])('drops the firmware when the program answers %s', async (_, answer) => {
    const l = await release_manifest_read({ enabled: true, fetch_fn: ok(FIXTURE), trusted: trusted(answer), address: ADDRESS });
    expect(l.firmware).toBeNull();
    expect(l.app).toBe('1.2.4');
  });

  it('passes a signature longer than 1,024 characters as null', async () => {
    trusted_calls.length = 0;
    await release_manifest_read({ enabled: true, fetch_fn: ok(manifest({ signature: 's'.repeat(1025) })), trusted: trusted(false), address: ADDRESS });
    expect(trusted_calls[0][3]).toBeNull();
  });

  it.each([
    ['checks off', { enabled: false, fetch_fn: ok(FIXTURE) }],
    ['a network failure', { enabled: true, fetch_fn: async () => { throw new TypeError('Failed to fetch'); } }],
    ['a 404', { enabled: true, fetch_fn: async () => ({ ok: false, status: 404 }) }],
    ['a body that is not JSON', { enabled: true, fetch_fn: async () => ({ ok: true, json: async () => { throw new SyntaxError('bad'); } }) }],
  ])('answers null for %s', async (_, options) => {
    let fetched = false;
    const fetch_fn = async (...a) => {
      fetched = true;
      return options.fetch_fn(...a);
    };
    expect(await release_manifest_read({ ...options, fetch_fn, trusted: trusted(true), address: ADDRESS })).toBeNull();
    if (!options.enabled) expect(fetched).toBe(false);
  });

  it('fetches without cache and credentials', async () => {
    let init = null;
    await release_manifest_read({ enabled: true, fetch_fn: async (_u, i) => { init = i; return { ok: false }; }, trusted: trusted(true), address: ADDRESS });
    expect(init).toEqual({ cache: 'no-store', credentials: 'omit' });
  });
});

describe('the firmware to offer', () => {
  const latest = (version) => ({ firmware: { version, name: `ORVANE-firmware-${version}.uf2`, sha256: 'a'.repeat(64) } });
  it.each([
    ['a newer manifest release', latest('1.5.0'), BUILT_IN, '1.5.0'],
    ['the built-in one against an older manifest release', latest('1.4.0'), BUILT_IN, '1.4.1'],
    ['the built-in one without a manifest', null, BUILT_IN, '1.4.1'],
    ['the manifest release where the built-in one may not go', latest('1.4.0'), null, '1.4.0'],
  ])('best_firmware_release: %s', (_, l, built_in, version) => {
    expect(best_firmware_release(l, built_in).version).toBe(version);
  });

  it('offers the built-in 1.4.1 to a unit on 1.4.0 when the manifest firmware is untrusted', () => {
    expect(firmware_offer_pick('1.4.0', best_firmware_release({ firmware: null }, BUILT_IN))?.version).toBe('1.4.1');
    expect(firmware_offer_pick('1.4.1', BUILT_IN)).toBeNull();
    expect(firmware_offer_pick('1.5', BUILT_IN)).toBeNull();
    expect(firmware_offer_pick(undefined, BUILT_IN)).toBeNull();
  });
});

describe('once_list_add', () => {
  it('is fresh once per item, across reloads of the stored text', () => {
    let stored = null;
    const once = (item) => {
      const { fresh, list } = once_list_add(stored, item, 50);
      if (fresh) stored = JSON.stringify(list);
      return fresh;
    };
    expect(once('SER1 1.4.3')).toBe(true);
    expect(once('SER1 1.4.3')).toBe(false);
    expect(once('SER2 1.4.3')).toBe(true);
    expect(once('SER1 1.4.4')).toBe(true);
    expect(JSON.parse(stored)).toEqual(['SER1 1.4.3', 'SER2 1.4.3', 'SER1 1.4.4']);
  });

  it('keeps the newest entries and starts over from a broken list', () => {
    const many = JSON.stringify(Array.from({ length: 20 }, (_, i) => `yarro 1.0.${i}`));
    expect(once_list_add(many, 'yarro 1.2.4', 20).list).toHaveLength(20);
    expect(once_list_add(many, 'yarro 1.2.4', 20).list[0]).toBe('yarro 1.0.1');
    expect(once_list_add('{oops', 'x', 5)).toEqual({ fresh: true, list: ['x'] });
  });
});

describe('firmware_image_read', () => {
  const image = uf2_image({ text: '1.4.3\0' });
  const sha = createHash('sha256').update(image).digest('hex');
  const digest = async (b) => createHash('sha256').update(b).digest('hex');
  const downloaded = { version: '1.4.3', name: 'ORVANE-firmware-1.4.3.uf2', url: 'https://release.brisel-ware.com/orvane/firmware/ORVANE-firmware-1.4.3.uf2', sha256: sha };
  const answer = (bytes, status = 200) => async () => ({ ok: status < 300, status, arrayBuffer: async () => bytes.buffer.slice(0) });

  it('answers the bytes of an intact download', async () => {
    const bytes = await firmware_image_read(downloaded, { fetch_fn: answer(image), digest, built_in: BUILT_IN });
    expect(bytes).toEqual(image);
  });

  it.each([
    ['another digest', { ...downloaded, sha256: 'b'.repeat(64) }, image],
    ['an image without its version', { ...downloaded, sha256: createHash('sha256').update(uf2_image({ text: '1.4.2\0' })).digest('hex') }, uf2_image({ text: '1.4.2\0' })],
  ])('refuses %s', async (_, rel, bytes) => {
    await expect(firmware_image_read(rel, { fetch_fn: answer(bytes), digest, built_in: BUILT_IN })).rejects.toThrow('Firmware 1.4.3 did not download intact. Try again.');
  });

  it('names the status of a failed download and carries the built-in release as the fallback', async () => {
    const failure = await firmware_image_read(downloaded, { fetch_fn: answer(image, 404), digest, built_in: BUILT_IN }).catch((e) => e);
    expect(failure).toBeInstanceOf(FirmwareDownloadError);
    expect(failure.message).toBe('Firmware 1.4.3 could not be downloaded from brisel-ware.com (404).');
    expect(failure.fallback).toBe(BUILT_IN);
    const offline = await firmware_image_read(downloaded, { fetch_fn: async () => { throw new TypeError('offline'); }, digest, built_in: BUILT_IN }).catch((e) => e);
    expect(offline.message).toBe('Firmware 1.4.3 could not be downloaded from brisel-ware.com.');
  });

  it('reads the built-in image without a digest and fails with its own text', async () => {
    const built = uf2_image({ text: 'anything' });
    expect(await firmware_image_read(BUILT_IN, { fetch_fn: answer(built), digest, built_in: BUILT_IN })).toEqual(built);
    const failure = await firmware_image_read(BUILT_IN, { fetch_fn: answer(built, 500), digest, built_in: BUILT_IN }).catch((e) => e);
    expect(failure).not.toBeInstanceOf(FirmwareDownloadError);
    expect(failure.message).toBe('Firmware 1.4.1 could not be read from Yarro.');
  });
});

describe('update_progress_text and opened_version_decide', () => {
  it.each([
    [{ event: 'progress', received: 2_500_000, total: null }, 'yarro.update.downloadingSize', { latest: '1.2.4', mb: '2.5' }],
    [{ event: 'progress', received: 50, total: 200 }, 'yarro.update.downloading', { latest: '1.2.4', percent: 25 }],
    [{ event: 'progress', received: 300, total: 200 }, 'yarro.update.downloading', { latest: '1.2.4', percent: 100 }],
    [{ event: 'installing' }, 'yarro.update.installing', { latest: '1.2.4' }],
  ])('%j', (message, key, params) => {
    expect(update_progress_text('1.2.4', message)).toEqual({ key, params });
  });

  it.each([
    ['a first start', { stored: null, version: '1.2.3', used_before: false, told: [] }, { store: true, announce: null }],
    ['an update without a stored version', { stored: null, version: '1.2.3', used_before: true, told: [] }, { store: true, announce: '1.2.3' }],
    ['a newer version than the stored one', { stored: '1.2.2', version: '1.2.3', used_before: true, told: [] }, { store: true, announce: '1.2.3' }],
    ['a version already told', { stored: '1.2.2', version: '1.2.3', used_before: true, told: ['yarro 1.2.3'] }, { store: true, announce: null }],
    ['the same version again', { stored: '1.2.3', version: '1.2.3', used_before: true, told: [] }, { store: true, announce: null }],
    ['an older version', { stored: '1.3.0', version: '1.2.3', used_before: true, told: [] }, { store: false, announce: null }],
  ])('%s', (_, input, answer) => {
    expect(opened_version_decide(input)).toEqual(answer);
  });
});
