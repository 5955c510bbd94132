// The assignments of the controls of one preset: lookups that fall back on the default records,
// the get-or-create step every edit of a control goes through, the preset-wide channel
// operations and the reach of shift keys.
import { factory_preset_build, factory_presets, fader_default, key_default, pot_default, preset_default } from './defaults.js';
import { key_ids, key_index } from './keys.js';

export function preset_or_default(presets, n) {
  const list = presets ?? [];
  if (list.length === 0) return n >= 1 && n <= 8 ? factory_preset_build(n) : preset_default(n);
  return list[n - 1] ?? preset_default(n);
}

export function fader_or_default(preset, n) {
  return preset?.fader?.find((f) => f.index === n) ?? fader_default(n);
}

export function pot_or_default(preset, n) {
  return preset?.pot?.find((p) => p.index === n) ?? pot_default(n);
}

export function key_or_default(preset, id) {
  return preset?.key?.find((k) => k.id === id) ?? key_default(id);
}

// The record of a control of any kind ("fader", "pot", "key") by its id text.
export function control_or_default(preset, kind, id) {
  if (kind === 'key') return key_or_default(preset, id);
  return kind === 'fader' ? fader_or_default(preset, Number(id)) : pot_or_default(preset, Number(id));
}

// Makes sure the configuration holds its eight presets before one is changed. An empty list is
// what the program reads as the factory presets, so it becomes exactly those; only a single
// missing place gets the default preset.
export function presets_for_edit(config) {
  if (!Array.isArray(config.preset) || config.preset.length === 0) config.preset = factory_presets();
  for (let i = config.preset.length; i < 8; i += 1) config.preset.push(preset_default(i + 1));
  return config.preset;
}

export function preset_for_edit(config, n) {
  return presets_for_edit(config)[n - 1];
}

function continuous_for_edit(config, n, list_name, index, make) {
  const preset = preset_for_edit(config, n);
  if (!Array.isArray(preset[list_name])) preset[list_name] = [];
  const list = preset[list_name];
  let record = list.find((r) => r.index === index);
  if (!record) {
    record = make(index);
    list.push(record);
    list.sort((a, b) => a.index - b.index);
  }
  return record;
}

export function fader_for_edit(config, n, index) {
  return continuous_for_edit(config, n, 'fader', index, fader_default);
}

export function pot_for_edit(config, n, index) {
  return continuous_for_edit(config, n, 'pot', index, pot_default);
}

export function key_for_edit(config, n, id) {
  const preset = preset_for_edit(config, n);
  if (!Array.isArray(preset.key)) preset.key = [];
  let record = preset.key.find((k) => k.id === id);
  if (!record) {
    record = key_default(id);
    preset.key.push(record);
  }
  return record;
}

export function control_for_edit(config, n, kind, id) {
  if (kind === 'key') return key_for_edit(config, n, id);
  return kind === 'fader' ? fader_for_edit(config, n, Number(id)) : pot_for_edit(config, n, Number(id));
}

const MESSAGE_MODES = ['note', 'cc', 'program'];

// How many controls of preset n send on a channel of their own (not 0).
export function own_channel_count(config, n, faders = 4, pots = 4) {
  const preset = preset_or_default(config?.preset, n);
  let count = 0;
  for (let i = 1; i <= faders; i += 1) {
    const f = fader_or_default(preset, i);
    if (f.enabled !== false && (f.channel ?? 0) !== 0) count += 1;
  }
  for (let i = 1; i <= pots; i += 1) {
    const p = pot_or_default(preset, i);
    if (p.enabled === false) continue;
    if ((p.channel ?? 0) !== 0 || (p.mode === 'split' && (p.channel_left ?? 0) !== 0)) count += 1;
  }
  for (const id of key_ids) {
    const k = key_or_default(preset, id);
    const own = MESSAGE_MODES.includes(k.mode) && (k.channel ?? 0) !== 0;
    const extras = k.mode !== 'shift' && (k.extra ?? []).some((e) => (e.channel ?? 0) !== 0);
    if (own || extras) count += 1;
  }
  return count;
}

// Gives every control of preset n the channel (0: the device channel).
export function preset_set_channel(config, n, channel, faders = 4, pots = 4) {
  for (let i = 1; i <= faders; i += 1) {
    const f = fader_for_edit(config, n, i);
    f.channel = channel;
    for (const e of f.extra ?? []) e.channel = channel;
  }
  for (let i = 1; i <= pots; i += 1) {
    const p = pot_for_edit(config, n, i);
    p.channel = channel;
    for (const e of p.extra ?? []) e.channel = channel;
    delete p.channel_left;
  }
  const preset = preset_for_edit(config, n);
  preset.fader.sort((a, b) => a.index - b.index);
  preset.pot.sort((a, b) => a.index - b.index);
  for (const id of key_ids) {
    const k = key_for_edit(config, n, id);
    if (MESSAGE_MODES.includes(k.mode)) k.channel = channel;
    if (k.mode !== 'shift') for (const e of k.extra ?? []) e.channel = channel;
  }
}

const MASK_FIELD = { key: ['shift_keys', 24], fader: ['shift_faders', 4], pot: ['shift_pots', 4] };

// The mask of a shift key for a kind, an unset mask being all bits of its count.
export function shift_mask(record, kind) {
  const [field, count] = MASK_FIELD[kind];
  const stored = record?.[field];
  const mask = stored === null || stored === undefined ? 2 ** count - 1 : stored;
  return { mask, count };
}

function control_bit(kind, id) {
  if (kind === 'key') return key_index(id);
  const n = Number(id);
  return Number.isInteger(n) && n >= 1 ? n - 1 : -1;
}

export function shift_reaches(record, kind, id) {
  if (record?.mode !== 'shift') return false;
  if (kind === 'key' && id === record.id) return false;
  const bit = control_bit(kind, id);
  const { mask, count } = shift_mask(record, kind);
  if (bit < 0 || bit >= count) return false;
  return Math.floor(mask / 2 ** bit) % 2 === 1;
}

// The preset's shift keys in key index order, each {id, record}.
export function shift_keys_of(preset) {
  return key_ids.map((id) => ({ id, record: key_or_default(preset, id) })).filter((k) => k.record.mode === 'shift');
}

export function shift_keys_reaching(preset, kind, id) {
  return shift_keys_of(preset).filter((k) => shift_reaches(k.record, kind, String(id)));
}
