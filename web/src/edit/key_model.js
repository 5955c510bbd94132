// The rules of the key editor, as pure changes of a key's record: its function, what a keyboard
// key types, its MIDI messages, SysEx text, shift masks and the feedback it listens for.
import { key_ids, key_index } from '../base/keys.js';

const unset = (v) => v === null || v === undefined;
const MIDI_MODES = ['note', 'cc', 'program'];
export const EXTRA_MAX = 4;
export const KEY_SHOWN_DEFAULTS = Object.freeze({ note: 36, cc: 64, program: 0, velocity: 127, cc_on: 127, cc_off: 0, preset: 1, shift_preset: 2 });
export const LED_DEFAULTS = Object.freeze({ idle: '#0A0A0A', pressed: '#FFFFFF', host: '#0080FF' });
const MESSAGE_FIELDS = ['mode', 'channel', 'note', 'velocity', 'cc', 'cc_on', 'cc_off', 'program'];

export function key_function(mode) {
  return ['keyboard', 'preset', 'shift', 'sysex', 'osc'].includes(mode) ? mode : 'midi';
}

// Gives a key the function; a key that already has it stays as it is.
export function function_set(record, fn) {
  if (key_function(record.mode) === fn) return;
  if (fn === 'midi') {
    record.mode = 'note';
    if (unset(record.note)) record.note = 36;
    return;
  }
  record.mode = fn;
  if (fn === 'keyboard') {
    record.behavior = 'momentary';
    if (unset(record.keystroke) && unset(record.text) && unset(record.macro)) record.keystroke = '';
  } else if (fn === 'preset') {
    if (unset(record.preset)) record.preset = 1;
  } else if (fn === 'shift') {
    if (unset(record.shift_preset)) record.shift_preset = 2;
    record.extra = [];
  }
}

// What a keyboard key sends: "keystroke", "text" or "macro".
export function typed_choice(record) {
  if (!unset(record.keystroke)) return 'keystroke';
  if (!unset(record.macro)) return 'macro';
  if (!unset(record.text)) return 'text';
  return 'keystroke';
}

export function typed_choice_set(record, choice) {
  const { keystroke, text } = record;
  record.keystroke = null;
  record.text = null;
  record.macro = null;
  if (choice === 'keystroke') record.keystroke = '';
  else if (choice === 'text') record.text = text ?? '';
  else if (!unset(keystroke) && keystroke !== '') record.macro = `{${keystroke}}`;
  else record.macro = (text ?? '').split('{').join('{{');
}

// The bytes of a SysEx text, or null when it is not one.
export function sysex_parse(text) {
  const pieces = String(text).trim().split(/\s+/).filter((p) => p !== '');
  const bytes = [];
  for (const p of pieces) {
    if (p.length % 2 !== 0 || !/^[0-9a-fA-F]+$/.test(p)) return null;
    for (let i = 0; i < p.length; i += 2) bytes.push(parseInt(p.slice(i, i + 2), 16));
  }
  if (bytes.length < 2 || bytes.length > 32 || bytes[0] !== 0xf0 || bytes[bytes.length - 1] !== 0xf7) return null;
  return bytes.slice(1, -1).every((b) => b <= 127) ? bytes : null;
}

export function has_own_message(record) {
  return key_function(record.mode) === 'midi' && MIDI_MODES.includes(record.mode);
}

// The messages a key sends: its own (MIDI function) then its extras, each {own, place, fields}.
export function key_messages(record, with_own = true) {
  const list = [];
  if (with_own && has_own_message(record)) list.push({ own: true, fields: record });
  for (const e of record.extra ?? []) list.push({ own: false, fields: e });
  return list;
}

export function message_remove(record, place, with_own = true) {
  const own = with_own && has_own_message(record);
  if (own && place === 0) {
    const [first, ...rest] = record.extra ?? [];
    if (!first) {
      record.mode = 'none';
      return;
    }
    for (const f of ['note', 'velocity', 'cc', 'cc_on', 'cc_off', 'program']) record[f] = null;
    for (const f of MESSAGE_FIELDS) if (!unset(first[f])) record[f] = first[f];
    record.extra = rest;
    return;
  }
  record.extra = (record.extra ?? []).filter((_, i) => i !== place - (own ? 1 : 0));
}

export function message_can_add(record, with_own = true) {
  if (with_own && !has_own_message(record)) return true;
  return (record.extra ?? []).length < EXTRA_MAX;
}

