// The assignments table of the edited preset (every control in one table, the most used values
// editable in place, clashes marked) and the issues lists of the validation report.
import { page_state } from '../base/state.js';
import { config_edit } from '../base/edits.js';
import { show_page } from '../base/navigation.js';
import { select_control } from '../base/selection.js';
import { page_text } from '../base/texts.js';
import { fader_count, key_number, pot_count } from '../base/keys.js';
import { control_for_edit, control_or_default, preset_or_default } from '../base/assignments.js';
import { key_default_note } from '../base/defaults.js';
import { device_channel, keys_in_number_order } from '../base/panel_model.js';
import { issue_place, issue_text, message_clashes } from './issues_model.js';
import { element } from '../base/widgets.js';
import { colour_normalise } from '../base/widgets_model.js';
import { led_drag_end, led_drag_move } from './led_drag.js';
import { control_menu_open } from './clipboard.js';

// The OSC rows of a control, rows(preset, source): filled in by main.js from the OSC page's model,
// which this room may not import.
let osc_rows = null;
export function set_osc_rows(fn) {
  osc_rows = fn;
}

// What a typed text in a number cell becomes: {kind: "empty"} for an emptied cell, null for a
// text that is no whole number, else the number clamped into the range.
export function number_cell_read(text, min, max) {
  const t = String(text ?? '').trim();
  if (t === '') return { kind: 'empty' };
  if (!/^-?\d+$/.test(t)) return null;
  return { kind: 'value', value: Math.min(max, Math.max(min, Number(t))) };
}

function stop(e) {
  e.stopPropagation();
}

// A text field of whole numbers inside a row: clicks and keys stay in it, Enter leaves it for its
// row (never for the document), and a change stores the clamped number (or the empty value;
// `empty` null means nothing changes).
function number_cell(value, min, max, store, { empty = null, placeholder = null, label } = {}) {
  const input = element('input', {
    type: 'text',
    class: 'cell-number',
    inputmode: min < 0 ? 'text' : 'numeric',
    value: value === null || value === undefined ? '' : String(value),
    placeholder,
    'aria-label': label,
    size: 4,
    spellcheck: 'false',
    autocomplete: 'off',
  });
  let shown = input.value;
  input.addEventListener('click', stop);
  input.addEventListener('pointerdown', stop);
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    const leave = () => (input.closest('tr[tabindex]') ?? input).focus({ preventScroll: true });
    if (e.key === 'Enter') leave();
    if (e.key === 'Escape') {
      input.value = shown;
      leave();
    }
  });
  input.addEventListener('change', () => {
    const read = number_cell_read(input.value, min, max);
    if (read === null || (read.kind === 'empty' && empty === null)) {
      input.value = shown;
      return;
    }
    const v = read.kind === 'empty' ? empty : read.value;
    input.value = read.kind === 'empty' && v === 0 && placeholder ? '' : String(v);
    shown = input.value;
    store(v);
  });
  return input;
}

function edit_control(kind, id, change) {
  config_edit((c) => change(control_for_edit(c, page_state.editingPreset, kind, id)));
}

function channel_cell(kind, id, channel, device, label) {
  return number_cell(channel || null, 0, 16, (v) => edit_control(kind, id, (r) => {
    r.channel = v;
  }), { empty: 0, placeholder: `${page_text('channel.device')} (${device})`, label });
}

function dash() {
  return element('span', { class: 'muted', text: '—' });
}

const MODE_TEXT = { note: 'mode.note', cc: 'mode.cc', program: 'mode.program', keyboard: 'mode.keyboard', preset: 'mode.preset', shift: 'mode.shift', sysex: 'mode.sysex', osc: 'mode.osc', none: 'mode.none' };

function extras_text(record) {
  const k = record.extra?.length ?? 0;
  return k > 0 ? ` +${k}` : '';
}

function continuous_sends(record, kind) {
  if (record.enabled === false) return page_text('summary.none');
  let text = 'CC';
  if (record.resolution === '14bit') text += ` ${page_text('resolution.14bit')}`;
  if (kind === 'pot' && record.mode && record.mode !== 'absolute') text += ` ${page_text(`potmode.${record.mode}`).toLowerCase()}`;
  return text + extras_text(record);
}

function colour_state(colour) {
  const m = /^#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})$/.exec(colour ?? '');
  if (!m) return null;
  const top = Math.max(...[1, 2, 3].map((i) => parseInt(m[i], 16)));
  if (top === 0) return 'off';
  return top < 48 ? 'dim' : null;
}

const LED_DEFAULTS = { idle: '#0A0A0A', pressed: '#FFFFFF', host: '#0080FF' };

function colour_picker(id, state, colour) {
  const label = page_text(`leds.${state}`);
  const input = element('input', {
    type: 'color',
    class: 'cell-colour',
    value: colour.toLowerCase(),
    title: `${label} ${colour.toUpperCase()}`,
    'aria-label': label,
  });
  input.addEventListener('click', stop);
  input.addEventListener('keydown', stop);
  input.addEventListener('input', () => {
    const c = colour_normalise(input.value);
    if (!c) return;
    input.title = `${label} ${c}`;
    led_drag_move(state, [id], c);
    edit_control('key', id, (r) => {
      r.led = { ...(r.led ?? {}), [state]: c };
    });
  });
  input.addEventListener('change', () => led_drag_end());
  input.addEventListener('blur', () => led_drag_end());
  return input;
}

