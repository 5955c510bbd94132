// What the page makes of MIDI: the monitor's row for a message (the same kinds and summaries the
// program gives its own rows), the bytes of a message to send, which ports are the unit's own,
// which port to prefer, the monitor log, and the choices of MIDI learn.

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

export function note_text(n) {
  return `${NOTE_NAMES[n % 12]}${Math.floor(n / 12) - 2} (${n})`;
}

const SYSTEM = { 0xf8: ['clock', 'Clock'], 0xfa: ['start', 'Start'], 0xfb: ['continue', 'Continue'], 0xfc: ['stop', 'Stop'], 0xfe: ['active_sensing', 'Active Sensing'], 0xff: ['reset', 'Reset'] };

const hex_list = (bytes) => `[${bytes.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(', ')}]`;

// {channel, kind, summary} of one message.
export function midi_describe(bytes) {
  if (!bytes || bytes.length === 0) return { channel: null, kind: 'empty', summary: 'empty message' };
  const s = bytes[0];
  const d1 = bytes[1] ?? 0;
  const d2 = bytes[2] ?? 0;
  if (s >= 0x80 && s < 0xf0) {
    const channel = (s & 0x0f) + 1;
    const hi = s & 0xf0;
    const row = (kind, summary) => ({ channel, kind, summary });
    if (hi === 0x80) return row('note_off', `Note Off ${note_text(d1)} vel ${d2}`);
    if (hi === 0x90) return d2 === 0 ? row('note_off', `Note Off ${note_text(d1)} (vel 0)`) : row('note_on', `Note On ${note_text(d1)} vel ${d2}`);
    if (hi === 0xa0) return row('aftertouch', `Aftertouch ${note_text(d1)} ${d2}`);
    if (hi === 0xb0) return row('cc', `CC ${d1} = ${d2}`);
    if (hi === 0xc0) return row('program', `Program Change ${d1}`);
    if (hi === 0xd0) return row('channel_pressure', `Channel Pressure ${d1}`);
    return row('pitch_bend', `Pitch Bend ${d2 * 128 + d1}`);
  }
  if (s === 0xf0) return { channel: null, kind: 'sysex', summary: `SysEx, ${bytes.length} bytes` };
  if (SYSTEM[s]) return { channel: null, kind: SYSTEM[s][0], summary: SYSTEM[s][1] };
  return { channel: null, kind: 'other', summary: hex_list(bytes) };
}

// The bytes of a message the monitor sends.
export function midi_message_bytes(kind, channel, number, value) {
  const c = (((channel - 1) % 16) + 16) % 16;
  if (kind === 'note_on') return [0x90 + c, number, value];
  if (kind === 'note_off') return [0x80 + c, number, 0];
  if (kind === 'cc') return [0xb0 + c, number, value];
  return [0xc0 + c, number];
}

// The row the monitor adds for a message it sent.
export function sent_row(bytes, port, now) {
  return { timestamp_ms: now, ...midi_describe(bytes), raw: bytes, port, sent: true };
}

const escape_re = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A port name matches a given name when it is that name with an optional "<digits>- " before it,
// an optional " (<number>)" after it, and any number of trailing "'".
export function port_name_matches(name, given) {
  if (name === given) return true;
  return new RegExp(`^(?:\\d+- )?${escape_re(given)}(?: \\(\\d+\\))?'*$`).test(name);
}

export const VIRTUAL_PORT = 'ORVANE Yarro Virtual';

export function own_port(name, usb_name) {
  return port_name_matches(name, usb_name || 'ORVANE') || port_name_matches(name, VIRTUAL_PORT);
}

// The input to open first: a remembered one, else one that is not the unit's, else the first.
export function preferred_port(ports, exclude, remembered) {
  const free = ports.filter((p) => !exclude(p));
  return remembered.find((r) => free.includes(r)) ?? free.find((p) => !p.toLowerCase().includes('orvane')) ?? free[0] ?? null;
}

