import { describe, expect, it } from 'vitest';
import {
  ignored_text,
  learn_pick,
  learn_result,
  log_append,
  log_shown,
  midi_describe,
  midi_message_bytes,
  own_port,
  port_name_matches,
  ports_changed,
  preferred_port,
  row_text,
  row_time,
  send_port,
} from '../../../src/frame/midi_model.js';

describe('bytes of a sent message', () => {
  it.each([
    ['note_on', 1, 60, 100, [0x90, 60, 100]],
    ['note_off', 16, 60, 100, [0x8f, 60, 0]],
    ['cc', 2, 7, 64, [0xb1, 7, 64]],
    ['program', 10, 5, 127, [0xc9, 5]],
    ['cc', 17, 1, 1, [0xb0, 1, 1]],
  ])('%s on channel %s', (kind, ch, n, v, bytes) => {
    expect(midi_message_bytes(kind, ch, n, v)).toEqual(bytes);
  });
});

describe('own ports', () => {
  it.each([
    ['ORVANE', 'ORVANE', true],
    ['2- ORVANE', 'ORVANE', true],
    ['ORVANE (2)', 'ORVANE', true],
    ["ORVANE (2)''", 'ORVANE', true],
    ['12- ORVANE (3)', 'ORVANE', true],
    ['ORVANE 2', 'ORVANE', false],
    ['x- ORVANE', 'ORVANE', false],
    ['ORVANE (two)', 'ORVANE', false],
    ['ORVANE.A', 'ORVANE.A', true],
    ['ORVANExA', 'ORVANE.A', false],
  ])('%j matches %j: %s', (name, given, out) => {
    expect(port_name_matches(name, given)).toBe(out);
  });

  it.each([
    ['ORVANE Stage', 'ORVANE Stage', true],
    ['ORVANE', 'ORVANE Stage', false],
    ['ORVANE', undefined, true],
    ['ORVANE Yarro Virtual', 'ORVANE 2', true],
    ['Keystation', undefined, false],
  ])('%j with USB name %j is own: %s', (name, usb, out) => {
    expect(own_port(name, usb)).toBe(out);
  });
});

describe('choosing ports', () => {
  const none = () => false;
  it.each([
    [['ORVANE', 'Keys', 'Pads'], [], 'Keys'],
    [['ORVANE', 'Keys', 'Pads'], ['Gone', 'Pads'], 'Pads'],
    [['ORVANE', 'orvane 2'], [], 'ORVANE'],
    [[], [], null],
  ])('prefers among %j with %j remembered', (ports, remembered, out) => {
    expect(preferred_port(ports, none, remembered)).toBe(out);
  });

  it('leaves excluded ports out', () => {
    expect(preferred_port(['ORVANE', 'Keys'], (p) => p === 'Keys', ['Keys'])).toBe('ORVANE');
  });

  it.each([
    [['A', 'ORVANE'], 'A', undefined, 'A'],
    [['A', 'ORVANE'], 'Gone', undefined, 'ORVANE'],
    [['A', 'ORVANE Yarro Virtual', '2- ORVANE 2'], null, 'ORVANE 5', '2- ORVANE 2'],
    [['A', 'B'], null, undefined, 'A'],
    [[], 'A', undefined, null],
  ])('sends among %j (chosen %j)', (outputs, chosen, usb, out) => {
    expect(send_port(outputs, chosen, usb)).toBe(out);
  });

  it('notices a changed port list', () => {
    expect(ports_changed(['a', 'b'], ['a', 'b'])).toBe(false);
    expect(ports_changed(['a', 'b'], ['b', 'a'])).toBe(true);
    expect(ports_changed(['a'], ['a', 'b'])).toBe(true);
  });
});

describe('the monitor log', () => {
  const row = (kind, i) => ({ kind, summary: `${kind} ${i}`, channel: null, timestamp_ms: i, port: 'p', raw: [] });

  it('keeps the last 200 rows', () => {
    const log = log_append(Array.from({ length: 190 }, (_, i) => row('cc', i)), Array.from({ length: 20 }, (_, i) => row('cc', 190 + i)));
    expect(log).toHaveLength(200);
    expect(log[0].timestamp_ms).toBe(10);
  });

  it('shows the last 40 rows newest first and hides clock and active sensing unless asked', () => {
    const log = [row('clock', 1), row('cc', 2), row('active_sensing', 3), row('note_on', 4)];
    expect(log_shown(log, false)).toEqual({ rows: [log[3], log[1]], hidden: 2 });
    expect(log_shown(log, true).rows.map((r) => r.timestamp_ms)).toEqual([4, 3, 2, 1]);
    expect(log_shown(Array.from({ length: 50 }, (_, i) => row('cc', i)), false).rows[39].timestamp_ms).toBe(10);
  });

  it('writes a row as channel and summary, and its time with milliseconds', () => {
    expect(row_text({ channel: 3, summary: 'CC 7 = 1' })).toBe('Ch 3  CC 7 = 1');
    expect(row_text({ channel: null, summary: 'Clock' })).toBe('Clock');
    expect(row_time(0, new Date(2026, 0, 1, 9, 5, 7, 42))).toBe('09:05:07.042');
  });
});

