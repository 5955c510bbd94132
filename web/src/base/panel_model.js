// The unit's top panel without a document: where every control stands, the squeezed drawing
// coordinates, navigation and rubber-band picking, lit key colours, the MIDI labels of the
// controls and how a label is fitted into its room.
import { key_ids, key_index, key_number } from './keys.js';
import { fader_or_default, key_or_default, pot_or_default, preset_or_default } from './assignments.js';
import { key_default_note } from './defaults.js';

const COLUMNS = [-42, -14, 14, 42];
const PAD_ROWS = [75.5, 53.5, 31.5, 9.5];

export const PLATE = Object.freeze({ width: 112, height: 305, drawn_height: 277.12 });
export const FADER_Y = -77.6;
export const FADER_TRAVEL = 45;

function controls_build() {
  const out = [];
  out.push({ kind: 'softkey', id: '1', x: -47, y: 130, w: 5, h: 5 }, { kind: 'softkey', id: '2', x: -37, y: 130, w: 5, h: 5 });
  COLUMNS.forEach((x, i) => out.push({ kind: 'pot', id: String(i + 1), x, y: 103, w: 16, h: 16 }));
  for (let r = 1; r <= 4; r += 1) {
    COLUMNS.forEach((x, c) => out.push({ kind: 'key', id: `pad:${r}:${c + 1}`, x, y: PAD_ROWS[r - 1], w: 17.8, h: 17.8 }));
  }
  COLUMNS.forEach((x, i) => out.push({ kind: 'fader', id: String(i + 1), x, y: FADER_Y, w: 19, h: 57 }));
  COLUMNS.forEach((x, i) => out.push({ kind: 'key', id: `ch:${i + 1}`, x, y: -132.75, w: 17.8, h: 17.8 }));
  COLUMNS.forEach((x, i) => out.push({ kind: 'key', id: `fn:${i + 1}`, x, y: -22.45, w: 17.8, h: 17.8 }));
  return Object.freeze(out.map(Object.freeze));
}

// Every control of the panel, in the order of the control list (also the drawing order).
export const PANEL_CONTROLS = controls_build();

// Empty bands of the plate drawn squeezed, from the top edge down: [from, to, scale].
const BANDS = [
  [152.5, 142, 0.4],
  [142, -33, 1],
  [-33, -49, 0.62],
  [-49, -104, 1],
  [-104, -120, 0.5],
  [-120, -140, 1],
  [-140, -152.5, 0.4],
];

export function panel_y_to_screen(y) {
  let out = 0;
  for (const [from, to, scale] of BANDS) {
    if (y >= from) return out;
    if (y > to) return out + (from - y) * scale;
    out += (from - to) * scale;
  }
  return out + (-152.5 - y);
}

export function screen_y_to_panel(sy) {
  let at = 0;
  for (const [from, to, scale] of BANDS) {
    const span = (from - to) * scale;
    if (sy <= at) return from - (sy - at) / scale;
    if (sy <= at + span) return from - (sy - at) / scale;
    at += span;
  }
  return -152.5 - (sy - at);
}

export function panel_x_to_screen(x) {
  return x + 56;
}

export function keys_in_number_order() {
  return [...key_ids].sort((a, b) => key_number(a) - key_number(b));
}

// The controls of one kind in drawing order, pots above the pot count left out.
export function panel_ids(kind, pot_count = 4) {
  return PANEL_CONTROLS.filter((c) => c.kind === kind && !(kind === 'pot' && Number(c.id) > pot_count)).map((c) => c.id);
}

function find_control(kind, id) {
  return PANEL_CONTROLS.find((c) => c.kind === kind && c.id === String(id)) ?? null;
}

function navigation_rows(pot_count) {
  const at = (kind, ids) => ids.map((id) => find_control(kind, id));
  const nums = [1, 2, 3, 4].map(String);
  const rows = [
    at('pot', nums.filter((n) => Number(n) <= pot_count)),
    ...[1, 2, 3, 4].map((r) => at('key', [1, 2, 3, 4].map((c) => `pad:${r}:${c}`))),
    at('key', [1, 2, 3, 4].map((n) => `fn:${n}`)),
    at('fader', nums),
    at('key', [1, 2, 3, 4].map((n) => `ch:${n}`)),
  ];
  return rows.filter((r) => r.length > 0);
}

