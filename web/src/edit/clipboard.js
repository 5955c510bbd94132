// Copy, paste and reset of selected faders, pots and keys on the Edit page, from the control
// menu (a secondary click on the drawing or the table) and from Ctrl/Cmd+C and V. The clipboard
// lives in the page only.
import { page_state } from '../base/state.js';
import { config_edit } from '../base/edits.js';
import { show_notice } from '../base/notices.js';
import { select_control, select_controls } from '../base/selection.js';
import { request_redraw } from '../base/redraw.js';
import { page_text } from '../base/texts.js';
import { panel_ids } from '../base/keys.js';
import { control_for_edit, control_or_default, preset_or_default, presets_for_edit } from '../base/assignments.js';
import { factory_preset_build } from '../base/defaults.js';
import { context_menu_open } from '../base/widgets.js';
import { clipboard_make, control_menu_entries, paste_apply, paste_pairs, record_reset } from './clipboard_model.js';

export const control_clipboard = { value: null };

const order = (kind) => panel_ids(kind, page_state.connection);

export function controls_copy(kind, ids) {
  const preset = preset_or_default(page_state.config?.preset, page_state.editingPreset);
  const records = Object.fromEntries(ids.map((id) => [id, control_or_default(preset, kind, id)]));
  const clip = clipboard_make(kind, ids, records, order(kind));
  if (!clip) return;
  control_clipboard.value = clip;
  show_notice('info', page_text('clip.copied'));
}

export function controls_paste(kind, ids, part = 'all') {
  const clip = control_clipboard.value;
  if (!clip || clip.kind !== kind || ids.length === 0) return;
  const pairs = paste_pairs(clip, kind, ids, order(kind));
  config_edit((c) => {
    for (const [id, value] of pairs) paste_apply(control_for_edit(c, page_state.editingPreset, kind, id), value, kind, part);
  });
  if (ids.length === 1 && pairs.length > 1) select_controls(kind, pairs.map(([id]) => id));
  request_redraw();
}

function factory_record(preset, kind, id) {
  if (kind === 'key') return preset.key?.find((k) => k.id === id) ?? null;
  return preset[kind]?.find((r) => r.index === Number(id)) ?? null;
}

export function controls_reset(kind, ids) {
  if (!['fader', 'pot', 'key'].includes(kind)) return;
  const factory = factory_preset_build(page_state.editingPreset);
  config_edit((c) => {
    presets_for_edit(c);
    for (const id of ids) record_reset(control_for_edit(c, page_state.editingPreset, kind, id), factory_record(factory, kind, id));
  });
  request_redraw();
}

function menu_items(kind, ids) {
  const all = order(kind);
  const pads = all.some((id) => id.startsWith('pad:'));
  const entries = control_menu_entries(kind, ids, control_clipboard.value, all, globalThis.navigator?.platform ?? '', {
    pad: pads,
    fn: all.some((id) => id.startsWith('fn:')),
    ch: all.some((id) => id.startsWith('ch:')),
  });
  return entries.map((e) => ({
    label: e.label,
    detail: e.detail,
    disabled: e.disabled,
    separator: e.separator,
    onSelect: () => {
      const [what, arg] = e.action;
      if (what === 'copy') controls_copy(kind, ids);
      else if (what === 'paste') controls_paste(kind, ids, arg);
      else if (what === 'reset') controls_reset(kind, ids);
      else if (what === 'select') select_controls(kind, [...arg]);
    },
  }));
}

export function control_menu_open(event, kind, id) {
  event.preventDefault();
  event.stopPropagation();
  if (!['fader', 'pot', 'key'].includes(kind) || !page_state.connection) return;
  const sel = page_state.selection;
  if (sel?.kind !== kind || !sel.ids.includes(id)) select_control(kind, id);
  const now = page_state.selection;
  context_menu_open(event, menu_items(kind, now?.ids ?? [id]));
}

// The Ctrl/Cmd+C and V of the Edit page.
export function selection_copy() {
  const sel = page_state.selection;
  if (sel) controls_copy(sel.kind, sel.ids);
}

export function selection_paste() {
  const sel = page_state.selection;
  if (sel) controls_paste(sel.kind, sel.ids, 'all');
}
