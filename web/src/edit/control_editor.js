// The editor of the selected faders or pots of the edited preset: what they send, how a
// movement becomes a value, their further messages and trigger zones, and what they send while a
// shift key borrows another preset. Every input is one configuration edit applied to each
// selected control.
import { midi_learn_control } from '../frame/midi_monitor.js';
import { page_state } from '../base/state.js';
import { config_edit } from '../base/edits.js';
import { show_notice } from '../base/notices.js';
import { select_control } from '../base/selection.js';
import { on_live_redraw, request_redraw } from '../base/redraw.js';
import { page_text } from '../base/texts.js';
import { firmware_not_behind } from '../base/records.js';
import { fader_count, key_number, pot_count } from '../base/keys.js';
import { control_for_edit, control_or_default, preset_or_default, shift_keys_reaching } from '../base/assignments.js';
import { device_channel, midi_label_forms } from '../base/panel_model.js';
import { used_messages } from './issues_model.js';
import {
  cc_limit,
  cc_meaning,
  cc_on_resolution_change,
  copy_response,
  curve_left_set,
  curve_lines,
  curve_right_set,
  curve_snap,
  snap_step,
  dead_bands,
  dead_centre_set,
  dead_zone_hint,
  free_cc,
  free_note,
  is_bipolar,
  number_up,
  pot_mode_normal,
  pot_mode_split,
  range_set,
  range_shown,
  response_key,
  response_share,
  value_limit,
} from './controls_model.js';
import {
  MIXED,
  action_button,
  category_list,
  common_value,
  dropdown_mixed,
  element,
  field_row,
  int_field_mixed,
  layer_switch,
  on_off_switch,
  svg_element,
  unit_int_field,
} from '../base/widgets.js';

// Sections of other areas, handed in by main.js (the OSC page's messages of a control):
// id -> {label_key, build(pane, sources)}.
const extra_sections = new Map();
export function register_control_section(id, label_key, build) {
  extra_sections.set(id, { label_key, build });
}

// The CC a switch to 14 bits moved away from, per field, for the page's lifetime.
const moved_memory = new Map();

function preset_n() {
  return page_state.editingPreset;
}

function records_of(kind, ids) {
  const preset = preset_or_default(page_state.config?.preset, preset_n());
  return ids.map((id) => control_or_default(preset, kind, id));
}

function edit_each(kind, ids, change) {
  config_edit((c) => {
    const n = page_state.editingPreset;
    ids.forEach((id, i) => change(control_for_edit(c, n, kind, id), i, c));
  });
}

function cc_of(record, kind) {
  return record.cc ?? (kind === 'fader' ? 15 : 19) + record.index;
}

export function channel_options(device) {
  return [[0, `${page_text('channel.device')} (${device})`], ...Array.from({ length: 16 }, (_, i) => [i + 1, String(i + 1)])];
}

function meaning_hint(cc) {
  const m = typeof cc === 'number' ? cc_meaning(cc) : null;
  return m ? element('span', { class: 'cc-meaning', text: page_text(`cc.${m}`) }) : null;
}

function label_span(text) {
  return element('span', { class: 'inline-label', text });
}

const STEP_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'PageUp', 'PageDown']);

function slider(value, min, max, handler, { snap = null, ticks = false, label } = {}) {
  const input = element('input', {
    type: 'range',
    class: ticks ? 'slider curve-slider' : 'slider',
    min,
    max,
    step: 1,
    value: value === MIXED ? 0 : value,
    'data-reset': '0',
    'aria-label': label ?? null,
  });
  if (value === MIXED) input.classList.add('mixed');
  // The arrow and page keys step from the value shown; a drag snaps where it lands.
  let shown = Number(input.value);
  let keyed = false;
  input.addEventListener('keydown', (e) => {
    keyed = STEP_KEYS.has(e.key);
  });
  input.addEventListener('input', () => {
    let v = Number(input.value);
    if (snap) v = keyed ? snap_step(shown, v, snap, min, max) : snap(v);
    keyed = false;
    if (String(v) !== input.value) input.value = String(v);
    shown = v;
    handler(v);
  });
  if (!ticks) return input;
  return element('span', { class: 'curve-slider-box' }, [
    input,
    element('span', { class: 'curve-ends', 'aria-hidden': 'true' }, [
      element('span', { text: page_text('faders.curve.log') }),
      element('span', { text: page_text('faders.curve.linear') }),
      element('span', { text: page_text('faders.curve.exp') }),
    ]),
  ]);
}

