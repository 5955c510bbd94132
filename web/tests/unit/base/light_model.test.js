import { describe, expect, it } from 'vitest';
import { ambient_kinds_offered, clock_set, colour_state, formula_write, led_current_estimate, led_frame_prepare, led_supply_tier, light_record_write, palette_colour, scene_step_added, scene_swap, scene_write } from '../../../src/base/light_model.js';

describe('key colour state', () => {
  it.each([['#2F0000', 'dim'], ['#000000', 'off'], ['#300000', null], ['red', null], ['0a0a0a', 'dim'], ['#FFFFFF', null]])('%s -> %s', (text, state) =>
    expect(colour_state(text)).toBe(state));
});

describe('palette lookup', () => {
  it.each([
    [{ palette: [{ index: 15, color: '#123456' }] }, 40, '#123456'],
    [{ palette_base: 'apc' }, 40, '#4C88FF'],
    [{ palette_base: 'launchpad' }, 200, '#000000'],
    [{ palette_base: 'rgb' }, 86, '#181868'],
    [{ palette_base: 'rgb' }, 63, '#FFFFFF'],
    [{ palette_base: 'rgb' }, 1, '#000018'],
    [null, 40, '#FFFFFF'],
    [{ palette: [{ index: 3, color: '#ABCDEF' }] }, 3, '#ABCDEF'],
  ])('%j at %i -> %s', (led, index, colour) => expect(palette_colour(led, index)).toBe(colour));
});

describe('LED current estimate', () => {
  const white = led_frame_prepare(Array(24).fill('#FFFFFF'), 100);
  it('limits each full white LED to (237, 237, 237)', () => {
    expect(white.every((rgb) => rgb.join() === '237,237,237')).toBe(true);
  });
  it.each([
    [800, { before: 611, after: 611, dimmed: false }, 237],
    [350, { before: 611, after: 348, dimmed: true }, Math.floor((237 * 196) / 255)],
  ])('against %i mA', (budget, expected, channel) => {
    const r = led_current_estimate(white, budget);
    expect({ before: r.before, after: r.after, dimmed: r.dimmed }).toEqual(expected);
    expect(r.frame[0][0]).toBe(channel);
  });
  it.each([[500, 300], [1499, 300], [1500, 800], [3000, 800]])('supply %i mA -> tier %i', (supply, tier) => expect(led_supply_tier(supply)).toBe(tier));
});

describe('writing a preset light', () => {
  it.each([
    [{ kind: 'ripple' }, (e) => { e.kind = 'none'; }, undefined],
    [{ kind: 'ripple', speed: 500 }, (e) => { e.kind = 'none'; }, { kind: 'none', speed: 500 }],
    [undefined, (e) => { e.kind = 'cross'; }, { kind: 'cross' }],
    [{ kind: 'wave', color: null }, (e) => { e.kind = 'none'; }, undefined],
  ])('%j', (before, change, after) => {
    const preset = before ? { effect: before } : {};
    light_record_write(preset, 'effect', change);
    expect(preset.effect).toEqual(after);
    if (before) expect(before.kind).not.toBe('none');
  });

  it('offers solid, showcase and sequence only when the preset has that kind', () => {
    expect(ambient_kinds_offered('solid').at(-1)).toBe('solid');
    expect(ambient_kinds_offered('wave')).toHaveLength(8);
  });

  it('adds steps up to twelve, the first from the default look, later ones as copies', () => {
    let list = scene_step_added([]);
    expect(list[0]).toMatchObject({ kind: 'wave', color: '#7C40FF' });
    list[0].color = '#123456';
    for (let i = 0; i < 15; i += 1) list = scene_step_added(list);
    expect(list).toHaveLength(12);
    expect(list[11].color).toBe('#123456');
    expect(scene_swap([1, 2, 3], 0, 1)).toEqual([2, 1, 3]);
    const preset = { scene: [{ kind: 'wave' }] };
    scene_write(preset, (l) => l.splice(0, 1));
    expect('scene' in preset).toBe(false);
  });

  it('starts the MIDI clock at 4 beats whatever it was', () => {
    const r = { period_beats: 16 };
    clock_set(r, true);
    expect(r.period_beats).toBe(4);
    clock_set(r, false);
    expect('period_beats' in r).toBe(false);
  });

  it.each([
    [{}, 'wave(t)', { kind: 'code', code: 'wave(t)' }],
    [{}, '', undefined],
    [{ ambient: { kind: 'code', code: 'x', color: '#FFFFFF' } }, '', { kind: 'code', color: '#FFFFFF' }],
    [{ ambient: { kind: 'wave' } }, 'y', { kind: 'wave', code: 'y' }],
  ])('writes the formula into %j', (preset, text, ambient) => {
    formula_write(preset, text);
    expect(preset.ambient).toEqual(ambient);
  });
});
