// The rules of the OSC page that need no document: host, port, passcode and address checks, the
// destinations and their state, the built-in address table, what the program accepts, the
// feedback rules, the list of every message and where a mapping issue belongs.
import { page_text } from '../base/texts.js';
import { key_number, panel_key_ids } from '../base/keys.js';

export const DEFAULT_PREFIX = '/orvane';

// Full-width digits, dots and colons count as their ASCII forms.
export function osc_fold(text) {
  let out = '';
  for (const ch of String(text ?? '')) {
    const code = ch.codePointAt(0);
    if (code >= 0xff10 && code <= 0xff19) out += String.fromCharCode(code - 0xff10 + 48);
    else if (ch === '．' || ch === '。') out += '.';
    else if (ch === '：') out += ':';
    else out += ch;
  }
  return out.trim();
}

function port_number(text) {
  if (!/^[0-9]+$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? n : null;
}

// A host as typed, with or without a scheme, a port and a path: {host, port, error}.
export function osc_host_parse(text) {
  let t = osc_fold(text);
  t = t.replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\//, '');
  const slash = t.indexOf('/');
  if (slash >= 0) t = t.slice(0, slash);
  const fail = (key) => ({ host: null, port: null, error: page_text(key) });
  if (t === '') return fail('osc.check.host');
  const colons = t.split(':').length - 1;
  if (t.startsWith('[') || colons > 1) return fail('osc.check.ipv4');
  let host = t;
  let port = null;
  if (colons === 1) {
    const at = t.indexOf(':');
    port = port_number(t.slice(at + 1));
    if (port === null) return fail('osc.check.port');
    host = t.slice(0, at);
  }
  if (host === '' || /\s/.test(host)) return fail('osc.check.host');
  if (/^[0-9.]+$/.test(host)) {
    const parts = host.split('.');
    if (parts.length !== 4 || parts.some((p) => p === '' || Number(p) > 255)) return fail('osc.check.ip');
  }
  if (!/^[A-Za-z0-9.-]+$/.test(host)) return fail('osc.check.host');
  return { host, port, error: null };
}

export function osc_port_check(text) {
  return port_number(osc_fold(text)) === null ? page_text('osc.check.port') : null;
}

export function osc_port_value(text) {
  return Number(osc_fold(text));
}

export function osc_passcode_check(text) {
  const t = osc_fold(text);
  return t === '' || /^[0-9]{4}$/.test(t) ? null : page_text('osc.check.passcode');
}

export function osc_address_chars_check(text) {
  const t = String(text ?? '');
  if ([...t].some((c) => c.codePointAt(0) > 127)) return page_text('osc.check.ascii');
  if (/\s/.test(t)) return page_text('osc.check.spaces');
  if (/[#,]/.test(t)) return page_text('osc.check.hashComma');
  if (t.includes('//')) return page_text('osc.check.doubleSlash');
  return null;
}

// Every brace token of a text: from "{" to the next "}", or to the end when unclosed.
export function brace_tokens(text) {
  const out = [];
  const t = String(text ?? '');
  let at = t.indexOf('{');
  while (at >= 0) {
    const end = t.indexOf('}', at);
    if (end < 0) {
      out.push(t.slice(at));
      break;
    }
    out.push(t.slice(at, end + 1));
    at = t.indexOf('{', end + 1);
  }
  return out;
}

export const TEMPLATE_PLACEHOLDERS = ['{prefix}', '{device}', '{n}', '{row}', '{col}'];

export function placeholders_check(text, allowed) {
  const bad = brace_tokens(text).find((token) => !allowed.includes(token));
  return bad === undefined ? null : page_text('osc.check.placeholder', { token: bad });
}

export function template_address_check(text) {
  const t = String(text ?? '').trim();
  if (!t.startsWith('/') && !t.startsWith('{prefix}')) return page_text('osc.check.templateStart');
  return osc_address_chars_check(t) ?? placeholders_check(t, TEMPLATE_PLACEHOLDERS);
}

export function prefix_check(text) {
  const t = String(text ?? '').trim();
  if (t === '') return null;
  if (!t.startsWith('/')) return page_text('osc.check.prefixStart');
  if (t.endsWith('/')) return page_text('osc.check.prefixEnd');
  if (/[^A-Za-z0-9_/-]/.test(t)) return page_text('osc.check.prefixChars');
  return null;
}

export function prefix_of(config) {
  return config?.osc?.prefix ?? DEFAULT_PREFIX;
}

// The main destination's host field: the parse, or a port that would collide with receiving.
export function main_host_check(text, recv_port) {
  const p = osc_host_parse(text);
  if (p.error) return p.error;
  if (p.port !== null && p.port === (recv_port ?? 9001)) return page_text('osc.check.differRecv');
  return null;
}

// The names a message may send to: the main destination, every target, and a missing current one.
export function destination_options(targets, current) {
  const names = (targets ?? []).map((t) => t.name);
  const out = [['', page_text('osc.main')], ...names.map((n) => [n, n])];
  if (current && !names.includes(current)) out.push([current, page_text('osc.missing', { name: current })]);
  return out;
}

export function destination_label(targets, name) {
  if (!name) return page_text('osc.main');
  return (targets ?? []).some((t) => t.name === name) ? name : page_text('osc.missing', { name });
}

// The bridge's entry for a destination ("" for the main one), its dot state and whether it is lit.
export function destination_entry(report, name) {
  return (report?.targets ?? []).find((t) => t.name === name) ?? null;
}

export function destination_state(report, name) {
  const entry = destination_entry(report, name);
  if (!entry) return { state: 'none', lit: false };
  const state = entry.error || entry.connect === 'wrong_passcode' || entry.connect === 'failed' ? 'error' : 'ok';
  return { state, lit: state === 'ok' && Boolean(report?.running) };
}

// Local time of day, two digits each, 24-hour clock.
export function time_of_day(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// The line under a destination: [{text, error}] parts.
export function destination_send_line(entry, clock = time_of_day) {
  if (!entry) return [{ text: page_text('osc.send.nothing'), error: false }];
  const time = clock(entry.at_ms ?? 0);
  if (entry.error) return [{ text: page_text('osc.send.failed', { time, error: entry.error }), error: true }];
  const out = [{ text: page_text('osc.send.sent', { time }), error: false }];
  if (entry.connect === 'accepted') out.push({ text: page_text('osc.send.accepted'), error: false });
  else if (entry.connect === 'wrong_passcode') out.push({ text: page_text('osc.send.wrongPasscode'), error: true });
  else if (entry.connect === 'failed') out.push({ text: page_text('osc.send.refused'), error: true });
  return out;
}

export function osc_status_text(config, mapping, report, device) {
  if (report?.error) return page_text('osc.status.stopped', { error: report.error });
  if (!config?.osc?.enabled) return page_text('osc.status.off');
  const n = 1 + (mapping?.target ?? []).length;
  if (report?.running) return n === 1 ? page_text('osc.status.one', { device }) : page_text('osc.status.many', { n, device });
  return page_text('osc.status.idle', { device });
}

export function looks_like_qlab(target) {
  return /qlab/i.test(target?.name ?? '') || target?.port === 53000;
}

export function qlab_passcode_missing(target, osc_on) {
  return Boolean(osc_on) && looks_like_qlab(target) && !target.passcode;
}

export function target_name_check(text, targets, index) {
  const t = String(text ?? '').trim();
  if (t === '') return page_text('osc.check.nameNeeded');
  if ((targets ?? []).some((x, i) => i !== index && x.name === t)) return page_text('osc.check.nameTaken');
  return null;
}

// Renames a target and everything that sends to it, in one change of the mapping.
export function target_rename(mapping, index, text) {
  const name = String(text).trim();
  const old = mapping.target[index].name;
  mapping.target[index].name = name;
  for (const b of mapping.binding ?? []) if (b.target === old) b.target = name;
  for (const t of mapping.template ?? []) if (t.target === old) t.target = name;
}

export function target_users(mapping, name) {
  return [...(mapping.binding ?? []), ...(mapping.template ?? [])].filter((x) => x.target === name).length;
}

export function target_delete_message(name, n) {
  return n === 1 ? page_text('osc.delete.one', { name }) : page_text('osc.delete.many', { n, name });
}

// Appends a new destination; answers its index.
export function destination_add(mapping) {
  if (!Array.isArray(mapping.target)) mapping.target = [];
  mapping.target.push({ name: `target ${mapping.target.length + 1}`, host: '127.0.0.1', port: 7000, bundle: false });
  return mapping.target.length - 1;
}

// A host field's change on a target: the bare host, and the port when one was typed.
export function target_host_set(target, text) {
  const p = osc_host_parse(text);
  if (p.error) return false;
  target.host = p.host;
  if (p.port !== null) target.port = p.port;
  return true;
}

export function passcode_set(target, text) {
  const t = osc_fold(text);
  if (t === '') delete target.passcode;
  else target.passcode = t;
}

// Built-in addresses.
export const BUILTIN_KINDS = ['fader', 'fader_raw', 'pot', 'pad', 'ch', 'fn', 'preset'];

// The first template of each listed kind, with its index, in the table's order.
export function builtin_rows(mapping) {
  const list = mapping?.template ?? [];
  const rows = [];
  for (const kind of BUILTIN_KINDS) {
    const index = list.findIndex((t) => t.kind === kind);
    if (index >= 0) rows.push({ kind, index, template: list[index] });
  }
  return rows;
}

export const VALUE_FORMS = ['float', 'int', 'int7', 'raw14', 'raw', 'bool', 'string'];

function value_arg(template) {
  const first = template?.args?.[0];
  return first && Object.hasOwn(first, 'value') ? first : null;
}

export function template_arg_form(template, value_format = 'float') {
  const arg = value_arg(template);
  if (!arg) return 'none';
  if (arg.value === 'float' && (value_format === 'int7' || value_format === 'raw14')) return value_format;
  return arg.value;
}

// The output's value format gives way to each template's own argument form.
export function value_format_retire(mapping) {
  const format = mapping.output?.value_format ?? 'float';
  if (format === 'float') return;
  for (const t of mapping.template ?? []) {
    const arg = value_arg(t);
    if (arg) arg.value = template_arg_form(t, format);
  }
  mapping.output.value_format = 'float';
}

export function template_form_set(template, form) {
  template.args = form === 'none' ? [] : [{ value: form }];
}

// What the program accepts.
export function frame_timeout_shown(ms) {
  const v = ms ?? 1000;
  return { on: v > 0, value: v > 0 ? v : 1000 };
}

export function is_local_host(host) {
  return host === 'localhost' || host === '::1' || String(host).startsWith('127.');
}

export function listen_options(current, addresses, answered) {
  const out = [['all', page_text('osc.listen.all')], ['localhost', page_text('osc.listen.local')]];
  for (const a of addresses ?? []) out.push([a.address, `${a.address}  ${a.interface}`]);
  if (!out.some((o) => o[0] === current)) out.push([current, answered ? page_text('osc.listen.notHere', { address: current }) : current]);
  return out;
}

// Beside the Listen menu: {error} when a destination is out of reach of "localhost", else {note}.
export function listen_remark(listen, config, targets) {
  if (listen === 'localhost') {
    const hosts = [config?.osc?.host, ...(targets ?? []).map((t) => t.host)].filter((h) => h);
    const far = hosts.find((h) => !is_local_host(h));
    return far ? { error: page_text('osc.listen.needsAll', { host: far }) } : null;
  }
  return { note: page_text('osc.listen.open') };
}

export function mismatch_lines(report, config) {
  const prefix_text = (p) => (p ? p : page_text('osc.prefix.none'));
  return (report?.mismatched ?? []).map((m) => {
    if (report.port !== null && report.port !== undefined && m.recv_port !== report.port) {
      return page_text('osc.mismatch.port', { unit: m.unit, port: m.recv_port, current: report.port });
    }
    return page_text('osc.mismatch.prefix', { unit: m.unit, prefix: prefix_text(m.prefix), current: prefix_text(config?.osc?.prefix ?? '') });
  });
}

export function receive_problem(report) {
  if (report?.receive_blocked !== null && report?.receive_blocked !== undefined) return page_text('osc.receive.blocked', { port: report.receive_blocked });
  if (report?.receive_error) return page_text('osc.receive.failed', { error: report.receive_error });
  return null;
}

// Feedback rules.
export function feedback_rule_new() {
  return { enabled: true, address: '/', action: 'led', key: 'pad:1:1', color: '#00FF60', off_color: '#001008', line: null };
}

// The address a learning rule takes from a batch of received lines, or null.
export function learned_address(lines) {
  for (const line of lines ?? []) {
    const word = String(line).trim().split(/\s+/)[0];
    if (word.startsWith('/')) return word;
  }
  return null;
}

export function feedback_line_shown(rule) {
  if (rule.line !== null && rule.line !== undefined) return rule.line;
  return rule.action === 'oled_softkey' ? 1 : 0;
}

// Keys by their number, for the feedback rule's key menu.
export function keys_by_number() {
  return [...panel_key_ids].sort((a, b) => key_number(a) - key_number(b));
}

// Sources and the list of every message.
export function source_parts(source) {
  const s = String(source ?? '');
  const at = s.indexOf(':');
  return at < 0 ? { kind: s, id: '' } : { kind: s.slice(0, at), id: s.slice(at + 1) };
}

export function binding_source_label(source) {
  const { kind, id } = source_parts(source);
  if (kind === 'fader') return page_text('faders.fader', { n: id });
  if (kind === 'pot') return page_text('faders.pot', { n: id });
  if (kind === 'softkey') return page_text('osc.softkey', { n: id });
  if (kind === 'key') {
    const n = key_number(id);
    return n === null ? String(source) : page_text('keys.describe.key', { n });
  }
  return String(source ?? '');
}

export function binding_sort_value(source, counts = { faders: 4, pots: 4 }) {
  const { kind, id } = source_parts(source);
  const position = (list) => {
    const i = list.indexOf(id);
    return i < 0 ? 999 : i;
  };
  const nums = (n) => Array.from({ length: n }, (_, i) => String(i + 1));
  if (kind === 'fader') return position(nums(counts.faders));
  if (kind === 'pot') return 1000 + position(nums(counts.pots));
  if (kind === 'softkey') return 3000 + position(['1', '2']);
  if (kind === 'key') return 2000 + (key_number(id) ?? 999);
  return 4000;
}

// The bindings in list order, grouped by preset: [{preset, heading, rows: [{binding, index}]}].
export function binding_groups(mapping, config, counts) {
  const rows = (mapping?.binding ?? []).map((binding, index) => ({ binding, index, sort: binding_sort_value(binding.source, counts) }));
  rows.sort((a, b) => a.sort - b.sort || a.index - b.index);
  const groups = new Map();
  for (const r of rows) {
    const p = r.binding.preset ?? 0;
    if (!groups.has(p)) groups.set(p, []);
    groups.get(p).push({ binding: r.binding, index: r.index });
  }
  const keys = [...groups.keys()].sort((a, b) => a - b);
  const headed = keys.length > 1 || keys[0] !== 0;
  return keys.map((p) => {
    let heading = null;
    if (headed) {
      if (p === 0) heading = page_text('osc.list.every');
      else {
        const name = config?.preset?.[p - 1]?.name;
        heading = name ? page_text('osc.list.presetNamed', { n: p, name }) : page_text('osc.list.preset', { n: p });
      }
    }
    return { preset: p, heading, rows: groups.get(p) };
  });
}

// Mapping issues.
function item_of(path) {
  const m = /^(binding|target|template|feedback)\[(\d+)\]/.exec(String(path ?? ''));
  return m ? { key: m[0], kind: m[1], index: Number(m[2]) } : null;
}

export function osc_issues_by_item(errors) {
  const out = {};
  for (const e of errors ?? []) {
    const key = item_of(e.path)?.key ?? e.path;
    out[key] = out[key] ? `${out[key]}; ${e.message}` : e.message;
  }
  return out;
}

const EVENT_LABEL = {
  fader: 'osc.event.fader',
  fader_raw: 'osc.event.faderRaw',
  pot: 'osc.event.pot',
  pad: 'osc.event.pad',
  ch: 'osc.event.ch',
  fn: 'osc.event.fn',
  preset: 'osc.event.preset',
  softkey: 'osc.softkeyKind',
};

export function event_label(kind) {
  return EVENT_LABEL[kind] ? page_text(EVENT_LABEL[kind]) : kind;
}

export function osc_issue_place(path, mapping) {
  const p = String(path ?? '');
  const item = item_of(p);
  if (item?.kind === 'binding') {
    const b = mapping?.binding?.[item.index];
    return b ? `${binding_source_label(b.source)} ${String(b.address ?? '').trim()}`.trim() : p;
  }
  if (item?.kind === 'target') return page_text('osc.place.target', { name: mapping?.target?.[item.index]?.name ?? item.index + 1 });
  if (item?.kind === 'template') {
    const t = mapping?.template?.[item.index];
    return t ? page_text('osc.place.template', { kind: event_label(t.kind) }) : p;
  }
  if (item?.kind === 'feedback') return `${page_text('osc.place.receive')} ${String(mapping?.feedback?.[item.index]?.address ?? '').trim()}`.trim();
  if (p.startsWith('receive')) return page_text('osc.place.receive');
  if (p.startsWith('output')) return page_text('osc.place.output');
  return p;
}