// The resolution switch of several records; the moves become one information notice.
function switch_resolution(kind, ids, to) {
  const n = preset_n();
  const plans = records_of(kind, ids).map((record, i) => {
    const copy = structuredClone(record);
    const moves = cc_on_resolution_change(copy, kind, to, moved_memory, (field) => `${n}|${kind}|${ids[i]}|${field}`);
    return { copy, moves };
  });
  edit_each(kind, ids, (r, i) => {
    const { copy } = plans[i];
    for (const f of ['cc', 'cc_left', 'min', 'max']) {
      if (copy[f] === undefined || copy[f] === null) delete r[f];
      else r[f] = copy[f];
    }
    r.resolution = to;
  });
  const list = plans.flatMap((p) => p.moves).map(([from, too]) => page_text('faders.ccMoved', { from, to: too }));
  if (list.length) show_notice('info', to === '14bit' ? page_text('faders.ccMoved14', { list: list.join(', ') }) : list.join(', '));
}

function heading(kind, ids) {
  const text = ids.length === 1
    ? page_text(kind === 'fader' ? 'faders.fader' : 'faders.pot', { n: ids[0] })
    : page_text('element.count', { n: ids.length, kind: page_text(`element.kind.${kind}`) });
  return element('h2', { class: 'editor-title', text });
}

function curve_rows(kind, ids, records) {
  const rows = [];
  const all_split = kind === 'pot' && records.every((r) => r.mode === 'split');
  const firmware = page_state.connection?.version?.firmware;
  const two = all_split && (firmware_not_behind(firmware, '1.4.0') || records.some((r) => r.curve_left !== undefined && r.curve_left !== null));
  const curve_pair = (value, handler, label) => {
    const number = int_field_mixed(value, -100, 100, handler);
    number.setAttribute('aria-label', label);
    return [slider(value, -100, 100, handler, { snap: curve_snap, ticks: true, label }), number];
  };
  if (!two) {
    const value = common_value(records.map((r) => r.curve ?? 0));
    rows.push(field_row(page_text('faders.curve'), curve_pair(value, (v) => edit_each(kind, ids, (r) => {
      r.curve = v;
      if (r.mode === 'split') curve_left_set(r, r.curve_left ?? v);
    }), page_text('faders.curve'))));
    return rows;
  }
  const left = common_value(records.map((r) => r.curve_left ?? r.curve ?? 0));
  const right = common_value(records.map((r) => r.curve ?? 0));
  rows.push(
    field_row(page_text('faders.curve'), [label_span(page_text('faders.left')), ...curve_pair(left, (v) => edit_each(kind, ids, (r) => curve_left_set(r, v)), page_text('faders.left'))]),
    element('div', { class: 'field' }, [
      element('div', { class: 'field-label' }),
      element('div', { class: 'field-controls' }, [label_span(page_text('faders.right')), ...curve_pair(right, (v) => edit_each(kind, ids, (r) => curve_right_set(r, v)), page_text('faders.right'))]),
    ]),
  );
  return rows;
}

function range_row(kind, ids, records) {
  const resolution = common_value(records.map((r) => r.resolution ?? '7bit'));
  if (resolution === MIXED) return null;
  if (kind === 'pot') {
    const mode = common_value(records.map((r) => r.mode ?? 'absolute'));
    if (mode === MIXED || mode === 'split') return null;
  }
  const limit = value_limit(resolution);
  const shown = records.map(range_shown);
  const first = common_value(shown.map((s) => s[0]));
  const second = common_value(shown.map((s) => s[1]));
  const setter = (end) => (v) => edit_each(kind, ids, (r) => range_set(r, end, v));
  return field_row(page_text('faders.range'), [
    int_field_mixed(first, 0, limit, setter(0)),
    label_span(page_text('faders.range.to')),
    int_field_mixed(second, 0, limit, setter(1)),
  ]);
}

