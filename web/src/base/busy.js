// One user action at a time. `run_busy` drops an action while another runs (a second click does
// nothing); `run_queued` waits its turn, so edits, undo, writes and unit switches are never lost.
import { page_state } from './state.js';
import { request_busy_mark, request_redraw } from './redraw.js';
import { error_notice } from './notices.js';

let current = null;
let update_running = () => false;
// Whether an action pressed while the current one runs waits for it (see `run_busy`), and the
// one press that waits so.
let current_lets_wait = false;
let waiting_press = null;

// Set by the firmware update view: whether an update runs (its lost-transport failures are
// expected then).
export function set_update_running_test(fn) {
  update_running = fn;
}

const LOST_TRANSPORT = ['transporterror', 'disconnected', 'transport failed', 'did not answer in time', 'notallowederror', 'notfounderror'];

export function is_lost_transport(failure) {
  const text = `${failure?.name ?? ''} ${failure?.message ?? failure ?? ''}`.toLowerCase();
  return LOST_TRANSPORT.some((m) => text.includes(m));
}

// `draw_busy_after` (ms) marks the page busy only once the action has run that long: an edit
// is answered within a frame or two, and drawing it busy first would only delay its answer. The
// mark alone is drawn then: the views, drawn again before the edit's answer, would show the value
// before it.
// `lets_wait`: an action pressed while this one runs waits for it instead of being dropped. An
// edit on its way is nothing the user pressed, and on a slow machine its answer can come well after
// the press that follows it (Reboot after typing a name). One press waits so; more are dropped, as a
// second click does nothing.
export function run_busy(task, { draw_busy_after = 0, lets_wait = false } = {}) {
  if (page_state.busy) {
    if (!current_lets_wait || waiting_press) return Promise.resolve();
    const press = run_queued(task, { draw_busy_after });
    waiting_press = press;
    press.finally(() => {
      if (waiting_press === press) waiting_press = null;
    });
    return press;
  }
  page_state.busy = true;
  let later = null;
  const run = (async () => {
    if (draw_busy_after > 0) {
      later = setTimeout(() => {
        later = null;
        if (current === run) request_busy_mark();
      }, draw_busy_after);
    } else {
      request_redraw();
    }
    const before = page_state.notice;
    try {
      await task();
      if (before && before.tone === 'error' && !before.action && page_state.notice === before) page_state.notice = null;
    } catch (failure) {
      if (!(update_running() && is_lost_transport(failure))) page_state.notice = error_notice(failure);
    } finally {
      if (later !== null) clearTimeout(later);
      page_state.busy = false;
      if (current === run) {
        current = null;
        current_lets_wait = false;
      }
      request_redraw();
    }
  })();
  current = run;
  current_lets_wait = lets_wait;
  return run;
}

export async function run_queued(task, options = {}) {
  while (current || page_state.busy) {
    if (current) await current;
    else await new Promise((r) => setTimeout(r, 0));
  }
  return run_busy(task, options);
}

// Whether a busy task runs now (the input hold asks).
export function busy_running() {
  return current !== null;
}
