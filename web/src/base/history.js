// Undo and redo of whole copies, following the program's answers; the structure versions that
// tell an edit made on an outdated view from a good one; and the merge used when the unit's
// stored configuration moves under the page's edits.
import { page_meta } from './state.js';

export const UNDO_LIMIT = 100;
export const COALESCE_MS = 500;

export const history = {
  undo: [],
  redo: [],
  epoch: 0,
  mark: null, // {kind, time}
  applying: false,
  // Set while the page takes up a copy that moved under it (another page's edit, the unit's stored
  // copy): only a change of shape then makes the edits made on the view outdated.
  following: false,
  coalescing: { config: false, mapping: false },
  structure: { config: 0, mapping: 0 },
  removals_unfolded: { config: 0, mapping: 0 },
  snapshot: { epoch: 0, editingPreset: 1, structure: { config: 0, mapping: 0 } },
};

let now = () => Date.now();
export function set_history_clock(fn) {
  now = fn;
}

export function history_reset() {
  history.undo = [];
  history.redo = [];
  history.epoch = page_meta.connection_epoch;
  history.mark = null;
  history.applying = false;
  history.following = false;
  history.coalescing = { config: false, mapping: false };
  history.structure = { config: 0, mapping: 0 };
  history.removals_unfolded = { config: 0, mapping: 0 };
  history.snapshot = { epoch: page_meta.connection_epoch, editingPreset: 1, structure: { config: 0, mapping: 0 } };
}

// Configurations and mappings are plain data read from JSON: copied by walking them, which is
// several times faster than a structured clone, and an edit copies the configuration a few times.
// Anything else inside is left to the structured clone.
export function copy(value) {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) {
    const out = new Array(value.length);
    for (let i = 0; i < value.length; i += 1) out[i] = copy(value[i]);
    return out;
  }
  const proto = Object.getPrototypeOf(value);
  if (proto !== Object.prototype && proto !== null) return structuredClone(value);
  const out = {};
  for (const k of Object.keys(value)) {
    // A key named "__proto__" (JSON may hold one) stays a key, as the clone keeps it.
    if (k === '__proto__') Object.defineProperty(out, k, { value: copy(value[k]), writable: true, enumerable: true, configurable: true });
    else out[k] = copy(value[k]);
  }
  return out;
}

function same_json(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// Called for every applied configuration or mapping state.
export function history_record(kind, old, next, coalesce = history.coalescing[kind]) {
  if (history.epoch !== page_meta.connection_epoch) {
    history.undo = [];
    history.redo = [];
    history.epoch = page_meta.connection_epoch;
    history.mark = null;
  } else {
    if (!coalesce) history.mark = null;
    const changed = old != null && !same_json(old, next);
    if (changed && !history.applying) {
      const t = now();
      const joins = coalesce && history.undo.length > 0 && history.mark?.kind === kind && t - history.mark.time <= COALESCE_MS;
      if (!joins) {
        history.undo.push({ kind, value: copy(old) });
        if (history.undo.length > UNDO_LIMIT) history.undo.shift();
      }
      history.mark = coalesce ? { kind, time: t } : null;
      history.redo = [];
    }
  }
  if (coalesce) {
    history.structure[kind] += history.removals_unfolded[kind];
    history.removals_unfolded[kind] = 0;
  } else if (old != null && !same_json(old, next) && (!history.following || shape_changed(old, next))) {
    history.structure[kind] += 1;
  }
}

// Whether rows were added or removed somewhere: the places an edit on the old view names by
// their position may then stand for other rows.
function shape_changed(old, next) {
  return removes_rows(old, next) || removes_rows(next, old);
}

export function can_undo() {
  return history.undo.length > 0 && history.epoch === page_meta.connection_epoch;
}

export function can_redo() {
  return history.redo.length > 0 && history.epoch === page_meta.connection_epoch;
}

// Taken at the end of every full redraw: what the user saw when they made an edit.
export function take_render_snapshot(editingPreset) {
  history.snapshot = {
    epoch: page_meta.connection_epoch,
    editingPreset,
    structure: { ...history.structure },
  };
}

function is_plain(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

export function deep_equal(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) return a.length === b.length && a.every((v, i) => deep_equal(v, b[i]));
  const keys = (o) => Object.keys(o).filter((k) => o[k] !== null && o[k] !== undefined);
  const ka = keys(a);
  const kb = keys(b);
  return ka.length === kb.length && ka.every((k) => Object.hasOwn(b, k) && b[k] != null && deep_equal(a[k], b[k]));
}

function absent(v) {
  return v === null || v === undefined;
}

// Carries the changes from base to mine over onto theirs.
export function three_way_merge(base, theirs, mine) {
  if (deep_equal(mine, base) || (absent(mine) && absent(base))) return copy(theirs);
  if (deep_equal(theirs, base) || deep_equal(theirs, mine)) return copy(mine);
  if (is_plain(base) && is_plain(theirs) && is_plain(mine)) {
    const out = {};
    const keys = new Set([...Object.keys(base), ...Object.keys(theirs), ...Object.keys(mine)]);
    for (const k of keys) {
      const merged = three_way_merge(base[k] ?? null, theirs[k] ?? null, mine[k] ?? null);
      if (!absent(merged)) out[k] = merged;
    }
    return out;
  }
  if (Array.isArray(base) && Array.isArray(theirs) && Array.isArray(mine) && base.length === theirs.length && theirs.length === mine.length) {
    return base.map((b, i) => three_way_merge(b, theirs[i], mine[i]));
  }
  return copy(mine);
}

// Carries one page's change (base to mine) over onto what the program holds now (theirs), when
// another page changed the copy since: answers {value, conflict}. Where both changed one value,
// the change carried over wins (it is the later edit); where both changed the shape of one place
// (rows added or removed, a table made a value) nothing can be carried over without losing one
// of them, and `conflict` is true.
export function change_merge(base, theirs, mine) {
  let conflict = false;
  const scalar = (v) => v === null || v === undefined || typeof v !== 'object';
  const walk = (b, t, m) => {
    if (deep_equal(m, b) || (absent(m) && absent(b))) return copy(t);
    if (deep_equal(t, b) || deep_equal(t, m)) return copy(m);
    if (is_plain(b) && is_plain(t) && is_plain(m)) {
      const out = {};
      for (const k of new Set([...Object.keys(b), ...Object.keys(t), ...Object.keys(m)])) {
        const merged = walk(b[k] ?? null, t[k] ?? null, m[k] ?? null);
        if (!absent(merged)) out[k] = merged;
      }
      return out;
    }
    if (Array.isArray(b) && Array.isArray(t) && Array.isArray(m) && b.length === t.length && t.length === m.length) {
      return b.map((v, i) => walk(v, t[i], m[i]));
    }
    if (!(scalar(b) && scalar(t) && scalar(m))) conflict = true;
    return copy(m);
  };
  const value = walk(base, theirs, mine);
  return { value, conflict };
}

// Whether going from `before` to `after` removes rows: some array that existed is now missing
// or shorter.
export function removes_rows(before, after) {
  if (Array.isArray(before)) {
    if (!Array.isArray(after) || after.length < before.length) return true;
    return before.some((v, i) => removes_rows(v, after[i]));
  }
  if (is_plain(before)) {
    if (!is_plain(after)) return contains_array(before);
    return Object.keys(before).some((k) => removes_rows(before[k], after[k]));
  }
  return false;
}

function contains_array(v) {
  if (Array.isArray(v)) return true;
  return is_plain(v) && Object.values(v).some(contains_array);
}
