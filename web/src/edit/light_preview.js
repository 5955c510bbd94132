// What the unit's key lights show for a preset at a time: background patterns, the showcase,
// scene sequences, formula lights and the key-press effects. Integer arithmetic throughout, with
// the unit's constants, so the drawing shows what the unit will show.
import { key_ids, key_index } from '../base/keys.js';
import { formula_cached, formula_run, hash32, isqrt } from './formula_model.js';
import { rgb_of, rgb_text } from '../base/light_model.js';

// ---- shared operations ----

const RC = Array.from({ length: 256 }, (_, p) => Math.round((255 * (1 - Math.cos((2 * Math.PI * p) / 256))) / 2));
export const raised_cosine = (p) => RC[p];
export const floor8 = (v) => (v < 8 ? 0 : v);

export function hue_wheel(h) {
  const k = Math.floor(h / 43);
  const n = (h - 43 * k) * 6;
  const f = 255 - n;
  return [[255, n, 0], [f, 255, 0], [0, 255, n], [0, f, 255], [n, 0, 255]][k] ?? [255, 0, f];
}

export const colour_mix = (a, b, w) => a.map((x, i) => Math.floor((x * (255 - w) + b[i] * w) / 255));
const BLACK = [0, 0, 0];

const COLUMNS = [-84, -28, 28, 84];
const PAD_ROWS = [151, 107, 63, 19];
export function key_position(id) {
  const [group, a, b] = id.split(':');
  if (group === 'pad') return [COLUMNS[Number(b) - 1], PAD_ROWS[Number(a) - 1]];
  return [COLUMNS[Number(a) - 1], group === 'fn' ? -45 : -160];
}

export function direction_offset([x, y], direction) {
  switch (direction) {
    case 'down': return -y;
    case 'right': return x;
    case 'left': return -x;
    case 'out': return Math.floor(Math.sqrt(x * x + (y - 85) ** 2));
    case 'in': return -Math.floor(Math.sqrt(x * x + (y - 85) ** 2));
    default: return y;
  }
}

const frame_of = (ids, colour_at) => Object.fromEntries(ids.map((id) => [id, colour_at(id)]));
const texts_of = (frame) => Object.fromEntries(Object.entries(frame).map(([id, rgb]) => [id, rgb_text(rgb)]));

// ---- showcase ----

const look = (kind, color, color2, period_ms, length, direction) => ({ kind, color, color2, period_ms, length, direction });
const fx = (kind, color, color2, speed, width, decay_ms) => ({ kind, color, color2, speed, width, decay_ms });
export const SHOWCASE = Object.freeze([
  [look('wave', '#7C40FF', '#06021A', 5000, 150, 'up'), fx('ripple', '#B8FFFF', '#8A34FF', 160, 34, 2600)],
  [look('wave', '#30B8FF', '#020614', 3200, 90, 'out'), fx('ripple', '#FFFFFF', '#2060FF', 220, 26, 1800)],
  [look('wave', '#FFFFFF', '#020408', 1000, 200, 'right'), fx('ripple', '#FFFFFF', '#4868A8', 240, 26, 1500)],
  [look('wave', '#FF4A00', '#120200', 2600, 110, 'up'), fx('ripple', '#FFD080', '#FF1800', 200, 30, 1800)],
  [look('wave', '#00FFA0', '#0A0418', 6000, 170, 'right'), fx('ripple', '#C0FFF0', '#7A30FF', 180, 34, 2400)],
  [look('sparkle', '#B0E4FF', '#3A6BFF', 1200, 120, 'up'), fx('ripple', '#E8F8FF', '#2A50FF', 260, 22, 1300)],
  [look('wave', '#FF1040', '#0A0004', 900, 260, 'down'), fx('cross', '#FFD0C0', '#E00030', 360, 18, 1000)],
  [look('sparkle', '#FFD070', '#FF6010', 1000, 120, 'up'), fx('ripple', '#FFF0C0', '#FF6000', 260, 22, 1300)],
  [look('breathe', '#FFE6C8', '#080604', 5000, 120, 'up'), fx('ripple', '#FFFFFF', '#FFB060', 200, 30, 2000)],
  [look('wave', '#00FFD0', '#00080A', 800, 300, 'up'), fx('ripple', '#E0FFF8', '#00A0FF', 240, 24, 1500)],
  [look('wave', '#6A50FF', '#04020E', 4000, 110, 'in'), fx('cross', '#B8FFFF', '#8A34FF', 300, 20, 1400)],
  [look('wave', '#A0E8FF', '#000410', 1200, 200, 'left'), fx('ripple', '#FFFFFF', '#3060FF', 280, 22, 1300)],
  [look('wave', '#FF6A30', '#1A0418', 7000, 220, 'down'), fx('ripple', '#FFE0B0', '#FF3060', 180, 30, 2200)],
  [look('wave', '#3A70FF', '#020410', 700, 250, 'out'), fx('cross', '#FFFFFF', '#6080FF', 400, 16, 900)],
]);

