// The "OSC" category of the fader, pot and key editors: the built-in addresses of the selected
// controls, their own OSC messages (bindings) with the binding editor, and the example message
// under a binding. Every change is one mapping edit; turning OSC on is a configuration edit.
import { page_state } from '../base/state.js';
import { page_text } from '../base/texts.js';
import { mapping_edit } from '../base/edits.js';
import { show_page } from '../base/navigation.js';
import { fader_count, pot_count } from '../base/keys.js';
import { key_or_default, preset_or_default } from '../base/assignments.js';
import {
  MIXED,
  common_value,
  dropdown,
  dropdown_named,
  element,
  field_row,
  int_field_mixed,
  number_field,
  text_field,
  toggle,
  toggle_mixed,
  unit_int_field,
  validated_text_field,
} from '../base/widgets.js';
import { destination_label, destination_options, event_label, prefix_of, source_parts } from './osc_model.js';
import {
  DETENT_DEADBAND,
  aligned_bindings,
  binding_address_check,
  binding_from_template,
  binding_new,
  deadband_clamp,
  osc_message_preview,
  preview_context,
  source_templates,
  template_control_address,
  template_kinds_of,
  template_disable_for,
  template_enable_for,
  template_on_for,
  template_own_address_set,
  template_summary_text,
} from './osc_messages_model.js';
import { destination_add_open, osc_gate, osc_turn_on } from './osc_page.js';

// The binding "Add OSC message" appended last: its address field takes the focus.
const added = { index: null };

function osc_on() {
  return Boolean(page_state.config?.osc?.enabled);
}

function counts() {
  return { faders: fader_count(page_state.connection), pots: pot_count(page_state.connection) };
}

function toggle_key(source) {
  const { kind, id } = source_parts(source);
  if (kind !== 'key') return false;
  const preset = preset_or_default(page_state.config?.preset, page_state.editingPreset);
  return key_or_default(preset, id).behavior === 'toggle';
}

function category_choose(list_id, id) {
  try {
    const stored = JSON.parse(globalThis.localStorage?.getItem('orvane.categories') ?? '{}') ?? {};
    globalThis.localStorage?.setItem('orvane.categories', JSON.stringify({ ...stored, [list_id]: id }));
  } catch {
    // the list opens on its default category
  }
}

function something_sends(sources) {
  const m = page_state.mapping;
  const n = page_state.editingPreset;
  const templates = sources.some((s) => source_templates(m, s).some(({ template }) => template.enabled && template.addresses?.[s] !== ''));
  const bindings = (m.binding ?? []).some((b) => sources.includes(b.source) && b.enabled !== false && (b.preset === undefined || b.preset === null || b.preset === n));
  return templates || bindings;
}

function gate(sources) {
  if (!page_state.config) return null;
  if (!osc_on()) return something_sends(sources) ? osc_gate(page_text('osc.gate.off'), page_text('osc.turnOn'), osc_turn_on) : null;
  if ((page_state.mapping.target ?? []).length === 0) {
    return osc_gate(page_text('osc.gate.noTarget'), page_text('osc.gate.addTarget'), () => {
      destination_add_open();
      category_choose('osc', 'bridge');
      show_page('osc');
    });
  }
  return null;
}

function template_edit(index, change) {
  return mapping_edit((m) => change(m.template[index]));
}