function percent_row(label, value, handler) {
  return field_row(label, [
    slider(value, 0, 100, handler, { label }),
    unit_int_field(value, 0, 100, page_text('faders.percent'), handler),
  ]);
}

function dead_zone_rows(kind, ids, records) {
  const field_setter = (field) => (v) => edit_each(kind, ids, (r) => {
    if (v === 0) delete r[field];
    else r[field] = v;
  });
  const box = element('div', { class: 'dead-zones' }, [element('h3', { class: 'sub-title', text: page_text('faders.deadZones') })]);
  box.append(
    percent_row(page_text('faders.deadLow'), common_value(records.map((r) => r.dead_low ?? 0)), field_setter('dead_low')),
    percent_row(page_text('faders.deadHigh'), common_value(records.map((r) => r.dead_high ?? 0)), field_setter('dead_high')),
  );
  if (kind === 'pot') {
    box.append(percent_row(page_text('faders.deadCentre'), common_value(records.map((r) => r.dead_center ?? 0)), (v) => edit_each(kind, ids, (r) => dead_centre_set(r, v))));
  }
  const hints = records.map((r) => dead_zone_hint(r, kind));
  const hint = common_value(hints);
  if (hint !== MIXED) box.append(element('p', { class: 'field-note', text: page_text(hint.key, { n: hint.n }) }));
  return box;
}

// The live gauge follows every live change while it is shown.
const gauge = { update: null };
on_live_redraw(() => gauge.update?.());

function live_position(kind, id) {
  const list = kind === 'fader' ? page_state.live?.faders : page_state.live?.pots;
  const p = list?.[Number(id) - 1];
  return typeof p === 'number' ? p : 0;
}

function curve_graph(kind, ids, records) {
  gauge.update = null;
  const keys = records.map((r) => response_key(r, kind));
  if (common_value(keys) === MIXED) return null;
  const record = records[0];
  const svg = svg_element('svg', { class: 'curve-graph', viewBox: '-2 -2 132 132', role: 'img', 'aria-label': page_text('faders.curve.graph') });
  svg.append(svg_element('rect', { x: 0, y: 0, width: 128, height: 128, fill: 'var(--field)', stroke: 'var(--line-strong)', 'stroke-width': 1, 'vector-effect': 'non-scaling-stroke' }));
  if (is_bipolar(record, kind)) {
    svg.append(
      svg_element('line', { x1: 64, y1: 0, x2: 64, y2: 128, stroke: 'var(--line)', 'stroke-width': 1 }),
      svg_element('line', { x1: 0, y1: 64, x2: 128, y2: 64, stroke: 'var(--line)', 'stroke-width': 1 }),
    );
  } else {
    svg.append(svg_element('line', { x1: 0, y1: 128, x2: 128, y2: 0, stroke: 'var(--line)', 'stroke-width': 1, 'stroke-dasharray': '3 3' }));
  }
  for (const [a, b] of dead_bands(record, kind)) {
    svg.append(svg_element('rect', { class: 'dead-band', x: 128 * a, y: 0, width: 128 * (b - a), height: 128, fill: 'var(--line)', 'fill-opacity': 0.55 }));
  }
  const lines = curve_lines(record, kind);
  for (const line of lines) {
    svg.append(
      svg_element('polyline', {
        class: 'response-line',
        points: line.points.map(([x, y]) => `${x},${y.toFixed(2)}`).join(' '),
        fill: 'none',
        stroke: line.dashed ? 'var(--ink-2)' : 'var(--ink)',
        'stroke-width': 1.6,
        'stroke-dasharray': line.dashed ? '4 3' : null,
        'stroke-linejoin': 'round',
      }),
    );
  }
  const wrap = element('div', { class: 'curve-box' }, [svg]);
  if (ids.length !== 1) return wrap;
  const guide = svg_element('line', { y1: 0, y2: 128, stroke: 'var(--live)', 'stroke-width': 1 });
  const dot = svg_element('circle', { r: 3.5, fill: 'var(--live)' });
  svg.append(guide, dot);
  const fill = element('span', { class: 'gauge-fill' });
  const value = element('span', { class: 'gauge-value' });
  wrap.append(element('div', { class: 'live-gauge', title: page_text('faders.gauge') }, [element('span', { class: 'gauge-bar' }, fill), value]));
  const [first, second] = range_shown(record);
  let drawn = false;
  gauge.update = () => {
    if (drawn && !svg.isConnected) return;
    drawn = true;
    const p = live_position(kind, ids[0]);
    const x = 128 * p;
    const k = response_share(p, record, kind);
    guide.setAttribute('x1', x);
    guide.setAttribute('x2', x);
    const at = lines[0].points[Math.round(x)] ?? [x, 128];
    dot.setAttribute('cx', x);
    dot.setAttribute('cy', at[1]);
    fill.style.height = `${Math.round(100 * k)}%`;
    value.textContent = String(Math.round(first + k * (second - first)));
  };
  gauge.update();
  return wrap;
}

