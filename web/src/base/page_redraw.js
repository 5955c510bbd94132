// The full redraw of the page and what makes it usable: redraws wait while the user types or
// holds a button, focus and scroll positions survive them, a dragged slider or colour picker
// keeps going, a refused number stays in its field, and the program learns through
// `edit_pending` whether the window holds typing not yet applied.
import { page_meta, page_state } from './state.js';
import { backend } from './backend.js';
import { history, take_render_snapshot } from './history.js';
import { busy_running } from './busy.js';
import { batch_is_running, removing_pending } from './edits.js';
import { page_text } from './texts.js';
import { element, input_hold, input_held, menu_close, open_menu_trigger } from './widgets.js';
import { focus_signature, refused_after_redraw, refused_keep, scope_key, shortcut_decide, view_key, view_shape } from './focus_model.js';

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

// Typing and its mirror in the program.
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

// Focus places.
const FOCUSABLE = 'button, input, select, textarea, [tabindex]';

function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((e) => e.getAttribute('tabindex') !== '-1');
}

function signature_of(el) {
  const field = el.closest('.field');
  return focus_signature({
    tag: el.tagName.toLowerCase(),
    type: el.getAttribute('type'),
    label: el.getAttribute('aria-label'),
    text: el.tagName === 'BUTTON' ? el.textContent : '',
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
function same_place(signature) {
  const [tag, type] = signature.split('|', 2);
  const out = [];
  for (const e of focusables(ctx.root)) {
    if (e.tagName.toLowerCase() !== tag || (e.getAttribute('type') ?? '') !== type) continue;
    if (signature_of(e) === signature) out.push(e);
  }
  return out;
}

export function focus_place_of(el) {
  const signature = signature_of(el);
  return { signature, n: same_place(signature).indexOf(el) };
}

function element_at(place) {
  if (!place || !ctx.root) return null;
  return same_place(place.signature)[place.n] ?? null;
}

function count_of(signature) {
  return same_place(signature).length;
}

let restore_after_hold = null;

export function focus_restore(place, caret = null) {
  if (!place) return;
  const a = document.activeElement;
  if (a && a !== document.body && a.isConnected) return;
  const el = element_at(place);
  if (!el) return;
  if (el.closest('[inert]') || input_held()) {
    restore_after_hold = { place, caret };
    return;
  }
  el.focus({ preventScroll: true });
  if (caret && is_text_field(el)) {
    try {
      el.setSelectionRange(caret.start, caret.end, caret.direction);
    } catch {
      // fields without a caret
    }
  }
}

export function hold_ended() {
  const r = restore_after_hold;
  restore_after_hold = null;
  if (r) focus_restore(r.place, r.caret);
}

// Refused values, by focus place.
const refused = new Map();
const drawn = new WeakMap();
const place_key = (p) => `${p.signature}#${p.n}`;

function remember_refused(el, place = focus_place_of(el)) {
  refused.set(place_key(place), {
    place,
    drawn: drawn.get(el) ?? el.defaultValue,
    value: el.value,
    versions: { ...history.structure },
    epoch: page_meta.connection_epoch,
    scope: scope_key(page_state),
    count: count_of(place.signature),
  });
}

function forget_refused(el) {
  refused.delete(place_key(focus_place_of(el)));
}

// Prunes the refused values that no longer belong to anything; answers the ones of the view shown.
function refused_shown() {
  const now = {
    scope: scope_key(page_state),
    epoch: page_meta.connection_epoch,
    count: count_of,
    inert: (place) => Boolean(element_at(place)?.closest('[inert]')),
  };
  const shown = [];
  for (const [k, entry] of refused) {
    const fate = refused_keep(entry, now);
    if (fate === 'drop') refused.delete(k);
    else if (fate === 'keep') shown.push([k, entry]);
  }
  return shown;
}

export function refused_values_pending() {
  return refused_shown().length > 0;
}

function reapply_refused() {
  for (const el of ctx.root.querySelectorAll('input, textarea')) drawn.set(el, el.value);
  let dropped = false;
  for (const [k, entry] of refused_shown()) {
    const el = element_at(entry.place);
    if (!el || refused_after_redraw(entry, el.value, history.structure) === 'drop') {
      refused.delete(k);
      dropped = true;
      continue;
    }
    el.value = entry.value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }
  if (dropped) {
    setTimeout(() => {
      page_state.notice = { tone: 'error', text: page_text('edit.refusedDropped') };
      full_redraw();
    }, 0);
  }
}

// Commits the focused text field; false when it refused what was typed.
export function focused_field_commit() {
  const el = text_field_focused();
  if (!el) return true;
  if (typing.flag) el.dispatchEvent(new Event('change', { bubbles: true }));
  if (el.classList.contains('invalid')) return false;
  el.blur();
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
const memory = { scroll: new Map(), view_key: null, view_shape: null, saved_place: null };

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

// Moves the old tree toward the new one along the path of one node that stays where it is (its
// counterpart in the new tree is left out): the path's elements stay and take the new ones'
// attributes, everything beside the path is the new tree's.
function merge_around(old_top, new_top, kept, counterpart) {
  const po = element_path(kept, old_top);
  const pn = element_path(counterpart, new_top);
  if (!po || !pn || po.length !== pn.length || po.some((e, i) => i > 0 && e.tagName !== pn[i].tagName)) return false;
  for (let i = 1; i < po.length; i += 1) {
    const o = po[i];
    const keep = po[i - 1];
    const at = pn[i - 1];
    sync_attributes(pn[i], o);
    const kids = [...pn[i].childNodes];
    const split = kids.indexOf(at);
    for (const child of [...o.childNodes]) if (child !== keep) child.remove();
    keep.before(...kids.slice(0, split));
    keep.after(...kids.slice(split + 1));
  }
  return true;
}

// Moves the old tree toward the new one without touching the dragged input.
function morph(old_top, new_top, dragged) {
  const signature = signature_of(dragged);
  const same = (top) => [...top.querySelectorAll(dragged.tagName)].filter((e) => signature_of(e) === signature);
  const target = same(new_top)[same(old_top).indexOf(dragged)];
  return Boolean(target) && merge_around(old_top, new_top, dragged, target);
}

// A part of the page a view hands back as it is (the very element shown, still right) stays where
// it is through the full redraw, so the browser neither lays it out nor paints it again: the
// builder gets a mark in its place, and the redraw keeps the element there.
const kept = { building: false, marks: new Map() };

export function keep_in_place(node) {
  if (!kept.building || !node.isConnected || !ctx.root?.contains(node)) return node;
  const mark = document.createElement('template');
  kept.marks.set(mark, node);
  return mark;
}

// Puts the new shell in place: around the one kept part when there is one, else whole; a kept
// part that could not stay moves into its mark.
function shell_replace(shell, dragged) {
  const old_shell = ctx.root.firstElementChild;
  const marks = [...kept.marks].filter(([mark]) => shell.contains(mark));
  kept.marks.clear();
  let merged = false;
  if (dragged && old_shell) merged = morph(old_shell, shell, dragged);
  else if (old_shell && marks.length === 1) merged = merge_around(old_shell, shell, marks[0][1], marks[0][0]);
  if (!merged) ctx.root.replaceChildren(shell);
  for (const [mark, node] of marks) if (mark.isConnected) mark.replaceWith(node);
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

export function full_redraw() {
  if (!ctx.root) return;
  for (const fn of ctx.before) fn();
  if (pointer.down) {
    pointer.waiting = true;
    return;
  }
  if (typing.flag && text_field_focused()) {
    typing.postponed = true;
    return;
  }
  typing.postponed = false;
  typing.flag = false;
  edit_pending_signal(false);
  const was_performing = page_state.performing;
  page_state.performing = page_state.page === 'device' && page_state.connection !== null;
  if (was_performing && !page_state.performing) for (const fn of ctx.performing_off) fn();

  const dragged = dragged_input();
  if (dragged && ctx.build_editor && page_state.page === 'edit' && !page_state.sheet) {
    const old_editor = ctx.root.querySelector('.editor');
    const fresh = old_editor && dragged.closest('.editor') === old_editor ? ctx.build_editor() : null;
    if (fresh && morph(old_editor, fresh, dragged)) {
      pointer.partial = true;
      reapply_refused();
      take_render_snapshot(page_state.editingPreset);
      return;
    }
  }

  menu_close();
  for (const fn of ctx.leaving) fn();

  const active = document.activeElement;
  const drawing_focus = active?.closest?.('[data-drawing-control]')?.getAttribute('data-drawing-control') ?? null;
  const panel_scroll = ctx.root.querySelector('.panel-column')?.scrollTop ?? 0;

  const shell = build_shell();

  const key = view_key(page_state);
  const shape = view_shape(page_state);
  const column = editor_column();
  if (column && memory.view_key !== null) memory.scroll.set(memory.view_key, column.scrollTop);
  const keep_scroll = key !== memory.view_key && shape === memory.view_shape && column ? column.scrollTop : null;
  let place = null;
  let caret = null;
  if (key === memory.view_key && active && active !== document.body && ctx.root.contains(active)) {
    place = focus_place_of(active);
    if (is_text_field(active)) caret = { start: active.selectionStart, end: active.selectionEnd, direction: active.selectionDirection };
  } else {
    place = memory.saved_place;
  }

  replacing = true;
  try {
    shell_replace(shell, dragged);
  } finally {
    replacing = false;
  }

  const new_column = editor_column();
  if (new_column) new_column.scrollTop = keep_scroll ?? memory.scroll.get(key) ?? 0;
  const panel = ctx.root.querySelector('.panel-column');
  if (panel) panel.scrollTop = panel_scroll;

  const asked = ctx.root.querySelector('[data-wants-focus]');
  if (asked) asked.focus({ preventScroll: true });
  else if (drawing_focus !== null) {
    const sel = page_state.selection;
    const id = page_state.page === 'edit' && sel ? `${sel.kind}:${sel.ids.at(-1)}` : drawing_focus;
    (ctx.root.querySelector(`[data-drawing-control="${CSS.escape(id)}"]`) ?? ctx.root.querySelector(`[data-drawing-control="${CSS.escape(drawing_focus)}"]`))?.focus({ preventScroll: true });
  } else focus_restore(place, caret);

  reapply_refused();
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
      committing.set(el, place);
      refused.delete(place_key(place));
    },
    true,
  );
  document.addEventListener('change', (e) => {
    const el = e.target;
    if (!is_text_field(el)) return;
    const place = committing.get(el);
    committing.delete(el);
    if (el.classList.contains('invalid')) remember_refused(el, place ?? focus_place_of(el));
    else {
      if (typing.flag) {
        typing.flag = false;
        edit_pending_signal(false);
      }
    }
    postponed_redraw_later();
  });
  document.addEventListener('field-reverted', (e) => {
    forget_refused(e.target);
    typing.flag = false;
    edit_pending_signal(false);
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

  window.addEventListener('keydown', (e) => {
    if (e.defaultPrevented) return;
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
  });
}

// For tests: forget everything the redraw keeps between calls.
export function redraw_memory_reset() {
  refused.clear();
  Object.assign(typing, { flag: false, postponed: false, signalled: false });
  Object.assign(pointer, { down: false, trigger_index: -1, waiting: false, dragging: null, partial: false });
  Object.assign(memory, { scroll: new Map(), view_key: null, view_shape: null, saved_place: null });
}
