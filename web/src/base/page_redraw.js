// The full redraw of the page and what makes it usable: redraws wait while the user types or
// holds a button, focus and scroll positions survive them, a dragged slider or colour picker
// keeps going, a refused number stays in its field, and the program learns through
// `edit_pending` whether the window holds typing not yet applied.
import { page_meta, page_state } from './state.js';
import { backend, inside_window } from './backend.js';
import { history, take_render_snapshot } from './history.js';
import { busy_running } from './busy.js';
import { batch_is_running, edits_waiting, removing_pending } from './edits.js';
import { page_text } from './texts.js';
import { on_busy_mark } from './redraw.js';
import { element, input_hold, input_held, menu_close, open_menu_trigger } from './widgets.js';
import { device_wide_page, focus_signature, refused_after_redraw, refused_keep, refused_scope_key, refused_view_key, refused_where, shortcut_decide, view_key, view_shape } from './focus_model.js';

const ctx = {
  root: null,
  build: () => element('div'),
  build_editor: null,
  typing_hook: () => {},
  before: [],
  leaving: [],
  performing_off: [],
};

// Registered once at start: the page element, the builder of the whole shell, the builder of
// the editor alone (for redraws while a control is dragged), and the Write button's typing hook.
export function redraw_context_register({ root, build, build_editor = null, typing_hook = () => {} }) {
  Object.assign(ctx, { root, build, build_editor, typing_hook });
}

// Hooks of the views: before every full redraw, when the shell is rebuilt, when the Device page
// stops performing.
export function on_before_full_redraw(fn) {
  ctx.before.push(fn);
}
export function on_shell_rebuild(fn) {
  ctx.leaving.push(fn);
}
export function on_performing_off(fn) {
  ctx.performing_off.push(fn);
}

// Typing and its mirror in the program. The program hears of typing not yet applied and of refused
// values waiting alike: either is lost when the window closes without asking.
const typing = { flag: false, postponed: false, signalled: false };

export function edit_pending_signal(flag) {
  if (flag === typing.signalled) return;
  typing.signalled = flag;
  Promise.resolve()
    .then(() => backend.editPending(flag))
    .catch(() => {});
}

export function typing_pending() {
  return typing.flag;
}

function is_text_field(el) {
  if (el instanceof HTMLTextAreaElement) return true;
  if (!(el instanceof HTMLInputElement)) return false;
  return ['text', 'number', 'search', 'password', ''].includes(el.getAttribute('type') ?? '');
}

function text_field_focused() {
  const a = document.activeElement;
  return is_text_field(a) && ctx.root?.contains(a) ? a : null;
}

// A control whose new value the user set by a key or a click (a slider stepped, a box ticked): the
// page's copy holds that value only once the edit's answer comes.
const MOVED_TYPES = ['range', 'color', 'checkbox', 'radio'];

function moved_control_focused() {
  const a = document.activeElement;
  return a instanceof HTMLInputElement && MOVED_TYPES.includes(a.type) && ctx.root?.contains(a);
}

// Focus places.
const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]';

// `also` counts even with a tab index of −1: the focus can reach such an element by the keys of
// its group (a category list's tabs), and the one pressed takes the tab index 0 when redrawn.
function focusables(root, also = null) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((e) => e === also || e.getAttribute('tabindex') !== '-1');
}

// A button that opens a list or a menu shows the value chosen (a dropdown) or the state of what
// it stands for (the unit menu): its text is no part of its place, or a choice would move it.
function signature_of(el) {
  const field = el.closest('.field');
  return focus_signature({
    tag: el.tagName.toLowerCase(),
    type: el.getAttribute('type'),
    label: el.getAttribute('aria-label'),
    text: el.tagName === 'BUTTON' && !el.hasAttribute('aria-haspopup') ? el.textContent : '',
    scope: el.closest('[data-scope]')?.getAttribute('data-scope'),
    field: field?.querySelector(':scope > .field-label')?.textContent,
    placeholder: el.getAttribute('placeholder'),
    min: el.getAttribute('min'),
    max: el.getAttribute('max'),
    maxlength: el.getAttribute('maxlength'),
  });
}

// The focusables that share a signature, in document order. Only those of the signature's tag
// and type have theirs worked out: a page holds a few hundred focusables, and this runs several
// times per redraw.
function same_place(signature, also = null) {
  const [tag, type] = signature.split('|', 2);
  const out = [];
  for (const e of focusables(ctx.root, also)) {
    if (e.tagName.toLowerCase() !== tag || (e.getAttribute('type') ?? '') !== type) continue;
    if (signature_of(e) === signature) out.push(e);
  }
  return out;
}

