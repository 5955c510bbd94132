import { describe, expect, it } from 'vitest';
import {
  band_state,
  feedback_with_defaults,
  function_set,
  key_function,
  mask_of,
  message_add,
  message_remove,
  message_type_set,
  note_name,
  shift_bits_set,
  shift_chips,
  shift_reach_counts,
  shift_reach_summary,
  sysex_parse,
  typed_choice,
  typed_choice_set,
} from '../../../src/edit/key_model.js';
import { key_default } from '../../../src/base/defaults.js';

describe('key functions', () => {
  it.each([['note', 'midi'], ['none', 'midi'], ['program', 'midi'], ['keyboard', 'keyboard'], ['osc', 'osc']])('%s -> %s', (mode, fn) =>
    expect(key_function(mode)).toBe(fn));

  it('a note key turned into a keyboard key keeps its note and gets an empty shortcut', () => {
    const k = { ...key_default('pad:1:1'), behavior: 'toggle' };
    function_set(k, 'keyboard');
    expect([k.mode, k.note, k.keystroke, k.behavior, typed_choice(k)]).toEqual(['keyboard', 48, '', 'momentary', 'keystroke']);
  });
  it('a key with a stored text keeps it and shows Text', () => {
    const k = { ...key_default('pad:1:1'), text: 'hi' };
    function_set(k, 'keyboard');
    expect([k.keystroke, typed_choice(k)]).toEqual([null, 'text']);
  });
  it.each([
    ['preset', { preset: 1 }],
    ['shift', { shift_preset: 2, extra: [] }],
    ['midi', { mode: 'note', note: 36 }],
  ])('turning into %s fills its unset fields', (fn, expected) => {
    const k = { id: 'fn:1', mode: fn === 'midi' ? 'keyboard' : 'note', extra: [{ mode: 'cc', cc: 1 }] };
    function_set(k, fn);
    expect(k).toMatchObject(expected);
  });
});

describe('what a keyboard key types', () => {
  it.each([
    [{ keystroke: 'ctrl+a' }, 'macro', { macro: '{ctrl+a}', keystroke: null, text: null }],
    [{ text: 'a{b' }, 'macro', { macro: 'a{{b', keystroke: null, text: null }],
    [{ keystroke: '' }, 'macro', { macro: '' }],
    [{ macro: '{enter}', text: 'old' }, 'text', { text: 'old', macro: null }],
    [{ text: 'x' }, 'keystroke', { keystroke: '', text: null }],
  ])('%j to %s', (record, choice, expected) => {
    const k = { mode: 'keyboard', keystroke: null, text: null, macro: null, ...record };
    typed_choice_set(k, choice);
    expect(k).toMatchObject(expected);
  });
});

describe('SysEx text', () => {
  it.each([
    ['F0 7D 01 F7', [0xf0, 0x7d, 0x01, 0xf7]],
    ['F07D01F7', [0xf0, 0x7d, 0x01, 0xf7]],
    ['f0 f7', [0xf0, 0xf7]],
    ['F0 80 F7', null],
    ['F0 7D 1 F7', null],
    ['7D F7', null],
    ['F0 ZZ F7', null],
    [`F0 ${'00 '.repeat(30)}F7`, [0xf0, ...Array(30).fill(0), 0xf7]],
    [`F0 ${'00 '.repeat(31)}F7`, null],
    ['', null],
  ])('%j', (text, bytes) => expect(sysex_parse(text)).toEqual(bytes));
});

describe('messages of a key', () => {
  it('removing the own message of a note key with one extra CC makes it that CC key, then none, then a note 36', () => {
    const k = { mode: 'note', channel: 2, note: 50, velocity: 90, extra: [{ mode: 'cc', channel: 3, cc: 7 }] };
    message_remove(k, 0);
    expect(k).toMatchObject({ mode: 'cc', channel: 3, cc: 7, note: null, velocity: null, extra: [] });
    message_remove(k, 0);
    expect(k.mode).toBe('none');
    message_add(k);
    expect([k.mode, k.note]).toEqual(['note', 36]);
  });
  it('adds an extra message on the key channel and removes an extra by place', () => {
    const k = { mode: 'note', channel: 5, note: 40, extra: [] };
    message_add(k);
    message_add(k);
    expect(k.extra).toEqual([{ mode: 'note', channel: 5, note: 60 }, { mode: 'note', channel: 5, note: 60 }]);
    k.extra[0].note = 61;
    message_remove(k, 2);
    expect(k.extra).toEqual([{ mode: 'note', channel: 5, note: 61 }]);
  });
  it('three keys set to CC from Note get CC 102, 103 and 104', () => {
    const keys = [{ mode: 'note' }, { mode: 'note' }, { mode: 'note' }];
    keys.forEach((k, i) => message_type_set(k, 'cc', i));
    expect(keys.map((k) => k.cc)).toEqual([102, 103, 104]);
  });
  it.each([[60, 'C3'], [36, 'C1'], [0, 'C-2'], [61, 'C#3'], [127, 'G8']])('note %i is %s', (n, name) => expect(note_name(n)).toBe(name));
});

describe('shift keys', () => {
  it('with two shift keys selected, a chip click changes both and keeps both keys clear', () => {
    const a = { id: 'fn:1', mode: 'shift' };
    const b = { id: 'fn:2', mode: 'shift', shift_keys: 0, shift_faders: 0, shift_pots: 0 };
    const chips = shift_chips();
    shift_bits_set([a, b], chips, true, ['fn:1', 'fn:2']);
    for (const r of [a, b]) {
      expect(mask_of(r, 'key')).toBe(2 ** 24 - 1 - 2 ** 16 - 2 ** 17);
      expect([r.shift_faders, r.shift_pots, r.shift_preset]).toEqual([15, 15, 2]);
    }
    shift_bits_set([a, b], chips.filter((c) => c.kind === 'fader' && c.bit === 2), false, ['fn:1', 'fn:2']);
    expect([a.shift_faders, b.shift_faders]).toEqual([11, 11]);
  });
  it('labels the pad chips by key number, top row first', () => {
    expect(shift_chips().filter((c) => c.group.startsWith('pads')).map((c) => c.label).slice(0, 5)).toEqual(['13', '14', '15', '16', '9']);
  });
  it.each([
    [{ id: 'fn:1', mode: 'shift' }, '23 keys, 4 faders, 4 knobs'],
    [{ id: 'fn:1', mode: 'shift', shift_keys: 2 ** 16 + 1, shift_faders: 0, shift_pots: 2 }, '1 key, 1 knob'],
    [{ id: 'fn:1', mode: 'shift', shift_keys: 0, shift_faders: 0, shift_pots: 0 }, 'nothing'],
  ])('reach of %j', (record, text) => expect(shift_reach_summary(shift_reach_counts(record))).toBe(text));
});

it('feedback lies over its defaults', () => {
  expect(feedback_with_defaults({ source: 'cc', threshold: null })).toEqual({ source: 'cc', channel: 0, omni: false, map: 'fixed', threshold: 1 });
});

describe('a band over the chip grid', () => {
  it.each([
    [{ alt: true, start_on: false, picked_on: [false] }, false],
    [{ alt: false, start_on: true, picked_on: [true, false] }, false],
    [{ alt: false, start_on: false, picked_on: [true, true] }, true],
    [{ alt: false, start_on: null, picked_on: [true, true] }, false],
    [{ alt: false, start_on: null, picked_on: [true, false] }, true],
  ])('%j -> %s', (input, on) => expect(band_state(input)).toBe(on));
});
