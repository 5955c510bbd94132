import { describe, expect, it } from 'vitest';
import { key_ids } from '../../../src/base/keys.js';
import {
  background_frame,
  floor8,
  formula_inputs,
  hue_wheel,
  live_led_colours,
  pattern_frame,
  press_frame,
  press_history_add,
  preview_frame,
  raised_cosine,
} from '../../../src/edit/light_preview.js';

const all = (frame, colour) => Object.values(frame).every((c) => c === colour);

describe('shared operations', () => {
  it.each([[0, 0], [128, 255], [64, 127]])('raised cosine of %i is %i', (p, v) => expect(raised_cosine(p)).toBe(v));
  it.each([[7, 0], [8, 8]])('floor8 of %i is %i', (v, out) => expect(floor8(v)).toBe(out));
  it.each([[0, [255, 0, 0]], [43, [255, 255, 0]], [255, [255, 0, 15]]])('hue wheel at %i', (h, rgb) => expect(hue_wheel(h)).toEqual(rgb));
});

describe('golden frames', () => {
  const breathe = { kind: 'breathe', color: '#FF8000', color2: '#000010', period_ms: 4000 };
  it.each([[0, '#000010'], [2000, '#FF8000'], [4000, '#000010']])('breathe at %i ms', (t, colour) =>
    expect(all(pattern_frame(breathe, key_ids, t), colour)).toBe(true));

  it('a comet lights only the twelve outer pads, its head bright and its tail fading', () => {
    const comet = { kind: 'comet', color: '#FFFFFF', color2: '#000000', period_ms: 12000, length: 120 };
    const outer = ['pad:1:1', 'pad:1:2', 'pad:1:3', 'pad:1:4', 'pad:2:4', 'pad:3:4', 'pad:4:4', 'pad:4:3', 'pad:4:2', 'pad:4:1', 'pad:3:1', 'pad:2:1'];
    for (const t of [0, 1000, 5500, 11999]) {
      const f = pattern_frame(comet, key_ids, t);
      for (const id of key_ids.filter((k) => !outer.includes(k))) expect([t, id, f[id]]).toEqual([t, id, '#000000']);
    }
    // At t = 0 the head is on the top-left pad; the tail lies behind it, anticlockwise.
    const f = pattern_frame(comet, key_ids, 0);
    expect([f['pad:1:1'], f['pad:2:1'], f['pad:1:2']]).toEqual(['#FFFFFF', '#E0E0E0', '#000000']);
  });

  it('a scan down moves exactly as a scan up', () => {
    for (const t of [0, 700, 2100]) {
      expect(pattern_frame({ kind: 'scan', direction: 'down' }, key_ids, t)).toEqual(pattern_frame({ kind: 'scan', direction: 'up' }, key_ids, t));
    }
  });

  it('a sequence of two steps blends the second in with weight 127 at 7000 ms; one step never blends', () => {
    const a = { kind: 'solid', color: '#FF0000', time_ms: 8000, blend_ms: 2000 };
    const b = { kind: 'solid', color: '#0000FF', time_ms: 8000 };
    const two = { ambient: { kind: 'sequence' }, scene: [a, b] };
    expect(all(background_frame(two, key_ids, 7000), '#80007F')).toBe(true);
    expect(all(background_frame(two, key_ids, 5000), '#FF0000')).toBe(true);
    expect(all(background_frame({ ambient: { kind: 'sequence' }, scene: [a] }, key_ids, 7999), '#FF0000')).toBe(true);
  });

  it('a showcase of 600 ms fades over its last 200 ms', () => {
    const show = { kind: 'showcase', period_ms: 600 };
    const look0 = pattern_frame({ kind: 'wave', color: '#7C40FF', color2: '#06021A', period_ms: 5000, length: 150, direction: 'up' }, key_ids, 399);
    expect(pattern_frame(show, key_ids, 399)).toEqual(look0);
    expect(pattern_frame(show, key_ids, 500)).not.toEqual(pattern_frame({ kind: 'wave', color: '#7C40FF', color2: '#06021A', period_ms: 5000, length: 150, direction: 'up' }, key_ids, 500));
  });

  it('a formula light runs per key, and a formula that does not compile shows the base colour', () => {
    const light = { kind: 'code', color: '#FFFFFF', color2: '#102030', code: 'v' };
    const f = background_frame({ ambient: light }, key_ids, 0);
    expect([f['pad:1:1'], f['ch:1']]).toEqual(['#FFFFFF', '#102030']);
    expect(all(background_frame({ ambient: { ...light, code: 'sin x' } }, key_ids, 0), '#102030')).toBe(true);
    expect(all(background_frame({ ambient: light }, key_ids, 0, ''), '#102030')).toBe(true);
  });

  it('gives each key its formula inputs', () => {
    expect(formula_inputs('pad:1:1', 1500)).toMatchObject({ x: -84 * 32768, y: 66 * 32768, u: 0, v: 65536, t: 98304, i: 0 });
    expect(formula_inputs('ch:4', 3600000)).toMatchObject({ u: 65536, v: 0, t: 0, i: 23 * 65536 });
  });
});

describe('key presses', () => {
  const keys = { 'pad:2:2': { led: { press: 'ripple', pressed: '#00FF00' } } };
  it('with the effect off, a key of its own plays a default ripple; another key plays nothing', () => {
    const preset = { effect: null };
    const on = press_frame(preset, [{ key: 'pad:2:2', release: false, atMs: 0 }], key_ids, 30, keys);
    expect(on['pad:2:2']).not.toBe('#000000');
    const off = press_frame(preset, [{ key: 'pad:1:1', release: false, atMs: 0 }], key_ids, 30, keys);
    expect(all(off, '#000000')).toBe(true);
  });

  it('an afterglow lights only the released key, from the release', () => {
    const preset = { effect: { kind: 'afterglow', color: '#FF0000' } };
    const press = [{ key: 'fn:1', release: false, atMs: 0 }];
    expect(all(press_frame(preset, press, key_ids, 10, {}), '#000000')).toBe(true);
    const f = press_frame(preset, press_history_add(press, { key: 'fn:1', release: true, atMs: 20 }), key_ids, 20, {});
    expect(Object.entries(f).filter(([, c]) => c !== '#000000')).toEqual([['fn:1', '#FF0000']]);
  });

  it('keeps only the last 8 events', () => {
    let h = [];
    for (let i = 0; i < 9; i += 1) h = press_history_add(h, { key: 'fn:1', release: false, atMs: i });
    expect(h.map((e) => e.atMs)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
  });

  it('lays presses over the idle colours without a background light', () => {
    const f = preview_frame({ effect: { kind: 'ripple' } }, 0, { history: [{ key: 'pad:1:1', release: false, atMs: 0 }], keys: { 'pad:1:1': { led: { idle: '#300000' } } } });
    expect([f['pad:1:1'], f['ch:1']]).toEqual(['#FFFFFF', '#0A0A0A']);
  });
});

it('reads the unit\'s reported colours only while it shows them', () => {
  expect(live_led_colours({ leds_shown: false, leds: [[1, 2, 3]] })).toBeNull();
  expect(live_led_colours({ leds_shown: true, leds: [[255, 0, 16]] })).toEqual({ 'pad:1:1': '#FF0010' });
});