export function focus_place_of(el) {
  const signature = signature_of(el);
  return { signature, n: same_place(signature, el).indexOf(el) };
}

function element_at(place) {
  if (!place || !ctx.root) return null;
  return same_place(place.signature)[place.n] ?? null;
}

function count_of(signature) {
  return same_place(signature).length;
}

// A place whose element is now disabled (Undo with nothing left to undo) gives the focus to the
// nearest enabled focusable after it, else before it.
function enabled_near(el) {
  if (!el.disabled) return el;
  const all = focusables(ctx.root, el);
  const at = all.indexOf(el);
  const usable = (e) => !e.disabled && !e.closest('[hidden]');
  return all.slice(at + 1).find(usable) ?? all.slice(0, at).reverse().find(usable) ?? null;
}

// Where the focus goes when its control is gone from the view drawn (a notice dismissed, a
// view replaced while the unit restarts, a block of fields removed): one of the few controls after
// it that is still there, else of the few before it, else the nearest one still there further after
// it, else further before it, else the tab of the page shown; never the document, from where the
// next Tab would leave the page. The control itself takes the focus back once a later redraw brings
// it again, if the user has not moved on meanwhile (`memory.lost`).
const NEAR = 3;

// The places of every focusable of `all`, in one pass.
function places_of(all) {
  const counts = new Map();
  return all.map((e) => {
    const signature = signature_of(e);
    const n = counts.get(signature) ?? 0;
    counts.set(signature, n + 1);
    return { signature, n };
  });
}

// The elements now at some places, in one pass over the focusables (a place not drawn: null).
function elements_at(places) {
  const all = focusables(ctx.root);
  const at = new Map(places_of(all).map((p, i) => [place_key(p), all[i]]));
  return places.map((p) => at.get(place_key(p)) ?? null);
}

// The parts of a view whose controls replace one another (Start gives way to Next and Discard,
// Pause to Resume): a button pressed there that is gone hands the focus to what took its place.
const REGION = 'section[data-section], .inspect-main';

function region_selector(region) {
  const id = region.getAttribute('data-section');
  return id !== null ? `section[data-section="${CSS.escape(id)}"]` : '.inspect-main';
}

// A button's region as found again after a redraw (by its kind and rank), with the signatures of
// the controls in it now.
function region_of(el) {
  const region = el instanceof HTMLButtonElement ? el.closest(REGION) : null;
  if (!region || !ctx.root.contains(region)) return null;
  const selector = region_selector(region);
  const inside = focusables(region);
  return { selector, n: [...ctx.root.querySelectorAll(selector)].indexOf(region), had: new Set(inside.map(signature_of)) };
}

// The control that took a pressed button's place: the first new one of its region, a primary
// action first.
function replacement_in(region) {
  if (!region) return [];
  const now = ctx.root.querySelectorAll(region.selector)[region.n];
  if (!now) return [];
  const fresh = focusables(now).filter((e) => !region.had.has(signature_of(e)));
  return [...fresh.filter((e) => e.classList.contains('primary')), ...fresh];
}

// The focused control's place and those of its neighbours in document order, nearest first.
function focus_anchor_of(el) {
  if (!ctx.root || !el || el === document.body || !ctx.root.contains(el)) return null;
  const all = focusables(ctx.root, el);
  const at = all.indexOf(el);
  if (at < 0) return null;
  const places = places_of(all);
  const after = places.slice(at + 1);
  const before = places.slice(0, at).reverse();
  const near = [...after.slice(0, NEAR), ...before.slice(0, NEAR), ...after.slice(NEAR), ...before.slice(NEAR)];
  return { place: places[at], near, region: region_of(el) };
}

function focus_dropped() {
  const a = document.activeElement;
  return !a || a === document.body || !a.isConnected;
}

function focus_first(candidates) {
  for (const e of candidates) {
    if (!e || e.disabled || e.closest('[hidden], [inert]')) continue;
    e.focus({ preventScroll: true });
    if (document.activeElement === e) return e;
  }
  return null;
}

const same_place_as = (a, b) => Boolean(a && b) && a.signature === b.signature && a.n === b.n;

// A stand-in takes no typing: the user's keys (Ctrl+Z, letters) go on doing what they did.
function focus_fallback(anchor) {
  if (!anchor || !focus_dropped() || !ctx.root || input_held()) return;
  const typed_in = (e) => !e || is_text_field(e) || e instanceof HTMLSelectElement || e.isContentEditable;
  const stand_in = focus_first([
    ...replacement_in(anchor.region),
    ...elements_at(anchor.near),
    ctx.root.querySelector('.page-tab[aria-current="true"]'),
    ...focusables(ctx.root),
  ].filter((e) => !typed_in(e)));
  memory.lost = stand_in ? { place: anchor.place, parked: focus_place_of(stand_in) } : null;
}