function template_row(template, index, sources, is_key, bipolar_capable) {
  const prefix = prefix_of(page_state.config);
  const on = sources.every((s) => template_on_for(template, s, osc_on()));
  const switch_to = (v) => {
    if (v) {
      osc_turn_on();
      template_edit(index, (t) => template_enable_for(t, sources, counts()));
    } else template_edit(index, (t) => template_disable_for(t, sources));
  };
  const summary = [template_summary_text(template), destination_label(page_state.mapping.target, template.target ?? '')];
  if (sources.length > 1) {
    return element('div', { class: 'osc-template', 'data-template': template.kind }, [
      toggle(null, on, switch_to, template_summary_text(template)),
      element('span', { class: 'mono path', text: template.address ?? '' }),
      ...[page_text('osc.builtinWord'), ...summary].map((t) => element('span', { class: 'muted', text: t })),
    ]);
  }
  const source = sources[0];
  const fallback = template_control_address(template.address, source, prefix);
  const own = template.addresses?.[source];
  const has_own = typeof own === 'string' && own !== '';
  const off_here = own === '';
  const address_field = validated_text_field(has_own ? own : fallback, (t) => template_edit(index, (x) => template_own_address_set(x, source, t, fallback)), {
    mono: true,
    placeholder: fallback,
    maxLength: 255,
  });
  address_field.querySelector('input').setAttribute('aria-label', page_text('osc.field.address', { what: event_label(template.kind) }));
  return element('div', { class: 'osc-template', 'data-template': template.kind }, [
    toggle(null, on, switch_to, template_summary_text(template)),
    address_field,
    element('span', { class: 'muted', text: has_own ? page_text('osc.ownAddress') : page_text('osc.builtinWord') }),
    ...summary.map((t) => element('span', { class: 'muted', text: t })),
    off_here
      ? null
      : element('button', {
        type: 'button',
        class: 'text-button',
        text: page_text('osc.editDetails'),
        onclick: () => mapping_edit((m) => {
          const t = m.template[index];
          const address = template_control_address(has_own ? own : t.address, source, '{prefix}');
          template_disable_for(t, [source]);
          if (!Array.isArray(m.binding)) m.binding = [];
          m.binding.push(binding_from_template(t, source, address, { is_key, toggle_key: toggle_key(source), bipolar_capable }));
        }),
      }),
  ]);
}

// Bindings edited together.
const MIXED_ENTRY = '\u0000mixed';

function menu(value, options, handler) {
  if (value !== MIXED) return dropdown(value, options, handler, true);
  return dropdown(MIXED_ENTRY, [[MIXED_ENTRY, page_text('element.mixed')], ...options], (v) => {
    if (v !== MIXED_ENTRY) handler(v);
  }, true);
}

const KEY_TRIGGERS = [
  ['press', 'osc.trigger.press'],
  ['press_release', 'osc.trigger.pressRelease'],
  ['release', 'osc.trigger.release'],
  ['hold', 'osc.trigger.hold'],
  ['toggle', 'osc.trigger.toggle'],
];
const CONTINUOUS_TRIGGERS = [
  ['change', 'osc.trigger.change'],
  ['throttle', 'osc.trigger.throttle'],
  ['settle', 'osc.trigger.settle'],
  ['threshold', 'osc.trigger.threshold'],
];

function has_value_arg(b) {
  return (b.args ?? []).some((a) => Object.hasOwn(a, 'value'));
}

function decimal(value, handler) {
  return number_field(value === MIXED ? null : value, handler, value === MIXED ? page_text('element.mixed') : undefined);
}