// The control next to one in a direction ("up", "down", "left", "right"), or null.
export function panel_neighbour(kind, id, direction, pot_count = 4) {
  const rows = navigation_rows(pot_count);
  const r = rows.findIndex((row) => row.some((c) => c.kind === kind && c.id === String(id)));
  if (r < 0) return null;
  const row = rows[r];
  const i = row.findIndex((c) => c.kind === kind && c.id === String(id));
  let target = null;
  if (direction === 'left') target = row[i - 1] ?? null;
  else if (direction === 'right') target = row[i + 1] ?? null;
  else {
    const other = rows[direction === 'up' ? r - 1 : r + 1];
    if (other) {
      const x = row[i].x;
      target = other.reduce((best, c) => (best === null || Math.abs(c.x - x) < Math.abs(best.x - x) ? c : best), null);
    }
  }
  return target ? { kind: target.kind, id: target.id } : null;
}

// The controls whose centres lie in the rectangle of two corners (panel millimetres).
export function panel_controls_in_rect(a, b, pot_count = 4) {
  const [x0, x1] = [Math.min(a.x, b.x), Math.max(a.x, b.x)];
  const [y0, y1] = [Math.min(a.y, b.y), Math.max(a.y, b.y)];
  return PANEL_CONTROLS.filter(
    (c) => c.kind !== 'softkey' && !(c.kind === 'pot' && Number(c.id) > pot_count) && c.x >= x0 && c.x <= x1 && c.y >= y0 && c.y <= y1,
  );
}

// What a rubber band selects: the largest group of one kind, on a tie the kind met first in the
// control list; ids in drawing order. Null for a band that was a click or caught nothing.
export function rubber_band_pick(a, b, pot_count = 4) {
  if (Math.abs(a.x - b.x) <= 2 && Math.abs(a.y - b.y) <= 2) return null;
  const inside = panel_controls_in_rect(a, b, pot_count);
  const groups = new Map();
  for (const c of inside) {
    if (!groups.has(c.kind)) groups.set(c.kind, new Set());
    groups.get(c.kind).add(c.id);
  }
  const order = ['pot', 'key', 'fader'];
  let best = null;
  for (const kind of order) {
    const n = groups.get(kind)?.size ?? 0;
    if (n > 0 && (best === null || n > groups.get(best).size)) best = kind;
  }
  if (!best) return null;
  return { kind: best, ids: panel_ids(best, pot_count).filter((id) => groups.get(best).has(id)) };
}

export function fader_position_from_panel_y(y) {
  return Math.min(1, Math.max(0, (y - FADER_Y) / FADER_TRAVEL + 0.5));
}

// A pot dragged with the pointer: the value at the press less the vertical travel (panel mm, up
// positive) over 40 mm, snapped to the middle within 0.03 of it.
export function pot_drag_value(start, travel_mm) {
  const v = start - travel_mm / 40;
  if (Math.abs(v - 0.5) < 0.03) return 0.5;
  return Math.min(1, Math.max(0, v));
}

export function pot_mark_angle(position) {
  return ((position ?? 0.5) - 0.5) * 300;
}

function rgb(colour) {
  const m = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(colour ?? '');
  return m ? [1, 2, 3].map((i) => parseInt(m[i], 16)) : null;
}

// Whether a key colour shows as lit: any light at all. A dim colour is drawn as itself, dark, so
// the troughs of a moving light look dark rather than like an unlit cap.
export function colour_lit(colour) {
  const c = rgb(colour);
  return c !== null && Math.max(...c) > 0;
}

// The ink of a label on a lit cap: white on dark colours, black on light ones.
export function label_ink(colour) {
  const [r, g, b] = rgb(colour) ?? [0, 0, 0];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b < 140 ? '#FFFFFF' : '#000000';
}

export function device_channel(config) {
  return config?.device?.midi_channel || 1;
}

export function effective_channel(channel, device) {
  return channel ? channel : device;
}

// The most frequent channel of a group; the device channel stays the choice on a tie, else the
// channel met first.
export function prevailing_channel(channels, device) {
  const counts = new Map();
  for (const c of channels) counts.set(c, (counts.get(c) ?? 0) + 1);
  let choice = device;
  let best = counts.get(device) ?? 0;
  for (const [c, n] of counts) {
    if (n > best) {
      choice = c;
      best = n;
    }
  }
  return choice;
}

