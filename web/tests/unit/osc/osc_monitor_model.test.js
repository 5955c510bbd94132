import { describe, expect, it } from 'vitest';
import {
  MONITOR_DRAWN,
  MONITOR_KEEP,
  mapping_passcodes,
  monitor_append,
  monitor_line_parts,
  monitor_shown,
  osc_notice_from_states,
  passcode_mask,
  received_lines,
  stats_rebind_text,
  stats_rows,
} from '../../../src/osc/osc_monitor_model.js';

const lines = (from, n) => Array.from({ length: n }, (_, i) => `sent      line ${from + i}`);

describe('the monitor lines', () => {
  it('keeps the newest 400 lines and draws the newest 200', () => {
    let kept = [];
    kept = monitor_append(kept, lines(0, 250), false);
    kept = monitor_append(kept, lines(250, 250), false);
    expect(kept).toHaveLength(MONITOR_KEEP);
    expect(kept[0]).toBe('sent      line 100');
    expect(kept.at(-1)).toBe('sent      line 499');
    const drawn = monitor_shown(kept);
    expect(drawn).toHaveLength(MONITOR_DRAWN);
    expect(drawn[0]).toBe('sent      line 300');
    expect(monitor_shown(lines(0, 3))).toHaveLength(3);
  });

  it('drops what arrives while paused, so later lines follow at once after resuming', () => {
    const before = lines(0, 2);
    expect(monitor_append(before, lines(2, 5), true)).toBe(before);
    expect(monitor_append(before, [], false)).toBe(before);
    expect(monitor_append(before, lines(7, 1), false).at(-1)).toBe('sent      line 7');
  });

  it('tags the received lines, accepted before rejected', () => {
    expect(received_lines({ accepted: ['/orvane/led/pad:1:1 i 255'], rejected: ['/x f 1  no such address'] })).toEqual([
      'received  /orvane/led/pad:1:1 i 255',
      'rejected  /x f 1  no such address',
    ]);
  });

  it.each([
    ['sent      default /orvane/ping ', { tag: 'sent     ', text: 'default /orvane/ping' }],
    ['MIDI out  90 3C 7F  to port', { tag: 'MIDI     ', text: 'out 90 3C 7F to port' }],
    ['received  /orvane/led/pad:1:1 i 255', { tag: 'received ', text: '/orvane/led/pad:1:1 i 255' }],
    ['error', { tag: 'error    ', text: '' }],
  ])('shows %j', (line, parts) => {
    expect(monitor_line_parts(line)).toEqual(parts);
  });

  it('masks the passcodes of the destinations as whole words only', () => {
    const codes = mapping_passcodes({ target: [{ passcode: '4321' }, { passcode: '' }, {}] });
    expect(codes).toEqual(['4321']);
    expect(passcode_mask('sent      QLab /connect 4321', codes)).toBe('sent      QLab /connect ••••');
    expect(passcode_mask('sent      QLab /connect "4321"', codes)).toBe('sent      QLab /connect "••••"');
    expect(passcode_mask('sent      /cue/14321/go 43210', codes)).toBe('sent      /cue/14321/go 43210');
  });
});

describe('the traffic table', () => {
  const result = {
    units: [
      { key: 'S1', label: 'Deck A', per_second: 12.34, messages: 40, frames: 10, shown: 8, coalesced: 1, failed: 1, discarded: 0, timeouts: 2 },
      { key: '?', label: 'deck-z', per_second: 0, messages: 3, frames: 1, shown: 0, coalesced: 0, failed: 0, discarded: 1, timeouts: 0 },
    ],
    rebinds: 2,
    seconds: 30,
  };

  it('has one row per unit in the answered order', () => {
    expect(stats_rows(result)).toEqual([
      ['Deck A', '12.3', '40', '10', '8', '1', '1', '0', '2'],
      ['Unknown (deck-z)', '0', '3', '1', '0', '0', '0', '1', '0'],
    ]);
    expect(stats_rows(null)).toEqual([]);
  });

  it('tells how often the port was reopened', () => {
    expect(stats_rebind_text(result)).toBe('Port reopened 2 times');
    expect(stats_rebind_text({ units: [], rebinds: 0, seconds: 0 })).toBeNull();
  });
});

describe('notices from the bridge state', () => {
  const state = (extra = {}) => ({ running: true, port: 9001, error: null, receive_blocked: null, targets: [], ...extra });

  it.each([
    ['a new bridge error', state(), state({ running: false, error: 'no network' }), 'OSC stopped: no network'],
    ['the same bridge error again', state({ error: 'no network' }), state({ error: 'no network' }), null],
    ['a blocked receive port', state(), state({ receive_blocked: 9001 }), 'Port 9001 is in use by another app; nothing comes in until it is free'],
    ['the main destination failing', state(), state({ targets: [{ name: '', error: 'host unreachable' }] }), 'Could not send to Main: host unreachable'],
    ['a wrong passcode', state(), state({ targets: [{ name: 'QLab', connect: 'wrong_passcode' }] }), 'Could not send to QLab: Wrong passcode'],
  ])('%s', (_, before, after, text) => {
    expect(osc_notice_from_states(before, after, {})).toBe(text);
  });

  it('reports a failing destination once, again when its error changes, and again after it recovered', () => {
    const remembered = {};
    const failing = (error) => state({ targets: [{ name: 'QLab', error }] });
    expect(osc_notice_from_states(state(), failing('refused'), remembered)).toBe('Could not send to QLab: refused');
    expect(osc_notice_from_states(failing('refused'), failing('refused'), remembered)).toBeNull();
    expect(osc_notice_from_states(failing('refused'), failing('timed out'), remembered)).toBe('Could not send to QLab: timed out');
    expect(osc_notice_from_states(failing('timed out'), state({ targets: [{ name: 'QLab', at_ms: 1 }] }), remembered)).toBeNull();
    expect(remembered).toEqual({});
    expect(osc_notice_from_states(state(), failing('timed out'), remembered)).toBe('Could not send to QLab: timed out');
  });

  it('keeps a bridge error first and still remembers the destinations', () => {
    const remembered = {};
    const text = osc_notice_from_states(state(), state({ error: 'stopped', targets: [{ name: 'A', error: 'x' }] }), remembered);
    expect(text).toBe('OSC stopped: stopped');
    expect(remembered).toEqual({ A: 'x' });
  });
});
