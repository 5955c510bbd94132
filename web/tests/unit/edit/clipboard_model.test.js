import { describe, expect, it } from 'vitest';
import { panel_key_ids } from '../../../src/base/keys.js';
import { clipboard_make, control_menu_entries, paste_apply, paste_pairs, record_reset, shortcut_text } from '../../../src/edit/clipboard_model.js';

const pads = ['pad:1:1', 'pad:1:2', 'pad:1:3', 'pad:1:4'];
const key_records = Object.fromEntries(panel_key_ids.map((id, i) => [id, { id, mode: 'note', note: 40 + i, led: { idle: '#101010' } }]));
const faders = ['1', '2', '3', '4'];

describe('copy and paste targets', () => {
  const clip = clipboard_make('key', [...pads].reverse(), key_records, panel_key_ids);
  it('copies in panel order, without ids', () => {
    expect(clip.from).toEqual(pads);
    expect(clip.values.map((v) => v.note)).toEqual([40, 41, 42, 43]);
    expect(clip.values.every((v) => !('id' in v))).toBe(true);
  });
  it.each([
    [['pad:3:1'], [['pad:3:1', 40], ['pad:3:2', 41], ['pad:3:3', 42], ['pad:3:4', 43]]],
    [['pad:4:3'], [['pad:4:3', 40], ['pad:4:4', 41]]],
    [['fn:3'], [['fn:3', 40], ['fn:4', 41]]],
    [['ch:1', 'pad:2:1'], [['pad:2:1', 40], ['ch:1', 41]]],
  ])('pasting onto %j', (ids, pairs) => expect(paste_pairs(clip, 'key', ids, panel_key_ids).map(([id, v]) => [id, v.note])).toEqual(pairs));

  it('one copied key fills every one of eight targets', () => {
    const one = clipboard_make('key', ['fn:1'], key_records, panel_key_ids);
    const ids = panel_key_ids.slice(0, 8);
    expect(paste_pairs(one, 'key', ids, panel_key_ids).map(([id, v]) => [id, v.note])).toEqual(ids.map((id) => [id, one.values[0].note]));
  });

  it('four faders pasted onto one fader change only that fader, with the first value', () => {
    const recs = Object.fromEntries(faders.map((n) => [n, { index: Number(n), cc: 10 + Number(n) }]));
    const four = clipboard_make('fader', faders, recs, faders);
    expect(paste_pairs(four, 'fader', ['3'], faders).map(([id, v]) => [id, v.cc])).toEqual([['3', 11]]);
  });
});

describe('what a paste lays over a record', () => {
  it.each([
    ['all', { mode: 'cc', cc: 5 }, { id: 'x', mode: 'note', note: 3, led: { idle: '#FFFFFF' } }, { id: 'x', mode: 'cc', cc: 5 }],
    ['light', { mode: 'cc', led: { idle: '#111111' } }, { id: 'x', mode: 'note', feedback: { source: 'cc' } }, { id: 'x', mode: 'note', led: { idle: '#111111' } }],
    ['midi', { mode: 'cc', cc: 5, led: { idle: '#111111' } }, { id: 'x', mode: 'note', note: 3, led: { idle: '#222222' } }, { id: 'x', mode: 'cc', cc: 5, note: 3, led: { idle: '#222222' } }],
  ])('key part %s', (part, value, target, expected) => {
    paste_apply(target, value, 'key', part);
    expect(target).toEqual(expected);
  });

  it('response only from a 7-bit fader with max 127 onto a 14-bit fader stores 16383', () => {
    const target = { index: 2, resolution: '14bit', max: 100 };
    paste_apply(target, { resolution: '7bit', max: 127, curve: 3 }, 'fader', 'response');
    expect(target).toEqual({ index: 2, resolution: '14bit', max: 16383, curve: 3 });
  });

  it('MIDI only that makes a target 14-bit rescales its own range', () => {
    const target = { index: 1, cc: 7, min: 10, max: 100 };
    paste_apply(target, { resolution: '14bit', cc: 3 }, 'fader', 'midi');
    expect(target).toEqual({ index: 1, cc: 3, resolution: '14bit', min: Math.round((10 * 16383) / 127), max: Math.round((100 * 16383) / 127) });
  });

  it('a reset takes the factory record, or leaves an empty one', () => {
    const t = { id: 'pad:1:1', mode: 'cc', cc: 3 };
    record_reset(t, { id: 'pad:1:1', mode: 'note', note: 48 });
    expect(t).toEqual({ id: 'pad:1:1', mode: 'note', note: 48 });
    record_reset(t, null);
    expect(t).toEqual({ id: 'pad:1:1' });
  });
});

describe('the control menu', () => {
  const labels = (entries) => entries.map((e) => `${e.separator ? '| ' : ''}${e.label}${e.disabled ? ' (off)' : ''}`);
  it.each([
    ['fader', ['1'], { kind: 'pot' }, faders, ['Copy', 'Paste (off)', 'Paste MIDI only (off)', 'Paste response only (off)', '| Reset to default', '| Select all 4 faders']],
    ['key', ['pad:1:1'], { kind: 'key' }, panel_key_ids, ['Copy', 'Paste', 'Paste MIDI only', 'Paste colors only', '| Reset to default', '| Select all 24 keys', 'Select pads', 'Select Fn keys', 'Select Ch keys']],
    ['key', [...panel_key_ids], null, panel_key_ids, ['Copy', 'Paste (off)', 'Paste MIDI only (off)', 'Paste colors only (off)', '| Reset to default', '| Select pads', 'Select Fn keys', 'Select Ch keys']],
    ['pot', ['1', '2', '3', '4'], null, faders, ['Copy', 'Paste (off)', 'Paste MIDI only (off)', 'Paste response only (off)', '| Reset to default']],
    ['button', ['1'], null, ['1'], []],
  ])('%s %j', (kind, ids, clip, all, expected) => expect(labels(control_menu_entries(kind, ids, clip, all, 'Linux x86_64'))).toEqual(expected));

  it.each([['MacIntel', '⌘C'], ['iPad', '⌘C'], ['Win32', 'Ctrl+C']])('shortcut on %s', (p, t) => expect(shortcut_text('C', p)).toBe(t));
});
