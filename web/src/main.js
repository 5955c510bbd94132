// The page starts here, once, when the document loads.
//
// The page is kept in rooms, models beside their views: base/ (what every view stands on), frame/
// (header, unit and presets bars, writing, polling, layout, the panel drawing, MIDI inputs), and
// one room per area: edit/, device/, updates/, osc/, bench/, prefs/. base/ imports only base/;
// frame/ imports base/ and frame/; an area imports its own room and base/, and its views frame/
// too. No area imports another; where one area shows a part of another, this file hands it over.
// The lint step refuses an import against these rules.
import '@fontsource-variable/instrument-sans/wdth.css';
import '../styles/main.css';
import { backend, inside_application, listen } from './base/backend.js';
import { page_state } from './base/state.js';
import { on_live_redraw, on_redraw, request_busy_mark, request_redraw } from './base/redraw.js';
import { notice_timer_tick } from './base/notices.js';
import { mapping_state_apply } from './base/connection.js';
import { undo_redo } from './base/edits.js';
import { open_sheet } from './base/navigation.js';
import { clear_selection, select_all_of_kind, select_neighbour } from './base/selection.js';
import { install_widget_listeners, input_hold_setup, menu_is_open, on_menu_closed } from './base/widgets.js';
import { theme_apply } from './base/theme.js';
import { build_editor, build_shell, drawing_more_update, focus_clear_of_messages_soon, sheet_focus_update } from './frame/layout.js';
import { register_edit_slot } from './edit/edit_page.js';
import { drawing_display_set } from './edit/edit_view_state.js';
import { register_key_section } from './edit/key_editor.js';
import { register_device_slot } from './device/device_page.js';
import { panel_display_path } from './device/display_view.js';
import { library_tab_build } from './device/files_view.js';
import { osc_labels, osc_table_rows_of } from './osc/osc_page.js';
import { control_osc_part, key_osc_part } from './osc/osc_messages.js';
import { register_control_section } from './edit/control_editor.js';
import { set_osc_rows } from './edit/assignments_table.js';
import '../styles/updates.css';
import { firmware_part } from './updates/firmware_view.js';
import './bench/adc_view.js';
import { set_prefs_updates } from './prefs/prefs_view.js';
import { inspection_keys_handle, inspection_running } from './bench/inspect_view.js';
import { app_update_action, app_update_offer, release_start, update_checks_enabled, update_checks_set } from './updates/release.js';
import { APP_VERSION } from './updates/release_model.js';
import { selection_copy, selection_paste } from './edit/clipboard.js';
import {
  full_redraw,
  hold_ended,
  hold_started,
  input_hold_update,
  install_redraw_listeners,
  on_performing_off,
  redraw_context_register,
  typing_pending,
} from './base/page_redraw.js';
import { invalid_field_text } from './base/write_model.js';
import { keys_release, live_follow_redraw, polls_start } from './frame/polling.js';
import { quit_request_handle, refused_value_waiting, write_scope_capture, write_scope_forget, write_shortcut, write_typing_hook } from './frame/write.js';
import { setBeforeDeviceSwitch, startDevicePolling } from './frame/units.js';
import { file_access_load } from './base/browser_files.js';

// Parts one area shows of another.
register_edit_slot('display', panel_display_path);
on_live_redraw(() => drawing_display_set(panel_display_path()));
register_edit_slot('mine', library_tab_build);
register_edit_slot('osc_labels', osc_labels);
set_osc_rows(osc_table_rows_of);
register_control_section('osc', 'element.oscSignal', control_osc_part);
register_key_section('osc', 'element.oscSignal', key_osc_part);
register_device_slot('firmware', firmware_part);
set_prefs_updates({
  version: APP_VERSION,
  checks_enabled: update_checks_enabled,
  checks_set: update_checks_set,
  offer: app_update_offer,
  action: app_update_action,
});

document.documentElement.lang = 'en';
install_widget_listeners();
on_redraw(notice_timer_tick);

const app = document.getElementById('app');
if (!app) throw new Error('#app not found');

redraw_context_register({ root: app, build: build_shell, build_editor, typing_hook: write_typing_hook });
input_hold_setup(app, hold_ended, hold_started);

backend
  .mappingGet()
  .then((state) => {
    mapping_state_apply(state);
    request_redraw();
  })
  .catch(() => {});

if (window.location.hash === '#licenses') page_state.sheet = 'licenses';

install_redraw_listeners({
  undo: () => undo_redo('undo'),
  redo: () => undo_redo('redo'),
  write: (_decision, event) => write_shortcut(event),
  forget_write_scope: write_scope_forget,
  'close-sheet': () => open_sheet(null),
  'clear-selection': () => selection_clear_by_key(),
  'select-all': () => select_all_of_kind(),
  neighbour: (d) => select_neighbour(d.direction),
  copy: () => selection_copy(),
  paste: () => selection_paste(),
  inspecting: () => inspection_running(),
  'inspect-key': (_decision, event) => inspection_keys_handle(event),
});

// Escape clears the selection; the focus that was in its editor (or left with a slider's
// Escape) goes to the control of the drawing that was chosen, never to the document.
function selection_clear_by_key() {
  const sel = page_state.selection;
  const id = sel && page_state.page === 'edit' ? `${sel.kind}:${sel.ids.at(-1)}` : null;
  clear_selection();
  const now = document.activeElement;
  if (id === null || (now && now !== document.body && now.isConnected)) return;
  app.querySelector(`[data-drawing-control="${CSS.escape(id)}"]`)?.focus({ preventScroll: true });
}

// The Write button's scope is taken when the pointer goes down on it; any other pointer-down
// forgets it.
document.addEventListener(
  'pointerdown',
  (e) => {
    if (!e.isPrimary || e.button !== 0) return;
    write_scope_capture(e.target instanceof Element && e.target.closest('.write-button') !== null);
  },
  true,
);

// A switch of unit waits until no field holds a refused value or typing not yet applied.
setBeforeDeviceSwitch(() => {
  const refused = refused_value_waiting();
  if (!refused && !typing_pending()) return true;
  page_state.notice = { tone: 'error', text: invalid_field_text('switch', typing_pending() ? null : refused?.where ?? null) };
  request_redraw();
  return false;
});

on_performing_off(keys_release);
window.addEventListener('blur', keys_release);
window.addEventListener('resize', drawing_more_update);

theme_apply();
// A redraw asked for while a menu is open (a poll's answer) waits until the menu closes, so the
// menu does not vanish under the user's pointer. The busy mark still follows the actions: one
// that ends meanwhile is no longer said to run.
let redraw_waits_for_menu = false;
on_redraw(() => {
  if (menu_is_open()) {
    redraw_waits_for_menu = true;
    request_busy_mark();
    return;
  }
  full_redraw();
});
on_menu_closed(() => {
  if (!redraw_waits_for_menu || menu_is_open()) return;
  redraw_waits_for_menu = false;
  full_redraw();
});
on_redraw(input_hold_update);
on_redraw(sheet_focus_update);
on_redraw(focus_clear_of_messages_soon);
document.addEventListener('focusin', focus_clear_of_messages_soon);
on_redraw(live_follow_redraw);
full_redraw();

polls_start();
if (inside_application) {
  file_access_load().finally(request_redraw);
  listen('quit-requested', () => quit_request_handle()).catch(() => {});
  startDevicePolling();
  release_start();
}
