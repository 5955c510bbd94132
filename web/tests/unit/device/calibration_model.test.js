import { describe, expect, it } from 'vitest';
import { all_in_place, capture_mask, centres_apply, fader_cap_y, in_place, knob_pointer_deg, mask_numbers, reading, step_number } from '../../../src/device/calibration_model.js';

describe('the calibration guide', () => {
  it.each([
    ['fader_min', 0.01, true],
    ['fader_min', 0.99, true],
    ['fader_min', 0.04, false],
    ['fader_max', 0.5, false],
    ['pot_center', 0.5, true],
    ['pot_center', 0.4, false],
    ['pot_center', 0.02, false],
    ['pot_max', null, false],
  ])('%s at %s is in place: %s', (step, v, out) => {
    expect(in_place(step, v)).toBe(out);
  });

  it('reads a control only from a poll of its own kind', () => {
    const poll = { target: 0, raw: [0, 4095, 2048] };
    expect(reading(poll, 'fader', 2)).toBe(1);
    expect(reading(poll, 'pot', 2)).toBeNull();
    expect(reading(poll, 'fader', 4)).toBeNull();
    expect(reading({ target: 1, raw: [8000] }, 'pot', 1, 4095)).toBe(1);
  });

  it('emphasises Next only when every control is in place', () => {
    expect(all_in_place('fader_min', { target: 0, raw: [0, 4095, 10, 4090] }, 4)).toBe(true);
    expect(all_in_place('fader_min', { target: 0, raw: [0, 4095, 10] }, 4)).toBe(false);
    expect(all_in_place('pot_center', { target: 0, raw: [2048, 2048, 2048, 2048] }, 4)).toBe(false);
  });

  it('starts 4 controls with the mask 15 and names refused ones by their bits', () => {
    expect(capture_mask(4)).toBe(15);
    expect(mask_numbers(10)).toEqual([2, 4]);
    expect(mask_numbers(0)).toEqual([]);
  });

  it('numbers the steps and places the drawing\'s cap and pointer', () => {
    expect(step_number('fader_min')).toBe(1);
    expect(step_number('review')).toBe(6);
    expect([fader_cap_y(0), fader_cap_y(1)]).toEqual([119, 19]);
    expect([knob_pointer_deg(0), knob_pointer_deg(0.5), knob_pointer_deg(1)]).toEqual([-135, 0, 135]);
  });
});

describe('measured knob centres', () => {
  const pots = [
    { index: 1, raw_min: 100, raw_max: 4000, raw_center: 2000 },
    { index: 2, raw_min: 4000, raw_max: 100 },
    { index: 3, raw_min: 100, raw_max: 4000, raw_center: 1900 },
    { index: 4, raw_min: 0, raw_max: 4095 },
  ];

  it('takes a centre inside the middle half and names those outside it', () => {
    const out = centres_apply(pots, { 1: 1000, 2: 2050, 3: 1075, 4: 3025 });
    expect(out.pot.map((p) => p.raw_center)).toEqual([2000, 2050, 1900, 3025]);
    expect(out.centre_off).toEqual([1, 3]);
  });

  it('keeps every entry as it was without measured centres', () => {
    const out = centres_apply(pots, {});
    expect(out.pot.map((p) => p.raw_center)).toEqual([2000, null, 1900, null]);
    expect(out.centre_off).toEqual([]);
    expect(centres_apply(undefined, { 1: 5 })).toEqual({ pot: [], centre_off: [] });
  });
});