// ---- patterns (frames of RGB triples by key id) ----

const COMET_RING = [0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4];

function pattern_rgb(light, ids, t) {
  const kind = light.kind ?? 'wave';
  if (kind === 'none') return null;
  const P = light.period_ms ?? 4000;
  const L = light.length ?? 120;
  const C = rgb_of(light.color ?? '#FFFFFF');
  const B = rgb_of(light.color2 ?? '#000000');
  if (kind === 'showcase') return showcase_rgb(P, ids, t);
  const phase = Math.floor(((t % P) * 65536) / P);
  const l = phase >> 8;
  if (kind === 'scan') {
    const axis = light.direction === 'left' || light.direction === 'right' ? 'right' : 'up';
    const offsets = ids.map((id) => direction_offset(key_position(id), axis));
    const lo = axis === 'up' ? 19 : Math.min(...offsets);
    const hi = Math.max(...offsets);
    const q = phase < 32768 ? 2 * phase : 2 * (65535 - phase);
    const line = lo + Math.trunc(((hi - lo) * q) / 65535);
    const w = 2 * L;
    return frame_of(ids, (id) => {
      const d = Math.abs(direction_offset(key_position(id), axis) - line);
      const level = d >= w ? 0 : floor8(RC[128 - Math.floor((d * 128) / w)]);
      return colour_mix(B, C, level);
    });
  }
  if (kind === 'sparkle') {
    const u = Math.floor((3 * P) / 4) || 1;
    return frame_of(ids, (id) => {
      const h = key_index(id);
      const m = t + (hash32((Math.imul(h, 0x9e3779b1) + 1) >>> 0) % P);
      const c = Math.floor(m / P);
      const b = m % P;
      const r = hash32((Math.imul(c, 0x9e3779b9) ^ Math.imul(h, 0x85ebca6b)) >>> 0);
      const v = b >= u ? 0 : Math.floor(((u - b) * 255) / u);
      const level = (r & 3) === 0 ? floor8(Math.floor((v * v) / 255)) : 0;
      return colour_mix(BLACK, colour_mix(C, B, (r >>> 8) & 255), level);
    });
  }
  if (kind === 'comet') {
    const head = Math.floor((phase * 12 * 256) / 65536);
    const f = Math.max(256, Math.floor((L * 256) / 28));
    const out = frame_of(ids, () => BLACK);
    COMET_RING.forEach((index, k) => {
      const id = key_ids[index];
      if (!(id in out)) return;
      const behind = (head + 3072 - 256 * k) % 3072;
      const level = behind >= f ? 0 : floor8(RC[128 + Math.floor((behind * 128) / f)]);
      out[id] = colour_mix(B, C, level);
    });
    return out;
  }
  return frame_of(ids, (id) => {
    const m = Math.trunc((direction_offset(key_position(id), light.direction ?? 'up') * 65536) / (2 * L));
    const g = ((((phase - m) % 65536) + 65536) % 65536) >> 8;
    if (kind === 'solid') return C;
    if (kind === 'breathe') return colour_mix(B, C, floor8(RC[l]));
    if (kind === 'cycle') return hue_wheel(l);
    if (kind === 'rainbow') return hue_wheel(g);
    return colour_mix(B, C, floor8(Math.floor((RC[g] * RC[g]) / 255)));
  });
}

function showcase_rgb(N, ids, t) {
  const s = Math.floor(t / N) % 14;
  const i = t % N;
  const r = Math.min(Math.floor(N / 3), 3000);
  const a = pattern_rgb(SHOWCASE[s][0], ids, t);
  if (r === 0 || i < N - r) return a;
  const b = pattern_rgb(SHOWCASE[(s + 1) % 14][0], ids, t);
  const w = RC[Math.floor(((i - (N - r)) * 128) / r)];
  return frame_of(ids, (id) => colour_mix(a[id], b[id], w));
}

export function pattern_frame(light, ids, t) {
  const f = pattern_rgb(light, ids, t);
  return f ? texts_of(f) : null;
}

// ---- formulas ----

