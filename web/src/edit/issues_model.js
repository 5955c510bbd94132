// What the controls of a preset send, the clashes between them, and the validation issues as
// the page shows them: their place, their text, and whether they concern the selection.
import { key_ids, key_number } from '../base/keys.js';
import { fader_or_default, key_or_default, pot_or_default, preset_or_default } from '../base/assignments.js';
import { key_default_note } from '../base/defaults.js';
import { device_channel, effective_channel } from '../base/panel_model.js';
import { page_text } from '../base/texts.js';

function signature(kind, channel, number) {
  return `${kind}:${channel}:${number}`;
}

function unique(list) {
  return [...new Set(list)];
}

function continuous_messages(record, kind, device) {
  const out = [];
  const enabled = record.enabled !== false;
  const ch = effective_channel(record.channel, device);
  const cc = record.cc ?? (kind === 'fader' ? 15 : 19) + record.index;
  if (enabled) {
    out.push(signature('cc', ch, cc));
    if (kind === 'pot' && record.mode === 'split') {
      const left_channel = effective_channel(record.channel_left || record.channel, device);
      out.push(signature('cc', left_channel, record.cc_left ?? cc + 1));
    }
  }
  for (const e of record.extra ?? []) {
    const ech = effective_channel(e.channel, device);
    if (e.kind === 'zone') {
      if ((e.mode ?? 'cc') === 'note' && e.note !== null && e.note !== undefined) out.push(signature('note', ech, e.note));
    } else if (enabled && e.cc !== null && e.cc !== undefined) {
      out.push(signature('cc', ech, e.cc));
    }
  }
  return out;
}

function key_messages(record, device) {
  const out = [];
  const ch = effective_channel(record.channel, device);
  const mode = record.mode ?? 'note';
  if (mode === 'note') out.push(signature('note', ch, record.note ?? key_default_note(record.id)));
  if (mode === 'cc') out.push(signature('cc', ch, record.cc ?? 64));
  if (mode === 'program') out.push(signature('pc', ch, record.program ?? 0));
  if (mode !== 'shift') {
    for (const e of record.extra ?? []) {
      const ech = effective_channel(e.channel, device);
      if (e.mode === 'note' && e.note !== null && e.note !== undefined) out.push(signature('note', ech, e.note));
      if (e.mode === 'cc' && e.cc !== null && e.cc !== undefined) out.push(signature('cc', ech, e.cc));
    }
  }
  return out;
}

// The signatures ("cc:1:7", "note:10:36", "pc:1:0") of one control of a preset.
export function control_messages(config, n, kind, id) {
  const preset = preset_or_default(config?.preset, n);
  const device = device_channel(config);
  if (kind === 'key') return unique(key_messages(key_or_default(preset, id), device));
  const record = kind === 'fader' ? fader_or_default(preset, Number(id)) : pot_or_default(preset, Number(id));
  return unique(continuous_messages(record, kind, device));
}

// Every control of the unit as {kind, id}: faders, pots, then the keys in index order.
export function unit_controls(fader_count = 4, pot_count = 4) {
  const nums = (count) => Array.from({ length: count }, (_, i) => String(i + 1));
  return [
    ...nums(fader_count).map((id) => ({ kind: 'fader', id })),
    ...nums(pot_count).map((id) => ({ kind: 'pot', id })),
    ...key_ids.map((id) => ({ kind: 'key', id })),
  ];
}

// The signatures of all controls, each with the controls that send it.
export function used_messages(config, n, fader_count = 4, pot_count = 4) {
  const used = new Map();
  for (const c of unit_controls(fader_count, pot_count)) {
    for (const s of control_messages(config, n, c.kind, c.id)) {
      if (!used.has(s)) used.set(s, []);
      used.get(s).push(c);
    }
  }
  return used;
}

function what_text(sig) {
  const [kind, , number] = sig.split(':');
  if (kind === 'cc') return `CC ${number}`;
  if (kind === 'note') return `${page_text('mode.note')} ${number}`;
  return `PC ${number}`;
}