function response_section(kind, ids, records) {
  return (pane) => {
    if (kind === 'pot') {
      pane.append(field_row(page_text('faders.detent'), [on_off_switch(common_value(records.map((r) => r.detent_snap !== false)), (v) => edit_each(kind, ids, (r) => {
        r.detent_snap = v;
      }))]));
    }
    const pickup = common_value(records.map((r) => r.pickup ?? 'jump'));
    pane.append(field_row(page_text('faders.pickup'), [layer_switch(pickup, ['jump', 'pickup', 'scale'].map((p) => [p, page_text(`pickup.${p}`), page_text(`pickup.${p}.hint`)]), (v) => edit_each(kind, ids, (r) => {
      r.pickup = v;
    }))]));
    const count = kind === 'fader' ? fader_count(page_state.connection) : pot_count(page_state.connection);
    if (ids.length === 1 && count > 1) {
      const kind_text = page_text(`element.kind.${kind}`);
      pane.append(
        element('div', { class: 'button-row' }, [
          action_button(page_text('faders.applyResponse', { kind: kind_text }), () => {
            const source = records[0];
            const all = Array.from({ length: count }, (_, i) => String(i + 1));
            edit_each(kind, all, (r) => copy_response(source, r, kind));
            show_notice('info', page_text('faders.responseApplied', { n: count, kind: kind_text }));
          }),
        ]),
      );
    }
  };
}

// More messages: extra messages and trigger zones of one control.
function more_messages_section(kind, ids, records) {
  return (pane) => {
    if (ids.length !== 1) {
      pane.append(element('p', { class: 'muted', text: page_text('oscActions.single') }));
      return;
    }
    const id = ids[0];
    const record = records[0];
    const extras = record.extra ?? [];
    const device = device_channel(page_state.config);
    const firmware = page_state.connection?.version?.firmware;
    const edit_extra = (i, change) => edit_each(kind, ids, (r) => {
      if (r.extra?.[i]) change(r.extra[i], r);
    });
    const list = element('ol', { class: 'extra-list' });
    extras.forEach((e, i) => {
      const remove = action_button(page_text('map.delete'), () => edit_each(kind, ids, (r) => {
        r.extra?.splice(i, 1);
        if (r.extra?.length === 0) delete r.extra;
      }));
      const item = element('li', { class: 'extra-item' }, [element('span', { class: 'extra-number', text: String(i + 1) })]);
      const body = element('div', { class: 'extra-body' });
      if (e.kind === 'zone') body.append(...zone_rows(e, i, edit_extra, device));
      else body.append(...follow_rows(e, i, edit_extra, device, firmware, record, `${preset_n()}|${kind}|${id}|extra${i}`));
      item.append(body, remove);
      list.append(item);
    });
    if (extras.length) pane.append(list);
    if (extras.length < 4) {
      const used = new Set(used_messages(page_state.config, preset_n(), fader_count(page_state.connection), pot_count(page_state.connection)).keys());
      pane.append(
        element('div', { class: 'button-row' }, [
          action_button(page_text('extra.add'), () => edit_each(kind, ids, (r) => {
            r.extra = [...(r.extra ?? []), { channel: 0, cc: free_cc(40, device, used), resolution: '7bit' }];
          })),
          action_button(page_text('zone.add'), () => edit_each(kind, ids, (r) => {
            r.extra = [...(r.extra ?? []), { kind: 'zone', channel: 0, cc: 0, resolution: '7bit', from: 40, to: 60, mode: 'note', note: free_note(60, device, used) }];
          })),
        ]),
      );
    }
  };
}

