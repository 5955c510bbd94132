import { describe, expect, it } from 'vitest';
import { colour_state, led_current_estimate, led_frame_prepare, led_supply_tier, palette_colour } from '../../src/light_model.js';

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
