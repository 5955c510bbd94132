// A key colour picker being dragged: the colour under the pointer shows on the drawing's keys at
// once and on the unit's own lights shortly after, and both go back when the drag ends.
import { page_state } from '../base/state.js';
import { backend } from '../base/backend.js';
import { key_index } from '../base/keys.js';
import { edit_view_state } from './edit_view_state.js';

const SEND_DELAY_MS = 15;
const RELEASE_DELAY_MS = 300;

const sending = { timer: null, running: false, again: false, release_timer: null };
let repaint = () => {};

// Set by the Edit page: repaints the drawing's keys from the override without a rebuild.
export function set_led_drag_repaint(fn) {
  repaint = fn;
}

// The `led_set` list of an override: every overridden key by index with its red, green, blue.
export function led_set_list(override) {
  if (!override) return [];
  const c = override.colour;
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
  return override.ids.map((id) => ({ index: key_index(id), r, g, b })).filter((l) => l.index >= 0);
}

async function send() {
  sending.timer = null;
  if (sending.running) {
    sending.again = true;
    return;
  }
  sending.running = true;
  try {
    await backend.ledSet(led_set_list(edit_view_state.ledOverride));
  } catch {
    // the drawing shows the colour; the unit's lights are a courtesy
  } finally {
    sending.running = false;
  }
  if (sending.again && edit_view_state.ledOverride) {
    sending.again = false;
    await send();
  }
}

export function led_drag_move(state, ids, colour) {
  clearTimeout(sending.release_timer);
  sending.release_timer = null;
  edit_view_state.ledOverride = { state, ids: [...ids], colour };
  repaint();
  if (!page_state.connection) return;
  if (sending.timer === null) sending.timer = setTimeout(send, SEND_DELAY_MS);
}

export function led_drag_end() {
  if (!edit_view_state.ledOverride) return;
  edit_view_state.ledOverride = null;
  clearTimeout(sending.timer);
  sending.timer = null;
  sending.again = false;
  repaint();
  const release = () => {
    sending.release_timer = null;
    backend.ledRelease().catch(() => {});
  };
  if (page_state.liveMode) sending.release_timer = setTimeout(release, RELEASE_DELAY_MS);
  else release();
}