// A control that lost the focus to a stand-in gets it back once it is drawn again.
function focus_lost_return() {
  const lost = memory.lost;
  if (!lost || input_held()) return;
  const a = document.activeElement;
  if (!focus_dropped() && !(ctx.root.contains(a) && same_place_as(focus_place_of(a), lost.parked))) {
    memory.lost = null;
    return;
  }
  if (focus_first([element_at(lost.place)])) memory.lost = null;
}

let restore_after_hold = null;
let anchor_before_hold = null;

// Answers whether the place was taken care of: focused now, or kept for the end of the hold.
export function focus_restore(place, caret = null) {
  if (!place) return false;
  const a = document.activeElement;
  if (a && a !== document.body && a.isConnected) return true;
  const at = element_at(place);
  const el = at ? enabled_near(at) : null;
  if (!el) return false;
  if (el.closest('[inert]') || input_held()) {
    restore_after_hold = { place, caret };
    return true;
  }
  el.focus({ preventScroll: true });
  if (caret && is_text_field(el)) {
    try {
      el.setSelectionRange(caret.start, caret.end, caret.direction);
    } catch {
      // fields without a caret
    }
  }
  return document.activeElement === el;
}

// The hold makes the page inert, which takes the focus away: its place is noted first.
export function hold_started() {
  anchor_before_hold = focus_anchor_of(document.activeElement);
}

// When the hold ends the focus goes back where it was when the hold began, else where a
// redraw during the hold wanted it, else to a neighbour of where it was.
export function hold_ended() {
  const r = restore_after_hold;
  const before = anchor_before_hold;
  restore_after_hold = null;
  anchor_before_hold = null;
  if (before && focus_restore(before.place)) return;
  if (r && focus_restore(r.place, r.caret)) return;
  focus_lost_return();
  focus_fallback(before);
}

// Refused values, by view and focus place: fields of different views share places (the CC
// field of every fader), and only an action in a value's own view may forget or replace it.
const refused = new Map();
const drawn = new WeakMap();
const place_key = (p) => `${p.signature}#${p.n}`;

// The category lists around an element, outermost first.
function category_lists_around(el) {
  const out = [];
  for (let list = el.closest('.category-list'); list; list = list.parentElement?.closest('.category-list') ?? null) out.unshift(list);
  return out;
}

function view_of(el) {
  return { scope: refused_scope_key(page_state), categories: category_lists_around(el).map((l) => [l.getAttribute('data-list') ?? '', l.getAttribute('data-category') ?? '']) };
}

function refused_key(view, place) {
  return `${refused_view_key(view)}\n${place_key(place)}`;
}

// The words that lead the user back to a field: the preset (none for a device-wide one), the page
// or the editor's title, the categories chosen around it and the field's label.
function where_of(el) {
  const page = page_state.page;
  const title = el.closest('[data-editor]')?.querySelector('.editor-title')?.textContent ?? '';
  const categories = category_lists_around(el).map((l) => l.querySelector(':scope > .category-tabs > [aria-selected="true"]')?.textContent ?? '');
  const field = el.closest('.field')?.querySelector(':scope > .field-label')?.textContent ?? el.getAttribute('aria-label');
  return refused_where([
    device_wide_page(page) ? '' : page_text('edit.presetTitle', { n: page_state.editingPreset }),
    page === 'edit' ? title : page_text(`page.${page}`),
    ...categories,
    field,
  ]);
}

function remember_refused(el, place = focus_place_of(el), view = view_of(el)) {
  refused.set(refused_key(view, place), {
    place,
    drawn: drawn.get(el) ?? el.defaultValue,
    value: el.value,
    versions: { ...history.structure },
    epoch: page_meta.connection_epoch,
    scope: view.scope,
    categories: view.categories,
    count: count_of(place.signature),
    where: where_of(el),
  });
}

function forget_refused(el) {
  refused.delete(refused_key(view_of(el), focus_place_of(el)));
}

