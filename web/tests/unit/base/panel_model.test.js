import { describe, expect, it } from 'vitest';
import {
  colour_lit,
  fader_position_from_panel_y,
  continuous_label_fit,
  valued_label_fit,
  key_label_fit,
  key_label_lines,
  key_summary,
  key_summary_long,
  keys_in_number_order,
  label_fit,
  label_forms_with_value,
  label_ink,
  midi_label_forms,
  panel_ids,
  panel_neighbour,
  panel_y_to_screen,
  pot_drag_value,
  prevailing_channel,
  rubber_band_pick,
  screen_y_to_panel,
} from '../../../src/base/panel_model.js';
import { key_index, key_number } from '../../../src/base/keys.js';

const preset = (extra = {}) => ({ name: 'P', fader: [], pot: [], key: [], ...extra });
const config = (p, device = {}) => ({ device: { midi_channel: 1, ...device }, preset: [p, ...Array.from({ length: 7 }, () => preset())] });

describe('panel geometry', () => {
  it.each([
    [152.5, 0],
    [103, 43.2],
    [75.5, 70.7],
    [53.5, 92.7],
    [31.5, 114.7],
    [9.5, 136.7],
    [-22.45, 168.65],
    [-77.6, 217.72],
    [-132.75, 264.87],
    [-152.5, 277.12],
  ])('draws panel y %f at %f, and back', (y, screen) => {
    expect(panel_y_to_screen(y)).toBeCloseTo(screen, 6);
    expect(screen_y_to_panel(screen)).toBeCloseTo(y, 6);
  });

  it.each([
    ['pad:4:1', 1, 12],
    ['pad:4:4', 4, 15],
    ['pad:1:4', 16, 3],
    ['fn:1', 17, 16],
    ['ch:4', 24, 23],
    ['pad:5:1', null, -1],
  ])('%s is key %s with index %i', (id, number, index) => {
    expect(key_number(id)).toBe(number);
    expect(key_index(id)).toBe(index);
  });

  it('lists the keys by number and the controls in drawing order', () => {
    expect(keys_in_number_order().slice(0, 5)).toEqual(['pad:4:1', 'pad:4:2', 'pad:4:3', 'pad:4:4', 'pad:3:1']);
    expect(keys_in_number_order().slice(15, 18)).toEqual(['pad:1:4', 'fn:1', 'fn:2']);
    expect(panel_ids('key').slice(15, 21)).toEqual(['pad:4:4', 'ch:1', 'ch:2', 'ch:3', 'ch:4', 'fn:1']);
    expect(panel_ids('pot', 2)).toEqual(['1', '2']);
  });

  it.each([
    ['up from pad row 1 to the pot nearest in x', 'key', 'pad:1:2', 'up', 4, { kind: 'pot', id: '2' }],
    ['down from a fader to the Ch key below', 'fader', '3', 'down', 4, { kind: 'key', id: 'ch:3' }],
    ['down from Fn to the fader', 'key', 'fn:4', 'down', 4, { kind: 'fader', id: '4' }],
    ['left at the row start keeps nothing', 'key', 'pad:2:1', 'left', 4, null],
    ['right along a row', 'pot', '1', 'right', 4, { kind: 'pot', id: '2' }],
    ['up from the pots goes nowhere', 'pot', '3', 'up', 4, null],
    ['down from the Ch keys goes nowhere', 'key', 'ch:1', 'down', 4, null],
    ['up under a missing pot to the nearest drawn one', 'key', 'pad:1:4', 'up', 2, { kind: 'pot', id: '2' }],
    ['right past the last drawn pot', 'pot', '2', 'right', 2, null],
    ['an equal distance picks the leftmost', 'key', 'fn:2', 'up', 4, { kind: 'key', id: 'pad:4:2' }],
  ])('navigates %s', (_, kind, id, direction, pots, expected) => {
    expect(panel_neighbour(kind, id, direction, pots)).toEqual(expected);
  });

  it.each([
    ['two keys and one fader pick the keys', { x: -50, y: 15 }, { x: -30, y: -80 }, 4, { kind: 'key', ids: ['pad:4:1', 'fn:1'] }],
    ['one key and one fader pick the key', { x: -50, y: -10 }, { x: -30, y: -80 }, 4, { kind: 'key', ids: ['fn:1'] }],
    ['two faders and two Ch keys pick the keys on a tie', { x: -50, y: -70 }, { x: -10, y: -140 }, 4, { kind: 'key', ids: ['ch:1', 'ch:2'] }],
    ['the pots, only up to the pot count', { x: -56, y: 110 }, { x: 56, y: 96 }, 2, { kind: 'pot', ids: ['1', '2'] }],
    ['the faders', { x: -56, y: -60 }, { x: 56, y: -90 }, 4, { kind: 'fader', ids: ['1', '2', '3', '4'] }],
    ['never the softkeys', { x: -50, y: 135 }, { x: -30, y: 125 }, 4, null],
    ['a press without moving is a click', { x: 0, y: 0 }, { x: 1.5, y: -2 }, 4, null],
  ])('rubber band: %s', (_, a, b, pots, expected) => {
    expect(rubber_band_pick(a, b, pots)).toEqual(expected);
  });

  it.each([
    [-77.6, 0.5],
    [-55.1, 1],
    [-100.1, 0],
    [0, 1],
    [-150, 0],
  ])('puts a fader at panel y %f at %f', (y, position) => {
    expect(fader_position_from_panel_y(y)).toBeCloseTo(position, 6);
  });

  it.each([
    [0.5, 0, 0.5],
    [0.2, -8, 0.4],
    [0.2, -11, 0.5],
    [0.2, -12.4, 0.5],
    [0.2, -13.2, 0.53],
    [0.5, 40, 0],
    [0.5, -40, 1],
    [0.9, -20, 1],
  ])('drags a pot from %f by %f mm to %f', (start, travel, value) => {
    expect(pot_drag_value(start, travel)).toBeCloseTo(value, 6);
  });
});