const ATAN = Array.from({ length: 129 }, (_, j) => Math.round((65536 * Math.atan(j / 128)) / (2 * Math.PI)));
export function formula_angle(x, y) {
  if (x === 0 && y === 0) return 0;
  const p = Math.min(Math.abs(x), Math.abs(y));
  const q = Math.max(Math.abs(x), Math.abs(y));
  const k = Math.floor((p * 32768) / q);
  const l = k >> 8;
  const w = k & 255;
  let angle = l === 128 ? ATAN[128] : ATAN[l] + Math.floor(((ATAN[l + 1] - ATAN[l]) * w) / 256);
  if (Math.abs(y) > Math.abs(x)) angle = 16384 - angle;
  if (x < 0) angle = 32768 - angle;
  if (y < 0) angle = 65536 - angle;
  return angle & 65535;
}

export function formula_inputs(id, ms) {
  const [px, py] = key_position(id);
  const n = key_index(id);
  const [group, a, b] = id.split(':');
  const c = group === 'pad' ? Number(b) - 1 : Number(a) - 1;
  const w = group === 'pad' ? Number(a) - 1 : group === 'fn' ? 4 : 5;
  const x = px * 32768;
  const y = (py - 85) * 32768;
  return {
    x,
    y,
    r: isqrt(x * x + y * y),
    a: formula_angle(x, y),
    u: Math.floor((c * 65536) / 3),
    v: Math.floor(((5 - w) * 65536) / 5),
    t: Math.floor(((ms % 3600000) * 65536) / 1000),
    i: n * 65536,
  };
}

function formula_rgb(light, program, ids, t) {
  const C = rgb_of(light.color ?? '#FFFFFF');
  const B = rgb_of(light.color2 ?? '#000000');
  return frame_of(ids, (id) => {
    const v = program ? formula_run(program, formula_inputs(id, t)) : 0;
    const level = v <= 0 ? 0 : v >= 65536 ? 255 : Math.floor((v * 255) / 65536);
    return colour_mix(B, C, floor8(level));
  });
}

// ---- sequences and the background ----

const scene_rgb = (step, program, ids, t) => {
  const s = { ...step, kind: step.kind ?? 'wave' };
  const f = s.kind === 'code' ? formula_rgb(s, program, ids, t) : pattern_rgb(s, ids, t);
  return f ?? frame_of(ids, () => BLACK);
};

function sequence_rgb(preset, ids, t, code) {
  const steps = preset.scene ?? [];
  if (steps.length === 0) return null;
  const program = formula_cached(code);
  const spans = steps.map((s) => Math.max(1, Math.floor(s.time_ms ?? 8000)));
  const total = spans.reduce((a, b) => a + b, 0);
  let at = t % total;
  let k = 0;
  while (at >= spans[k]) {
    at -= spans[k];
    k += 1;
  }
  const d = spans[k];
  const frame = scene_rgb(steps[k], program, ids, t);
  const m = Math.min(steps[k].blend_ms ?? 2000, d);
  if (m === 0 || steps.length === 1 || at < d - m) return frame;
  const next = scene_rgb(steps[(k + 1) % steps.length], program, ids, t);
  const w = RC[Math.floor(((at - (d - m)) * 128) / m)];
  return frame_of(ids, (id) => colour_mix(frame[id], next[id], w));
}

function background_rgb(preset, ids, t, code) {
  const ambient = preset?.ambient;
  if (!ambient || (ambient.kind ?? 'none') === 'none') return null;
  if (ambient.kind === 'sequence') return sequence_rgb(preset, ids, t, code);
  if (ambient.kind === 'code') return formula_rgb(ambient, formula_cached(code), ids, t);
  return pattern_rgb(ambient, ids, t);
}

// `code` stands in for the stored formula (the one being typed); undefined keeps the stored one.
export function background_frame(preset, ids, t, code) {
  const f = background_rgb(preset, ids, t, code === undefined ? preset?.ambient?.code : code);
  return f ? texts_of(f) : null;
}

// ---- key presses ----

export function press_history_add(history, event) {
  return [...history, event].slice(-8);
}

// The effect a press event plays, or null. `presses` holds each key's own press kind.
export function press_effect_for(effect, ambient, event, presses) {
  const override = Object.values(presses).some((p) => p && p !== 'preset' && p !== 'none');
  const on = effect && (effect.kind ?? 'none') !== 'none';
  if (!on && !override) return null;
  if (ambient?.kind === 'showcase' && ambient.period_ms) return SHOWCASE[Math.floor(event.atMs / ambient.period_ms) % 14][1];
  const own = presses[event.key];
  if (own && own !== 'preset') return own === 'none' ? null : { ...(effect ?? {}), kind: own };
  return on ? effect : null;
}

