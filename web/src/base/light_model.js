// Colour operations wherever the page shows light settings: the off/dim state of a key colour,
// the built-in LED palettes and the palette lookup, and the LED current estimate that keeps a
// frame within a USB supply's budget.

export function colour_state(text) {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(String(text ?? ''));
  if (!m) return null;
  const v = parseInt(m[1], 16);
  const top = Math.max(v >> 16, (v >> 8) & 255, v & 255);
  if (top === 0) return 'off';
  return top < 48 ? 'dim' : null;
}

const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');
export const rgb_text = ([r, g, b]) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;
export function rgb_of(text) {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(String(text ?? ''));
  if (!m) return [0, 0, 0];
  const v = parseInt(m[1], 16);
  return [v >> 16, (v >> 8) & 255, v & 255];
}

export const HUE_CIRCLE = Object.freeze(['#000000', '#FF0000', '#FF4000', '#FF8000', '#FFC000', '#FFFF00', '#80FF00', '#00FF00', '#00FF80', '#00FFFF', '#0080FF', '#0000FF', '#8000FF', '#FF00FF', '#FF0080', '#FFFFFF']);

export const COMMON_128 = Object.freeze(`
#000000 #1E1E1E #7F7F7F #FFFFFF #FF4C4C #FF0000 #590000 #190000 #FFBD6C #FF5400 #591D00 #271B00 #FFFF4C #FFFF00 #595900 #191900
#88FF4C #54FF00 #1D5900 #142B00 #4CFF4C #00FF00 #005900 #001900 #4CFF5E #00FF19 #00590D #001902 #4CFF88 #00FF55 #00591D #001F12
#4CFFB7 #00FF99 #005935 #001912 #4CC3FF #00A9FF #004152 #001019 #4C88FF #0055FF #001D59 #000819 #4C4CFF #0000FF #000059 #000019
#874CFF #5400FF #190064 #0F0030 #FF4CFF #FF00FF #590059 #190019 #FF4C87 #FF0054 #59001D #220013 #FF1500 #993500 #795100 #436400
#033900 #005735 #00547F #0000FF #00454F #2500CC #7F7F7F #202020 #FF0000 #BDFF2D #AFED06 #64FF09 #108B00 #00FF87 #00A9FF #002AFF
#3F00FF #7A00FF #B21A7D #402100 #FF4A00 #88E106 #72FF15 #00FF00 #3BFF26 #59FF71 #38FFCC #5B8AFF #3151C6 #877FE9 #D31DFF #FF005D
#FF7F00 #B9B000 #90FF00 #835D07 #392B00 #144C10 #0D5038 #15152A #16205A #693C1C #A8000A #DE513D #D86A1C #FFE126 #9EE12F #67B50F
#1E1E30 #DCFF6B #80FFBD #9A99FF #8E66FF #404040 #757575 #E0FFFF #A00000 #350000 #1AD000 #074200 #B9B000 #3F3100 #B35F00 #4B1502
`.trim().split(/\s+/));

const RGB_LEVELS = [0, 24, 104, 255];
export function palette_rgb_colour(index) {
  const i = index & 63;
  return rgb_text([RGB_LEVELS[(i >> 4) & 3], RGB_LEVELS[(i >> 2) & 3], RGB_LEVELS[i & 3]]);
}

export function palette_base_colour(base, index) {
  if (base === 'rgb') return palette_rgb_colour(index);
  if (base === 'apc' || base === 'launchpad') return index >= 0 && index <= 127 ? COMMON_128[index] : '#000000';
  return HUE_CIRCLE[Math.max(0, Math.min(index, 15))];
}

export function palette_colour(led, index) {
  const entries = led?.palette ?? [];
  const own = entries.find((e) => e.index === index);
  if (own) return own.color;
  const base = led?.palette_base ?? 'orvane';
  if (base === 'orvane' && index > 15) return palette_colour(led, 15);
  return palette_base_colour(base, index);
}

// ---- LED current ----

export const LED_LIMIT = Math.floor((3 * 65535 * 70) / 100) - 3 * 256;
const GAMMA = Array.from({ length: 256 }, (_, c) => Math.round(65535 * (c / 255) ** 2.2));
const WEIGHTS = [35104, 65535, 59477];

export function led_load([r, g, b]) {
  return [r, g, b].reduce((sum, c, k) => sum + Math.floor((GAMMA[c] * WEIGHTS[k]) / 65536), 0);
}

const scaled = (rgb, s) => rgb.map((c) => Math.floor((c * s) / 255));