describe('key colours', () => {
  it.each([
    ['#100000', true, '#FFFFFF'],
    ['#0A0A0A', true, '#FFFFFF'],
    ['#020408', true, '#FFFFFF'],
    ['#000000', false, null],
    ['#180000', true, '#FFFFFF'],
    ['#FFFFFF', true, '#000000'],
    ['#0080FF', true, '#FFFFFF'],
    ['#00FF00', true, '#000000'],
    ['nonsense', false, null],
  ])('%s is lit: %s', (colour, lit, ink) => {
    expect(colour_lit(colour)).toBe(lit);
    if (lit) expect(label_ink(colour)).toBe(ink);
  });
});

describe('labels', () => {
  it.each([
    ['the device channel on a tie with it', [2, 1, 2, 1], 1, 1],
    ['the strictly most frequent', [2, 2, 1], 1, 2],
    ['the first met on a tie without the device', [3, 2, 2, 3], 1, 3],
    ['the device channel when empty', [], 5, 5],
  ])('prevailing channel: %s', (_, channels, device, expected) => {
    expect(prevailing_channel(channels, device)).toBe(expected);
  });

  it('labels fader 1 on the device channel among controls on channel 2 as CC16 ch1', () => {
    const fader = [1, 2, 3, 4].map((index) => ({ index, enabled: true, channel: index === 1 ? 0 : 2 }));
    const pot = [1, 2, 3, 4].map((index) => ({ index, enabled: true, channel: 2 }));
    const forms = midi_label_forms(config(preset({ fader, pot })), 1);
    expect(forms['fader:1']).toEqual(['CC16 ch1', 'CC16']);
    expect(forms['fader:2']).toEqual(['CC17']);
  });

  it.each([
    ['a split pot without cc and cc_left', 'pot', { index: 1, enabled: true, channel: 0, mode: 'split' }, ['CC20/21']],
    ['a 14-bit fader', 'fader', { index: 1, enabled: true, channel: 0, cc: 7, resolution: '14bit' }, ['CC7/39']],
    ['a fader that is off', 'fader', { index: 1, enabled: false, channel: 0 }, ['—']],
  ])('labels %s', (_, kind, record, expected) => {
    expect(midi_label_forms(config(preset({ [kind]: [record] })), 1)[`${kind}:1`]).toEqual(expected);
  });

  it('labels keys by mode, a missing note being the key default', () => {
    const k = (id, mode, extra = {}) => ({ id, mode, channel: 10, behavior: 'momentary', ...extra });
    const keys = [
      k('pad:4:1', 'note', { note: null }),
      k('pad:4:2', 'cc'),
      k('pad:4:3', 'program', { program: 5, channel: 3 }),
      k('pad:4:4', 'sysex'),
      k('pad:3:1', 'none'),
      k('pad:3:2', 'shift'),
      k('pad:3:3', 'preset', { preset: 4 }),
      k('pad:3:4', 'keyboard'),
      k('pad:2:1', 'osc'),
    ];
    const forms = midi_label_forms(config(preset({ key: keys })), 1);
    expect(['pad:4:1', 'pad:4:2', 'pad:4:3', 'pad:4:4', 'pad:3:1', 'pad:3:2', 'pad:3:3', 'pad:3:4', 'pad:2:1', 'pad:1:1'].map((id) => forms[`key:${id}`])).toEqual([
      ['N36'],
      ['CC64'],
      ['PC5 ch3', 'PC5'],
      ['—'],
      ['—'],
      ['Shift ?'],
      ['Load P4'],
      ['KBD'],
      ['OSC'],
      ['N48'],
    ]);
  });

  it.each([
    [{ id: 'pad:4:1', mode: 'note', channel: 10 }, 1, 'Ch10 Note 36'],
    [{ id: 'pad:1:1', mode: 'cc', channel: 0, cc: 7 }, 3, 'Ch3 CC 7'],
    [{ id: 'pad:1:1', mode: 'preset', channel: 0, preset: 2 }, 1, 'PRESET 2'],
    [{ id: 'pad:1:1', mode: 'shift', channel: 0, shift_preset: 3 }, 1, 'Shift 3'],
  ])('long summary of %j', (record, device, text) => {
    expect(key_summary_long(record, device)).toBe(text);
    expect(key_summary(record, device)[0]).not.toContain('Ch');
  });

  const width = (t) => [...t].length * 2;
  it.each([
    ['the first form that fits', ['CC7 ch3', 'CC7'], 14, 'CC7 ch3'],
    ['a shorter form', ['CC7 ch3', 'CC7'], 10, 'CC7'],
    ['the last form cut', ['CC127/159'], 12, 'CC127…'],
    ['a cut down to nothing', ['ABCDEFG'], 1, '…'],
  ])('fits %s', (_, forms, room, text) => {
    expect(label_fit(forms, room, width)).toBe(text);
  });

  it('cuts long labels by length without a measure, and offers CC pairs without their second number', () => {
    expect(label_fit(['ABCDEFGHIJKLM'], 24, null)).toBe('ABCDEFGHIJK…');
    expect(label_fit(['ABCDEFGHIJKL'], 24, null)).toBe('ABCDEFGHIJKL');
    expect(label_forms_with_value(['CC7/39 ch3', 'CC7/39'])).toEqual(['CC7/39 ch3', 'CC7/39', 'CC7 ch3', 'CC7']);
    expect(label_forms_with_value(['CC7'])).toEqual(['CC7']);
  });

  // Each line of a key's label is fitted on its own: a form too wide as one line may fit as two.
  it.each([
    ['a channel suffix on its own line', ['N48 ch10', 'N48'], 15, [['N48', false], ['ch10', true]]],
    ['an OSC label of two words', ['chpad 1'], 15, [['chpad', true], ['1', false]]],
    ['a shorter form when a line is too wide', ['CC1234567 ch3', 'CC12'], 15, [['CC12', false]]],
    ['the last form, each line cut on its own', ['LongWord Another'], 14, [['LongWo…', true], ['Another', false]]],
    ['a single line cut', ['ABCDEFGHIJ'], 10, [['ABCD…', false]]],
    ['nothing', [], 15, []],
  ])('fits a key label: %s', (_, forms, room, lines) => {
    expect(key_label_fit(forms, room, width).map((l) => [l.text, l.light])).toEqual(lines);
  });

  // A fader's or knob's label keeps its channel: on a second line when the whole is too wide.
  it.each([
    ['a short label with its channel on one line', ['CC16 ch7', 'CC16'], 24, [['CC16 ch7', false]]],
    ['a long label with its channel on a second line', ['CC101/133 ch12', 'CC101/133'], 24, [['CC101/133', false], ['ch12', true]]],
    ['a label without a channel', ['CC101/133'], 24, [['CC101/133', false]]],
    ['the last form cut when no form fits', ['CC101/133 ch12', 'CC101/133'], 8, [['CC1…', false]]],
    ['nothing', [], 24, []],
  ])('fits a fader or knob label: %s', (_, forms, room, lines) => {
    expect(continuous_label_fit(forms, room, width).map((l) => [l.text, l.light])).toEqual(lines);
  });

  // Beside a live value (room 14 there, 24 on a line of its own).
  it.each([
    ['a label that fits beside the value', ['CC7 ch3', 'CC7'], [['CC7 ch3', false, true]]],
    ['a short label over its channel rather than without it', ['CC16 ch7', 'CC16'], [['CC16', false, false], ['ch7', true, true]]],
    ['a CC pair whole over its channel', ['CC7/39 ch3', 'CC7/39', 'CC7 ch3', 'CC7'], [['CC7/39', false, false], ['ch3', true, true]]],
    ['a long label over its channel', ['CC101/133 ch12', 'CC101/133', 'CC101 ch12', 'CC101'], [['CC101/133', false, false], ['ch12', true, true]]],
    ['a CC pair without a channel, its second number given up', ['CC101/133', 'CC101'], [['CC101', false, true]]],
    ['the last form cut', ['CC101/133'], [['CC101/…', false, true]]],
    ['nothing', [], []],
  ])('fits a fader or knob label beside its value: %s', (_, forms, lines) => {
    expect(valued_label_fit(forms, 14, 24, width).map((l) => [l.text, l.light, l.beside])).toEqual(lines);
  });

  it('fits a fader or knob label by length without a measure', () => {
    expect(continuous_label_fit(['CC16 ch7', 'CC16'], 24, null).map((l) => l.text)).toEqual(['CC16 ch7']);
    expect(continuous_label_fit(['CC101/133 ch12', 'CC101/133'], 24, null).map((l) => l.text)).toEqual(['CC101/133', 'ch12']);
  });

  it('fits each key label line by length without a measure', () => {
    expect(key_label_fit(['N48 ch10', 'N48'], 15, null).map((l) => l.text)).toEqual(['N48', 'ch10']);
    expect(key_label_fit(['ABCDEFGHIJKLM'], 15, null).map((l) => l.text)).toEqual(['ABCDEFGHIJK…']);
  });

  it.each([
    ['N36 ch3', [['N36', false], ['ch3', true]]],
    ['Load P4', [['Load', true], ['P4', false]]],
    ['Shift 2', [['Shift', true], ['2', false]]],
    ['CC64', [['CC64', false]]],
  ])('lays out the key label %s', (text, lines) => {
    expect(key_label_lines(text).map((l) => [l.text, l.light])).toEqual(lines);
  });
});

describe('colours sent while a picker is dragged', () => {
  it('sends every overridden key by index with its red, green and blue', async () => {
    const { led_set_list } = await import('../../../src/edit/led_drag.js');
    expect(led_set_list({ state: 'idle', ids: ['pad:4:1', 'ch:4', 'pad:9:9'], colour: '#FF8001' })).toEqual([
      { index: 12, r: 255, g: 128, b: 1 },
      { index: 23, r: 255, g: 128, b: 1 },
    ]);
    expect(led_set_list(null)).toEqual([]);
  });
});