const KEY_MESSAGE_MODES = ['note', 'cc', 'program'];

// The short and long texts of what a key sends, without any channel suffix.
function key_message_text(record, long) {
  const mode = record.mode ?? 'note';
  if (mode === 'note') return long ? `Note ${record.note ?? key_default_note(record.id)}` : `N${record.note ?? key_default_note(record.id)}`;
  if (mode === 'cc') return long ? `CC ${record.cc ?? 64}` : `CC${record.cc ?? 64}`;
  if (mode === 'program') return long ? `PC ${record.program ?? 0}` : `PC${record.program ?? 0}`;
  return null;
}

// The short summary of a key: the label forms, longest first.
export function key_summary(record, device, prevailing = null) {
  const mode = record.mode ?? 'note';
  if (KEY_MESSAGE_MODES.includes(mode)) {
    const text = key_message_text(record, false);
    const ch = effective_channel(record.channel, device);
    return prevailing !== null && ch !== prevailing ? [`${text} ch${ch}`, text] : [text];
  }
  if (mode === 'keyboard') return ['KBD'];
  if (mode === 'shift') return [`Shift ${record.shift_preset ?? '?'}`];
  if (mode === 'preset') return [`Load P${record.preset ?? 1}`];
  if (mode === 'osc') return ['OSC'];
  return ['—'];
}

// The long summary used in texts: "Ch10 Note 36", "PRESET 2", else the short form.
export function key_summary_long(record, device) {
  const mode = record.mode ?? 'note';
  if (KEY_MESSAGE_MODES.includes(mode)) return `Ch${effective_channel(record.channel, device)} ${key_message_text(record, true)}`;
  if (mode === 'preset') return `PRESET ${record.preset ?? 1}`;
  return key_summary(record, device)[0];
}

function continuous_text(record, kind) {
  if (record.enabled === false) return null;
  const base = kind === 'fader' ? 15 : 19;
  const cc = record.cc ?? base + record.index;
  if (kind === 'pot' && record.mode === 'split') return `CC${cc}/${record.cc_left ?? cc + 1}`;
  return record.resolution === '14bit' ? `CC${cc}/${cc + 32}` : `CC${cc}`;
}

// The MIDI labels of a preset's controls, keyed fader:N, pot:N and key:ID; each a list of forms,
// longest first.
export function midi_label_forms(config, n, fader_count = 4, pot_count = 4) {
  const preset = preset_or_default(config?.preset, n);
  const device = device_channel(config);
  const faders = Array.from({ length: fader_count }, (_, i) => fader_or_default(preset, i + 1));
  const pots = Array.from({ length: pot_count }, (_, i) => pot_or_default(preset, i + 1));
  const keys = key_ids.map((id) => key_or_default(preset, id));
  const continuous_prevailing = prevailing_channel([...faders, ...pots].map((r) => effective_channel(r.channel, device)), device);
  const key_prevailing = prevailing_channel(
    keys.filter((k) => KEY_MESSAGE_MODES.includes(k.mode ?? 'note')).map((k) => effective_channel(k.channel, device)),
    device,
  );
  const out = {};
  const continuous = (record, kind) => {
    const text = continuous_text(record, kind);
    if (text === null) return ['—'];
    const ch = effective_channel(record.channel, device);
    return ch !== continuous_prevailing ? [`${text} ch${ch}`, text] : [text];
  };
  faders.forEach((f, i) => {
    out[`fader:${i + 1}`] = continuous(f, 'fader');
  });
  pots.forEach((p, i) => {
    out[`pot:${i + 1}`] = continuous(p, 'pot');
  });
  keys.forEach((k) => {
    out[`key:${k.id}`] = key_summary(k, device, key_prevailing);
  });
  return out;
}

// The same labels as texts, forms joined by line breaks (the drawing's `labels` input).
export function midi_labels(config, n, fader_count = 4, pot_count = 4) {
  const forms = midi_label_forms(config, n, fader_count, pot_count);
  return Object.fromEntries(Object.entries(forms).map(([k, v]) => [k, v.join('\n')]));
}

export const CHANNEL_SUFFIX = / ch\d+$/;