// Prunes the refused values that no longer belong to anything; answers those of the view shown
// and those waiting for theirs.
function refused_sorted() {
  const now = {
    scope: refused_scope_key(page_state),
    epoch: page_meta.connection_epoch,
    count: count_of,
    inert: (place) => Boolean(element_at(place)?.closest('[inert]')),
    category: (list) => ctx.root?.querySelector(`.category-list[data-list="${CSS.escape(list)}"]`)?.getAttribute('data-category') ?? null,
  };
  const shown = [];
  const waiting = [];
  for (const [k, entry] of refused) {
    const fate = refused_keep(entry, now);
    if (fate === 'drop') refused.delete(k);
    else if (fate === 'keep') shown.push([k, entry]);
    else waiting.push([k, entry]);
  }
  return { shown, waiting };
}

// Whether a refused value waits, shown or in a view not shown: either blocks a write, a switch
// of unit and a quit without asking.
export function refused_values_pending() {
  const { shown, waiting } = refused_sorted();
  return shown.length + waiting.length > 0;
}

// Where the first refused value waiting in a view not shown is ("Preset 1, Fader 2, Sends"), or
// null when none waits there (a refused value shown is in plain sight).
export function refused_waiting_where() {
  const { shown, waiting } = refused_sorted();
  if (shown.length > 0 || waiting.length === 0) return null;
  return waiting[0][1].where;
}

// `focused` is the focused field's place and caret before the redraw: the field drawn again held
// other text.
function reapply_refused(focused = null) {
  for (const el of ctx.root.querySelectorAll('input, textarea')) drawn.set(el, el.value);
  let dropped = false;
  for (const [k, entry] of refused_sorted().shown) {
    const el = element_at(entry.place);
    if (!el || refused_after_redraw(entry, el.value, history.structure) === 'drop') {
      refused.delete(k);
      dropped = true;
      continue;
    }
    // The focused field keeps its caret: a value set moves it to the end.
    const caret = focused?.caret && same_place_as(focused.place, entry.place) ? focused.caret : null;
    const kept = el !== document.activeElement ? null : caret ?? { start: el.selectionStart, end: el.selectionEnd, direction: el.selectionDirection };
    el.value = entry.value;
    if (kept) {
      try {
        el.setSelectionRange(kept.start, kept.end, kept.direction);
      } catch {
        // fields without a caret
      }
    }
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }
  edit_pending_signal(typing.flag || refused.size > 0);
  if (dropped) {
    setTimeout(() => {
      page_state.notice = { tone: 'error', text: page_text('edit.refusedDropped') };
      full_redraw();
    }, 0);
  }
}

// Commits the focused text field; false when it refused what was typed. The field keeps the
// focus (a key never leaves it to the document): it is left and taken again, so the browser
// counts its text as committed and sends no second change when the user moves on. A refused text
// is taken too, as refused: it is remembered, and the redraw that tells why the action stopped
// goes ahead at once and puts it back in its field, with the caret where it was.
export function focused_field_commit() {
  const el = text_field_focused();
  if (!el) return true;
  if (typing.flag) el.dispatchEvent(new Event('change', { bubbles: true }));
  if (el.classList.contains('invalid')) {
    typing.flag = false;
    return false;
  }
  const place = focus_place_of(el);
  const caret = { start: el.selectionStart, end: el.selectionEnd, direction: el.selectionDirection };
  el.blur();
  if (el.isConnected && !el.closest('[inert]')) {
    el.focus({ preventScroll: true });
    try {
      el.setSelectionRange(caret.start, caret.end, caret.direction);
    } catch {
      // fields without a caret
    }
  } else {
    focus_restore(place, caret);
  }
  return true;
}

// Pointer state.
const pointer = { down: false, trigger_index: -1, waiting: false, dragging: null, partial: false };

function menu_triggers() {
  return [...ctx.root.querySelectorAll('[data-menu-trigger], [aria-haspopup]')];
}

function pointer_released() {
  if (pointer.down) {
    pointer.down = false;
    if (pointer.waiting) {
      pointer.waiting = false;
      const index = pointer.trigger_index;
      setTimeout(() => {
        const reopen = index >= 0 && open_menu_trigger() !== null;
        full_redraw();
        if (reopen) menu_triggers()[index]?.click();
      }, 0);
    }
  }
}

function drag_ended() {
  if (!pointer.dragging) return;
  pointer.dragging = null;
  if (pointer.partial) {
    pointer.partial = false;
    full_redraw();
  }
}

// Scroll and focus memory.
const memory = { scroll: new Map(), view_key: null, view_shape: null, saved_place: null, lost: null };

function editor_column() {
  return ctx.root.querySelector('.editor-column');
}

function element_path(el, top) {
  const path = [];
  for (let e = el; e; e = e.parentElement) {
    path.push(e);
    if (e === top) return path;
  }
  return null;
}

