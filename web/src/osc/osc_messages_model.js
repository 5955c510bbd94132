// What a control sends over OSC, without a document: the built-in addresses of its kind, the
// bindings that apply to it, new bindings, the address line check and the example message shown
// under a binding.
import { page_text } from '../base/texts.js';
import { key_ids, key_number } from '../base/keys.js';
import { DEFAULT_PREFIX, brace_tokens, osc_address_chars_check, placeholders_check, source_parts } from './osc_model.js';

export const DETENT_DEADBAND = 0.02;

export function binding_defaults() {
  return {
    name: null,
    enabled: true,
    source: 'key:pad:1:1',
    trigger: 'press',
    target: '',
    address: '/',
    args: [],
    min: 0,
    max: 1,
    invert: false,
    deadband: 0,
    rate_hz: 60,
    value_type: 'float32',
    curve: 'linear',
    exponent: 1,
    quantize: 0,
    press_value: 1,
    release_value: 0,
    send_release: true,
    bipolar: false,
    detent_deadband: 0,
    settle_ms: 250,
    threshold_low: 0,
    threshold_high: 1,
  };
}

export function template_kinds_of(source) {
  const { kind, id } = source_parts(source);
  if (kind === 'fader') return ['fader', 'fader_raw'];
  if (kind === 'pot') return ['pot'];
  if (kind === 'key') {
    if (id.startsWith('pad:')) return ['pad'];
    if (id.startsWith('fn:')) return ['fn'];
    if (id.startsWith('ch:')) return ['ch'];
  }
  return [];
}

export function binding_applies(binding, preset, serial) {
  const p = binding.preset ?? null;
  const d = binding.device ?? null;
  return (p === null || p === preset) && (d === null || d === serial);
}

// Indexes into mapping.binding of a source's bindings that apply.
export function control_binding_indexes(mapping, source, preset, serial) {
  const out = [];
  (mapping?.binding ?? []).forEach((b, i) => {
    if (b.source === source && binding_applies(b, preset, serial)) out.push(i);
  });
  return out;
}

export function control_bindings(mapping, source, preset, serial) {
  return control_binding_indexes(mapping, source, preset, serial).map((i) => mapping.binding[i]);
}

// The templates of a source's kinds with their indexes, in the mapping's order.
export function source_templates(mapping, source) {
  const kinds = template_kinds_of(source);
  const out = [];
  (mapping?.template ?? []).forEach((t, index) => {
    if (kinds.includes(t.kind)) out.push({ template: t, index });
  });
  return out;
}

function pad_place(source) {
  const m = /^key:pad:([1-4]):([1-4])$/.exec(source);
  return m ? { row: m[1], col: m[2] } : null;
}

export function control_number(source) {
  const { kind, id } = source_parts(source);
  if (kind === 'key') {
    if (id.startsWith('pad:')) return String(key_number(id) ?? '');
    return id.split(':')[1] ?? '';
  }
  return id;
}

export function template_control_address(address, source, prefix = DEFAULT_PREFIX) {
  const place = pad_place(source);
  return String(address ?? '')
    .replace('{prefix}', prefix)
    .replace('{device}', '1')
    .replace('{n}', control_number(source))
    .replace('{row}', place?.row ?? '')
    .replace('{col}', place?.col ?? '');
}

// The addresses a control's enabled built-in addresses send to: its own where it has one, none
// where the built-in address is switched off for it.
export function control_template_addresses(mapping, source, prefix) {
  const out = [];
  for (const { template } of source_templates(mapping, source)) {
    if (!template.enabled) continue;
    const own = template.addresses?.[source];
    if (own === '') continue;
    out.push(own ? template_control_address(own, source, prefix) : template_control_address(template.address, source, prefix));
  }
  return out;
}

export function control_active_templates(mapping, source, osc_on) {
  if (!osc_on) return [];
  return source_templates(mapping, source)
    .map((x) => x.template)
    .filter((t) => t.enabled && t.addresses?.[source] !== '');
}

export function template_on_for(template, source, osc_on) {
  return Boolean(osc_on) && Boolean(template.enabled) && template.addresses?.[source] !== '';
}

// Every source of a template's kind on a unit with these counts.
export function kind_sources(kind, counts = { faders: 4, pots: 4 }) {
  const nums = (n, p) => Array.from({ length: n }, (_, i) => `${p}:${i + 1}`);
  if (kind === 'fader' || kind === 'fader_raw') return nums(counts.faders, 'fader');
  if (kind === 'pot') return nums(counts.pots, 'pot');
  if (kind === 'softkey') return ['softkey:1', 'softkey:2'];
  if (kind === 'pad' || kind === 'fn' || kind === 'ch') return key_ids.filter((id) => id.startsWith(`${kind}:`)).map((id) => `key:${id}`);
  return [];
}

