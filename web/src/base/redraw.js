// Redraw subscribers. A full redraw runs every subscriber in registration order (the page's own
// rebuild is one of them); a live redraw repaints only the moving parts.
const full = [];
const live = [];

export function on_redraw(fn) {
  full.push(fn);
  return () => full.splice(full.indexOf(fn) >>> 0, 1);
}

export function request_redraw() {
  for (const fn of [...full]) fn();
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
  full.length = 0;
  live.length = 0;
}
