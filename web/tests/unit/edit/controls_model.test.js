import { describe, expect, it } from 'vitest';
import {
  cc_into_14bit,
  cc_limit,
  cc_meaning,
  cc_on_resolution_change,
  copy_response,
  curve_left_set,
  curve_right_set,
  curve_snap,
  snap_step,
  dead_bands,
  dead_centre_set,
  dead_zone_hint,
  free_cc,
  free_split_cc,
  number_up,
  pot_mode_split,
  range_set,
  range_shown,
  response_bipolar,
  response_of,
  response_unipolar,
} from '../../../src/edit/controls_model.js';

describe('CC numbers', () => {
  it.each([[0, 'bank'], [32, 'bank'], [6, 'dataEntry'], [38, 'dataEntry'], [96, 'rpn'], [101, 'rpn'], [120, 'mode'], [127, 'mode'], [7, null], [102, null]])('CC %i means %s', (cc, meaning) => {
    expect(cc_meaning(cc)).toBe(meaning);
  });

  it.each([[0, 0], [31, 31], [32, 0], [40, 8], [63, 31], [64, 31], [100, 31]])('CC %i becomes %i at 14 bits', (cc, coarse) => {
    expect(cc_into_14bit(cc)).toBe(coarse);
  });

  it.each([
    ['faders 1-4 from CC 30 at 14 bits', 30, 4, cc_limit('14bit'), null],
    ['faders 1-4 from CC 28 at 14 bits', 28, 4, cc_limit('14bit'), [28, 29, 30, 31]],
    ['three from CC 20 at 7 bits', 20, 3, cc_limit('7bit'), [20, 21, 22]],
    ['up to the 7-bit limit', 125, 3, 127, [125, 126, 127]],
  ])('numbers up %s', (_, first, count, limit, expected) => {
    expect(number_up(first, count, limit)).toEqual(expected);
  });
});

describe('resolution switch', () => {
  const key_of = (field) => `1|fader|1|${field}`;

  it('moves CC 40 to 8 and back, keeping a CC the user changed in between', () => {
    const memory = new Map();
    const r = { index: 1, cc: 40, resolution: '7bit' };
    expect(cc_on_resolution_change(r, 'fader', '14bit', memory, key_of)).toEqual([[40, 8]]);
    expect(r).toMatchObject({ cc: 8, resolution: '14bit' });
    expect(cc_on_resolution_change(r, 'fader', '7bit', memory, key_of)).toEqual([[8, 40]]);
    expect(r.cc).toBe(40);
    cc_on_resolution_change(r, 'fader', '14bit', memory, key_of);
    r.cc = 9;
    expect(cc_on_resolution_change(r, 'fader', '7bit', memory, key_of)).toEqual([]);
    expect(r).toMatchObject({ cc: 9, resolution: '7bit' });
  });

  it('moves CC 100 to 31 and rescales a stored range, leaving unset ends and an unset CC alone', () => {
    const memory = new Map();
    const r = { index: 1, cc: 100, min: 0, max: 127, resolution: '7bit' };
    expect(cc_on_resolution_change(r, 'fader', '14bit', memory, key_of)).toEqual([[100, 31]]);
    expect(r).toMatchObject({ cc: 31, min: 0, max: 16383 });
    const unset = { index: 2, resolution: '7bit' };
    expect(cc_on_resolution_change(unset, 'fader', '14bit', memory, key_of)).toEqual([]);
    expect(unset).toEqual({ index: 2, resolution: '14bit' });
  });

  it('moves both CCs of a pot and nothing when the resolution stays', () => {
    const memory = new Map();
    const r = { index: 1, cc: 70, cc_left: 50, resolution: '7bit' };
    expect(cc_on_resolution_change(r, 'pot', '7bit', memory, (f) => f)).toEqual([]);
    expect(cc_on_resolution_change(r, 'pot', '14bit', memory, (f) => f)).toEqual([[70, 31], [50, 18]]);
  });
});