describe('MIDI learn', () => {
  const r = (bytes, port = 'Keys') => ({ ...midi_describe(bytes), raw: bytes, port });
  const own = (p) => p === 'ORVANE';

  it.each([
    ['a CC for a fader', 'fader', [r([0xb0, 7, 1])], [0xb0, 7, 1], null],
    ['a note for a fader is ignored', 'fader', [r([0x90, 60, 1])], null, null],
    ['a note for a key', 'key', [r([0x90, 60, 1])], [0x90, 60, 1], null],
    ['a bank select then a program for a key', 'key', [r([0xb0, 0, 1]), r([0xc0, 5])], [0xc0, 5], null],
    ['a bank select alone waits', 'key', [r([0xb0, 0, 1])], null, [0xb0, 0, 1]],
    ['the same bank select twice is taken', 'fader', [r([0xb0, 32, 1]), r([0xb0, 32, 2])], [0xb0, 32, 1], null],
    ['a program after a bank select is not a fader\'s', 'fader', [r([0xb0, 0, 1]), r([0xc0, 5])], null, null],
    ['a CC after a bank select takes the bank select', 'fader', [r([0xb0, 0, 1]), r([0xb0, 7, 3])], [0xb0, 0, 1], null],
    ['own port rows are skipped', 'key', [r([0x90, 60, 1], 'ORVANE'), r([0x90, 61, 1])], [0x90, 61, 1], null],
    ['clock is skipped', 'key', [r([0xf8]), r([0x90, 62, 1])], [0x90, 62, 1], null],
  ])('%s', (_, kind, batch, taken, pending) => {
    const out = learn_pick(batch, kind, null, null, own);
    expect(out.taken?.raw ?? null).toEqual(taken);
    expect(out.pending?.raw ?? null).toEqual(pending);
  });

  it('takes the pending bank select when nothing follows (the timeout hands it in)', () => {
    const first = learn_pick([r([0xb0, 0, 1])], 'key', null, null, own);
    expect(first.pending.raw).toEqual([0xb0, 0, 1]);
  });

  it('keeps an own-port ignored row over another port\'s, and a channel row over a system row', () => {
    const a = learn_pick([r([0x90, 1, 1], 'ORVANE')], 'fader', null, null, own).ignored;
    const b = learn_pick([r([0x90, 2, 1])], 'fader', null, a, own).ignored;
    expect(b).toBe(a);
    const c = learn_pick([r([0x90, 3, 1])], 'fader', null, null, own).ignored;
    expect(learn_pick([r([0xfe])], 'fader', null, c, own).ignored).toBe(c);
    expect(ignored_text(a)).toEqual(['learn.ignoredFrom', { what: 'Ch 1  Note On C#-2 (1) vel 1', port: 'ORVANE' }]);
    expect(ignored_text(c)).toEqual(['learn.ignored', { what: 'Ch 1  Note On D#-2 (3) vel 1' }]);
  });

  it.each([
    ['fader', [0xb2, 7, 1], 1, { cc: 7, channel: 3 }, ['learn.cc', { n: 7, ch: 3 }]],
    ['pot', [0xb0, 7, 1], 1, { cc: 7, channel: 0 }, ['learn.cc', { n: 7, ch: 1 }]],
    ['key', [0x99, 36, 1], 10, { mode: 'note', note: 36, channel: 0 }, ['learn.note', { n: 36, ch: 10 }]],
    ['key', [0xc0, 4], 2, { mode: 'program', program: 4, channel: 1 }, ['learn.program', { n: 4, shown: 5, ch: 1 }]],
    ['key', [0xb0, 20, 127], 1, { mode: 'cc', cc: 20, channel: 0 }, ['learn.cc', { n: 20, ch: 1 }]],
  ])('learning into a %s from %j', (kind, bytes, device, fields, notice) => {
    expect(learn_result(r(bytes), kind, device)).toEqual({ fields, notice });
  });
});