function addresses_store(template, map) {
  if (Object.keys(map).length === 0) delete template.addresses;
  else template.addresses = map;
}

// Switches a built-in address on for these controls; a disabled one comes on for them only.
export function template_enable_for(template, sources, counts) {
  const map = { ...(template.addresses ?? {}) };
  if (!template.enabled) {
    for (const s of kind_sources(template.kind, counts)) if (!sources.includes(s)) map[s] = '';
    template.enabled = true;
  }
  for (const s of sources) if (map[s] === '') delete map[s];
  addresses_store(template, map);
}

export function template_disable_for(template, sources) {
  const map = { ...(template.addresses ?? {}) };
  for (const s of sources) map[s] = '';
  addresses_store(template, map);
}

// A control's own address typed into its field: empty or the default removes it.
export function template_own_address_set(template, source, text, fallback) {
  const t = String(text ?? '').trim();
  const map = { ...(template.addresses ?? {}) };
  if (t === '' || t === fallback) delete map[source];
  else map[source] = t;
  addresses_store(template, map);
}

export function binding_from_template(template, source, address, { is_key, toggle_key, bipolar_capable }) {
  const b = binding_defaults();
  Object.assign(b, {
    source,
    address,
    args: structuredClone(template.args ?? []),
    min: template.min ?? 0,
    max: template.max ?? 1,
    invert: Boolean(template.invert),
    target: template.target ?? '',
    trigger: is_key ? (toggle_key ? 'toggle' : 'press_release') : 'change',
    bipolar: false,
  });
  delete b.preset;
  if (bipolar_capable) b.detent_deadband = 0;
  return b;
}

// The binding "Add OSC message" appends for one control.
export function binding_new(source, preset, { is_key, toggle_key, bipolar_capable }) {
  const b = binding_defaults();
  Object.assign(b, {
    source,
    preset,
    address: '',
    trigger: is_key ? (toggle_key ? 'toggle' : 'press') : 'change',
    args: is_key && !toggle_key ? [] : [{ value: 'float' }],
    bipolar: Boolean(bipolar_capable),
  });
  if (bipolar_capable) b.detent_deadband = DETENT_DEADBAND;
  return b;
}

// Several controls' bindings edited together by position: [[index per control], ...] and how many
// some controls have beyond the shortest list.
export function aligned_bindings(mapping, sources, preset) {
  const lists = sources.map((s) => {
    const out = [];
    (mapping?.binding ?? []).forEach((b, i) => {
      if (b.source === s && (b.preset === undefined || b.preset === null || b.preset === preset)) out.push(i);
    });
    return out;
  });
  const lengths = lists.map((l) => l.length);
  const shortest = lengths.length ? Math.min(...lengths) : 0;
  const longest = lengths.length ? Math.max(...lengths) : 0;
  const positions = Array.from({ length: shortest }, (_, i) => lists.map((l) => l[i]));
  return { positions, extra: longest - shortest };
}

function round3(x) {
  return String(Math.round(Number(x) * 1000) / 1000);
}

export function template_summary_text(template) {
  const first = template?.args?.[0];
  const form = first && Object.hasOwn(first, 'value') ? first.value : null;
  let type = 'float';
  if (['int', 'int7', 'raw14', 'raw'].includes(form)) type = 'int';
  else if (form === 'bool') type = 'bool';
  else if (form === 'string') type = 'string';
  let range;
  if (form === 'int7') range = '0–127';
  else if (form === 'raw14') range = '0–16383';
  else if (form === 'raw') range = '0–127 / 0–16383';
  else range = `${round3(template?.min ?? 0)}–${round3(template?.max ?? 1)}`;
  return `${type} ${range}`;
}

export const BINDING_PLACEHOLDERS = ['{prefix}', '{device}', '{value}', '{norm}', '{raw}', '{ch}', '{index}', '{name}', '{preset}'];

export function binding_address_check(line) {
  const words = String(line ?? '').trim().split(/\s+/).filter((w) => w !== '');
  const head = words[0] ?? '';
  if (!head.startsWith('/') && !head.startsWith('{prefix}')) return page_text('osc.check.bindingStart');
  const chars = osc_address_chars_check(head);
  if (chars) return chars;
  if (words.slice(1).some((w) => w.startsWith('/') || (w.includes('/') && !w.includes('{')))) return page_text('osc.check.spaces');
  return placeholders_check(words.join(' '), BINDING_PLACEHOLDERS);
}