function binding_editor(indexes, ctx) {
  const m = page_state.mapping;
  const bindings = indexes.map((i) => m.binding[i]);
  const one = bindings.length === 1;
  const common = (key, fallback) => common_value(bindings.map((b) => b[key] ?? fallback));
  const edit_all = (change) => mapping_edit((draft) => {
    for (const i of indexes) change(draft.binding[i]);
  });
  const set = (key) => (v) => edit_all((b) => {
    b[key] = v;
  });

  const enabled = osc_on() ? common('enabled', true) : false;
  const address = common('address', '');
  const target = common('target', '');
  const scope = common_value(bindings.map((b) => (b.preset === undefined || b.preset === null ? 'every' : 'this')));
  const address_input = validated_text_field(address === MIXED ? '' : address, (t) => {
    if (indexes.includes(added.index)) added.index = null;
    edit_all((b) => {
      b.address = t.trim();
    });
  }, {
    validate: (t) => (t.trim() === '' ? null : binding_address_check(t)),
    mono: true,
    placeholder: address === MIXED ? page_text('element.mixed') : '/my/address',
    maxLength: 255,
  });
  address_input.querySelector('input').setAttribute('aria-label', page_text('osc.field.messageAddress'));
  if (one && added.index === indexes[0]) address_input.querySelector('input').setAttribute('data-wants-focus', '');
  const head = element('div', { class: 'binding-head' }, [
    toggle_mixed(null, enabled, (v) => {
      edit_all((b) => {
        b.enabled = v;
      });
      if (v) osc_turn_on();
    }),
    address_input,
    dropdown_named(menu(target, destination_options(m.target, target === MIXED ? '' : target), set('target')), page_text('osc.col.destination')),
    dropdown_named(menu(scope, [['this', page_text('osc.scope.this')], ['every', page_text('osc.scope.every')]], (v) => edit_all((b) => {
      if (v === 'this') b.preset = page_state.editingPreset;
      else delete b.preset;
    })), page_text('osc.field.scope')),
    element('button', {
      type: 'button',
      class: 'text-button delete',
      text: page_text('osc.delete'),
      onclick: () => mapping_edit((draft) => {
        for (const i of [...indexes].sort((a, b) => b - a)) draft.binding.splice(i, 1);
      }),
    }),
  ]);
  const rows = [head];
  if (one) {
    const b = bindings[0];
    const line = String(b.address ?? '').trim();
    if (line === '') {
      if (added.index !== indexes[0]) rows.push(element('div', { class: 'field-hint', text: page_text('osc.msg.noAddress') }));
    } else if (binding_address_check(line) === null) {
      rows.push(element('div', { class: 'osc-preview mono', text: osc_message_preview(b, preview_context(b.source, page_state.config, page_state.editingPreset), ctx.is_key) }));
    }
  }

  const when = [];
  const trigger = common('trigger', ctx.is_key ? 'press' : 'change');
  const triggers = (ctx.is_key ? KEY_TRIGGERS : CONTINUOUS_TRIGGERS).map(([v, k]) => [v, page_text(k), page_text(`${k}.hint`) === `${k}.hint` ? undefined : page_text(`${k}.hint`)]);
  when.push(field_row(page_text('osc.send'), menu(trigger, triggers, set('trigger'))));
  if (trigger === 'hold' || trigger === 'throttle' || trigger === 'change') {
    when.push(field_row(page_text('osc.rate'), unit_int_field(common('rate_hz', 60), 1, 200, 'Hz', set('rate_hz'))));
  }
  if (trigger === 'settle') when.push(field_row(page_text('osc.settle'), unit_int_field(common('settle_ms', 250), 10, 10000, 'ms', set('settle_ms'))));
  if (trigger === 'threshold') {
    when.push(field_row(page_text('osc.levels'), element('span', { class: 'range-fields' }, [
      decimal(common('threshold_low', 0), set('threshold_low')),
      element('span', { text: '–' }),
      decimal(common('threshold_high', 1), set('threshold_high')),
    ])));
    for (const [key, label, placeholder] of [['up_address', 'osc.upAddress', '/scene/next'], ['down_address', 'osc.downAddress', '/scene/prev']]) {
      const v = common(key, '');
      when.push(field_row(page_text(label), validated_text_field(v === MIXED ? '' : v, set(key), {
        validate: (t) => (t.trim() === '' ? null : binding_address_check(t)),
        mono: true,
        placeholder: v === MIXED ? page_text('element.mixed') : placeholder,
        maxLength: 255,
      })));
    }
  }
  const value_arg = bindings.some(has_value_arg);
  if (value_arg && (trigger === 'press_release' || trigger === 'toggle')) {
    when.push(field_row(page_text('osc.values'), element('span', { class: 'range-fields' }, [
      decimal(common('press_value', 1), set('press_value')),
      element('span', { class: 'muted', text: page_text('osc.values.press') }),
      decimal(common('release_value', 0), set('release_value')),
      element('span', { class: 'muted', text: page_text('osc.values.release') }),
    ])));
    if (trigger === 'press_release' && bindings.some((b) => b.send_release === false)) {
      when.push(field_row(page_text('osc.sendRelease'), toggle_mixed(page_text('widget.on'), common('send_release', true), set('send_release'))));
    }
  }
  if (value_arg) {
    when.push(field_row(page_text('osc.type'), menu(common('value_type', 'float32'), [['float32', 'float'], ['int32', 'int'], ['bool', 'bool'], ['string', 'string']], set('value_type'))));
  }
  if (!ctx.is_key && value_arg) {
    when.push(field_row(page_text('osc.range'), element('span', { class: 'range-fields' }, [
      decimal(common('min', 0), set('min')),
      element('span', { text: '–' }),
      decimal(common('max', 1), set('max')),
      toggle_mixed(page_text('osc.invert'), common('invert', false), set('invert')),
    ])));
    const curve = common('curve', 'linear');
    when.push(field_row(page_text('osc.curve'), [
      menu(curve, [['linear', page_text('faders.curve.linear')], ['log', page_text('faders.curve.log')], ['exp', page_text('faders.curve.exp')], ['custom', page_text('osc.curve.custom')]], set('curve')),
      curve === 'custom' ? decimal(common('exponent', 1), set('exponent')) : null,
    ]));
    when.push(field_row(page_text('osc.quantize'), unit_int_field(common('quantize', 0), 0, 1024, page_text('oscActions.steps'), set('quantize'))));
    if (ctx.bipolar_capable) {
      const bipolar = common('bipolar', false);
      when.push(field_row(page_text('osc.bipolar'), [
        toggle_mixed(page_text('widget.on'), bipolar, (v) => edit_all((b) => {
          b.bipolar = v;
          if (v && !((b.detent_deadband ?? 0) > 0)) b.detent_deadband = DETENT_DEADBAND;
        })),
        bipolar === true ? decimal(common('detent_deadband', 0), set('detent_deadband')) : null,
        bipolar === true ? element('span', { class: 'muted', text: page_text('osc.detent') }) : null,
      ]));
    }
    when.push(field_row(page_text('osc.deadband'), decimal(common('deadband', 0), (v) => edit_all((b) => {
      b.deadband = deadband_clamp(v);
    }))));
  }
  rows.push(element('div', { class: 'binding-when' }, [element('h4', { class: 'group-title', text: page_text('osc.when') }), ...when]));
  if (one) {
    rows.push(argument_editor(bindings[0], indexes[0]));
    rows.push(field_row(page_text('osc.name'), validated_text_field(bindings[0].name ?? '', (t) => edit_all((b) => {
      b.name = t.trim() === '' ? null : t.trim();
    }), { maxLength: 64 })));
  } else rows.push(element('p', { class: 'muted', text: page_text('oscActions.single') }));
  return element('div', { class: 'binding-editor', 'data-binding': indexes.join(',') }, rows);
}