// The clashes of a preset: per control ("fader:1", "key:pad:1:1") its long text (all clashes
// joined by "; ") and its short text (the first clash).
export function message_clashes(config, n, fader_count = 4, pot_count = 4) {
  const out = new Map();
  for (const [sig, users] of used_messages(config, n, fader_count, pot_count)) {
    if (users.length < 2) continue;
    const ch = sig.split(':')[1];
    const what = what_text(sig);
    const long = page_text('table.clash', { what, ch, n: users.length });
    for (const u of users) {
      const key = `${u.kind}:${u.id}`;
      const entry = out.get(key);
      if (entry) entry.texts.push(long);
      else out.set(key, { texts: [long], short: page_text('table.clash.short', { what }) });
    }
  }
  return new Map([...out].map(([k, v]) => [k, { text: v.texts.join('; '), short: v.short }]));
}

const PRESET_PATH = /^preset\[(\d+)\](?:\.(fader|pot|key)\[(\d+)\])?/;

function capitalised(text) {
  return text ? text[0].toUpperCase() + text.slice(1) : text;
}

function control_name(kind, record) {
  if (kind === 'key') return page_text('keys.describe.key', { n: key_number(record.id) ?? '?' });
  return page_text(kind === 'fader' ? 'faders.fader' : 'faders.pot', { n: record.index });
}

// The control a path's preset list entry stands for: {kind, id, name}, or null.
function control_at(config, p, kind, j) {
  const record = config?.preset?.[p]?.[kind]?.[j];
  if (!record) return null;
  if (kind === 'key' && typeof record.id !== 'string') return null;
  if (kind !== 'key' && !Number.isInteger(record.index)) return null;
  return { kind, id: kind === 'key' ? record.id : String(record.index), name: control_name(kind, record) };
}

function preset_place_text(config, p) {
  const name = config?.preset?.[p]?.name;
  const base = `${page_text('presets.slot')} ${p + 1}`;
  return name ? `${base} ${name}` : base;
}

// Where an issue stands: {text, preset, kind, id}; the last three only when the path names them.
export function issue_place(config, path) {
  const m = PRESET_PATH.exec(path ?? '');
  if (!m) {
    const head = (path ?? '').split(/[.[]/)[0];
    return { text: head ? capitalised(head) : path ?? '' };
  }
  const p = Number(m[1]);
  const text = preset_place_text(config, p);
  if (!m[2]) return { text, preset: p + 1 };
  const control = control_at(config, p, m[2], Number(m[3]));
  if (!control) return { text, preset: p + 1 };
  return { text: `${text}, ${control.name}`, preset: p + 1, kind: control.kind, id: control.id };
}

const EXACT = [
  ['`mode = "keyboard"` needs `keystroke`, `text` or `macro`', 'issue.keyboard.empty'],
  ['keystroke is empty', 'issue.keyboard.empty'],
  ['keyboard text must not be empty without a keystroke', 'issue.text.empty'],
  ['`mode = "preset"` needs `preset`', 'issue.preset.empty'],
  ['`mode = "sysex"` needs `sysex`', 'issue.sysex.empty'],
  ['`mode = "cc"` needs `cc`', 'issue.cc.empty'],
  ['`mode = "note"` needs `note`', 'issue.note.empty'],
  ['`mode = "program"` needs `program`', 'issue.program.empty'],
];

const CONTROL_IN_TEXT = /preset\[(\d+)\]\.(fader|pot|key)\[(\d+)\](\.extra\[(\d+)\])?(\.cc_left|\.cc(?![a-z_]))?/g;
const KEY_ID_IN_TEXT = /\b(?:pad:[1-4]:[1-4]|fn:[1-4]|ch:[1-4])\b/g;

// The message of an issue as the page shows it.
export function issue_text(config, message) {
  const text = message ?? '';
  const exact = EXACT.find(([m]) => m === text);
  if (exact) return page_text(exact[1]);
  if (/^a macro is 1 to \d+ characters$/.test(text)) return page_text('issue.macro.length');
  let out = text.replaceAll('`', '');
  out = out.replace(CONTROL_IN_TEXT, (all, p, kind, j, extra, k, field) => {
    const control = control_at(config, Number(p), kind, Number(j));
    if (!control) return all;
    let name = control.name;
    if (extra !== undefined) name += ` ${page_text('issue.extra', { n: Number(k) + (kind === 'key' ? 2 : 1) })}`;
    if (field === '.cc_left' && kind === 'pot' && extra === undefined) return `${name} ${page_text('faders.left').toLowerCase()}`;
    if (field === '.cc' && kind === 'pot' && extra === undefined) return name;
    return name + (field ?? '');
  });
  out = out.replace(KEY_ID_IN_TEXT, (id) => page_text('keys.describe.key', { n: key_number(id) }));
  return capitalised(out);
}