export function bad_tokens(line) {
  return brace_tokens(line).filter((t) => !BINDING_PLACEHOLDERS.includes(t));
}

// What the example message is made of for one control.
export function preview_context(source, config, preset) {
  const { kind, id } = source_parts(source);
  let index = id;
  if (kind === 'key') index = id.startsWith('pad:') ? id.slice(4) : id.split(':')[1] ?? '';
  return {
    prefix: config ? config.osc?.prefix ?? DEFAULT_PREFIX : DEFAULT_PREFIX,
    preset,
    name: config?.preset?.[preset - 1]?.name ?? '',
    index,
    ch: config?.device?.midi_channel ?? 1,
  };
}

export function preview_expand(text, ctx, v, name = ctx.name) {
  const fill = { prefix: ctx.prefix, device: '1', value: v, norm: v, raw: '127', ch: ctx.ch, index: ctx.index, name, preset: ctx.preset };
  let out = String(text ?? '');
  for (const [k, val] of Object.entries(fill)) out = out.split(`{${k}}`).join(String(val));
  return out;
}

// The type a literal word of an address line is sent as.
export function preview_word(word) {
  if (/^[+-]?[0-9]+$/.test(word)) {
    const n = Number(word);
    if (n >= -2147483648 && n <= 2147483647) return `i ${n}`;
  }
  if (/^[0-9.+\-eE]+$/.test(word) && /[0-9]/.test(word) && Number.isFinite(Number(word))) return `f ${Number(word)}`;
  return `s "${word}"`;
}

function reads_as_text(word) {
  return preview_word(word).startsWith('s');
}

export function typed_by(value_type, x) {
  if (value_type === 'int32') return `i ${Math.round(Number(x))}`;
  if (value_type === 'bool') return Number(x) !== 0 ? 'T' : 'F';
  if (value_type === 'string') return `s "${x}"`;
  return `f ${x}`;
}

function argument_item(arg, b, ctx, v) {
  if (Object.hasOwn(arg, 'const_int')) return `i ${arg.const_int}`;
  if (Object.hasOwn(arg, 'const_float')) return `f ${arg.const_float}`;
  if (Object.hasOwn(arg, 'const_string')) return `s "${preview_expand(arg.const_string, ctx, v)}"`;
  if (Object.hasOwn(arg, 'const_bool')) return arg.const_bool ? 'T' : 'F';
  if (Object.hasOwn(arg, 'expr')) {
    const text = preview_expand(arg.expr, ctx, v);
    return reads_as_text(text) ? `s "${text}"` : typed_by(b.value_type, Number(text));
  }
  const form = arg.value;
  if (form === 'int') return `i ${Math.round(v)}`;
  if (form === 'bool') return v !== 0 ? 'T' : 'F';
  if (form === 'string') return `s "${v}"`;
  if (form === 'int7' || form === 'raw') return 'i 127';
  if (form === 'raw14') return 'i 16383';
  return typed_by(b.value_type, v);
}

