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
import { install_widget_listeners, input_hold_setup } from './widgets.js';
import { theme_apply } from './theme.js';
import { build_editor, build_shell, layout_data } from './layout.js';
import './edit_page.js';
import {
  full_redraw,
  hold_ended,
  input_hold_update,
  install_redraw_listeners,
  redraw_context_register,
} from './page_redraw.js';
import { start_event_poll, start_osc_state_poll, take_up_unit } from './polling.js';

document.documentElement.lang = 'en';
install_widget_listeners();
on_redraw(notice_timer_tick);

const app = document.getElementById('app');
if (!app) throw new Error('#app not found');

redraw_context_register({ root: app, build: build_shell, build_editor });
input_hold_setup(app, hold_ended);

backend
  .mappingGet()
  .then((state) => {
    mapping_state_apply(state);
    request_redraw();
  })
  .catch(() => {});

if (window.location.hash === '#licenses') page_state.sheet = 'licenses';

if (inside_application) start_osc_state_poll();
start_event_poll();

if (inside_application) {
  listen('quit-requested', () => request_redraw()).catch(() => {});
}
install_redraw_listeners({
  undo: () => undo_redo('undo'),
  redo: () => undo_redo('redo'),
  'close-sheet': () => open_sheet(null),
  'clear-selection': () => clear_selection(),
  'select-all': () => select_all_of_kind(),
  neighbour: (d) => select_neighbour(d.direction),
});
window.addEventListener('blur', () => {});

theme_apply();
on_redraw(full_redraw);
on_redraw(input_hold_update);
full_redraw();

if (inside_application) {
  take_up_unit();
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
