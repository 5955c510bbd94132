import { describe, expect, it } from 'vitest';
import {
  effective_preset,
  live_chip,
  live_key,
  live_mode_read,
  moved_position,
  preview_changed,
  preview_end_action,
  value_label,
} from '../../../src/frame/live_model.js';

const config = {
  preset: [
    {
      fader: [{ index: 2, resolution: '14bit' }],
      pot: [{ index: 1, mode: 'split' }, { index: 2, mode: 'absolute' }],
    },
  ],
};
const where = { config, preset: 1, counts: { faders: 4, pots: 4 } };

describe('where a moved control stands', () => {
  it.each([
    ['fader 1 at half of 127', { kind: 0, index: 1, value: 127 / 2, flags: 0 }, 0.5, 127],
    ['a 14-bit fader by its configured scale', { kind: 0, index: 2, value: 16383, flags: 0 }, 1, 16383],
    ['the event\'s own full scale wins', { kind: 0, index: 2, value: 127, full_scale: 127, flags: 0 }, 1, 127],
    ['values above the scale are clamped', { kind: 0, index: 1, value: 500, flags: 0 }, 1, 127],
    ['the left half of a split pot', { kind: 1, index: 1, value: 64, full_scale: 127, flags: 2 }, 0.5 - 64 / 127 / 2, 127],
    ['the right half of a split pot', { kind: 1, index: 1, value: 127, full_scale: 127, flags: 0 }, 1, 127],
    ['a plain pot', { kind: 1, index: 2, value: 0, flags: 0 }, 0, 127],
  ])('%s', (_, event, position, full_scale) => {
    const r = moved_position(event, where);
    expect(r.position).toBeCloseTo(position, 6);
    expect(r.full_scale).toBe(full_scale);
  });

  it('puts the split pot\'s left half at about 0.248 and labels it L64', () => {
    const r = moved_position({ kind: 1, index: 1, value: 64, full_scale: 127, flags: 2 }, where);
    expect(r.position).toBeCloseTo(0.248, 3);
    expect(r.left).toBe(64);
    expect(value_label({ position: r.position, full_scale: 127, split: true, left: r.left })).toBe('L64');
  });

  it.each([
    ['fader 5 of a 4-fader unit', { kind: 0, index: 5, value: 3, flags: 0 }],
    ['fader 0', { kind: 0, index: 0, value: 3, flags: 0 }],
    ['a key', { kind: 2, index: 0, value: 1, flags: 0 }],
  ])('ignores %s', (_, event) => {
    expect(moved_position(event, where)).toBeNull();
  });

  it('gives no position when bit 0 says so, but still the scale', () => {
    expect(moved_position({ kind: 0, index: 1, value: 30, flags: 1 }, where)).toMatchObject({ position: null, full_scale: 127 });
  });

  it.each([
    [{ position: 0.5, full_scale: 127 }, '64'],
    [{ position: 1, full_scale: 16383 }, '16383'],
    [{ position: 0.75, full_scale: 127, split: true }, '64'],
    [{ position: 0.25, full_scale: 127, split: true }, '0'],
  ])('labels %j as %s', (v, label) => {
    expect(value_label(v)).toBe(label);
  });
});

describe('live mode', () => {
  const base = { connected: true, config_known: true, live_mode: true, calibrating: null, epoch: 3, preset: 2, generation: 9 };
  it.each([
    ['playing', {}, '3|2|9'],
    ['without a unit', { connected: false }, ''],
    ['without a configuration', { config_known: false }, ''],
    ['when off', { live_mode: false }, ''],
    ['during a calibration of this connection', { calibrating: 3 }, ''],
    ['after a calibration of an earlier connection', { calibrating: 2 }, '3|2|9'],
  ])('the key %s', (_, change, key) => {
    expect(live_key({ ...base, ...change })).toBe(key);
  });

  it.each([
    [false, null, 'off', 'Preview edits on the device'],
    [true, null, 'starting', 'Starting…'],
    [true, { status: 'live', preset: 1 }, 'on', 'Playing unwritten edits'],
    [true, { status: 'unsupported' }, 'stuck', 'Firmware too old to preview'],
    [true, { status: 'invalid' }, 'stuck', 'Fix the errors to resume'],
    [true, { status: 'too_large', size: 5000, max: 4095 }, 'stuck', 'Too large to preview, 5 of 3 KB'],
    [true, { status: 'error', message: 'Gone.' }, 'stuck', 'Preview failed. Gone.'],
  ])('the chip with live mode %s and %j', (on, preview, look, title) => {
    expect(live_chip(on, preview)).toEqual({ look, title });
  });

  // A push's answer redraws the page only when it changes what the chip shows.
  it.each([
    ['the first answer', null, { status: 'live', preset: 1 }, true],
    ['another preset played', { status: 'live', preset: 1 }, { status: 'live', preset: 2 }, false],
    ['the same preset again', { status: 'live', preset: 2 }, { status: 'live', preset: 2 }, false],
    ['playing stops', { status: 'live', preset: 1 }, { status: 'invalid', preset: 2 }, true],
    ['playing resumes', { status: 'invalid' }, { status: 'live', preset: 2 }, true],
    ['another size too large', { status: 'too_large', size: 5000, max: 4095 }, { status: 'too_large', size: 6000, max: 4095 }, true],
    ['the same size too large', { status: 'too_large', size: 5000, max: 4095 }, { status: 'too_large', size: 5100, max: 4095 }, false],
    ['another failure', { status: 'error', message: 'Gone.' }, { status: 'error', message: 'Busy.' }, true],
  ])('a preview answer after another redraws the page when it changes the chip: %s', (_, before, after, redraws) => {
    expect(preview_changed(before, after)).toBe(redraws);
  });

  it.each([
    [0, 'none'],
    [2, 'forget'],
    [3, 'follow'],
    [1, 'push'],
    [7, 'push'],
  ])('a preview ended for reason %i asks for %s', (reason, action) => {
    expect(preview_end_action(reason)).toBe(action);
  });

  it.each([
    [null, true],
    ['on', true],
    ['true', true],
    ['off', false],
  ])('the stored preference %s means on: %s', (v, on) => {
    expect(live_mode_read(v)).toBe(on);
  });

  it.each([
    [{ live_playing: true, editing: 3, reported: 5, startup: 2 }, 3],
    [{ live_playing: false, editing: 3, reported: 5, startup: 2 }, 5],
    [{ live_playing: false, editing: 3, reported: null, startup: 2 }, 2],
    [{ live_playing: false, editing: 3, reported: null, startup: null }, 1],
  ])('the effective preset of %j is %i', (c, p) => {
    expect(effective_preset(c)).toBe(p);
  });
});
