// The records the page assumes for a preset, fader, pot or key that the configuration does not
// list, and the eight factory presets. The factory presets must equal the program's own (the
// shared cases in tests/vectors/factory_presets.json hold both sides to that): the program reads
// an empty preset list as these eight, so the page fills such a list with them and nothing else.
import { key_ids, key_number } from './keys.js';

export function fader_default(i) {
  return { index: i, enabled: true, channel: 0, cc: 16 + i - 1, resolution: '7bit', curve: 0, invert: false, pickup: 'jump' };
}

export function pot_default(i) {
  return { ...fader_default(i), cc: 20 + i - 1, mode: 'absolute', detent_snap: true };
}

// The note a key plays when nothing else is said: 36 for Key 1 (the bottom-left pad) up to 59.
export function key_default_note(id) {
  return 35 + (key_number(id) ?? 1);
}

export function key_default(id) {
  return {
    id,
    mode: 'note',
    channel: 10,
    behavior: 'momentary',
    note: key_default_note(id),
    velocity: null,
    cc: null,
    cc_on: null,
    cc_off: null,
    program: null,
    keystroke: null,
    text: null,
    preset: null,
    led: null,
    feedback: null,
  };
}

export function preset_default(n) {
  return {
    name: `Preset ${n}`,
    fader: [1, 2, 3, 4].map(fader_default),
    pot: [1, 2, 3, 4].map(pot_default),
    key: key_ids.map(key_default),
  };
}

// The looks: a background light and a key-press effect (kind "ripple" unless none).
const wave = (color, color2, period_ms, direction, length) => ({ kind: 'wave', color, color2, period_ms, direction, length });
const ripple = (color, color2, speed, width, decay_ms) => ({ kind: 'ripple', color, color2, speed, width, decay_ms });

export const LOOKS = Object.freeze({
  Deep: { name: 'Deep', ambient: wave('#7C40FF', '#06021A', 5000, 'up', 150), effect: ripple('#B8FFFF', '#8A34FF', 160, 34, 2600) },
  Basic: { name: 'Basic', ambient: { kind: 'solid', color: '#808080' }, effect: null },
  Sweep: { name: 'Sweep', ambient: wave('#FFFFFF', '#020408', 1600, 'right', 220), effect: ripple('#FFFFFF', '#4868A8', 240, 26, 1500) },
  Rain: { name: 'Rain', ambient: { kind: 'sparkle', color: '#B0E4FF', color2: '#3A6BFF', period_ms: 1200 }, effect: ripple('#E8F8FF', '#2A50FF', 260, 22, 1300) },
  Tide: { name: 'Tide', ambient: wave('#30B8FF', '#020614', 3200, 'out', 90), effect: ripple('#FFFFFF', '#2060FF', 220, 26, 1800) },
  Mono: { name: 'Mono', ambient: { kind: 'solid', color: '#000000' }, effect: ripple('#FFFFFF', '#2A2A2A', 220, 30, 1600) },
  Ember: { name: 'Ember', ambient: wave('#FF4A00', '#120200', 2600, 'up', 110), effect: ripple('#FFD080', '#FF1800', 200, 30, 1800) },
  Aurora: { name: 'Aurora', ambient: wave('#00FFA0', '#0A0418', 6000, 'right', 170), effect: ripple('#C0FFF0', '#7A30FF', 180, 34, 2400) },
});

const row = (name, look, ambient, ground, ring, channel, toggle, wide) => ({ name, look, ambient, ground, ring, channel, toggle, wide });

export const FACTORY_ROWS = Object.freeze([
  row('Basic', 'Basic', false, '#808080', null, 0, false, false),
  row('Toggles', 'Deep', false, '#7C40FF', null, 0, true, false),
  row('14-bit', 'Sweep', false, '#00FFA0', null, 0, false, true),
  row('QLab', 'Mono', false, null, null, 0, false, false),
  row('VRChat', 'Aurora', false, null, null, 0, false, false),
  row('Basic 2', 'Tide', false, '#00C0FF', '#00C0FF', 2, false, false),
  row('Basic 3', 'Rain', false, '#FFD000', null, 3, false, false),
  row('Basic 4', 'Ember', true, null, null, 4, false, false),
]);

const SPECIAL = {
  4: {
    fn: ['#FFFFFF', '#FF0000', '#FFB000', '#0060FF'],
    ch: ['#FF0000', '#FFFFFF', '#FFFFFF', '#00FFA0'],
    pads: [
      ['#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF'],
      ['#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF'],
      ['#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF'],
      ['#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF'],
    ],
  },
  5: {
    fn: ['#26FF54', '#FF8B00', '#E60A00', '#9805EE'],
    ch: ['#3BBDE3', '#3BBDE3', '#EFFFF3', '#EFFFF3'],
    pads: [['#FFD79A', '#D99C88', '#9D8F47', '#9F0613'], ['#F64799', '#AD3FA3', '#8D005C']],
  },
};

// The pressed colour a key has of its own in factory preset n, or null.
export function factory_key_colour(n, id) {
  const table = SPECIAL[n];
  if (!table) return null;
  let m = /^pad:([1-4]):([1-4])$/.exec(id);
  if (m) return table.pads[Number(m[1]) - 1]?.[Number(m[2]) - 1] ?? null;
  m = /^(fn|ch):([1-4])$/.exec(id);
  return m ? table[m[1]][Number(m[2]) - 1] : null;
}

// The resting light of a key whose pressed colour is given: each channel at a third.
export function idle_from_pressed(colour) {
  const hex = (v) => Math.floor((v + 1) / 3).toString(16).toUpperCase().padStart(2, '0');
  const n = (i) => parseInt(colour.slice(i, i + 2), 16);
  return `#${hex(n(1))}${hex(n(3))}${hex(n(5))}`;
}

function without_nulls(record) {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== null && v !== undefined));
}

// Factory preset n (row 1 for any other n). Controls keep their default CC unset, as the
// program's factory presets do: the numbers are the same, and a list the page fills then equals
// the one the program reads.
export function factory_preset_build(n) {
  const r = FACTORY_ROWS[n - 1] ?? FACTORY_ROWS[0];
  const number = FACTORY_ROWS[n - 1] ? n : 1;
  const look = LOOKS[r.look];
  const resolution = r.wide ? '14bit' : '7bit';
  const control = (d) => {
    const record = { ...d, channel: r.channel, resolution, pickup: 'pickup' };
    delete record.cc;
    return record;
  };
  const key = (id) => {
    const special = factory_key_colour(number, id);
    const led = special ? { idle: idle_from_pressed(special), pressed: special } : r.ground ? { idle: r.ground } : null;
    return without_nulls({ ...key_default(id), channel: r.channel, behavior: r.toggle ? 'toggle' : 'momentary', led });
  };
  const preset = {
    name: r.name,
    fader: [1, 2, 3, 4].map((i) => control(fader_default(i))),
    pot: [1, 2, 3, 4].map((i) => control(pot_default(i))),
    key: key_ids.map(key),
  };
  if (look.effect) preset.effect = { ...look.effect, ...(r.ring ? { color2: r.ring } : {}) };
  if (r.ambient) preset.ambient = { ...look.ambient };
  return preset;
}

export function factory_presets() {
  return [1, 2, 3, 4, 5, 6, 7, 8].map(factory_preset_build);
}