function sync_attributes(from, to) {
  for (const a of [...to.attributes]) if (!from.hasAttribute(a.name)) to.removeAttribute(a.name);
  for (const a of [...from.attributes]) if (to.getAttribute(a.name) !== a.value) to.setAttribute(a.name, a.value);
}

// Parts of the page that survive a full redraw in place, so that the browser neither lays them
// out nor paints them again (in the window, a frame costs what it covers):
// - a part a view hands back as it is (`keep_in_place`: the very element shown, still right; the
//   builder gets a mark in its place), and the input being dragged;
// - a part built again the same (`keep_if_same`: the old one stays when it equals the new one in
//   elements, attributes and texts; a field's value is none of these, so no part with fields);
// - a frame around parts (`keep_frame`: the old one takes the new one's attributes, and its
//   children are settled the same way).
// Only elements whose listeners read the page's state when they run may be declared: a kept one
// answers with its own. Parts are matched by their place among their parent's children.
const kept = { building: false, marks: new Map() };
const kept_when_same = new WeakSet();
const frames = new WeakSet();

export function keep_in_place(node) {
  if (!kept.building || !node.isConnected || !ctx.root?.contains(node)) return node;
  const mark = document.createElement('template');
  kept.marks.set(mark, node);
  return mark;
}

export function keep_if_same(node) {
  kept_when_same.add(node);
  return node;
}

export function keep_frame(node) {
  frames.add(node);
  return node;
}

// The new tree's elements on the way to each kept node's counterpart, mapped onto the old tree's
// on the way to the kept node; a pair whose ways differ in tags, or cross another's, is left out.
function plan_of(old_top, new_top, pairs) {
  const map = new Map([[new_top, old_top]]);
  const taken = new Set([old_top]);
  const leaves = new Set();
  for (const [node, counterpart] of pairs) {
    const po = element_path(node, old_top);
    const pn = element_path(counterpart, new_top);
    if (!po || !pn || po.length !== pn.length || po.some((e, i) => i > 0 && e.tagName !== pn[i].tagName)) continue;
    if (pn.some((e, i) => leaves.has(e) || (map.has(e) ? map.get(e) !== po[i] : taken.has(po[i])))) continue;
    pn.forEach((e, i) => {
      map.set(e, po[i]);
      taken.add(po[i]);
    });
    leaves.add(counterpart);
  }
  return { map, taken, leaves };
}

// Puts the parent's children in the wanted order, moving only those out of place.
function arrange(parent, want) {
  const wanted = new Set(want);
  for (const child of [...parent.childNodes]) if (!wanted.has(child)) child.remove();
  let at = parent.firstChild;
  for (const node of want) {
    if (node === at) at = at.nextSibling;
    else parent.insertBefore(node, at);
  }
}

// The old element takes the new one's attributes and children: kept nodes, frames and parts built
// the same stay, everything else is the new tree's.
function reconcile(old_el, new_el, plan) {
  sync_attributes(new_el, old_el);
  const old_kids = [...old_el.childNodes];
  const want = [...new_el.childNodes].map((child, i) => {
    const mapped = plan.map.get(child);
    if (mapped) {
      if (!plan.leaves.has(child)) reconcile(mapped, child, plan);
      return mapped;
    }
    const was = old_kids[i];
    if (!was || plan.taken.has(was) || !(child instanceof Element) || was.tagName !== child.tagName) return child;
    if (frames.has(child) && frames.has(was)) {
      plan.taken.add(was);
      reconcile(was, child, plan);
      return was;
    }
    if (kept_when_same.has(child) && kept_when_same.has(was) && was.isEqualNode(child)) {
      plan.taken.add(was);
      return was;
    }
    return child;
  });
  arrange(old_el, want);
}

// The dragged input's counterpart in the new tree.
function counterpart_of(old_top, new_top, dragged) {
  const signature = signature_of(dragged);
  const same = (top) => [...top.querySelectorAll(dragged.tagName)].filter((e) => signature_of(e) === signature);
  return same(new_top)[same(old_top).indexOf(dragged)] ?? null;
}

// Puts the new shell in place; a kept part that could not stay moves into its mark.
function shell_replace(shell, dragged) {
  const old_shell = ctx.root.firstElementChild;
  const pairs = [...kept.marks].filter(([mark]) => shell.contains(mark)).map(([mark, node]) => [node, mark]);
  kept.marks.clear();
  const target = dragged && old_shell ? counterpart_of(old_shell, shell, dragged) : null;
  if (target) pairs.unshift([dragged, target]);
  if (old_shell && old_shell.tagName === shell.tagName && frames.has(old_shell) && frames.has(shell)) reconcile(old_shell, shell, plan_of(old_shell, shell, pairs));
  else ctx.root.replaceChildren(shell);
  for (const [node, mark] of pairs) if (mark !== target && mark.isConnected) mark.replaceWith(node);
}

