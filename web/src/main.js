// The page starts here, once, when the document loads.
import '@fontsource-variable/instrument-sans/wdth.css';
import '../styles/main.css';
import { backend, inside_application, listen } from './backend.js';
import { page_state } from './state.js';
import { on_redraw, request_redraw } from './redraw.js';
import { notice_timer_tick } from './notices.js';
import { mapping_state_apply } from './connection.js';
import { undo_redo } from './edits.js';
import { open_sheet } from './navigation.js';
import { clear_selection, select_all_of_kind, select_neighbour } from './selection.js';
import { install_widget_listeners, input_hold_setup, menu_is_open, on_menu_closed } from './widgets.js';
import { theme_apply } from './theme.js';
import { build_editor, build_shell, drawing_more_update, layout_data, sheet_focus_update } from './layout.js';
import './edit_page.js';
import './key_editor.js';
import './light_editor.js';
import './light_preview_view.js';
import './device_page.js';
import './osc_page.js';
import './osc_messages.js';
import '../styles/updates.css';
import './firmware_view.js';
import './adc_view.js';
import './prefs_view.js';
import { inspection_keys_handle, inspection_running } from './inspect_view.js';
import { release_start } from './release.js';
import { selection_copy, selection_paste } from './clipboard.js';
import {
  full_redraw,
  hold_ended,
  input_hold_update,
  install_redraw_listeners,
  on_performing_off,
  redraw_context_register,
  refused_values_pending,
  typing_pending,
} from './page_redraw.js';
import { keys_release, live_follow_redraw, polls_start } from './polling.js';
import { quit_request_handle, write_scope_capture, write_scope_forget, write_shortcut, write_typing_hook } from './write.js';
import { setBeforeDeviceSwitch, startDevicePolling } from './units.js';
import { set_preset_rules } from './header.js';
import { page_text } from './texts.js';

document.documentElement.lang = 'en';
install_widget_listeners();
on_redraw(notice_timer_tick);

const app = document.getElementById('app');
if (!app) throw new Error('#app not found');

redraw_context_register({ root: app, build: build_shell, build_editor, typing_hook: write_typing_hook });
input_hold_setup(app, hold_ended);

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
  'clear-selection': () => clear_selection(),
  'select-all': () => select_all_of_kind(),
  neighbour: (d) => select_neighbour(d.direction),
  copy: () => selection_copy(),
  paste: () => selection_paste(),
  inspecting: () => inspection_running(),
  'inspect-key': (_decision, event) => inspection_keys_handle(event),
});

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
  if (!refused_values_pending() && !typing_pending() && !document.querySelector('#app .invalid')) return true;
  page_state.notice = { tone: 'error', text: page_text('device.switch.fieldInvalid') };
  request_redraw();
  return false;
});

on_performing_off(keys_release);
window.addEventListener('blur', keys_release);
window.addEventListener('resize', drawing_more_update);

set_preset_rules({ factory_sets: () => (Array.isArray(layout_data.library) ? layout_data.library : []) });

theme_apply();
// A redraw asked for while a menu is open (a poll's answer) waits until the menu closes, so the
// menu does not vanish under the user's pointer.
let redraw_waits_for_menu = false;
on_redraw(() => {
  if (menu_is_open()) {
    redraw_waits_for_menu = true;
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
on_redraw(live_follow_redraw);
full_redraw();

polls_start();
if (inside_application) {
  listen('quit-requested', () => quit_request_handle()).catch(() => {});
  startDevicePolling();
  release_start();
  backend
    .presetLibraryList()
    .then((list) => {
      layout_data.library = list;
    })
    .catch((e) => {
      layout_data.library = e;
    })
    .finally(request_redraw);
}
