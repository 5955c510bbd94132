// The selected controls (state side; the panel and the table turn gestures into these calls).
import { page_state } from './state.js';
import { panel_ids, pot_count } from './keys.js';
import { panel_neighbour } from './panel_model.js';
import { clear_passing_notice } from './notices.js';
import { request_redraw } from './redraw.js';

function settle() {
  const sel = page_state.selection;
  if (sel?.kind === 'key') page_state.selectedKey = sel.ids[0];
  if (sel?.kind === 'fader') page_state.selectedFader = Number(sel.ids[0]);
  if (page_state.page !== 'edit') page_state.page = 'edit';
  clear_passing_notice();
  request_redraw();
}

function in_panel_order(kind, ids) {
  const order = panel_ids(kind, page_state.connection);
  return order.filter((id) => ids.includes(id));
}

// Answers the selection a gesture makes, without changing anything.
export function selection_after(current, kind, id, { range = false, toggle = false } = {}, connection = null) {
  const order = panel_ids(kind, connection);
  if (range && current?.kind === kind) {
    const a = order.indexOf(current.anchor);
    const b = order.indexOf(id);
    const [lo, hi] = a <= b ? [a, b] : [b, a];
    return { kind, ids: order.slice(lo, hi + 1), anchor: current.anchor };
  }
  if (toggle && current?.kind === kind) {
    const set = new Set(current.ids);
    if (set.has(id)) set.delete(id);
    else set.add(id);
    const ids = order.filter((x) => set.has(x));
    return ids.length === 0 ? null : { kind, ids, anchor: id };
  }
  return { kind, ids: [id], anchor: id };
}

export function select_control(kind, id, options = {}) {
  if (!page_state.connection) return;
  page_state.selection = selection_after(page_state.selection, kind, id, options, page_state.connection);
  settle();
}

export function select_controls(kind, ids) {
  if (!page_state.connection) return;
  const ordered = in_panel_order(kind, ids);
  page_state.selection = ordered.length ? { kind, ids: ordered, anchor: ordered[0] } : null;
  settle();
}

export function select_all_of_kind() {
  const sel = page_state.selection;
  if (!sel || !page_state.connection) return;
  const ids = panel_ids(sel.kind, page_state.connection);
  page_state.selection = { kind: sel.kind, ids, anchor: ids[0] };
  settle();
}

export function select_neighbour(direction) {
  const sel = page_state.selection;
  if (!sel || !page_state.connection) return;
  const next = panel_neighbour(sel.kind, sel.anchor, direction, pot_count(page_state.connection));
  if (!next) return;
  page_state.selection = { kind: next.kind, ids: [next.id], anchor: next.id };
  settle();
}

export function clear_selection() {
  page_state.selection = null;
  request_redraw();
}
