// One user action at a time. `run_busy` drops an action while another runs (a second click does
// nothing); `run_queued` waits its turn, so edits, undo, writes and unit switches are never lost.
import { page_state } from './state.js';
import { request_busy_mark, request_redraw } from './redraw.js';
import { error_notice } from './notices.js';

let current = null;
let update_running = () => false;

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
export function run_busy(task, { draw_busy_after = 0 } = {}) {
  if (page_state.busy) return Promise.resolve();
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
      if (current === run) current = null;
      request_redraw();
    }
  })();
  current = run;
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