let replacing = false;

function build_shell() {
  kept.building = true;
  try {
    return ctx.build();
  } catch (failure) {
    console.error(failure);
    return element('div', { class: 'app-shell' }, [
      element('div', { class: 'notice notice-error', role: 'alert', text: page_text('render.failed') + String(failure?.message ?? failure) }),
    ]);
  } finally {
    kept.building = false;
  }
}

function dragged_input() {
  const d = pointer.dragging;
  if (!d || !d.isConnected) return null;
  if (d.type === 'range' || (d.type === 'color' && document.activeElement === d)) return d;
  return null;
}

// The shell's busy mark, drawn alone: while the redraw waits, an action that ends while the user
// types is no longer said to run; and an edit that runs long is marked without drawing the views.
function busy_mark_update() {
  const shell = ctx.root.firstElementChild;
  if (!shell?.classList.contains('app-shell')) return;
  if (page_state.busy) shell.setAttribute('aria-busy', 'true');
  else shell.removeAttribute('aria-busy');
}

on_busy_mark(() => {
  if (ctx.root) busy_mark_update();
});

export function full_redraw() {
  if (!ctx.root) return;
  for (const fn of ctx.before) fn();
  if (pointer.down) {
    pointer.waiting = true;
    busy_mark_update();
    return;
  }
  if (typing.flag && text_field_focused()) {
    typing.postponed = true;
    busy_mark_update();
    return;
  }
  // Drawn from the copy before the edit, the control would jump back under the user (and its next
  // step start from there). The edit's answer draws again.
  if (edits_waiting() && moved_control_focused()) {
    busy_mark_update();
    return;
  }
  typing.postponed = false;
  typing.flag = false;
  const was_performing = page_state.performing;
  page_state.performing = page_state.page === 'device' && page_state.connection !== null;
  if (was_performing && !page_state.performing) for (const fn of ctx.performing_off) fn();

  const dragged = dragged_input();
  if (dragged && ctx.build_editor && page_state.page === 'edit' && !page_state.sheet) {
    const old_editor = ctx.root.querySelector('.editor');
    const fresh = old_editor && dragged.closest('.editor') === old_editor ? ctx.build_editor() : null;
    const target = fresh ? counterpart_of(old_editor, fresh, dragged) : null;
    const plan = target ? plan_of(old_editor, fresh, [[dragged, target]]) : null;
    if (plan?.leaves.has(target)) {
      reconcile(old_editor, fresh, plan);
      pointer.partial = true;
      reapply_refused();
      take_render_snapshot(page_state.editingPreset);
      return;
    }
  }

  menu_close();
  for (const fn of ctx.leaving) fn();

  const active = document.activeElement;
  const anchor = focus_anchor_of(active);
  const drawing_focus = active?.closest?.('[data-drawing-control]')?.getAttribute('data-drawing-control') ?? null;
  // Scroll places are read before the build: the build may change the kept drawing in place, and
  // a read after it would have the browser lay the page out once more before the new one is in.
  const old_panel = ctx.root.querySelector('.panel-column');
  const panel_scroll = old_panel?.scrollTop ?? 0;
  const column = editor_column();
  const column_scroll = column?.scrollTop ?? 0;

  const shell = build_shell();

  const key = view_key(page_state);
  const shape = view_shape(page_state);
  if (column && memory.view_key !== null) memory.scroll.set(memory.view_key, column_scroll);
  const keep_scroll = key !== memory.view_key && shape === memory.view_shape && column ? column_scroll : null;
  let place = null;
  let caret = null;
  // Another view keeps the focus of the parts around the views (header, presets bar): a page
  // tab or a menu trigger is still where it was.
  const focus_kept = active && active !== document.body && ctx.root.contains(active) && (key === memory.view_key || (!active.closest('[data-editor]') && !is_text_field(active)));
  if (focus_kept) {
    place = anchor?.place ?? focus_place_of(active);
    if (is_text_field(active)) caret = { start: active.selectionStart, end: active.selectionEnd, direction: active.selectionDirection };
  } else if (document.hasFocus()) {
    place = memory.saved_place;
  }
  // Else the focus is out of the page, with the browser's own controls: a redraw leaves it there.

  replacing = true;
  try {
    shell_replace(shell, dragged);
  } finally {
    replacing = false;
  }

  // A column kept in place keeps its scroll place by itself: setting it again would lay the new
  // page out at once, before the browser would.
  const new_column = editor_column();
  const wanted_scroll = keep_scroll ?? memory.scroll.get(key) ?? 0;
  if (new_column && (new_column !== column || wanted_scroll !== column_scroll)) new_column.scrollTop = wanted_scroll;
  const panel = ctx.root.querySelector('.panel-column');
  if (panel && panel !== old_panel) panel.scrollTop = panel_scroll;

  const asked = ctx.root.querySelector('[data-wants-focus]');
  if (asked) asked.focus({ preventScroll: true });
  else if (drawing_focus !== null) {
    const sel = page_state.selection;
    const id = page_state.page === 'edit' && sel ? `${sel.kind}:${sel.ids.at(-1)}` : drawing_focus;
    (ctx.root.querySelector(`[data-drawing-control="${CSS.escape(id)}"]`) ?? ctx.root.querySelector(`[data-drawing-control="${CSS.escape(drawing_focus)}"]`))?.focus({ preventScroll: true });
  } else focus_restore(place, caret);
  focus_lost_return();
  // After the redraw's other subscribers: a sheet that closed gives the focus back to what opened it.
  queueMicrotask(() => focus_fallback(anchor));

  reapply_refused({ place, caret });
  memory.view_key = key;
  memory.view_shape = shape;
  take_render_snapshot(page_state.editingPreset);
}

