// The rules of redraws that need no document: focus signatures, the scope of a view, what
// happens to a refused value, and which keyboard shortcut a key press is.

// A focusable element's signature from its parts (tag, type, aria-label, button text, data-scope,
// field label, then placeholder, min, max and maxlength).
export function focus_signature(p) {
  const tail = [p.placeholder, p.min, p.max, p.maxlength].map((v) => v ?? '').join(',');
  return [p.tag, p.type ?? '', p.label ?? '', (p.text ?? '').slice(0, 40), p.scope ?? '', p.field ?? '', tail].join('|');
}

export function scope_key(state) {
  const sel = state.selection;
  return [state.page, sel ? sel.kind : '', sel ? sel.ids.join(',') : '', state.editingPreset].join('|');
}

// The Device and OSC pages hold the settings of the whole device: what is typed there belongs to
// the device, whichever preset or control is shown beside it.
export function device_wide_page(page) {
  return page === 'device' || page === 'osc';
}

// The scope a refused value belongs to: a device-wide one's names its page alone.
export function refused_scope_key(state) {
  return device_wide_page(state.page) ? `${state.page}|||` : scope_key(state);
}

export function view_key(state) {
  const sel = state.selection;
  return `${state.page}|${sel ? `${sel.kind}:${sel.ids.join(',')}` : ''}`;
}

export function view_shape(state) {
  const sel = state.selection;
  return `${state.page}|${sel ? sel.kind : ''}|${sel ? (sel.ids.length > 1 ? 'many' : 'one') : ''}`;
}

// The view a refused value belongs to: the scope key and the category chosen in each category
// list around its field ([list id, category id] pairs, outermost first). Its key tells apart the
// values of views that share focus places (the CC field of every fader, say).
export function refused_view_key(view) {
  return `${view.scope}|${view.categories.map(([list, id]) => `${list}=${id}`).join(';')}`;
}

// What becomes of a refused value: "keep" while its view is shown, "dormant" while another
// preset, selection, category or page is shown (it comes back with its view), "drop" once the
// unit changed, or its view is shown with a different number of such fields or under the input
// hold. `now.category` (list id) answers the category shown in that list, or null.
export function refused_keep(entry, now) {
  if (entry.epoch !== now.epoch) return 'drop';
  if (entry.scope !== now.scope) return 'dormant';
  if ((entry.categories ?? []).some(([list, id]) => now.category(list) !== id)) return 'dormant';
  if (now.count(entry.place.signature) !== entry.count || now.inert(entry.place)) return 'drop';
  return 'keep';
}

// Where a refused value waits, for the notice that names it: the non-empty parts, each once.
export function refused_where(parts) {
  const out = [];
  for (const p of parts) {
    const t = (p ?? '').trim();
    if (t !== '' && !out.includes(t)) out.push(t);
  }
  return out.join(', ');
}

// After a redraw: put the refused text back, or drop it when the field or the rows moved on.
export function refused_after_redraw(entry, drawn_now, versions_now) {
  if (drawn_now !== entry.drawn) return 'drop';
  if (versions_now.config !== entry.versions.config || versions_now.mapping !== entry.versions.mapping) return 'drop';
  return 'restore';
}

// The shortcut of a key press no handler took. `target` is "text" (text fields, text areas,
// selects, other inputs), "special" (ranges, colours, checkboxes, radios), "button" (buttons,
// links, tabs, menu items, options, focusable non-SVG elements) or "other".
// Answers null (nothing) or {action, prevent, blur}.
export function shortcut_decide(ev, ctx) {
  const mod = ev.ctrl || ev.meta;
  const k = ev.key.length === 1 ? ev.key.toLowerCase() : ev.key;
  if (mod && k === 's' && !ev.shift && !ev.alt) return { action: 'write', prevent: true, blur: false };
  // A sheet's field (the licences' Search) takes no Escape of its own: it closes the sheet.
  if (ev.target === 'text' && k === 'Escape' && ctx.sheet && !mod) return { action: 'close-sheet', prevent: false, blur: false };
  if (ev.target === 'text') return null;
  let blur = false;
  if (ev.target === 'special') {
    if (!mod && k !== 'Escape') return null;
    blur = true;
  }
  const hit = (action, prevent = true) => ({ action, prevent, blur });
  if (ctx.page === 'inspect' && ctx.inspecting && k === ' ' && ev.target === 'button') return hit('inspect-key');
  if ((k === ' ' || k === 'Enter') && ev.target === 'button') return null;
  if (mod && !ev.alt && (k === 'z' || (k === 'y' && ev.ctrl && !ev.meta))) {
    if (!ctx.connected || ctx.sheet || ctx.page === 'inspect' || ev.repeat) return null;
    return hit(k === 'y' || ev.shift ? 'redo' : 'undo');
  }
  if (ctx.page === 'inspect') return hit('inspect-key', false);
  if (k === 'Escape') return hit(ctx.sheet ? 'close-sheet' : 'clear-selection', false);
  if (ctx.selection && ctx.page === 'edit') {
    const arrows = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };
    if (arrows[k] && !mod) return { ...hit('neighbour'), direction: arrows[k] };
    if (mod && k === 'a') return hit('select-all');
    if (mod && k === 'c' && !ev.shift && !ctx.text_selected) return hit('copy');
    if (mod && k === 'v') return hit('paste');
  }
  return null;
}