export function message_add(record, with_own = true) {
  if (with_own && !has_own_message(record)) {
    const [first, ...rest] = record.extra ?? [];
    if (first) {
      for (const f of MESSAGE_FIELDS) if (!unset(first[f])) record[f] = first[f];
      record.extra = rest;
    } else {
      record.mode = 'note';
      if (unset(record.note)) record.note = 36;
    }
    return;
  }
  record.extra = [...(record.extra ?? []), { mode: 'note', channel: record.channel ?? 0, note: 60 }];
}

// The type of one message of a key in the selection at `place` in it.
export function message_type_set(fields, mode, place) {
  fields.mode = mode;
  if (mode === 'note' && unset(fields.note)) fields.note = 36;
  if (mode === 'cc' && unset(fields.cc)) fields.cc = 102 + (place % 18);
  if (mode === 'program' && unset(fields.program)) fields.program = 0;
}

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
export function note_name(note) {
  return `${NOTE_NAMES[note % 12]}${Math.floor(note / 12) - 2}`;
}

// ---- shift keys ----

// The chips of the shift grid in grid order: {kind, bit, key id or null, label}.
export function shift_chips() {
  const chips = [];
  for (let i = 0; i < 4; i += 1) chips.push({ group: 'pots', kind: 'pot', bit: i, label: String(i + 1) });
  for (let row = 0; row < 4; row += 1) {
    for (let col = 0; col < 4; col += 1) {
      const id = key_ids[row * 4 + col];
      chips.push({ group: `pads${row + 1}`, kind: 'key', bit: key_index(id), id, label: String(13 - row * 4 + col) });
    }
  }
  for (let i = 0; i < 4; i += 1) chips.push({ group: 'fn', kind: 'key', bit: 16 + i, id: key_ids[16 + i], label: String(i + 1) });
  for (let i = 0; i < 4; i += 1) chips.push({ group: 'faders', kind: 'fader', bit: i, label: String(i + 1) });
  for (let i = 0; i < 4; i += 1) chips.push({ group: 'ch', kind: 'key', bit: 20 + i, id: key_ids[20 + i], label: String(i + 1) });
  return chips;
}

const MASKS = { key: ['shift_keys', 24], fader: ['shift_faders', 4], pot: ['shift_pots', 4] };

export function mask_of(record, kind) {
  const [field, count] = MASKS[kind];
  return unset(record[field]) ? 2 ** count - 1 : record[field];
}

export function bit_on(mask, bit) {
  return Math.floor(mask / 2 ** bit) % 2 === 1;
}

// Sets the chips' bits on every shift key; each key's own bit and those of the other edited
// shift keys stay clear.
export function shift_bits_set(records, chips, on, self_ids) {
  for (const r of records) {
    for (const kind of ['key', 'fader', 'pot']) {
      const [field] = MASKS[kind];
      let mask = mask_of(r, kind);
      for (const c of chips.filter((x) => x.kind === kind)) {
        const set = bit_on(mask, c.bit);
        if (on && !set) mask += 2 ** c.bit;
        if (!on && set) mask -= 2 ** c.bit;
      }
      if (kind === 'key') for (const id of self_ids) if (bit_on(mask, key_index(id))) mask -= 2 ** key_index(id);
      r[field] = mask;
    }
    if (unset(r.shift_preset)) r.shift_preset = 2;
  }
}

export function shift_reach_counts(record) {
  let keys = 0;
  const km = mask_of(record, 'key');
  for (let b = 0; b < 24; b += 1) if (bit_on(km, b) && b !== key_index(record.id)) keys += 1;
  const count = (m) => [0, 1, 2, 3].filter((b) => bit_on(m, b)).length;
  return { keys, faders: count(mask_of(record, 'fader')), knobs: count(mask_of(record, 'pot')) };
}

export function shift_reach_summary({ keys, faders, knobs }) {
  const part = (n, one, many) => (n === 0 ? null : `${n} ${n > 1 ? many : one}`);
  const parts = [part(keys, 'key', 'keys'), part(faders, 'fader', 'faders'), part(knobs, 'knob', 'knobs')].filter(Boolean);
  return parts.length ? parts.join(', ') : 'nothing';
}

// ---- feedback ----

export function feedback_with_defaults(feedback) {
  const out = { source: 'auto', channel: 0, omni: false, map: 'fixed', threshold: 1 };
  for (const [k, v] of Object.entries(feedback ?? {})) if (!unset(v)) out[k] = v;
  return out;
}

// The state a band drawn over the chip grid gives its chips: off with Alt or from a chip that
// was on, on from a chip that was off; from empty space off when all were on, else on.
export function band_state({ alt, start_on, picked_on }) {
  if (alt) return false;
  if (start_on !== null) return !start_on;
  return !picked_on.every(Boolean);
}