const plays = (fx_, event) => (fx_.kind === 'afterglow' ? event.release : !event.release);

export function press_effect_level(fx_, event, id, s) {
  const D = fx_.decay_ms ?? 500;
  const e = RC[128 + Math.floor((s * 128) / D)];
  if (fx_.kind === 'afterglow') return { level: id === event.key ? floor8(e) : 0, tail: 0 };
  const [x0, y0] = key_position(event.key);
  const [x1, y1] = key_position(id);
  const dx = x1 - x0;
  const dy = y1 - y0;
  let distance;
  if (fx_.kind === 'cross') {
    if (dx !== 0 && dy !== 0) return { level: 0, tail: 0 };
    distance = Math.abs(dx) + Math.abs(dy);
  } else distance = Math.floor(Math.sqrt(dx * dx + dy * dy));
  const f = Math.floor(((fx_.speed ?? 300) * s * 2) / 1000);
  const w = 2 * (fx_.width ?? 20);
  const u = f - distance;
  let shape;
  let tail = 0;
  if (fx_.color2) {
    const a = Math.trunc(w / 2);
    const z = Math.trunc((3 * w) / 2);
    if (u <= -a || u >= z) return { level: 0, tail: 0 };
    if (u < 0) shape = RC[Math.floor(((u + a) * 128) / a)];
    else {
      shape = RC[128 + Math.floor((u * 128) / z)];
      tail = Math.floor((u * 255) / z);
    }
  } else {
    if (Math.abs(u) >= w) return { level: 0, tail: 0 };
    shape = RC[Math.floor(((w - Math.abs(u)) * 128) / w)];
  }
  return { level: floor8(Math.floor((e * shape) / 255)), tail };
}

function live_events(preset, history, t, presses) {
  const out = [];
  for (const event of history) {
    const fx_ = press_effect_for(preset?.effect, preset?.ambient, event, presses);
    if (!fx_ || !plays(fx_, event)) continue;
    const s = t - event.atMs;
    if (s >= 0 && s < (fx_.decay_ms ?? 500)) out.push({ fx: fx_, event, s });
  }
  return out;
}

// keys: each key's record by id ({led: {pressed, press}}).
export function press_frame(preset, history, ids, t, keys) {
  const presses = Object.fromEntries(ids.map((id) => [id, keys[id]?.led?.press ?? null]));
  const out = frame_of(ids, () => BLACK);
  for (const { fx: fx_, event, s } of live_events(preset, history, t, presses)) {
    const front = rgb_of(fx_.color ?? keys[event.key]?.led?.pressed ?? '#FFFFFF');
    const tail_colour = fx_.color2 ? rgb_of(fx_.color2) : front;
    for (const id of ids) {
      const { level, tail } = press_effect_level(fx_, event, id, s);
      if (level === 0) continue;
      const c = tail === 0 ? front : colour_mix(front, tail_colour, tail);
      out[id] = out[id].map((v, i) => Math.max(v, Math.floor((c[i] * level) / 255)));
    }
  }
  return texts_of(out);
}

export function press_active(preset, history, ids, t, keys) {
  const presses = Object.fromEntries(ids.map((id) => [id, keys[id]?.led?.press ?? null]));
  return live_events(preset, history, t, presses).length > 0;
}

// The colour of every key: the background (or each key's idle colour), lit further by presses.
export function preview_frame(preset, t, { history = [], keys = {}, code, idle_override = null } = {}) {
  const ids = key_ids;
  const bg = background_frame(preset, ids, t, code) ?? frame_of(ids, (id) => idle_override?.[id] ?? keys[id]?.led?.idle ?? '#0A0A0A');
  const press = press_frame(preset, history, ids, t, keys);
  return frame_of(ids, (id) => rgb_text(rgb_of(bg[id]).map((v, i) => Math.max(v, rgb_of(press[id])[i]))));
}

export function live_led_colours(state) {
  if (!state?.leds_shown || !Array.isArray(state.leds) || state.leds.length === 0) return null;
  const out = {};
  state.leds.forEach((rgb, index) => {
    const id = key_ids[index];
    if (id && rgb) out[id] = rgb_text(Array.isArray(rgb) ? rgb : [rgb.r, rgb.g, rgb.b]);
  });
  return out;
}

// Animation keeps running while the background moves or a press still plays.
export function preview_animates(preset, history, t, keys) {
  const kind = preset?.ambient?.kind ?? 'none';
  return (kind !== 'none' && kind !== 'solid') || press_active(preset, history, key_ids, t, keys);
}
