// The calibration guide's rules: its steps, when a control is in place, the masks the capture
// starts with, the drawing's geometry, and how the measured knob centres join the calibration.

export const STEPS = Object.freeze(['fader_min', 'fader_max', 'pot_min', 'pot_center', 'pot_max', 'review']);

export const step_number = (step) => STEPS.indexOf(step) + 1;
export const step_kind = (step) => (step.startsWith('fader') ? 'fader' : 'pot');

// The next step after "Next" in the steps that only move on.
export const NEXT = Object.freeze({ fader_min: 'fader_max', pot_min: 'pot_center', pot_center: 'pot_max', pot_max: 'review' });

export const capture_mask = (count) => 2 ** count - 1;

// The reading of control i (from 1) as a share of the full scale, or null when the poll does not
// cover it for this kind.
export function reading(poll, kind, i, adc_max = 4095) {
  if (!poll || poll.target !== (kind === 'fader' ? 0 : 1)) return null;
  const raw = poll.raw?.[i - 1];
  if (raw === undefined || raw === null) return null;
  return Math.min(1, Math.max(0, raw / (adc_max || 4095)));
}

// The centre step wants the middle; every other step either end of the travel.
export function in_place(step, v) {
  if (v === null) return false;
  if (step === 'pot_center') return v > 0.4 && v < 0.6;
  return v < 0.04 || v > 0.96;
}

export function all_in_place(step, poll, count, adc_max) {
  const kind = step_kind(step);
  for (let i = 1; i <= count; i += 1) if (!in_place(step, reading(poll, kind, i, adc_max))) return false;
  return count > 0;
}

// Control numbers named by the bits of a refusal mask.
export function mask_numbers(mask, count = 16) {
  const out = [];
  for (let i = 1; i <= count; i += 1) if ((mask >> (i - 1)) & 1) out.push(i);
  return out;
}

// Geometry of the guide drawing.
export const fader_cap_y = (v) => 119 - 100 * v;
export const KNOB_TARGET_DEG = Object.freeze({ pot_min: -135, pot_center: 0, pot_max: 135 });
export const knob_pointer_deg = (v) => -135 + 270 * v;
// A point at a distance and an angle clockwise from straight up.
export function polar(cx, cy, r, deg) {
  const a = (deg * Math.PI) / 180;
  return [cx + r * Math.sin(a), cy - r * Math.cos(a)];
}

// The measured centres written into the pot calibration: {pot, centre_off}. A centre counts only
// when it lies strictly inside the middle half of the knob's range.
export function centres_apply(pots, centres) {
  const centre_off = [];
  const out = (pots ?? []).map((entry) => {
    const c = centres[entry.index];
    if (c === undefined || c === null) return { ...entry, raw_center: entry.raw_center ?? null };
    const lo = Math.min(entry.raw_min, entry.raw_max);
    const hi = Math.max(entry.raw_min, entry.raw_max);
    const quarter = (hi - lo) / 4;
    if (c > lo + quarter && c < hi - quarter) return { ...entry, raw_center: c };
    centre_off.push(entry.index);
    return { ...entry, raw_center: entry.raw_center ?? null };
  });
  return { pot: out, centre_off };
}