const ARG_KINDS = [
  ['value', 'osc.arg.value', () => ({ value: 'float' })],
  ['const_float', 'osc.form.float', () => ({ const_float: 1 })],
  ['const_int', 'osc.form.int', () => ({ const_int: 1 })],
  ['const_string', 'osc.form.string', () => ({ const_string: '' })],
  ['const_bool', 'osc.form.bool', () => ({ const_bool: true })],
  ['expr', 'osc.arg.expr', () => ({ expr: '{value}' })],
];

function arg_kind(arg) {
  return ARG_KINDS.find(([k]) => Object.hasOwn(arg, k))?.[0] ?? 'value';
}

function argument_editor(binding, index) {
  const args_edit = (change) => mapping_edit((m) => {
    const b = m.binding[index];
    if (!Array.isArray(b.args)) b.args = [];
    change(b.args);
  });
  const rows = (binding.args ?? []).map((arg, j) => {
    const kind = arg_kind(arg);
    const put = (v) => args_edit((args) => {
      args[j] = v;
    });
    let editor = null;
    if (kind === 'value') {
      // A float value follows the binding's Type; other forms can be changed here.
      if (arg.value !== 'float') {
        editor = dropdown(arg.value, [['float', page_text('osc.form.float')], ['int', page_text('osc.form.int')], ['bool', page_text('osc.form.bool')], ['string', page_text('osc.form.string')]], (v) => put({ value: v }), false);
      }
    } else if (kind === 'const_float') editor = number_field(arg.const_float, (v) => put({ const_float: v }));
    else if (kind === 'const_int') editor = int_field_mixed(arg.const_int, -2147483648, 2147483647, (v) => put({ const_int: v }));
    else if (kind === 'const_string') editor = text_field(arg.const_string, (v) => put({ const_string: v }));
    else if (kind === 'const_bool') editor = dropdown(arg.const_bool ? 'true' : 'false', [['true', page_text('osc.true')], ['false', page_text('osc.false')]], (v) => put({ const_bool: v === 'true' }), false);
    else if (kind === 'expr') {
      editor = text_field(arg.expr, (v) => put({ expr: v }));
      editor.placeholder = '{value}';
      editor.classList.add('mono');
    }
    return element('div', { class: 'argument-row' }, [
      dropdown(kind, ARG_KINDS.map(([k, label]) => [k, page_text(label)]), (k) => {
        if (k === kind) return;
        put(ARG_KINDS.find(([x]) => x === k)[2]());
      }, false),
      editor,
      element('button', { type: 'button', class: 'text-button delete', text: page_text('osc.delete'), onclick: () => args_edit((args) => args.splice(j, 1)) }),
    ]);
  });
  return field_row(page_text('osc.arguments'), element('div', { class: 'argument-list' }, [
    ...rows,
    element('button', { type: 'button', class: 'text-button', text: page_text('osc.arg.add'), onclick: () => args_edit((args) => args.push({ value: 'float' })) }),
  ]));
}