// The largest s in 0..255 for which `fits(s)` holds (it holds at 0).
function largest_scale(fits) {
  let low = 0;
  let high = 255;
  while (low < high) {
    const probe = Math.floor((low + high + 1) / 2);
    if (fits(probe)) low = probe;
    else high = probe - 1;
  }
  return low;
}

export function led_colour_limit(rgb) {
  if (led_load(rgb) <= LED_LIMIT) return rgb;
  return scaled(rgb, largest_scale((s) => led_load(scaled(rgb, s)) <= LED_LIMIT));
}

export function led_frame_prepare(colours, brightness) {
  return colours.map((c) => led_colour_limit(rgb_of(c).map((v) => Math.floor((v * brightness) / 100))));
}

export function led_frame_current(frame) {
  const loads = frame.reduce((sum, rgb) => sum + led_load(rgb), 0);
  return Math.floor((loads * 12 + 65534) / 65535) + Math.floor((frame.length * 500) / 1000);
}

export function led_current_estimate(frame, budget) {
  const before = led_frame_current(frame);
  if (before <= budget) return { before, after: before, frame, dimmed: false };
  const s = largest_scale((p) => led_frame_current(frame.map((rgb) => scaled(rgb, p))) <= budget);
  const out = frame.map((rgb) => scaled(rgb, s));
  return { before, after: led_frame_current(out), frame: out, dimmed: true };
}

export function led_supply_tier(supply_ma) {
  return supply_ma >= 1500 ? 800 : 300;
}

// ---- the preset's light records ----

export const LIGHT_BOUNDS = Object.freeze({
  speed: [300, 20, 2000, 'mm/s'],
  width: [20, 5, 100, 'mm'],
  decay_ms: [500, 50, 5000, 'ms'],
  period_ms: [4000, 200, 30000, 'ms'],
  length: [120, 20, 1000, 'mm'],
  period_beats: [4, 1, 64, 'beats'],
  time_ms: [8000, 500, 60000, 'ms'],
  blend_ms: [2000, 0, 10000, 'ms'],
});
export const SCENE_MAX = 12;
export const AMBIENT_OFFERED = Object.freeze(['breathe', 'wave', 'scan', 'sparkle', 'comet', 'code', 'cycle', 'rainbow']);
export const SCENE_KINDS = Object.freeze(['solid', 'breathe', 'wave', 'scan', 'sparkle', 'comet', 'code', 'cycle', 'rainbow']);
export const CLOCK_KINDS = Object.freeze(['breathe', 'cycle', 'rainbow', 'wave', 'scan', 'comet']);
export const DIRECTIONS = Object.freeze(['up', 'down', 'left', 'right', 'out', 'in']);

const unset = (v) => v === null || v === undefined;

// The kinds the pattern list offers: the usual ones, then the current kind when it is another.
export function ambient_kinds_offered(current) {
  return current && current !== 'none' && !AMBIENT_OFFERED.includes(current) ? [...AMBIENT_OFFERED, current] : [...AMBIENT_OFFERED];
}

// Changes a copy of the preset's effect or background and stores it; a record left with only
// the kind "none" is removed.
export function light_record_write(preset, field, change) {
  const copy = structuredClone(preset[field] ?? { kind: 'none' });
  change(copy);
  const empty = (copy.kind ?? 'none') === 'none' && Object.entries(copy).every(([k, v]) => k === 'kind' || unset(v));
  if (empty) delete preset[field];
  else preset[field] = copy;
}

export function scene_write(preset, change) {
  const list = (preset.scene ?? []).map((s) => structuredClone(s));
  change(list);
  if (list.length === 0) delete preset.scene;
  else preset.scene = list;
}

export function scene_step_added(list) {
  if (list.length >= SCENE_MAX) return list;
  const step = list.length ? structuredClone(list[list.length - 1]) : { kind: 'wave', color: '#7C40FF', color2: '#06021A', period_ms: 5000, length: 150, direction: 'up' };
  return [...list, step];
}

export function scene_swap(list, i, j) {
  if (i < 0 || j < 0 || i >= list.length || j >= list.length) return list;
  const out = [...list];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

// The MIDI clock switch: on always starts at 4 beats, off removes the beats.
export function clock_set(record, on) {
  if (on) record.period_beats = 4;
  else delete record.period_beats;
}

// A formula committed from the field: stored as the background's code, or removed when empty.
export function formula_write(preset, text) {
  if (!preset.ambient) {
    if (text !== '') preset.ambient = { kind: 'code', code: text };
    return;
  }
  const ambient = { ...preset.ambient };
  if (text === '') delete ambient.code;
  else ambient.code = text;
  preset.ambient = ambient;
}