// The output the monitor sends to.
export function send_port(outputs, chosen, usb_name) {
  if (chosen && outputs.includes(chosen)) return chosen;
  const own = usb_name || 'ORVANE';
  return outputs.find((p) => p === own) ?? outputs.find((p) => p.toLowerCase().includes('orvane') && !p.toLowerCase().includes('virtual')) ?? outputs[0] ?? null;
}

export const LOG_KEEP = 200;
export const LOG_SHOWN = 40;
const QUIET = new Set(['clock', 'active_sensing']);

export function log_append(log, rows) {
  const out = [...log, ...rows];
  return out.length > LOG_KEEP ? out.slice(out.length - LOG_KEEP) : out;
}

// The rows the log shows, newest first, and how many quiet rows it hides.
export function log_shown(log, show_quiet) {
  const hidden = show_quiet ? 0 : log.filter((r) => QUIET.has(r.kind)).length;
  const rows = log.filter((r) => show_quiet || !QUIET.has(r.kind)).slice(-LOG_SHOWN).reverse();
  return { rows, hidden };
}

const two = (n) => String(n).padStart(2, '0');

export function row_time(ms, date = new Date(ms)) {
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}.${String(date.getMilliseconds()).padStart(3, '0')}`;
}

export function row_text(row) {
  return row.channel ? `Ch ${row.channel}  ${row.summary}` : row.summary;
}

// Whether the port list changed (count or any name at the same place).
export function ports_changed(before, after) {
  return before.length !== after.length || before.some((p, i) => p !== after[i]);
}

// ---- MIDI learn ----

const SUITS = { fader: ['cc'], pot: ['cc'], key: ['note_on', 'cc', 'program'] };
export const suits = (row, kind) => SUITS[kind].includes(row.kind);

const bank_select = (row) => row.kind === 'cc' && (row.raw[1] === 0 || row.raw[1] === 32);

// Notes a row as ignored, keeping an own-port row over another port's and a channel row over a
// system row.
export function ignored_note(previous, row, own) {
  if (previous) {
    if (previous.own && !own) return previous;
    if (previous.row.channel && !row.channel) return previous;
  }
  return { row, own };
}

// One batch through the learn step: {taken, pending, ignored}.
export function learn_pick(batch, kind, pending, ignored, is_own) {
  let p = pending;
  let ig = ignored;
  for (const row of batch) {
    if (is_own(row.port)) {
      ig = ignored_note(ig, row, true);
      continue;
    }
    if ((row.raw?.[0] ?? 0) >= 0xf0) {
      ig = ignored_note(ig, row, false);
      continue;
    }
    if (bank_select(row)) {
      if (p && p.raw[1] === row.raw[1] && suits(p, kind)) return { taken: p, pending: null, ignored: ig };
      if (!p) p = row;
      continue;
    }
    if (row.kind === 'program' && p) {
      if (kind === 'key') return { taken: row, pending: null, ignored: ig };
      ig = ignored_note(ig, row, false);
      p = null;
      continue;
    }
    if (p && suits(p, kind)) return { taken: p, pending: null, ignored: ig };
    if (suits(row, kind)) return { taken: row, pending: null, ignored: ig };
    ig = ignored_note(ig, row, false);
  }
  return { taken: null, pending: p, ignored: ig };
}

// What a learned row sets: the fields of the control and the notice [text key, params].
export function learn_result(row, kind, device_channel = 1) {
  const number = row.raw[1];
  const ch = row.channel ?? 1;
  const channel = ch === (device_channel || 1) ? 0 : ch;
  if (kind !== 'key') return { fields: { cc: number, channel }, notice: ['learn.cc', { n: number, ch }] };
  if (row.kind === 'note_on') return { fields: { mode: 'note', note: number, channel }, notice: ['learn.note', { n: number, ch }] };
  if (row.kind === 'program') return { fields: { mode: 'program', program: number, channel }, notice: ['learn.program', { n: number, shown: number + 1, ch }] };
  return { fields: { mode: 'cc', cc: number, channel }, notice: ['learn.cc', { n: number, ch }] };
}

export function ignored_text(note) {
  if (!note) return null;
  const what = row_text(note.row);
  return note.own ? ['learn.ignoredFrom', { what, port: note.row.port }] : ['learn.ignored', { what }];
}
