// Redraw subscribers. A full redraw runs every subscriber in registration order (the page's own
// rebuild is one of them); a live redraw repaints only the moving parts.
const full = [];
const live = [];

export function on_redraw(fn) {
  full.push(fn);
  return () => full.splice(full.indexOf(fn) >>> 0, 1);
}

let soon = null;

export function request_redraw() {
  if (soon !== null) {
    clearTimeout(soon);
    soon = null;
  }
  for (const fn of [...full]) fn();
}

// A full redraw after the current task. An answer applied at the end of a busy action asks for
// one, and the action's end draws again at once: the two make one redraw instead of two.
export function request_redraw_soon() {
  if (soon === null) soon = setTimeout(() => {
    soon = null;
    request_redraw();
  }, 0);
}

// The busy mark of an action that runs long, without drawing the views again: they would show
// the copy before the action's edit, which is still on its way.
const busy_marks = [];

export function on_busy_mark(fn) {
  busy_marks.push(fn);
  return () => busy_marks.splice(busy_marks.indexOf(fn) >>> 0, 1);
}

export function request_busy_mark() {
  for (const fn of busy_marks) fn();
}

export function on_live_redraw(fn) {
  live.push(fn);
  return () => live.splice(live.indexOf(fn) >>> 0, 1);
}

export function request_live_redraw() {
  for (const fn of [...live]) fn();
}

// Drops every subscriber (tests).
export function redraw_reset() {
  if (soon !== null) clearTimeout(soon);
  soon = null;
  full.length = 0;
  live.length = 0;
}
