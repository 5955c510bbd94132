// Files through the browser, on the program served without file dialogs: configurations, presets,
// the OSC mapping, a display picture and a firmware image are opened with the browser's own
// chooser and go to the program as text or bytes; saving downloads the text the program would
// have written. Bad files (too large, not UTF-8, of another kind) are refused and change nothing.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { intercept_commands, start_browser, start_program } from './harness.mjs';
import { uf2_image } from '../unit/uf2_fixture.js';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

describe('files through the browser on the served program', () => {
  let program;
  let chrome;
  let page;
  let ipc;
  let files;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    files = mkdtempSync(join(tmpdir(), 'orvane-browser-files-'));
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1180, height: 780 }, acceptDownloads: true });
    ipc = await intercept_commands(page);
    await page.goto(program.address.href);
    await page.waitForSelector('.unit-menu[data-state="connected"]');
    // The page asks at start how the program reaches files.
    for (let i = 0; i < 100 && ipc.count('file_access_get') === 0; i += 1) await page.waitForTimeout(50);
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
    if (files) rmSync(files, { recursive: true, force: true });
  });

  const free = () => page.waitForFunction(() => !document.getElementById('app')?.inert);
  const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__ORVANE_SHELL__.invoke(n, a), [name, args]);
  const show = async (name) => {
    await free();
    await page.locator('.page-tab', { hasText: name }).click();
  };
  const category = async (list, name) => {
    await free();
    await page.locator(`.category-list[data-list="${list}"] .category-tab`, { hasText: name }).click();
  };
  // Presses the button and answers the browser's chooser with the file (a path, or name and bytes).
  const choose = async (button, file) => {
    await free();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: button }).click()]);
    await chooser.setFiles(file);
  };
  const download = async (button) => {
    await free();
    const [d] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: button }).click()]);
    return { name: d.suggestedFilename(), text: readFileSync(await d.path(), 'utf8') };
  };
  // A load over unwritten edits asks first.
  const confirm_if_asked = async () => {
    const dialog = page.locator('.confirm-dialog');
    if (await dialog.waitFor({ timeout: 1500 }).then(() => true, () => false)) await dialog.locator('button', { hasText: 'Load' }).click();
  };
  const notice = async (text) => {
    try {
      await page.waitForFunction((t) => document.querySelector('.notice-text')?.textContent === t, text, { timeout: 15000 });
    } catch (failure) {
      await page.screenshot({ path: `${ARTIFACTS}browser-files-failed.png` });
      throw new Error(`waited for "${text}", the page shows ${JSON.stringify(await page.locator('.notice-text').allTextContents())}`, { cause: failure });
    }
  };
  const toml = (name, text) => ({ name, mimeType: 'application/toml', buffer: Buffer.from(text) });
  const config = async () => (await invoke('config_get')).config;

  it('learns from the program that files go through the browser', async () => {
    assert.deepEqual(await invoke('file_access_get'), { dialogs: false, max_bytes: 4 * 1024 * 1024 });
  });

  it('downloads the configuration as the program writes it, and loads it back', async () => {
    const named = (await invoke('config_get')).config;
    named.preset[0].name = 'Drums';
    await invoke('config_set', { config: named });
    await show('Device');
    await category('device', 'Files');
    await page.waitForSelector('.files-buttons');
    const saved = await download('Save everything to a file…');
    assert.match(saved.text, /name = "Drums"/);
    assert.equal(saved.name, 'config.toml');
    await notice('Downloaded config.toml.');
    const state = await invoke('config_get');
    assert.equal(saved.text, state.toml);

    // The same state saved to a file by a program that shows dialogs gives the same text.
    const answers = join(files, 'answer');
    const target = join(files, 'written.toml');
    writeFileSync(answers, target);
    const other = await start_program({ args: ['--test-dialog-answers', answers] });
    try {
      const call = async (name, args = {}) => {
        const r = await fetch(`${other.origin}/ipc/${name}`, { method: 'POST', headers: { authorization: `Bearer ${other.token}`, 'content-type': 'application/json' }, body: JSON.stringify(args) });
        const body = await r.json();
        assert.equal(r.status, 200, `${name}: ${JSON.stringify(body)}`);
        return body;
      };
      await call('connect', { target: 'simulator' });
      await call('config_load_text', { toml: saved.text });
      assert.equal(await call('file_pick_save', { title: 'Save', name: 'config.toml' }), target);
      await call('config_save_file', { path: target });
      assert.equal(readFileSync(target, 'utf8'), saved.text);
    } finally {
      await other.stop();
    }

    const text = saved.text.replace('name = "Drums"', 'name = "Stage"');
    await choose('Load everything from a file…', toml('stage set.toml', text));
    await confirm_if_asked();
    await notice('Loaded stage set.toml.');
    assert.ok(ipc.calls.some(([n, a]) => n === 'config_load_text' && a.toml === text));
    assert.equal((await config()).preset[0].name, 'Stage');
    await page.screenshot({ path: `${ARTIFACTS}browser-files-config.png` });
  });

  it('loads a preset file into preset 3, and refuses a file of several presets', async () => {
    // Preset 1 is named Stage by now.
    const one = (await invoke('preset_save_text', { n: 1, withOsc: false })).replace('name = "Stage"', 'name = "Pads"');
    assert.match(one, /name = "Pads"/);
    await show('Edit');
    await page.locator('.preset-slot').nth(2).click();
    await show('Device');
    await category('device', 'Files');
    await choose('Load a file into preset 3…', toml('Pads.toml', one));
    await confirm_if_asked();
    await notice('Loaded Pads.toml.');
    assert.equal((await config()).preset[2].name, 'Pads');

    const before_many = await config();
    const many = `${one}\n[[preset]]\nname = "Second"\n`;
    await choose('Load a file into preset 3…', toml('two.toml', many));
    await confirm_if_asked();
    await notice('This file holds 2 presets. Load it under All presets.');
    assert.deepEqual(await config(), before_many);

    // Files of all presets need the window's dialogs.
    assert.equal(await page.getByRole('button', { name: 'Save 8 presets to a file…' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Load 8 presets from a file…' }).isDisabled(), true);

    const saved = await download('Save preset 3 to a file…');
    assert.equal(saved.name, 'Pads.toml');
    assert.equal(saved.text, await invoke('preset_save_text', { n: 3, withOsc: true }));
    await page.screenshot({ path: `${ARTIFACTS}browser-files-preset.png` });
  });

  it('refuses a file that is too large, not UTF-8, or of another kind, and changes nothing', async () => {
    const before_all = await invoke('config_get');
    const loads = () => ipc.calls.filter(([n]) => n.endsWith('_load_text') || n === 'config_set_toml').length;
    const loads_before = loads();

    const big = join(files, 'big.toml');
    writeFileSync(big, '');
    truncateSync(big, 40 * 1024 * 1024);
    await choose('Load everything from a file…', big);
    await notice('big.toml is 40 MiB; Yarro takes files of up to 4 MiB here.');
    await page.screenshot({ path: `${ARTIFACTS}browser-files-too-large.png` });
    // The smallest window the program allows.
    await page.setViewportSize({ width: 900, height: 560 });
    await page.screenshot({ path: `${ARTIFACTS}browser-files-too-large-small.png` });
    await page.setViewportSize({ width: 1180, height: 780 });

    await choose('Load a file into preset 3…', { name: 'latin.toml', mimeType: 'application/toml', buffer: Buffer.from('[[preset]]\nname = "Caf\xe9"\n', 'latin1') });
    await notice('latin.toml is not a text file.');

    await choose('Load everything from a file…', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('schema_version = 1\n') });
    await notice('Yarro opens and saves .toml files.');

    assert.equal(loads(), loads_before);
    assert.deepEqual(await invoke('config_get'), before_all);
  });

  it('refuses a mapping with a bad line by its line number, and keeps the mapping', async () => {
    const before_mapping = await invoke('mapping_get');
    await show('OSC');
    await category('osc', 'Mapping file');
    await choose('Load mapping…', toml('broken mapping.toml', 'schema_version = 1\n\n[output\nprefix = "/x"\n'));
    await page.waitForFunction(() => /line 3\b/.test(document.querySelector('.notice-text')?.textContent ?? ''));
    await page.screenshot({ path: `${ARTIFACTS}browser-files-mapping.png` });
    const after_mapping = await invoke('mapping_get');
    assert.deepEqual(after_mapping.mapping, before_mapping.mapping);
    assert.equal(after_mapping.toml, before_mapping.toml);

    const saved = await download('Save mapping as…');
    assert.equal(saved.name, 'osc-mapping.toml');
    assert.equal(saved.text, after_mapping.toml);
  });

  it('shows a picture from the browser on the simulated display', async () => {
    // The left half lit, the right half dark.
    const png = Buffer.from(await page.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 128;
      c.height = 64;
      const g = c.getContext('2d');
      g.fillStyle = '#000';
      g.fillRect(0, 0, 128, 64);
      g.fillStyle = '#fff';
      g.fillRect(0, 0, 64, 64);
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    }));
    await show('Device');
    await category('device', 'Display');
    await choose('Choose picture…', { name: 'half.png', mimeType: 'image/png', buffer: png });
    await page.waitForSelector('.picture-name:text-is("half.png")');
    await free();
    await page.getByRole('button', { name: 'Show on device' }).click();
    // Rows 0 to 55 as drawn: the left half lit (the unit's softkey labels take the rows below).
    const lit = Array.from({ length: 56 }, (_, y) => `M0 ${y}h64v1h-64z`).join('');
    const next_row = /^M\d+ 5[6-9]h|^M\d+ 6[0-3]h/;
    await page.waitForFunction(([want, below]) => {
      const d = document.querySelector('.top-panel .panel-oled-image path')?.getAttribute('d') ?? '';
      return d.startsWith(want) && new RegExp(below).test(d.slice(want.length));
    }, [lit, next_row.source], { timeout: 15000 }).catch(async (failure) => {
      await page.screenshot({ path: `${ARTIFACTS}browser-files-failed.png` });
      const d = await page.locator('.top-panel .panel-oled-image path').first().getAttribute('d').catch(() => null);
      throw new Error(`the display shows ${String(d).slice(-300)}`, { cause: failure });
    });
    await page.screenshot({ path: `${ARTIFACTS}browser-files-picture.png` });
  });

  it('updates the built-in simulator with a firmware image from the browser', async () => {
    // A built-in simulator taken up on its own takes images (the Virtual unit runs this Yarro's).
    const sim = await invoke('connect', { target: 'simulator' });
    const before_fw = sim.version.firmware;
    await show('Device');
    await category('device', 'Firmware');
    await page.waitForSelector('button:text-is("Update from a file…")', { timeout: 15000 }).catch(() => {});
    const image = Buffer.from(uf2_image({ blocks: 8, text: 'KZRW-0002 1.4.9\0' }));
    await choose('Update from a file…', { name: 'ORVANE-firmware-test.uf2', mimeType: 'application/octet-stream', buffer: image });
    const dialog = page.locator('.confirm-dialog');
    if (await dialog.waitFor({ timeout: 1500 }).then(() => true, () => false)) await dialog.locator('button').last().click();
    let status = null;
    for (let i = 0; i < 300; i += 1) {
      status = await invoke('firmware_status');
      if (status.done) break;
      await page.waitForTimeout(100);
    }
    assert.equal(status?.ok, true, JSON.stringify(status));
    assert.ok(ipc.calls.some(([n, a]) => n === 'firmware_start_image' && a.name === 'ORVANE-firmware-test.uf2' && a.image.length === image.length));
    assert.equal(status.version_before, before_fw);
    assert.notEqual(status.version_after, before_fw);
    await page.screenshot({ path: `${ARTIFACTS}browser-files-firmware.png` });
  });
});
