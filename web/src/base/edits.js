// How views change the configuration and the OSC mapping: small functions that change a copy
// (mutators), gathered into one `config_set` or `mapping_set` per batch, guarded against edits
// made on a view that no longer matches the data, with undo and redo of whole copies.
import { page_meta, page_state } from './state.js';
import { backend } from './backend.js';
import { run_queued } from './busy.js';
import { request_redraw, request_redraw_soon } from './redraw.js';
import { page_text } from './texts.js';
import { config_state_apply, mapping_state_apply } from './connection.js';
import { UNDO_LIMIT, can_redo, can_undo, change_merge, copy, history, removes_rows, three_way_merge } from './history.js';

// Both are edited by the same rule: a whole copy is sent naming the program's revision it was made
// on, and another page's edit is carried over onto it.
const KINDS = {
  config: {
    value: () => page_state.config,
    of: (state) => state.config,
    revision: () => page_meta.config_revision,
    send: (v, revision) => backend.configSet(v, revision),
    get: () => backend.configGet(),
    outdated: 'config_outdated',
    outdated_text: 'edit.outdated',
    apply: (s) => config_state_apply(s),
  },
  mapping: {
    value: () => page_state.mapping,
    of: (state) => state.mapping,
    revision: () => page_meta.mapping_revision,
    send: (v, revision) => backend.mappingSet(v, revision),
    get: () => backend.mappingGet(),
    outdated: 'mapping_outdated',
    outdated_text: 'edit.outdated.mapping',
    apply: (s) => mapping_state_apply(s),
  },
};

const queues = {
  config: { edits: [], scheduled: null, removing: 0 },
  mapping: { edits: [], scheduled: null, removing: 0 },
};

export const removing_pending = { config: 0, mapping: 0 };

// An edit batch still running after this long is drawn busy.
const EDIT_BUSY_DRAW_MS = 150;
let batch_running = false;

export function batch_is_running() {
  return batch_running;
}

// Replacements sent and not yet answered.
let replacing = 0;

// Whether an edit is on its way to the program: handed in, in a batch, or sent and not yet
// answered. Its answer brings a redraw.
export function edits_waiting() {
  return batch_running || replacing > 0 || Object.values(queues).some((q) => q.scheduled !== null);
}

// Waits until every edit handed in so far has its answer: the program holds what the page shows.
export async function edits_settled() {
  for (;;) {
    const scheduled = Object.values(queues).map((q) => q.scheduled).filter((p) => p !== null);
    if (scheduled.length > 0) await Promise.allSettled(scheduled);
    else if (batch_running || replacing > 0) await new Promise((r) => setTimeout(r, 0));
    else return;
  }
}

export function edits_reset() {
  for (const q of Object.values(queues)) Object.assign(q, { edits: [], scheduled: null, removing: 0 });
  removing_pending.config = 0;
  removing_pending.mapping = 0;
  batch_running = false;
  replacing = 0;
}

// Runs a mutator with the editing preset of a given render in place.
function with_preset(preset, fn) {
  const kept = page_state.editingPreset;
  page_state.editingPreset = preset;
  try {
    return fn();
  } finally {
    page_state.editingPreset = kept;
  }
}

export class EditRefused extends Error {}

function guarded(kind, mutator) {
  const snap = history.snapshot;
  return (draft) => {
    if (page_meta.connection_epoch !== snap.epoch) throw new EditRefused('made for another device');
    if (history.structure[kind] + history.removals_unfolded[kind] !== snap.structure[kind]) {
      throw new EditRefused('made before a row was removed');
    }
    const before = copy(draft);
    with_preset(snap.editingPreset, () => mutator(draft));
    if (removes_rows(before, draft)) history.removals_unfolded[kind] += 1;
  };
}

// Applies edits in order, each on a fresh copy of the result so far; a failing edit leaves the
// result as it was. Answers the result and the number of failed edits.
export function mutations_apply(value, edits) {
  let result = value;
  let failed = 0;
  for (const edit of edits) {
    const draft = copy(result);
    try {
      edit(draft);
      result = draft;
    } catch {
      failed += 1;
    }
  }
  return { result, failed };
}

function would_remove_rows(kind, mutator) {
  const value = KINDS[kind].value();
  if (value == null) return false;
  const draft = copy(value);
  try {
    with_preset(page_state.editingPreset, () => mutator(draft));
  } catch {
    return false;
  }
  return removes_rows(value, draft);
}

function hand_in(kind, mutator) {
  const q = queues[kind];
  if (would_remove_rows(kind, mutator)) {
    removing_pending[kind] += 1;
    q.removing += 1;
    request_redraw();
  }
  q.edits.push(guarded(kind, mutator));
  // The batch starts after the current task, so every edit of one user action joins it.
  if (!q.scheduled) q.scheduled = Promise.resolve().then(() => run_queued(() => run_batch(kind), { draw_busy_after: EDIT_BUSY_DRAW_MS, lets_wait: true }));
  return q.scheduled;
}

async function run_batch(kind) {
  const q = queues[kind];
  q.scheduled = null;
  const edits = q.edits;
  q.edits = [];
  const removing = q.removing;
  q.removing = 0;
  batch_running = true;
  let failed = 0;
  try {
    await replace(kind, (draft) => {
      const out = mutations_apply(draft, edits);
      failed = out.failed;
      return out.result;
    }, true);
  } catch (failure) {
    history.removals_unfolded[kind] = 0;
    throw failure;
  } finally {
    batch_running = false;
    removing_pending[kind] -= removing;
  }
  if (failed > 0) {
    page_state.notice = { tone: 'error', text: page_text('edit.failed', { n: failed }) };
    request_redraw_soon();
  }
}