function set_or_unset(target, field, value, unset_value) {
  if (value === unset_value) delete target[field];
  else target[field] = value;
}

function follow_rows(e, i, edit_extra, device, firmware, control, memory_key) {
  const resolution = e.resolution ?? '7bit';
  const limit = value_limit(resolution);
  const rows = [
    element('div', { class: 'extra-row' }, [
      label_span(page_text('faders.sends.cc')),
      int_field_mixed(e.cc ?? 0, 0, cc_limit(resolution), (v) => edit_extra(i, (x) => {
        x.cc = v;
      })),
      meaning_hint(e.cc),
      label_span(page_text('table.channel')),
      dropdown_mixed(e.channel ?? 0, channel_options(device), (v) => edit_extra(i, (x) => {
        x.channel = v;
      })),
      layer_switch(resolution, [['7bit', page_text('resolution.7bit')], ['14bit', page_text('resolution.14bit')]], (to) => {
        const copy = structuredClone(e);
        const moves = cc_on_resolution_change(copy, 'extra', to, moved_memory, () => memory_key);
        edit_extra(i, (x) => {
          for (const f of ['cc', 'min', 'max']) set_or_unset(x, f, copy[f], undefined);
          x.resolution = to;
        });
        if (moves.length) show_notice('info', moves.map(([from, too]) => page_text('faders.ccMoved', { from, to: too })).join(', '));
      }),
      int_field_mixed(e.min ?? 0, 0, limit, (v) => edit_extra(i, (x) => set_or_unset(x, 'min', v, 0))),
      label_span('–'),
      int_field_mixed(e.max ?? limit, 0, limit, (v) => edit_extra(i, (x) => set_or_unset(x, 'max', v, limit))),
    ]),
  ];
  const own = e.curve !== undefined && e.curve !== null;
  if (own || firmware_not_behind(firmware, '1.2.0')) {
    rows.push(
      element('div', { class: 'extra-row' }, [
        label_span(page_text('faders.curve')),
        layer_switch(own ? 'own' : 'follow', [['follow', page_text('extra.curve.follow')], ['own', page_text('extra.curve.own')]], (v) => edit_extra(i, (x) => {
          if (v === 'own') x.curve = control.curve ?? 0;
          else delete x.curve;
        })),
        own ? slider(e.curve, -100, 100, (v) => edit_extra(i, (x) => {
          x.curve = v;
        }), { snap: curve_snap, label: page_text('faders.curve') }) : null,
        own ? int_field_mixed(e.curve, -100, 100, (v) => edit_extra(i, (x) => {
          x.curve = v;
        })) : null,
      ]),
    );
  }
  const zoned = (e.dead_low ?? 0) > 0 || (e.dead_high ?? 0) > 0;
  if (zoned || firmware_not_behind(firmware, '1.3.0')) {
    const zone = (field) => (v) => edit_extra(i, (x) => set_or_unset(x, field, v, 0));
    rows.push(
      element('div', { class: 'extra-row' }, [
        label_span(page_text('faders.deadZones')),
        label_span(page_text('faders.deadLow')),
        unit_int_field(e.dead_low ?? 0, 0, 100, page_text('faders.percent'), zone('dead_low')),
        label_span(page_text('faders.deadHigh')),
        unit_int_field(e.dead_high ?? 0, 0, 100, page_text('faders.percent'), zone('dead_high')),
      ]),
    );
  }
  return rows;
}

