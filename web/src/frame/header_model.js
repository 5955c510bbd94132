// The header's and the presets bar's rules without the document.
import { page_text } from '../base/texts.js';

const NAME_BYTES = 12;

export function utf8_length(text) {
  return new TextEncoder().encode(text).length;
}

// The name field's check: the unit's screen holds 12 bytes.
export function preset_name_problem(text) {
  return utf8_length(text.trim()) > NAME_BYTES ? page_text('presets.nameTooLong') : null;
}

// The unit's screen shows printable ASCII only.
export function preset_name_outside_ascii(name) {
  return [...(name ?? '')].some((ch) => ch.codePointAt(0) < 32 || ch.codePointAt(0) > 126);
}

// The edit an accepted name makes: the trimmed text, or null to remove the name.
export function preset_name_value(text) {
  const t = text.trim();
  return t === '' ? null : t;
}

// The preset a key press on the strip goes to, or null.
export function preset_nav_target(current, key, count = 8) {
  if (key === 'ArrowRight' || key === 'ArrowDown') return current === count ? 1 : current + 1;
  if (key === 'ArrowLeft' || key === 'ArrowUp') return current === 1 ? count : current - 1;
  if (key === 'Home') return 1;
  if (key === 'End') return count;
  return null;
}

// A strip button's tooltip and accessible label.
export function preset_slot_texts(n, name, { changed, startup }) {
  const shown = name || `${page_text('presets.slot')} ${n}`;
  const title = [shown, changed ? page_text('presets.notWritten') : null].filter(Boolean).join(', ');
  const label = [
    `${page_text('presets.slot')} ${n}`,
    shown,
    startup ? page_text('presets.startup') : null,
    changed ? page_text('presets.notWritten') : null,
  ]
    .filter(Boolean)
    .join(', ');
  return { title, label };
}

// The unit menu's face: {filled, name, count}.
export function unit_menu_face(selected, connected, rows) {
  const usable = connected && !selected.unplugged;
  const name = !connected && !selected.unplugged ? page_text('device.none') : selected.name;
  return { filled: usable, name, count: rows.length > 1 ? rows.length : null };
}

// The detail line of a unit in the menu: {filled, state, unwritten, serial}.
export function unit_menu_detail(unit, failure) {
  const connected = unit.row !== null && unit.row !== undefined;
  let state;
  if (connected) state = `${page_text('presets.slot')} ${unit.row.active_preset ?? ''}`.trim();
  else if (unit.hardware) state = failure?.code === 'device_in_use' ? page_text('device.inUse') : page_text('device.found');
  else if (unit.id === 'virtual') state = page_text('device.virtual.detail');
  else state = null;
  return { filled: connected && !unit.unplugged, state, unwritten: Boolean(unit.row?.dirty), serial: unit.serial || null };
}

// The undo and redo buttons' titles.
export function undo_titles(platform) {
  const mac = typeof platform === 'string' && platform.startsWith('Mac');
  return {
    undo: `${page_text('undo')} (${mac ? '⌘Z' : 'Ctrl+Z'})`,
    redo: `${page_text('redo')} (${mac ? '⇧⌘Z' : 'Ctrl+Y'})`,
  };
}