function key_number_text(record) {
  const mode = record.mode ?? 'note';
  if (mode === 'shift') return `${page_text('presets.slot')} ${record.shift_preset ?? '?'}`;
  if (mode === 'preset') return String(record.preset ?? 1);
  if (mode === 'keyboard') return record.keystroke || record.macro || record.text || '—';
  return '—';
}

function control_row(kind, id, name, clash, tds) {
  const selected = page_state.selection?.kind === kind && page_state.selection.ids.includes(id);
  const name_box = element('div', { class: 'cell-control' }, [element('span', { class: 'control-name', text: name })]);
  if (clash) name_box.append(element('span', { class: 'clash-note', text: clash.short }));
  const row = element('tr', {
    class: [selected ? 'current' : null, clash ? 'clash' : null].filter(Boolean).join(' ') || null,
    tabindex: '0',
    title: clash?.text ?? null,
    'data-row': `${kind}:${id}`,
  }, [element('td', {}, name_box), ...tds]);
  row.addEventListener('click', (e) => select_control(kind, id, { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey }));
  row.addEventListener('keydown', (e) => {
    if (e.target !== row || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    select_control(kind, id, { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey });
  });
  row.addEventListener('contextmenu', (e) => control_menu_open(e, kind, id));
  return row;
}

function table_row(kind, id, cells, clash) {
  return control_row(kind, id, cells.name, clash, [
    element('td', { class: 'cell-sends', text: cells.sends }),
    element('td', { class: 'cell-channel' }, cells.channel),
    element('td', { class: 'cell-no' }, cells.number),
    element('td', { class: 'cell-curve' }, cells.curve),
    element('td', { class: 'cell-behavior', text: cells.behavior ?? '' }),
    element('td', {}, cells.colour ? element('div', { class: 'cell-colour-pair' }, cells.colour) : null),
  ]);
}

function table_head(keys) {
  return element('thead', {}, element('tr', {}, keys.map((k) => element('th', { scope: 'col', text: page_text(k) }))));
}

// A text of parts joined by ", " (a part may hold two values joined by " / ") that wraps after
// those separators, never inside a value. The spaces stand outside the unbreakable pieces: a
// break after a space inside one is not taken.
function whole_parts(text) {
  return text.split(/(?<=,) |(?<= \/) /).flatMap((piece, i) => [i > 0 ? ' ' : null, element('span', { class: 'whole', text: piece })]);
}

// Addresses joined by two spaces, one to a line; an address breaks (before a "/" but the first)
// only when it alone is wider than the column.
function address_parts(text) {
  const addresses = text.split('  ');
  return addresses.map((address, i) => element('span', { class: 'address' }, [
    ...address.split(/(?<=.)(?=\/)/).flatMap((piece, k) => (k === 0 ? [piece] : [element('wbr'), piece])),
    i < addresses.length - 1 ? '  ' : null,
  ]));
}

// Under OSC labels: what every control sends over OSC, one row per message.
function osc_assignments_table() {
  const n = page_state.editingPreset;
  const body = element('tbody');
  const controls = [
    ...Array.from({ length: fader_count(page_state.connection) }, (_, i) => ['fader', String(i + 1), page_text('faders.fader', { n: i + 1 })]),
    ...Array.from({ length: pot_count(page_state.connection) }, (_, i) => ['pot', String(i + 1), page_text('faders.pot', { n: i + 1 })]),
    ...keys_in_number_order().map((id) => ['key', id, page_text('keys.describe.key', { n: key_number(id) })]),
  ];
  for (const [kind, id, name] of controls) {
    for (const r of osc_rows(n, `${kind}:${id}`)) {
      body.append(control_row(kind, id, name, null, [
        element('td', { class: 'cell-on', text: r.on }),
        element('td', { class: 'cell-address mono', title: r.title }, address_parts(r.address)),
        element('td', { class: 'cell-destination', text: r.destination }),
        element('td', { class: 'cell-type' }, whole_parts(r.description)),
        element('td', { class: 'cell-trigger', text: r.trigger }),
      ]));
    }
  }
  const head = table_head(['table.control', 'map.enabled', 'map.address', 'map.target', 'table.typeRange', 'oscActions.trigger']);
  return element('div', { class: 'table-scroll' }, element('table', { class: 'controls controls-osc' }, [head, body]));
}

export function assignments_table() {
  if (page_state.labels === 'osc' && osc_rows) return osc_assignments_table();
  const cfg = page_state.config;
  const n = page_state.editingPreset;
  const preset = preset_or_default(cfg?.preset, n);
  const device = device_channel(cfg);
  const faders = fader_count(page_state.connection);
  const pots = pot_count(page_state.connection);
  const clashes = message_clashes(cfg, n, faders, pots);
  const body = element('tbody');

  const continuous = (kind, index) => {
    const id = String(index);
    const r = control_or_default(preset, kind, id);
    const name = page_text(kind === 'fader' ? 'faders.fader' : 'faders.pot', { n: index });
    const on = r.enabled !== false;
    const cc = r.cc ?? (kind === 'fader' ? 15 : 19) + index;
    let number;
    if (kind === 'pot' && r.mode === 'split') number = element('span', { text: `${cc}, ${r.cc_left ?? cc + 1}` });
    else if (!on) number = dash();
    else number = number_cell(cc, 0, r.resolution === '14bit' ? 31 : 127, (v) => edit_control(kind, id, (x) => {
      x.cc = v;
    }), { label: `${name} ${page_text('table.number')}` });
    const curve = on ? number_cell(r.curve ?? 0, -100, 100, (v) => edit_control(kind, id, (x) => {
      x.curve = v;
    }), { empty: 0, label: `${name} ${page_text('faders.curve')}` }) : dash();
    body.append(table_row(kind, id, {
      name,
      sends: continuous_sends(r, kind),
      channel: channel_cell(kind, id, r.channel ?? 0, device, `${name} ${page_text('table.channel')}`),
      number,
      curve,
    }, clashes.get(`${kind}:${id}`)));
  };
  for (let i = 1; i <= faders; i += 1) continuous('fader', i);
  for (let i = 1; i <= pots; i += 1) continuous('pot', i);

  for (const id of keys_in_number_order()) {
    const r = control_or_default(preset, 'key', id);
    const mode = r.mode ?? 'note';
    const name = page_text('keys.describe.key', { n: key_number(id) });
    const messages = ['note', 'cc', 'program'].includes(mode);
    let channel;
    if (messages) channel = channel_cell('key', id, r.channel ?? 0, device, `${name} ${page_text('table.channel')}`);
    else if (r.channel) channel = element('span', { text: String(r.channel) });
    else channel = element('span', { class: 'muted', title: page_text('table.channel.inherited', { n: device }), text: String(device) });
    let number;
    if (messages) {
      const field = mode === 'note' ? 'note' : mode === 'cc' ? 'cc' : 'program';
      const shown = mode === 'note' ? r.note ?? key_default_note(id) : mode === 'cc' ? r.cc ?? 64 : r.program ?? 0;
      number = number_cell(shown, 0, 127, (v) => edit_control('key', id, (x) => {
        x[field] = v;
      }), { label: `${name} ${page_text('table.number')}` });
    } else {
      number = element('span', { class: 'cell-text', text: key_number_text(r) });
    }
    const idle = r.led?.idle ?? LED_DEFAULTS.idle;
    const pressed = r.led?.pressed ?? LED_DEFAULTS.pressed;
    const state = colour_state(idle);
    const colour = [colour_picker(id, 'idle', idle), colour_picker(id, 'pressed', pressed)];
    if (state) colour.push(element('span', { class: 'muted colour-note', text: page_text('leds.withState', { label: page_text('leds.idle'), state: page_text(`leds.state.${state}`) }) }));
    body.append(table_row('key', id, {
      name,
      sends: page_text(MODE_TEXT[mode] ?? 'mode.none') + extras_text(r),
      channel,
      number,
      curve: null,
      behavior: mode === 'shift' ? '' : page_text(`behavior.${r.behavior ?? 'momentary'}`),
      colour,
    }, clashes.get(`key:${id}`)));
  }

  const head = table_head(['table.control', 'table.mode', 'table.channel', 'table.number', 'faders.curve', 'table.behavior', 'element.color']);
  return element('div', { class: 'table-scroll' }, element('table', { class: 'controls' }, [head, body]));
}

// The issues list of the page's report: which is "both", "errors" or "warnings"; the filter
// chooses among the warnings. Errors first (marked), then warnings, each with text and place.
export function issues_list(container, which = 'both', filter = () => true) {
  const report = page_state.report ?? { errors: [], warnings: [] };
  const errors = which === 'warnings' ? [] : report.errors ?? [];
  const warnings = which === 'errors' ? [] : (report.warnings ?? []).filter(filter);
  if (errors.length + warnings.length === 0) return;
  const cfg = page_state.config;
  const list = element('ul', { class: 'issues' });
  const entry = (issue, error) => {
    const place = issue_place(cfg, issue.path);
    const tooltip = page_text('issue.tooltip', { rule: issue.rule ?? '', path: issue.path ?? '' });
    const where = place.kind
      ? element('button', {
        type: 'button',
        class: 'text-button issue-place',
        title: tooltip,
        text: place.text,
        onclick: () => {
          if (page_state.page !== 'edit' || page_state.editingPreset !== place.preset) show_page('edit', place.preset);
          select_control(place.kind, place.id);
        },
      })
      : element('span', { class: 'issue-place', title: tooltip, text: place.text });
    return element('li', { class: error ? 'issue error' : 'issue' }, [element('div', { class: 'issue-text', text: issue_text(cfg, issue.message) }), where]);
  };
  for (const e of errors) list.append(entry(e, true));
  for (const w of warnings) list.append(entry(w, false));
  container.append(element('div', { class: 'issues-block' }, [element('h3', { class: 'section-title', text: page_text('issues.title') }), list]));
}
