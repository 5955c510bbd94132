// The one message line of the page. Passing info notices go away by themselves; errors and
// notices with an action stay until dismissed or replaced.
import { page_state } from './state.js';
import { request_redraw } from './redraw.js';

// A notice that waits for the unit (`until_back`: a write that restarts it) stays until the unit
// is back or the user dismisses it; a redraw, a page switch or a reconnect does not end it.
export function notice_waits_for_unit(notice) {
  return Boolean(notice?.until_back);
}

// How long an info notice without action or detail stays: at least 5 s, 70 ms per character.
export function notice_lifetime(notice) {
  if (!notice || notice.tone !== 'info' || notice.action || notice.detail || notice_waits_for_unit(notice)) return null;
  return Math.max(5000, 70 * [...notice.text].length);
}

export function show_notice(tone, text, extra = {}) {
  page_state.notice = { tone, text, ...extra };
  request_redraw();
}

// A failure as a notice; its technical detail also goes to the console.
export function error_notice(failure) {
  const detail = failure?.detail ?? null;
  if (detail) console.warn(detail);
  return { tone: 'error', text: String(failure?.message ?? failure), detail };
}

export function show_error_notice(failure) {
  page_state.notice = error_notice(failure);
  request_redraw();
}

export function dismiss_notice() {
  page_state.notice = null;
  request_redraw();
}

// Navigation clears a notice that only informs.
export function clear_passing_notice() {
  const n = page_state.notice;
  if (n && !n.action && n.tone !== 'error' && !notice_waits_for_unit(n)) page_state.notice = null;
}

// The redraw subscriber that ends passing notices.
let timer = null;
let timed = null;
export function notice_timer_tick() {
  const notice = page_state.notice;
  if (timer !== null && timed !== notice) {
    clearTimeout(timer);
    timer = null;
    timed = null;
  }
  const lifetime = notice_lifetime(notice);
  if (lifetime === null || timer !== null) return;
  timed = notice;
  timer = setTimeout(() => {
    timer = null;
    timed = null;
    if (page_state.notice === notice) {
      page_state.notice = null;
      request_redraw();
    }
  }, lifetime);
}