export function osc_message_preview(binding, ctx, is_key) {
  const v = Number(is_key ? binding.press_value ?? 1 : binding.max ?? 1);
  const words = String(binding.address ?? '').trim().split(/\s+/).filter((w) => w !== '');
  const safe_name = String(ctx.name).replace(/[\s#,]/g, '_');
  const items = [preview_expand(words[0] ?? '', ctx, v, safe_name)];
  for (const arg of binding.args ?? []) items.push(argument_item(arg, binding, ctx, v));
  for (const word of words.slice(1)) {
    if (word.includes('{')) {
      const text = preview_expand(word, ctx, v);
      items.push(reads_as_text(text) ? `s "${text}"` : typed_by(binding.value_type, Number(text)));
    } else items.push(preview_word(word));
  }
  return items.join('  ');
}

// The drawing's OSC label of one control: the first word of what it sends, short.
export function osc_label(address, prefix, is_key) {
  if (!address) return '—';
  let t = String(address).trim().split(/\s+/)[0];
  const p = prefix ?? DEFAULT_PREFIX;
  // An address written with the {prefix} placeholder starts with the prefix all the same.
  for (const start of [p, '{prefix}']) {
    if (!start) continue;
    if (t.startsWith(`${start}/`)) t = t.slice(start.length + 1);
    else if (t === start) t = '';
  }
  if ([...t].length > 12) {
    const chars = [...t];
    t = `${chars.slice(0, 5).join('')}…${chars.slice(-6).join('')}`;
  }
  if (is_key && t.length > 6 && !t.includes(' ')) {
    const at = t.lastIndexOf('/');
    if (at > 0) t = `${t.slice(0, at)} ${t.slice(at + 1)}`;
  }
  return t === '' ? '—' : t;
}

export function control_osc_label(mapping, source, preset, serial, prefix) {
  const binding = control_bindings(mapping, source, preset, serial).find((b) => b.enabled);
  const address = binding?.address?.trim() ? binding.address : control_template_addresses(mapping, source, prefix)[0];
  return osc_label(address, prefix, source.startsWith('key:'));
}

export function deadband_clamp(x) {
  return Math.min(1, Math.max(0, Number(x)));
}

// A number as the assignments table writes it: whole when whole, else to three decimals.
function table_number(x) {
  const n = Number(x);
  return Number.isInteger(n) ? String(n) : n.toFixed(3);
}

const VALUE_TYPE_TEXT = { float32: 'vt.float32', int32: 'vt.int32', bool: 'vt.bool', string: 'vt.string' };

// The "Type / range" text of one binding.
export function binding_description(binding, is_key) {
  const type = page_text(VALUE_TYPE_TEXT[binding.value_type] ?? 'vt.float32');
  if (is_key) {
    const both = binding.trigger === 'press_release' || binding.trigger === 'toggle';
    return both ? `${type} ${table_number(binding.press_value ?? 1)}/${table_number(binding.release_value ?? 0)}` : type;
  }
  const min = table_number(binding.min ?? 0);
  const max = table_number(binding.max ?? 1);
  const parts = [`${type} ${binding.bipolar ? `${min}…0…${max}` : `${min}–${max}`}`];
  const curve = binding.curve ?? 'linear';
  const shape = curve === 'custom' ? `x^${table_number(binding.exponent ?? 1)}` : curve;
  parts.push(binding.invert ? `${shape} inv` : shape);
  if ((binding.quantize ?? 0) > 1) parts.push(`${binding.quantize} ${page_text('oscActions.steps')}`);
  return parts.join(', ');
}

const TRIGGER_TEXT = {
  press: 'trigger.short.press',
  press_release: 'trigger.short.press_release',
  release: 'trigger.short.release',
  hold: 'trigger.short.hold',
  change: 'trigger.change',
  throttle: 'trigger.throttle',
  settle: 'trigger.settle',
  threshold: 'trigger.threshold',
  toggle: 'trigger.toggle',
};

// An address cut to 40 characters around "…" (its first 19 and its last 20).
export function table_address(address) {
  const chars = [...String(address ?? '')];
  return chars.length <= 40 ? chars.join('') : `${chars.slice(0, 19).join('')}…${chars.slice(-20).join('')}`;
}

// The OSC rows of one control in the assignments table: one per binding that applies, else one
// for its built-in addresses. Each row: {on, address, title, destination, description, trigger}.
export function osc_table_rows(mapping, source, { preset, serial, prefix, osc_on }) {
  const is_key = source.startsWith('key:');
  const main = page_text('map.target.first');
  const bindings = control_bindings(mapping, source, preset, serial);
  if (bindings.length > 0) {
    return bindings.map((b) => {
      const address = String(b.address ?? '');
      const short = table_address(address);
      return {
        on: page_text(b.enabled !== false && osc_on ? 'map.enabled' : 'widget.off'),
        address: short,
        title: short === address ? null : address,
        destination: b.target || main,
        description: binding_description(b, is_key),
        trigger: page_text(TRIGGER_TEXT[b.trigger] ?? 'trigger.change'),
      };
    });
  }
  const addresses = control_template_addresses(mapping, source, prefix);
  const active = control_active_templates(mapping, source, osc_on);
  const enabled = source_templates(mapping, source).map((x) => x.template).filter((t) => t.enabled);
  const destinations = [...new Set(enabled.map((t) => t.target || main))];
  let on = '—';
  if (active.length > 0) on = page_text('map.enabled');
  else if (addresses.length > 0) on = page_text('widget.off');
  return [{
    on,
    address: addresses.length ? addresses.join('  ') : '—',
    title: null,
    destination: destinations.length ? destinations.join(', ') : '—',
    description: enabled.length ? enabled.map(template_summary_text).join(', ') : '—',
    trigger: page_text(is_key ? 'trigger.short.press_release' : 'trigger.change'),
  }];
}