// Sends a whole copy of the configuration (or of the mapping, by `kind`) made on the page's copy
// `before`, naming the program's revision that copy is. Another page (a second tab, the window) may
// have changed the program's copy since: the program then refuses, and the change (`before` to
// `sent`) is carried over onto the program's current copy and sent again, a few times at most
// should the other page go on editing. Answers {state, followed, refused}: `followed` is the
// program's copy the change was carried onto (null when none moved); `refused` is true when both
// pages changed the shape of one place and the change is not applied (`state` is then the
// program's copy).
const OUTDATED_TRIES = 4;

export async function copy_send(kind, before, sent) {
  const k = KINDS[kind];
  let base = before;
  let mine = sent;
  let revision = k.revision();
  let followed = null;
  for (let tries = 1; ; tries += 1) {
    try {
      return { state: await k.send(mine, revision ?? undefined), followed, refused: false };
    } catch (failure) {
      if (failure?.code !== k.outdated || tries >= OUTDATED_TRIES) throw failure;
      const current = await k.get();
      const merged = change_merge(base, k.of(current), mine);
      followed = current;
      if (merged.conflict) return { state: current, followed, refused: true };
      base = k.of(current);
      mine = merged.value;
      revision = current.revision ?? null;
    }
  }
}

export function config_send(before, sent) {
  return copy_send('config', before, sent);
}

// Another page's edit, from the page's copy `before` to the program's `state`: shown, and carried
// into every step of the history, so an undo here takes back only what this page did.
export function other_page_follow(before, state, kind = 'config') {
  if (kind === 'config') follow_stored_apply({ before, after: state.config, draft: state });
  else moved_follow('mapping', before, state.mapping, () => mapping_state_apply(state));
}

function outdated_notice(kind) {
  page_state.notice = { tone: 'error', text: page_text(KINDS[kind].outdated_text) };
}

// Sends at once a copy changed by the mutator, and applies the answer. A mutator may change its
// copy in place or answer a new value.
async function replace(kind, mutator, coalesce) {
  const k = KINDS[kind];
  const value = k.value();
  if (value == null) return;
  const draft = copy(value);
  const out = mutator(draft);
  const sent = out === undefined ? draft : out;
  let state;
  replacing += 1;
  try {
    const out = await copy_send(kind, value, sent);
    if (out.followed) other_page_follow(value, out.followed, kind);
    if (out.refused) {
      outdated_notice(kind);
      request_redraw_soon();
      return;
    }
    state = out.state;
  } finally {
    replacing -= 1;
  }
  history.coalescing[kind] = coalesce;
  try {
    k.apply(state);
  } finally {
    history.coalescing[kind] = false;
  }
  request_redraw_soon();
}

export function config_edit(mutator) {
  return hand_in('config', mutator);
}

export function mapping_edit(mutator) {
  return hand_in('mapping', mutator);
}

export function config_replace(mutator, coalesce = false) {
  return replace('config', mutator, coalesce);
}

export function mapping_replace(mutator, coalesce = false) {
  return replace('mapping', mutator, coalesce);
}

export function undo_redo(which) {
  const epoch = page_meta.connection_epoch;
  return run_queued(async () => {
    if (epoch !== page_meta.connection_epoch) return;
    if (which === 'undo' ? !can_undo() : !can_redo()) return;
    if (page_state.notice && !page_state.notice.action) page_state.notice = null;
    const from = which === 'undo' ? history.undo : history.redo;
    const to = which === 'undo' ? history.redo : history.undo;
    const entry = from[from.length - 1];
    const k = KINDS[entry.kind];
    if (k.value() == null) return;
    history.applying = true;
    try {
      let current = copy(k.value());
      const out = await copy_send(entry.kind, current, entry.value);
      if (out.followed) {
        other_page_follow(current, out.followed, entry.kind);
        history.applying = true;
        current = copy(k.of(out.followed));
      }
      if (out.refused) {
        outdated_notice(entry.kind);
        return;
      }
      const state = out.state;
      // The lists move only once the program took the value, so a failed call loses no step.
      from.pop();
      to.push({ kind: entry.kind, value: current });
      if (to.length > UNDO_LIMIT) to.shift();
      k.apply(state);
    } finally {
      history.applying = false;
      history.mark = null;
    }
    request_redraw_soon();
  });
}

// After a calibration: its result is kept through undo and redo, and is itself no undo step.
export function config_state_apply_calibration(state) {
  for (const list of [history.undo, history.redo]) {
    for (const entry of list) {
      if (entry.kind !== 'config' || !entry.value) continue;
      if (state.config?.calibration === undefined) delete entry.value.calibration;
      else entry.value.calibration = copy(state.config.calibration);
    }
  }
  apply_unrecorded(() => config_state_apply(state));
}

// After the page followed the unit's stored configuration: every step of the history is carried
// over onto the new stored configuration.
export function follow_stored_apply(result) {
  moved_follow('config', result.before, result.after, () => config_state_apply(result.draft));
}

// The program's copy of `kind` moved under the page from `before` to `after` (another page's edit,
// the unit's stored copy): every step of the history is carried over onto it, and `apply` shows it
// as no step of its own.
function moved_follow(kind, before, after, apply) {
  if (before && after) {
    for (const list of [history.undo, history.redo]) {
      for (const entry of list) {
        if (entry.kind === kind) entry.value = three_way_merge(before, after, entry.value);
      }
    }
  }
  history.following = true;
  try {
    apply_unrecorded(apply);
  } finally {
    history.following = false;
  }
}

function apply_unrecorded(fn) {
  history.applying = true;
  try {
    fn();
  } finally {
    history.applying = false;
  }
}