function zone_rows(e, i, edit_extra, device) {
  const mode = e.mode ?? 'cc';
  const set = (field) => (v) => edit_extra(i, (x) => {
    x[field] = v;
  });
  const first = element('div', { class: 'extra-row' }, [
    label_span(page_text('zone.title')),
    int_field_mixed(e.from ?? 0, 0, 99, set('from')),
    label_span('–'),
    unit_int_field(e.to ?? 100, 1, 100, page_text('faders.percent'), set('to')),
    layer_switch(e.direction ?? 'both', [['both', page_text('zone.both')], ['up', page_text('zone.up')], ['down', page_text('zone.down')]], (v) => edit_extra(i, (x) => set_or_unset(x, 'direction', v, 'both'))),
  ]);
  const second = element('div', { class: 'extra-row' }, [
    layer_switch(mode, [['note', page_text('mode.note')], ['cc', page_text('mode.cc')]], (v) => edit_extra(i, (x) => {
      x.mode = v;
      if (v === 'note' && (x.note === undefined || x.note === null)) x.note = 60;
      if (v === 'cc' && (x.cc ?? 0) === 0) x.cc = 102;
    })),
    ...(mode === 'note'
      ? [int_field_mixed(e.note ?? 60, 0, 127, set('note')), label_span(page_text('keys.velocity')), int_field_mixed(e.velocity ?? 127, 1, 127, set('velocity'))]
      : [
        int_field_mixed(e.cc ?? 0, 0, 127, set('cc')),
        meaning_hint(e.cc),
        label_span(page_text('keys.on')),
        int_field_mixed(e.cc_on ?? 127, 0, 127, set('cc_on')),
        label_span(page_text('keys.off')),
        int_field_mixed(e.cc_off ?? 0, 0, 127, set('cc_off')),
      ]),
    label_span(page_text('table.channel')),
    dropdown_mixed(e.channel ?? 0, channel_options(device), set('channel')),
  ]);
  return [first, second];
}

// When shifted: what the control sends in the preset each reaching shift key borrows from.
function shifted_section(kind, ids) {
  if (ids.length !== 1) return null;
  const preset = preset_or_default(page_state.config?.preset, preset_n());
  const reaching = shift_keys_reaching(preset, kind, ids[0]);
  if (reaching.length === 0) return null;
  return (pane) => {
    const list = element('div', { class: 'shifted-list' });
    for (const { id, record } of reaching) {
      const borrowed = record.shift_preset ?? 1;
      const forms = midi_label_forms(page_state.config, borrowed, fader_count(page_state.connection), pot_count(page_state.connection));
      const label = forms[`${kind}:${ids[0]}`]?.[0] || '—';
      list.append(
        element('div', { class: 'shifted-row' }, [
          element('button', { type: 'button', class: 'text-button', text: page_text('keys.describe.key', { n: key_number(id) }), onclick: () => select_control('key', id) }),
          element('span', { class: 'muted', text: page_text('shift.under.sends', { n: borrowed }) }),
          element('span', { class: 'shifted-label', text: label }),
        ]),
      );
    }
    pane.append(list);
    if (reaching.length > 1) pane.append(element('p', { class: 'field-note', text: page_text('shift.under.overlap', { key: page_text('keys.describe.key', { n: key_number(reaching.at(-1).id) }) }) }));
    pane.append(element('p', { class: 'field-note', text: page_text('shift.under.osc') }));
  };
}