// The "OSC" category of the control editors.
export function control_osc_section(container, sources, is_key, bipolar_capable) {
  const m = page_state.mapping;
  const ctx = { is_key, bipolar_capable };
  const g = gate(sources);
  if (g) container.append(g);
  // A key selection may mix pads, Fn and Ch keys: each built-in address concerns its own kind.
  const rows = [];
  (m.template ?? []).forEach((template, index) => {
    const own = sources.filter((s) => template_kinds_of(s).includes(template.kind));
    if (own.length) rows.push(template_row(template, index, own, is_key, bipolar_capable));
  });
  if (rows.length) container.append(element('div', { class: 'osc-templates' }, rows));
  const { positions, extra } = aligned_bindings(m, sources, page_state.editingPreset);
  for (const indexes of positions) container.append(binding_editor(indexes, ctx));
  if (extra > 0) container.append(element('p', { class: 'muted', text: page_text('osc.moreOnSome', { n: extra }) }));
  container.append(element('button', {
    type: 'button',
    class: 'text-button',
    text: page_text('osc.addMessage'),
    onclick: () => mapping_edit((draft) => {
      if (!Array.isArray(draft.binding)) draft.binding = [];
      for (const s of sources) draft.binding.push(binding_new(s, page_state.editingPreset, { is_key, toggle_key: toggle_key(s), bipolar_capable }));
      added.index = draft.binding.length - 1;
    }),
  }));
}

// The OSC messages section of the fader and pot editor.
export function control_osc_part(pane, sources) {
  const kind = source_parts(sources[0]).kind;
  control_osc_section(pane, sources, false, kind === 'pot');
}

// The OSC messages section of the key editor.
export function key_osc_part(pane, sources) {
  control_osc_section(pane, sources, true, false);
}

