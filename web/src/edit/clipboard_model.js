// The page's control clipboard: copied assignment records of faders, pots or keys, which targets
// take which copied value, which fields a partial paste carries, and the control menu's entries.
import { value_limit } from './controls_model.js';
import { page_text } from '../base/texts.js';

const RESPONSE_FIELDS = Object.freeze(['curve', 'curve_left', 'invert', 'pickup', 'dead_low', 'dead_high', 'dead_center', 'detent_snap', 'min', 'max']);
const LIGHT_FIELDS = Object.freeze(['led', 'feedback']);
const IDENTITY = ['index', 'id'];
const KINDS = ['fader', 'pot', 'key'];

const in_order = (ids, order) => [...ids].sort((a, b) => order.indexOf(a) - order.indexOf(b));

// records: the control's record (stored or default) by id. `order`: the kind's panel order.
export function clipboard_make(kind, ids, records, order) {
  if (!KINDS.includes(kind) || ids.length === 0) return null;
  const from = in_order(ids, order);
  const values = from.map((id) => {
    const copy = structuredClone(records[id]);
    for (const f of IDENTITY) delete copy[f];
    return copy;
  });
  return { kind, values, from };
}

const group_of = (kind, id) => (kind === 'key' ? id.split(':')[0] : `${kind}:${id}`);

// [[target id, copied value]] for a paste onto `ids`.
export function paste_pairs(clip, kind, ids, order) {
  if (clip.values.length === 1) return ids.map((id) => [id, clip.values[0]]);
  let targets = in_order(ids, order);
  if (targets.length === 1) {
    const first = targets[0];
    const group = group_of(kind, first);
    const after = order.slice(order.indexOf(first)).filter((id) => group_of(kind, id) === group);
    targets = after.slice(0, clip.values.length);
  }
  return targets.map((id, i) => [id, clip.values[i % clip.values.length]]);
}

export function paste_fields(kind, part, value) {
  const own = Object.keys(value).filter((f) => !IDENTITY.includes(f));
  if (part === 'all') return own;
  if (kind === 'key') {
    if (part === 'light') return [...LIGHT_FIELDS];
    if (part === 'midi') return own.filter((f) => !LIGHT_FIELDS.includes(f));
    return [];
  }
  if (part === 'response') return [...RESPONSE_FIELDS];
  if (part === 'midi') return own.filter((f) => !RESPONSE_FIELDS.includes(f));
  return [];
}

export function resolution_convert(value, from, to) {
  if (value === null || value === undefined) return value;
  const a = value_limit(from);
  const b = value_limit(to);
  return a === b ? value : Math.round((value * b) / a);
}

const has = (v, f) => Object.hasOwn(v, f) && v[f] !== undefined;

// Lays one copied value over a target record, as the part says.
export function paste_apply(target, value, kind, part) {
  const fields = paste_fields(kind, part, value);
  const before = target.resolution;
  if (part === 'all') {
    for (const f of Object.keys(target)) if (!IDENTITY.includes(f) && !has(value, f)) delete target[f];
  } else {
    for (const f of fields) if (!has(value, f)) delete target[f];
  }
  for (const f of fields) if (has(value, f) && !IDENTITY.includes(f)) target[f] = structuredClone(value[f]);
  if (kind !== 'key' && part === 'response') {
    for (const f of ['min', 'max']) if (has(value, f)) target[f] = resolution_convert(value[f], value.resolution, target.resolution);
  }
  if (kind !== 'key' && part === 'midi') {
    for (const f of ['min', 'max']) if (has(target, f)) target[f] = resolution_convert(target[f], before, target.resolution);
  }
}

// Resets a record to the factory one (an empty record when the factory preset lacks it).
export function record_reset(target, factory) {
  for (const f of Object.keys(target)) if (!IDENTITY.includes(f)) delete target[f];
  for (const [f, v] of Object.entries(factory ?? {})) if (!IDENTITY.includes(f)) target[f] = structuredClone(v);
}

export function shortcut_text(letter, platform) {
  return /Mac|iPhone|iPad/.test(platform ?? '') ? `⌘${letter}` : `Ctrl+${letter}`;
}

// The control menu's entries for a selection, as {label, detail, disabled, separator, action}.
// `all_ids`: every control of the kind; `groups`: for keys, which key groups the unit has.
export function control_menu_entries(kind, ids, clip, all_ids, platform, groups = { pad: true, fn: true, ch: true }) {
  if (!KINDS.includes(kind) || ids.length === 0) return [];
  const can_paste = clip?.kind === kind;
  const out = [
    { label: page_text('clip.copy'), detail: shortcut_text('C', platform), action: ['copy'] },
    { label: page_text('clip.paste'), detail: shortcut_text('V', platform), disabled: !can_paste, action: ['paste', 'all'] },
    { label: page_text('clip.pasteMidi'), disabled: !can_paste, action: ['paste', 'midi'] },
    kind === 'key'
      ? { label: page_text('clip.pasteLight'), disabled: !can_paste, action: ['paste', 'light'] }
      : { label: page_text('clip.pasteResponse'), disabled: !can_paste, action: ['paste', 'response'] },
    { label: page_text('clip.reset'), separator: true, action: ['reset'] },
  ];
  const all_selected = all_ids.every((id) => ids.includes(id));
  if (all_ids.length > 1 && !all_selected) {
    out.push({ label: page_text('clip.selectAll', { n: all_ids.length, kind: page_text(`clip.kind.${kind}`) }), separator: true, action: ['select', all_ids] });
  }
  if (kind === 'key') {
    const picks = [['pad', page_text('light.selectPads')], ['fn', page_text('light.selectFn')], ['ch', page_text('light.selectCh')]].filter(([g]) => groups[g]);
    picks.forEach(([g, label], i) => {
      out.push({ label, separator: i === 0 && all_selected, action: ['select', all_ids.filter((id) => id.startsWith(`${g}:`))] });
    });
  }
  return out;
}