export function control_editor(kind, ids) {
  const records = records_of(kind, ids);
  const device = device_channel(page_state.config);
  const editor = element('div', { class: `edit-view control-editor editor-${kind}`, 'data-editor': kind });
  editor.append(heading(kind, ids));
  const fields = element('div', { class: 'editor-fields' });
  const all_split = kind === 'pot' && records.every((r) => r.mode === 'split');
  const any_14 = records.some((r) => r.resolution === '14bit');

  if (kind === 'pot') {
    const mode = common_value(records.map((r) => (r.mode === 'split' ? 'split' : 'normal')));
    fields.append(field_row(page_text('faders.mode'), [layer_switch(mode, [['normal', page_text('potmode.normal')], ['split', page_text('potmode.split')]], (v) => {
      if (v !== 'split') {
        edit_each(kind, ids, (r) => pot_mode_normal(r));
        return;
      }
      // Each pot's left CC counts as sent for the pots split after it.
      config_edit((c) => {
        const n = page_state.editingPreset;
        const used = new Set(used_messages(c, n, fader_count(page_state.connection), pot_count(page_state.connection)).keys());
        for (const id of ids) {
          const r = control_for_edit(c, n, kind, id);
          pot_mode_split(r, used, device);
          used.add(`cc:${r.channel_left || r.channel || device}:${r.cc_left}`);
        }
      });
    })]));
  }
  if (all_split) {
    const left_limit = Math.min(...records.map((r) => cc_limit(r.resolution)));
    const left = common_value(records.map((r) => r.cc_left ?? cc_of(r, kind) + 1));
    fields.append(field_row(page_text('faders.left'), [
      label_span(page_text('faders.sends.cc')),
      int_field_mixed(left, 0, left_limit, (v) => edit_each(kind, ids, (r) => {
        r.cc_left = v;
      })),
      meaning_hint(left),
      label_span(page_text('faders.channel')),
      dropdown_mixed(common_value(records.map((r) => r.channel_left ?? 0)), channel_options(device), (v) => edit_each(kind, ids, (r) => set_or_unset(r, 'channel_left', v, 0))),
    ]));
  }

  const cc = common_value(records.map((r) => cc_of(r, kind)));
  const limit = any_14 ? 31 : 127;
  const sends = [label_span(page_text('faders.sends.cc')), int_field_mixed(cc, 0, limit, (v) => edit_each(kind, ids, (r) => {
    r.cc = v;
  })), meaning_hint(cc)];
  if (ids.length > 1) {
    const first = cc_of(records[0], kind);
    const numbers = number_up(first, ids.length, limit);
    sends.push(action_button(page_text('element.sequence'), () => {
      if (numbers) edit_each(kind, ids, (r, i) => {
        r.cc = numbers[i];
      });
    }, { disabled: numbers === null }));
  }
  const channel_choice = dropdown_mixed(common_value(records.map((r) => r.channel ?? 0)), channel_options(device), (v) => edit_each(kind, ids, (r) => {
    r.channel = v;
  }));
  if (all_split) sends.push(label_span(page_text('faders.channel')), channel_choice);
  if (ids.length === 1) sends.push(midi_learn_control(kind, ids[0]));
  fields.append(field_row(page_text(all_split ? 'faders.right' : 'faders.sends'), sends));
  if (!all_split) fields.append(field_row(page_text('faders.channel'), [channel_choice]));

  const resolution = common_value(records.map((r) => r.resolution ?? '7bit'));
  fields.append(field_row(
    page_text('faders.resolution'),
    [layer_switch(resolution, [['7bit', page_text('resolution.7bit')], ['14bit', page_text('resolution.14bit'), page_text('resolution.14bit.hint')]], (v) => switch_resolution(kind, ids, v))],
    any_14 ? page_text('faders.resolution.14bitNote') : undefined,
  ));
  fields.append(field_row(page_text('faders.active'), [on_off_switch(common_value(records.map((r) => r.enabled !== false)), (v) => edit_each(kind, ids, (r) => {
    r.enabled = v;
  }))]));
  fields.append(...curve_rows(kind, ids, records));
  const range = range_row(kind, ids, records);
  if (range) fields.append(range);
  fields.append(dead_zone_rows(kind, ids, records));
  editor.append(element('div', { class: 'editor-main' }, [fields, curve_graph(kind, ids, records)]));

  const categories = [
    { id: 'response', label: page_text('element.behaviour'), build: response_section(kind, ids, records) },
    { id: 'messages', label: page_text('element.moreMessages'), build: more_messages_section(kind, ids, records) },
  ];
  for (const [id, s] of extra_sections) categories.push({ id, label: page_text(s.label_key), build: (pane) => s.build(pane, ids.map((x) => `${kind}:${x}`)) });
  const shifted = shifted_section(kind, ids);
  if (shifted) categories.push({ id: 'shifted', label: page_text('shift.under'), build: shifted });
  editor.append(category_list(`editor-${kind}`, categories, () => request_redraw()));
  return editor;
}
