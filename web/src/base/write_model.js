// The rules of writing, without the document: which scope a Write takes, what the Write button
// reads and when it is enabled, what stops a write before it starts, and what a confirmation
// before throwing edits away says.
import { page_text } from './texts.js';

// `s` holds the dirty state the program answered: {dirty, changedPresets, changedGlobal}.
function other_presets_changed(s, preset) {
  return s.changedPresets.some((n) => n !== preset);
}

// "Write all" is offered when the edited preset has no unwritten changes while other presets
// have some (the device-wide settings may have changed too): writing only the edited preset
// would write nothing of what the user sees marked.
export function write_all_offered(s, preset) {
  return Boolean(s.dirty) && !s.changedPresets.includes(preset) && other_presets_changed(s, preset);
}

export function write_scope(s, preset, typing = false) {
  return !typing && write_all_offered(s, preset) ? 'all' : 'slot';
}

// The Write button: {label, enabled, title}. `c` adds {connected, blocked, unplugged, errors,
// typing}.
export function write_button(s, preset, c) {
  const free = c.errors === 0 && !c.unplugged && !c.blocked;
  if (c.typing) return { label: page_text('device.write'), enabled: c.connected && free, title: '' };
  const all = write_all_offered(s, preset);
  const n = s.changedPresets.length + (s.changedGlobal ? 1 : 0);
  const label = all ? (n > 1 ? `${page_text('device.write.all')} (${n})` : page_text('device.write.all')) : page_text('device.write');
  const own = s.changedPresets.includes(preset) || s.changedGlobal;
  const enabled = c.connected && free && (own || all);
  let title = '';
  if (c.unplugged) title = page_text('device.unplugged.write');
  else if (c.blocked) title = page_text('device.write.outdated');
  else if (c.errors > 0) title = page_text('device.write.blocked');
  return { label, enabled, title };
}

// The one guard of every write to a unit: the refusal, in the order it is checked, or null to go
// on. `path` is "unit" (the Write button, Ctrl+S, "Write all (N)": the edited unit) or "devices"
// ("Write to all devices": an unplugged unit is left out and counted after, so it stops nothing;
// `blocked` then covers every connected unit). A refused value waiting anywhere stops both: the
// unit would hold a configuration without the value the user typed.
export function write_refusal({ path = 'unit', unplugged = false, blocked = false, invalid_field = false }) {
  if (unplugged && path !== 'devices') return 'device.unplugged.write';
  if (blocked) return 'device.write.outdated';
  if (invalid_field) return 'device.write.fieldInvalid';
  return null;
}

// The notice of an invalid field that stops a write ("write") or a switch of unit ("switch"):
// `where` names the view of a refused value waiting out of sight, else null.
const INVALID_FIELD_TEXTS = {
  write: ['device.write.fieldInvalid', 'device.write.fieldWaiting'],
  switch: ['device.switch.fieldInvalid', 'device.switch.fieldWaiting'],
};

export function invalid_field_text(action, where) {
  const [plain, waiting] = INVALID_FIELD_TEXTS[action];
  return where ? page_text(waiting, { where }) : page_text(plain);
}

// What the user reads when the guard refuses: `where` names the view of a refused value waiting
// out of sight, else null.
export function write_refusal_text(refusal, where = null) {
  return refusal === 'device.write.fieldInvalid' ? invalid_field_text('write', where) : page_text(refusal);
}

// What a write of a scope sends: "slot" (config_commit_slot), "all" (config_commit) or null
// (nothing to write).
export function write_command(scope, preset, s) {
  if (scope === 'slot' && (s.changedPresets.includes(preset) || s.changedGlobal)) return 'slot';
  if (scope === 'all' && s.dirty) return 'all';
  return null;
}

// What an action that replaces edits would lose: {presets, global}.
export function discard_concern(scope, s) {
  const changed = [...s.changedPresets].sort((a, b) => a - b);
  const presets = Array.isArray(scope) ? changed.filter((n) => scope.includes(n)) : changed;
  return { presets, global: scope === 'all' && Boolean(s.changedGlobal) };
}

// The question before edits are thrown away, or null when nothing would be lost.
export function discard_text(scope, s) {
  const { presets, global } = discard_concern(scope, s);
  if (presets.length === 0 && !global) return null;
  if (presets.length === 0) return page_text('confirm.discard.device');
  const list = presets.join(', ');
  return page_text(presets.length === 1 ? 'confirm.discard.one' : 'confirm.discard.many', { list });
}

// The header's marker of unwritten edits, or null: "Preset 2, 7, device settings not written".
export function unwritten_text(s) {
  if (!s.dirty) return null;
  const parts = [];
  const presets = [...s.changedPresets].sort((a, b) => a - b);
  if (presets.length) parts.push(`${page_text('presets.slot')} ${presets.join(', ')}`);
  if (s.changedGlobal) parts.push(page_text('header.unwritten.global'));
  if (parts.length === 0) return null;
  const list = parts.join(', ');
  return page_text('header.unwritten', { list: list.charAt(0).toUpperCase() + list.slice(1) });
}

// The notice after "Write to all devices".
export function write_all_text(written, waiting) {
  const done = page_text('device.writeAll.done', { count: written });
  return waiting > 0 ? `${done} ${page_text('device.writeAll.waiting', { count: waiting })}` : done;
}