describe('range, curves and dead zones', () => {
  it('stores a range set to 100 to 20 as min 100 and max 20, inversion cleared', () => {
    const r = { index: 1, resolution: '7bit', invert: true };
    expect(range_shown(r)).toEqual([127, 0]);
    range_set(r, 0, 100);
    range_set(r, 1, 20);
    expect(r).toEqual({ index: 1, resolution: '7bit', invert: false, min: 100, max: 20 });
    range_set(r, 0, 0);
    range_set(r, 1, 500);
    expect(r).toEqual({ index: 1, resolution: '7bit', invert: false });
  });

  it.each([[3, 0], [-3, 0], [4, 4], [-4, -4], [100, 100]])('snaps a curve of %i to %i', (v, snapped) => {
    expect(curve_snap(v)).toBe(snapped);
  });

  it.each([
    [0, 1, 4], [0, -1, -4], [0, 10, 10], [4, 3, 0], [-4, -3, 0], [4, 5, 5], [0, 0, 0], [99, 100, 100],
  ])('steps a curve by key from %i (the slider at %i) to %i', (from, raw, to) => {
    expect(snap_step(from, raw, curve_snap, -100, 100)).toBe(to);
  });

  it('keeps a step that finds no value past the zone where it was', () => {
    expect(snap_step(0, 1, curve_snap, -3, 3)).toBe(0);
  });

  it('keeps a split pot left curve where it was when the right one moves', () => {
    const r = { index: 1, mode: 'split', curve: 10 };
    curve_left_set(r, 10);
    expect(r.curve_left).toBeUndefined();
    curve_left_set(r, -20);
    curve_right_set(r, 30);
    expect(r).toMatchObject({ curve: 30, curve_left: -20 });
    curve_right_set(r, -20);
    expect(r.curve_left).toBeUndefined();
  });

  it.each([
    ['a fader switching at 60%', 'fader', { dead_low: 60, dead_high: 50 }, { key: 'faders.switchAt', n: 60 }],
    ['a fader with 10% at each end', 'fader', { dead_low: 10, dead_high: 10 }, { key: 'faders.liveTravel', n: 80 }],
    ['a bipolar pot with centre 20%, low and high 10%', 'pot', { mode: 'bipolar', dead_center: 20, dead_low: 10, dead_high: 10 }, { key: 'faders.liveTravel', n: 72 }],
  ])('hints %s', (_, kind, record, hint) => {
    expect(dead_zone_hint(record, kind)).toEqual(hint);
  });

  it('makes a pot bipolar with a centre zone and absolute again at 0, but keeps a split pot split', () => {
    const r = { index: 1, mode: 'absolute' };
    dead_centre_set(r, 20);
    expect(r).toMatchObject({ mode: 'bipolar', dead_center: 20 });
    dead_centre_set(r, 0);
    expect(r).toEqual({ index: 1, mode: 'absolute' });
    const s = { index: 1, mode: 'split', dead_center: 10 };
    dead_centre_set(s, 0);
    expect(s).toEqual({ index: 1, mode: 'split' });
  });

  it('draws a step for zones of 60% and 50%, and shades the bands', () => {
    const r = response_of({ dead_low: 60, dead_high: 50 });
    expect(response_unipolar(0.5, r)).toBe(0);
    expect(response_unipolar(0.7, r)).toBe(1);
    expect(dead_bands({ dead_low: 60, dead_high: 50 }, 'fader')).toEqual([[0, 0.6], [0.6, 1]]);
    expect(dead_bands({}, 'fader')).toEqual([]);
  });

  it.each([
    ['linear at the middle', {}, 0.5, 0.5],
    ['the outermost 1% reads as the end', {}, 0.995, 1],
    ['an exp curve', { curve: 100 }, 0.5, 0.0625],
    ['a log curve', { curve: -100 }, 0.5, 0.5 ** 0.25],
    ['inside a low zone', { dead_low: 20 }, 0.15, 0],
  ])('unipolar response: %s', (_, record, p, value) => {
    expect(response_unipolar(p, response_of(record))).toBeCloseTo(value, 6);
  });

  it.each([
    ['zero in the centre zone', { mode: 'bipolar', dead_center: 20 }, 0.55, 0],
    ['full left', { mode: 'bipolar' }, 0, -1],
    ['a full end zone', { mode: 'bipolar', dead_high: 100 }, 0.6, 1],
    ['the left curve on the left of a split pot', { mode: 'split', curve: 0, curve_left: 100 }, 0.255, -0.0625],
    ['the left curve on the right when inverted', { mode: 'split', curve: 0, curve_left: 100, invert: true }, 0.745, 0.0625],
  ])('bipolar response: %s', (_, record, p, value) => {
    expect(response_bipolar(p, response_of(record))).toBeCloseTo(value, 6);
  });
});

describe('free numbers and split pots', () => {
  const used = new Set(['cc:1:40', 'cc:1:41', 'cc:2:42', 'cc:1:21']);
  it.each([
    [40, 1, 42],
    [40, 2, 40],
    [96, 1, 102],
    [126, 1, 1],
  ])('finds a free CC from %i on channel %i: %i', (start, channel, cc) => {
    expect(free_cc(start, channel, used)).toBe(cc);
  });

  it('gives a pot turned split a free left CC, and keeps a free stored one', () => {
    const r = { index: 1, channel: 0, cc: 20 };
    pot_mode_split(r, used, 1);
    expect(r).toMatchObject({ mode: 'split', cc_left: 22 });
    const kept = { index: 1, channel: 0, cc: 20, cc_left: 50 };
    pot_mode_split(kept, used, 1);
    expect(kept.cc_left).toBe(50);
    expect(free_split_cc(30, true, 1, new Set(['cc:1:31']))).toBe(1);
    expect(free_split_cc(4, true, 1, new Set(['cc:1:37']))).toBe(7);
  });

  it('copies the response to another pot, rescaled to its resolution', () => {
    const source = { index: 1, curve: 20, invert: true, dead_low: 5, max: 100, resolution: '7bit', mode: 'split', curve_left: 3 };
    const target = { index: 2, curve: 0, dead_high: 9, resolution: '14bit', mode: 'absolute', curve_left: 7, pickup: 'scale', cc: 5 };
    copy_response(source, target, 'pot');
    expect(target).toEqual({ index: 2, curve: 20, invert: true, dead_low: 5, max: 12900, resolution: '14bit', mode: 'absolute', pickup: 'scale', cc: 5 });
  });
});