// The input hold follows the busy test after every redraw.
export function input_hold_update() {
  queueMicrotask(() => {
    const edit_only = busy_running() && batch_is_running();
    const busy = page_state.page !== 'inspect' && ((busy_running() && !edit_only) || removing_pending.config + removing_pending.mapping > 0);
    input_hold('busy', busy);
  });
}

function in_typing_scope(el) {
  return (
    el.closest('[data-typing]') !== null &&
    el.closest('.sheet, .confirm-dialog') === null &&
    page_state.page !== 'inspect'
  );
}

function postponed_redraw_later() {
  setTimeout(() => {
    if (typing.postponed && !text_field_focused()) full_redraw();
  }, 0);
}

function key_target_kind(el) {
  if (!(el instanceof Element)) return 'other';
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return 'text';
  if (el instanceof HTMLInputElement) return ['range', 'color', 'checkbox', 'radio'].includes(el.type) ? 'special' : 'text';
  if (el.isContentEditable) return 'text';
  if (el.matches('button, a, [role=tab], [role=menuitem], [role=option], [role=button]')) return 'button';
  if (el.hasAttribute('tabindex') && !(el instanceof SVGElement)) return 'button';
  return 'other';
}

// The Tab order goes round the window as in any desktop window: from its last control to its
// first and back, never out of the page into the document.
// In a browser the page is one of many places the keys go: Tab after its last control leaves it
// for the browser's own controls, as on any web page.
function tab_wraps(backwards) {
  const a = document.activeElement;
  if (!inside_window || !ctx.root || !a || !ctx.root.contains(a)) return false;
  const order = focusables(ctx.root).filter((e) => !e.disabled && !e.closest('[inert], [hidden]') && e.getClientRects().length > 0);
  if (order.length === 0 || a !== order.at(backwards ? 0 : -1)) return false;
  return focus_first(backwards ? [...order].reverse() : order) !== null;
}