// The forms a label offers beside a live value: a CC pair's forms without the second number
// follow its own.
export function label_forms_with_value(forms) {
  if (!/^CC\d+\/\d+/.test(forms[0] ?? '')) return forms;
  const single = forms.map((f) => f.replace(/^CC(\d+)\/\d+/, 'CC$1'));
  return [...forms, ...single.filter((f) => !forms.includes(f))];
}

// The text drawn for a label in a room: the first form that fits, else the last form cut with
// "…" until it fits. Without a measure, a text over 12 characters is cut to 11 and "…".
export function label_fit(forms, room, measure = null) {
  if (forms.length === 0) return '';
  if (!measure) {
    const first = forms[0];
    return [...first].length > 12 ? `${[...first].slice(0, 11).join('')}…` : first;
  }
  for (const f of forms) if (measure(f) <= room) return f;
  const chars = [...forms[forms.length - 1]];
  while (chars.length > 0) {
    chars.pop();
    const t = `${chars.join('')}…`;
    if (measure(t) <= room || chars.length === 0) return t;
  }
  return '…';
}

// A fader's or knob's label as drawn in its room, as lines of {text, light}: the first form that
// fits on one line; else a form whose text and channel suffix each fit, on two lines (the channel
// second, lighter), before a shorter form leaves the channel out; else the last form cut.
export function continuous_label_fit(forms, room, measure = null) {
  if (forms.length === 0) return [];
  const fits = (t) => (measure ? measure(t) <= room : [...t].length <= 12);
  for (const f of forms) {
    if (fits(f)) return [{ text: f, light: false }];
    const m = CHANNEL_SUFFIX.exec(f);
    if (m && fits(f.slice(0, m.index)) && fits(m[0].trim())) return [{ text: f.slice(0, m.index), light: false }, { text: m[0].trim(), light: true }];
  }
  return [{ text: label_fit(forms, room, measure), light: false }];
}

// The same beside a live value, as lines of {text, light, beside}: the first form that fits
// beside the value, or whose text fits a line of its own (`room_alone`) and whose channel fits
// beside the value, on two lines; else the last form cut beside the value.
export function valued_label_fit(forms, room_beside, room_alone, measure = null) {
  if (forms.length === 0) return [];
  const fits = (t, room) => (measure ? measure(t) : [...t].length * 2) <= room;
  for (const f of forms) {
    if (fits(f, room_beside)) return [{ text: f, light: false, beside: true }];
    const m = CHANNEL_SUFFIX.exec(f);
    if (m && fits(f.slice(0, m.index), room_alone) && fits(m[0].trim(), room_beside)) {
      return [{ text: f.slice(0, m.index), light: false, beside: false }, { text: m[0].trim(), light: true, beside: true }];
    }
  }
  return [{ text: label_fit(forms, room_beside, measure), light: false, beside: true }];
}

// A key's label as drawn in its room: the lines of the first form whose every line fits, else
// those of the last form, each line cut on its own. A form is fitted by its lines, not as one
// line: "N48 ch10" is too wide for the cap but its two lines are not.
export function key_label_fit(forms, room, measure = null) {
  if (forms.length === 0) return [];
  const fits = (t) => (measure ? measure(t) <= room : [...t].length <= 12);
  for (const f of forms) {
    const lines = key_label_lines(f);
    if (lines.every((line) => fits(line.text))) return lines;
  }
  return key_label_lines(forms[forms.length - 1]).map((line) => ({ ...line, text: label_fit([line.text], room, measure) }));
}

// How a key's label is laid out: lines of {text, light, dy} about the cap's centre.
export function key_label_lines(text) {
  const m = CHANNEL_SUFFIX.exec(text);
  if (m) return [{ text: text.slice(0, m.index), light: false, dy: -0.9 }, { text: m[0].trim(), light: true, dy: 4.3 }];
  if ([...text].length > 6 && text.includes(' ')) {
    const at = text.indexOf(' ');
    return [{ text: text.slice(0, at), light: true, dy: -0.9 }, { text: text.slice(at + 1), light: false, dy: 4.3 }];
  }
  return [{ text, light: false, dy: 1.9 }];
}

// The description of a control (its accessible name and tooltip).
export function control_description(kind, id, page_text) {
  if (kind === 'key') return page_text('keys.describe.key', { n: key_number(id) ?? '?' });
  return page_text(kind === 'fader' ? 'faders.fader' : 'faders.pot', { n: id });
}

export function key_valid(id) {
  return key_index(id) >= 0;
}