// Installs the document listeners of typing, refused values, pointers, stale changes and the
// keyboard shortcuts. `actions` holds the handlers of the shortcuts.
export function install_redraw_listeners(actions) {
  window.addEventListener(
    'change',
    (e) => {
      if (replacing || !(e.target instanceof Node) || !e.target.isConnected) e.stopImmediatePropagation();
    },
    true,
  );
  document.addEventListener('input', (e) => {
    const el = e.target;
    if (!e.isTrusted || !is_text_field(el) || !in_typing_scope(el)) return;
    if (!typing.flag) {
      typing.flag = true;
      edit_pending_signal(true);
    }
    ctx.typing_hook();
  });
  // A committed change forgets the field's refused value before the field's own handler runs:
  // the edit it stores may redraw at once, and that redraw must not put the refused text back.
  // Should the field refuse the text again, the listener below remembers it anew.
  const committing = new WeakMap();
  document.addEventListener(
    'change',
    (e) => {
      const el = e.target;
      if (!is_text_field(el) || !el.isConnected) return;
      const place = focus_place_of(el);
      const view = view_of(el);
      committing.set(el, { place, view });
      refused.delete(refused_key(view, place));
    },
    true,
  );
  document.addEventListener('change', (e) => {
    const el = e.target;
    if (!is_text_field(el)) return;
    const at = committing.get(el);
    committing.delete(el);
    if (el.classList.contains('invalid')) remember_refused(el, at?.place, at?.view);
    else if (typing.flag) {
      typing.flag = false;
      edit_pending_signal(refused.size > 0);
      // Typing that ends where it began sends nothing, and no answer comes to redraw the Write
      // button that the typing made ready: it goes back to what the program last answered. An
      // edit or an action on its way redraws it with the program's answer instead, so a click
      // on Write right after typing still writes the typed value.
      if (!edits_waiting() && !busy_running()) ctx.typing_hook(false);
    }
    postponed_redraw_later();
  });
  // Typing taken back leaves nothing to write: the Write button hears of it as of a commit.
  document.addEventListener('field-reverted', (e) => {
    forget_refused(e.target);
    typing.flag = false;
    edit_pending_signal(refused.size > 0);
    ctx.typing_hook(false);
  });
  document.addEventListener(
    'focusout',
    (e) => {
      const el = e.target;
      if (typing.flag && is_text_field(el) && el.isConnected) el.dispatchEvent(new Event('change', { bubbles: true }));
      postponed_redraw_later();
    },
    true,
  );
  document.addEventListener(
    'pointerdown',
    (e) => {
      if (!e.isPrimary || e.button !== 0) return;
      const t = e.target instanceof Element ? e.target : null;
      const button = t?.closest('button');
      if (button && ctx.root.contains(button)) {
        pointer.down = true;
        pointer.trigger_index = menu_triggers().indexOf(button);
      } else {
        pointer_released();
      }
      if (t instanceof HTMLInputElement && (t.type === 'range' || t.type === 'color')) {
        pointer.dragging = t;
        pointer.partial = false;
      }
    },
    true,
  );
  for (const name of ['pointerup', 'pointercancel']) {
    document.addEventListener(name, () => {
      pointer_released();
      if (pointer.dragging?.type === 'range') drag_ended();
    }, true);
  }
  document.addEventListener('contextmenu', pointer_released, true);
  window.addEventListener('blur', () => {
    pointer_released();
    drag_ended();
  });
  // A colour picker's drag ends when its value is committed.
  document.addEventListener('change', (e) => {
    if (e.target === pointer.dragging) drag_ended();
  });

  // The program keeps every edit it was handed; a reload loses only what the page alone holds:
  // text typed and not yet committed, and refused values. The browser asks first.
  window.addEventListener('beforeunload', (e) => {
    if (!(typing.flag && text_field_focused()) && !refused_values_pending()) return;
    e.preventDefault();
    e.returnValue = '';
  });

  // The user moving on forgets a control waiting to get the focus back.
  for (const name of ['keydown', 'pointerdown']) {
    document.addEventListener(name, () => {
      memory.lost = null;
    }, true);
  }
  window.addEventListener('keydown', (e) => {
    if (e.defaultPrevented) return;
    if (e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey && tab_wraps(e.shiftKey)) {
      e.preventDefault();
      return;
    }
    actions.forget_write_scope?.();
    const target = e.target instanceof Element ? e.target : null;
    const decision = shortcut_decide(
      { key: e.key, ctrl: e.ctrlKey, meta: e.metaKey, shift: e.shiftKey, alt: e.altKey, repeat: e.repeat, target: key_target_kind(target) },
      {
        connected: page_state.connection !== null,
        sheet: page_state.sheet,
        page: page_state.page,
        selection: page_state.selection,
        inspecting: actions.inspecting?.() ?? false,
        text_selected: (window.getSelection?.()?.toString() ?? '') !== '',
      },
    );
    if (!decision) return;
    if (decision.blur && target) {
      memory.saved_place = focus_place_of(target);
      target.blur();
    }
    if (decision.prevent) e.preventDefault();
    actions[decision.action]?.(decision, e);
    // An action that waits its turn (an undo behind an edit on its way) redraws only once it runs:
    // the control left meanwhile takes the focus back, so the focus never rests on the document.
    if (decision.blur && target && focus_dropped()) focus_restore(memory.saved_place);
  });
}

// For tests: forget everything the redraw keeps between calls.
export function redraw_memory_reset() {
  refused.clear();
  Object.assign(typing, { flag: false, postponed: false, signalled: false });
  Object.assign(pointer, { down: false, trigger_index: -1, waiting: false, dragging: null, partial: false });
  Object.assign(memory, { scroll: new Map(), view_key: null, view_shape: null, saved_place: null, lost: null });
}
