// The page's own polls and live mode. The program sends nothing by itself: the unit's events
// come every 33 ms, its panel view on animation frames, the OSC bridge's state every second.
// Each loop is single-flight, swallows its failures, drops answers for a unit that is no
// longer the current one, and rests while the window is hidden.
import { page_meta, page_state } from '../base/state.js';
import { backend, inside_application } from '../base/backend.js';
import { config_state_apply, connection_clear } from '../base/connection.js';
import { edits_waiting, follow_stored_apply, other_page_follow } from '../base/edits.js';
import { busy_running } from '../base/busy.js';
import { key_ids, fader_count, pot_count } from '../base/keys.js';
import { CONFIRM_STATE } from '../base/records.js';
import { request_live_redraw, request_redraw } from '../base/redraw.js';
import { select_control } from '../base/selection.js';
import { show_page } from '../base/navigation.js';
import { page_text } from '../base/texts.js';
import { unit_ask_hide, unit_ask_show } from '../base/dialogs.js';
import { pollDevicesNow, selectedUnitId, unitLeaveExpected, writeAnswerLeaveNote } from './units.js';
import {
  drive_raw,
  effective_preset as effective_preset_of,
  live_key as live_key_of,
  live_mode_read,
  moved_position,
  pot_split,
  configured_full_scale,
  preview_changed,
  preview_end_action,
  value_label,
} from './live_model.js';

const event_handlers = [];

// Views add what they do with the unit's events; a handler answers true when the page must be
// redrawn.
export function on_device_events(fn) {
  event_handlers.push(fn);
}

let light_simulation = () => {};
// Set by the Edit page's light preview: a key pressed (true) or released (false) on the unit, by
// index.
export function set_light_simulation(fn) {
  light_simulation = fn;
}

// The unit-ask dialog (the model tests put a recorder in its place).
let unit_ask = { show: unit_ask_show, hide: unit_ask_hide };
export function set_unit_ask(v) {
  unit_ask = v;
}

let osc_problem = () => null;
// Set by the OSC bridge monitor: the text of a new problem between two reports, or null.
export function set_osc_problem_text(fn) {
  osc_problem = fn;
}

export function single_flight(fn) {
  let running = false;
  return async (...args) => {
    if (running) return;
    running = true;
    try {
      await fn(...args);
    } catch {
      // polls never show their failures
    } finally {
      running = false;
    }
  };
}

function window_hidden() {
  return globalThis.document?.visibilityState === 'hidden';
}

let clock = () => Date.now();
// For tests: the time source of the 400 ms and 16 ms rules.
export function set_live_clock(fn) {
  clock = fn;
}

// What the page remembers of the unit's controls between events.
const controls = new Map(); // "kind:index" -> {full_scale, moved_at, held, left}
const reported = { preset: null, epoch: -1 };
let effective_last = null;

function control_memory(kind, index) {
  const k = `${kind}:${index}`;
  if (!controls.has(k)) controls.set(k, { full_scale: null, moved_at: -Infinity, held: null, left: null });
  return controls.get(k);
}

function forget_scales() {
  for (const m of controls.values()) {
    m.full_scale = null;
    m.left = null;
  }
}

export function live_playing() {
  return page_state.liveMode && page_state.preview?.status === 'live';
}

export function effective_preset() {
  const p = effective_preset_of({
    live_playing: live_playing(),
    editing: page_state.editingPreset,
    reported: reported.epoch === page_meta.connection_epoch ? reported.preset : null,
    startup: page_state.config?.device?.active_preset ?? null,
  });
  if (p !== effective_last) {
    effective_last = p;
    forget_scales();
  }
  return p;
}

export function touch_select_on() {
  try {
    return live_mode_read(globalThis.localStorage?.getItem('orvane.touchSelect'));
  } catch {
    return true;
  }
}

export function touch_select_set(on) {
  try {
    globalThis.localStorage?.setItem('orvane.touchSelect', on ? 'on' : 'off');
  } catch {
    // holds for this run only
  }
  request_redraw();
}

function text_field_focused() {
  const a = globalThis.document?.activeElement;
  if (!a) return false;
  if (a.tagName === 'TEXTAREA') return true;
  return a.tagName === 'INPUT' && ['text', 'number', 'search', ''].includes(a.getAttribute('type') ?? '');
}

function touch_select(kind, id) {
  const c = page_state.connection;
  if (!touch_select_on() || page_state.performing || page_state.page !== 'edit' || !c || c.description?.simulated) return;
  if (text_field_focused()) return;
  const sel = page_state.selection;
  if (sel?.kind === kind && sel.ids.length === 1 && sel.ids[0] === id) return;
  select_control(kind, id);
}

// Answers "kept", "reloaded" with the state, or "failed".
export async function reload_if_clean(dirty, reload) {
  if (dirty) return { outcome: 'kept' };
  try {
    return { outcome: 'reloaded', state: await reload() };
  } catch {
    return { outcome: 'failed' };
  }
}

// The handling of one poll's events; answers {full, live}, or null when the cycle ends early.
export async function events_handle(events, epoch) {
  let full = false;
  let live = false;
  const current = () => epoch === page_meta.connection_epoch && page_state.connection !== null;
  for (const e of events) {
    if (e.event === 'config_changed') {
      const r = await reload_if_clean(page_state.dirty, () => backend.configReload());
      if (r.outcome === 'kept') {
        page_state.notice = {
          tone: 'error',
          text: page_text('notice.changedOnDevice.dirty'),
          action: {
            label: page_text('notice.changedOnDevice.reload'),
            run: async () => {
              config_state_apply(await backend.configReload());
            },
          },
        };
      } else if (r.outcome === 'failed') {
        continue;
      } else if (!current()) {
        return null;
      } else {
        config_state_apply(r.state);
        page_state.notice = { tone: 'info', text: page_text('notice.changedOnDevice.reloaded') };
      }
      full = true;
    } else if (e.event === 'preview_ended') {
      preview_ended_handle(e.reason);
    } else if (e.event === 'confirm') {
      if (e.state === CONFIRM_STATE.waiting) unit_ask.show();
      else {
        unit_ask.hide();
        if (e.state === CONFIRM_STATE.cancelled) page_state.notice = { tone: 'info', text: page_text('confirm.cancelled') };
      }
      full = true;
    } else if (e.event === 'preset_changed') {
      if (full || (await preset_changed(e.preset, epoch))) full = true;
    } else if (e.event === 'reenumerating') {
      // An update's or a write's own doing: the write's answer tells the user.
      if (unitLeaveExpected()) {
        writeAnswerLeaveNote();
        continue;
      }
      connection_clear();
      page_state.notice = { tone: 'info', text: page_text('notice.reenumerating') };
      request_redraw();
      return null;
    } else if (e.event === 'control_moved') {
      if (e.kind === 2) {
        if (!Number.isInteger(e.index) || e.index < 0 || e.index >= key_ids.length) continue;
        const down = e.value !== 0;
        page_state.live.keys[e.index] = down;
        light_simulation(e.index, down);
        if (down) touch_select('key', key_ids[e.index]);
        live = true;
      } else if (control_moved(e)) {
        live = true;
      }
    }
  }
  for (const fn of event_handlers) if (fn(events)) full = true;
  return { full, live };
}

async function preset_changed(preset, epoch) {
  let full = false;
  reported.preset = preset;
  reported.epoch = epoch;
  forget_scales();
  if (page_state.connection?.status) page_state.connection.status.active_preset = preset;
  if (page_state.osc?.running && page_state.config?.device && page_state.config.device.active_preset !== preset) {
    let answer = null;
    try {
      answer = await backend.configGet();
    } catch {
      answer = null;
    }
    if (answer && page_state.config && epoch === page_meta.connection_epoch && answer.config?.device?.active_preset === preset) {
      page_state.config = { ...page_state.config, device: { ...page_state.config.device, active_preset: preset } };
      page_state.dirty = Boolean(answer.dirty);
      page_state.changedPresets = answer.changed_presets ?? [];
      page_state.changedGlobal = Boolean(answer.changed_global);
      full = true;
    }
  }
  if (page_state.liveMode && preset >= 1) {
    if (preset !== page_state.editingPreset) {
      page_state.editingPreset = preset;
      full = true;
    } else {
      live_state.last_key = null;
      live_push_schedule();
    }
  }
  return full;
}

// A fader or pot moved on the unit; answers whether the live parts changed.
function control_moved(e) {
  if (e.kind !== 0 && e.kind !== 1) return false;
  const c = page_state.connection;
  const r = moved_position(e, {
    config: page_state.config,
    preset: effective_preset(),
    counts: { faders: fader_count(c), pots: pot_count(c) },
  });
  if (!r) return false;
  const m = control_memory(e.kind, e.index);
  m.full_scale = r.full_scale;
  let changed = false;
  if (r.position !== null) {
    if (clock() - m.moved_at < 400) m.held = r.position;
    else {
      const list = e.kind === 0 ? page_state.live.faders : page_state.live.pots;
      list[e.index - 1] = r.position;
    }
    if (e.kind === 1) m.left = r.left;
    changed = true;
  }
  touch_select(e.kind === 0 ? 'fader' : 'pot', String(e.index));
  return changed;
}

// The value labels of the faders and pots: {faders: [...], pots: [...]}.
export function panel_values() {
  const c = page_state.connection;
  if (!c) return { faders: [], pots: [] };
  const preset = effective_preset();
  const now = clock();
  const one = (kind, i) => {
    const m = control_memory(kind, i);
    const list = kind === 0 ? page_state.live.faders : page_state.live.pots;
    const position = now - m.moved_at < 400 && m.held !== null ? m.held : list[i - 1] ?? 0;
    const full_scale = m.full_scale ?? configured_full_scale(page_state.config, preset, kind, i);
    const split = kind === 1 && pot_split(page_state.config, preset, i);
    return value_label({ position, full_scale, split, left: split ? m.left : null });
  };
  return {
    faders: Array.from({ length: fader_count(c) }, (_, i) => one(0, i + 1)),
    pots: Array.from({ length: pot_count(c) }, (_, i) => one(1, i + 1)),
  };
}

// One cycle of the event poll.
export const event_poll = single_flight(async () => {
  if (!page_state.connection || window_hidden()) return;
  const epoch = page_meta.connection_epoch;
  let events;
  try {
    events = await backend.pollEvents();
  } catch {
    if (page_state.live.display) {
      page_state.live.display = null;
      request_live_redraw();
    }
    return;
  }
  if (epoch !== page_meta.connection_epoch || !page_state.connection) return;
  if (!Array.isArray(events) || events.length === 0) return;
  const out = await events_handle(events, epoch);
  if (!out) return;
  if (out.full) request_redraw();
  else if (out.live) request_live_redraw();
});

// One cycle of the poll of the working copy's revision: another page on the same program (a second
// tab, the window) changed it, or wrote it to the unit, and this page shows that. An edit or an
// action of this page on its way brings the program's copy with its answer, so the poll leaves it
// to them.
const written_seen = { epoch: -1, revision: null };
// A program without the working copy the page shows (a stand-in unit) answers the poll with a
// failure: it is not asked again for that unit.
let revision_refused_epoch = -1;

export const config_revision_poll = single_flight(async (cycle = null) => {
  if (!page_state.connection || !page_state.config || window_hidden()) return;
  const epoch = page_meta.connection_epoch;
  const mapping_generation = page_meta.mapping_generation;
  // An answer of the page's own (an edit, an undo, a write) applied while the poll's questions were
  // on their way may be newer than what the program answered the poll: the cycle then shows nothing,
  // and the next one asks again.
  const generation = page_meta.config_generation;
  const quiet = () => epoch === page_meta.connection_epoch && generation === page_meta.config_generation
    && page_state.config !== null && !edits_waiting() && !busy_running();
  if (!quiet() || revision_refused_epoch === epoch) return;
  let answer;
  try {
    answer = await backend.configRevision();
  } catch (failure) {
    revision_refused_epoch = epoch;
    throw failure;
  }
  const { revision, id, written = null } = answer ?? {};
  // The mapping's revision comes with the answer: the mapping's poll of this cycle takes it from
  // here instead of asking the program again, as of when it was asked.
  if (cycle && typeof answer?.mapping === 'string') cycle.mapping = { revision: answer.mapping, epoch, generation: mapping_generation };
  if (!revision || !quiet()) return;
  // Another unit taken up (by another page): the unit list follows it at once, with its own copy.
  const unit = selectedUnitId();
  if (unit !== null && id != null && id !== unit) {
    pollDevicesNow();
    return;
  }
  // What is written of the copy moves too when another page writes it: the marks follow. What was
  // seen is kept only once the page shows it, so a cycle cut short leaves the move to the next one.
  const written_moved = written_seen.epoch === epoch && written !== written_seen.revision;
  const seen = () => Object.assign(written_seen, { epoch, revision: written });
  if (revision === page_meta.config_revision && !written_moved) {
    seen();
    return;
  }
  const state = await backend.configGet();
  if (!quiet()) return;
  seen();
  other_page_follow(page_state.config, state);
  request_redraw();
});

// How often a page looks whether another page changed the working copy, or the OSC mapping.
export const CONFIG_REVISION_POLL_MS = 250;

// One cycle of the poll of the OSC mapping's revision, by the working copy's rule: another page
// changed the mapping, and this page shows it, carried into its history. A program that names no
// revision of the mapping is not asked again until another unit is taken up.
let mapping_refused_epoch = -1;

// `known` is the revision the working copy's poll of this cycle was told, with the unit and the
// mapping's generation of when it asked; without it the poll asks the program itself.
export const mapping_revision_poll = single_flight(async (known = null) => {
  if (window_hidden() || page_meta.mapping_revision === null) return;
  const epoch = page_meta.connection_epoch;
  if (known && known.epoch !== epoch) return;
  // As for the working copy: an answer of the page's own applied meanwhile may be newer.
  const generation = known ? known.generation : page_meta.mapping_generation;
  const quiet = () => generation === page_meta.mapping_generation && !edits_waiting() && !busy_running();
  if (!quiet() || mapping_refused_epoch === epoch) return;
  let answer = known;
  if (!answer) {
    try {
      answer = await backend.mappingRevision();
    } catch (failure) {
      mapping_refused_epoch = epoch;
      throw failure;
    }
  }
  const revision = answer?.revision;
  if (!revision || revision === page_meta.mapping_revision || !quiet()) return;
  const state = await backend.mappingGet();
  if (!quiet()) return;
  if (!state?.revision) {
    mapping_refused_epoch = epoch;
    return;
  }
  other_page_follow(page_state.mapping, state, 'mapping');
  request_redraw();
});

// One cycle of both revision polls: a quiet page with a unit asks the program once, the working
// copy's answer naming the mapping's revision too (every call of a page costs the browser several
// milliseconds of work on a slow machine). The mapping's poll asks on its own when the working
// copy's did not ask, or was not told.
export async function revisions_poll() {
  const cycle = { mapping: null };
  await config_revision_poll(cycle);
  await mapping_revision_poll(cycle.mapping);
}

// One cycle of the display poll.
export const display_poll = single_flight(async () => {
  if (!page_state.connection) return;
  const epoch = page_meta.connection_epoch;
  let view;
  try {
    view = await backend.deviceDisplay();
  } catch {
    view = null;
  }
  if (epoch !== page_meta.connection_epoch || !page_state.connection) return;
  if (JSON.stringify(view ?? null) === JSON.stringify(page_state.live.display ?? null)) return;
  page_state.live.display = view ?? null;
  request_live_redraw();
});

export function display_interval() {
  return page_state.page === 'device' ? 50 : 500;
}

let osc_errors = {};
let osc_notice = null;

function notice_line_free() {
  const n = page_state.notice;
  return !n || n === osc_notice || (n.tone === 'info' && !n.action);
}

function category_choose(list_id, id) {
  try {
    const stored = JSON.parse(globalThis.localStorage?.getItem('orvane.categories') ?? '{}') ?? {};
    globalThis.localStorage?.setItem('orvane.categories', JSON.stringify({ ...stored, [list_id]: id }));
  } catch {
    // the list opens on its default category
  }
}

// One cycle of the OSC-state poll (inside the application only).
export const osc_state_poll = single_flight(async () => {
  if (!page_state.connection) {
    osc_errors = {};
    return;
  }
  const report = await backend.oscState();
  const before = page_state.osc;
  // The first answer while OSC is off shows nothing new, so it must not redraw (a redraw closes an
  // open menu under the user's pointer).
  const shows_something = (r) => Boolean(r && (r.running || r.error || r.receive_blocked || r.receive_error || r.mismatched?.length));
  const changed = JSON.stringify(report) !== JSON.stringify(before) && (before != null || shows_something(report));
  page_state.osc = report;
  const text = osc_problem(before, report, osc_errors);
  let noticed = false;
  if (text && notice_line_free()) {
    osc_notice = {
      tone: 'error',
      text,
      action: {
        label: page_text('osc.notice.open'),
        run: () => {
          page_state.notice = null;
          category_choose('osc', 'bridge');
          show_page('osc');
        },
      },
    };
    page_state.notice = osc_notice;
    noticed = true;
  }
  if (changed || noticed) request_redraw();
});

// Live mode: the unit plays the working configuration of the edited preset without writing it.
const live_state = { last_key: null, pushing_key: null, wanted: false, running: false, timer: null, follow: null };

export function live_key() {
  return live_key_of({
    connected: page_state.connection !== null,
    config_known: page_state.config !== null,
    live_mode: page_state.liveMode,
    calibrating: page_state.calibrating,
    epoch: page_meta.connection_epoch,
    preset: page_state.editingPreset,
    generation: page_meta.config_generation,
  });
}

// The redraw subscriber of live mode.
export function live_follow_redraw() {
  const key = live_key();
  if (!key) {
    if (!page_state.connection) page_state.preview = null;
    live_state.last_key = null;
    return;
  }
  if (key !== live_state.last_key && key !== live_state.pushing_key) live_push_schedule();
}

export function live_push_schedule() {
  live_state.wanted = true;
  if (live_state.timer === null && !live_state.running) live_state.timer = setTimeout(live_push_run, 40);
}

export async function live_push_run() {
  live_state.timer = null;
  if (live_state.running) return;
  if (live_state.follow) {
    live_state.wanted = true;
    return;
  }
  live_state.running = true;
  try {
    while (live_state.wanted) {
      live_state.wanted = false;
      const key = live_key();
      if (!key) break;
      const epoch = page_meta.connection_epoch;
      const preset = page_state.editingPreset;
      live_state.pushing_key = key;
      let outcome;
      try {
        outcome = await backend.previewPush(preset);
      } catch (failure) {
        outcome = { status: 'error', message: String(failure?.message ?? failure) };
      }
      live_state.pushing_key = null;
      if (epoch !== page_meta.connection_epoch || !page_state.connection) continue;
      live_state.last_key = key;
      const before = page_state.preview;
      page_state.preview = outcome ?? { status: 'error', message: '' };
      if (preview_changed(before, page_state.preview)) request_redraw();
    }
  } finally {
    live_state.running = false;
    live_state.pushing_key = null;
  }
}

export function preview_ended_handle(reason) {
  const action = preview_end_action(reason);
  if (action === 'none') return;
  live_state.last_key = null;
  // A preview the page's own write replaced: the write's answer brings the program's copy, and a
  // write that restarts the unit leaves none to ask meanwhile. Live mode plays again after it.
  if (action === 'follow' && unitLeaveExpected()) return;
  if (action === 'follow') follow_stored();
  else if (action === 'push') live_push_schedule();
}

export async function follow_stored() {
  if (live_state.follow) return live_state.follow;
  const epoch = page_meta.connection_epoch;
  live_state.follow = (async () => {
    try {
      const result = await backend.configFollowStored();
      if (epoch === page_meta.connection_epoch && page_state.connection) {
        follow_stored_apply(result);
        request_redraw();
      }
    } catch {
      // the push below tries all the same
    } finally {
      live_state.follow = null;
    }
    live_push_schedule();
  })();
  return live_state.follow;
}

export function live_stop() {
  live_state.last_key = null;
  page_state.preview = null;
  Promise.resolve()
    .then(() => backend.previewStop())
    .catch(() => {});
}

export function live_mode_toggle() {
  const on = !page_state.liveMode;
  page_state.liveMode = on;
  try {
    globalThis.localStorage?.setItem('orvane.liveMode', on ? 'on' : 'off');
  } catch {
    // holds for this run only
  }
  request_redraw();
  if (on) live_push_schedule();
  else {
    live_stop();
    request_redraw();
  }
}

// Moving the virtual unit's controls from the drawing. Moves are spaced 16 ms apart; a move
// that comes sooner replaces the control's pending one.
const drive = { last: -Infinity, pending: new Map(), timer: null };

function send_simulated(kind, index, value) {
  drive.last = clock();
  Promise.resolve()
    .then(() => backend.simulateControl(kind, index, value))
    .catch(() => {});
}

function drive_flush() {
  drive.timer = null;
  const moves = [...drive.pending.values()];
  drive.pending.clear();
  for (const m of moves) send_simulated(m.kind, m.index, m.raw);
}

export function control_drive(kind, index, value) {
  if (!page_state.performing) return;
  if (kind === 2) {
    page_state.live.keys[index] = value !== 0;
    send_simulated(2, index, value);
    return;
  }
  const list = kind === 0 ? page_state.live.faders : page_state.live.pots;
  list[index - 1] = value;
  control_memory(kind, index).moved_at = clock();
  request_live_redraw();
  const raw = drive_raw(value, page_state.connection?.capabilities?.adc_max);
  const since = clock() - drive.last;
  if (since >= 16 && drive.timer === null) {
    send_simulated(kind, index, raw);
    return;
  }
  drive.pending.set(`${kind}:${index}`, { kind, index, raw });
  if (drive.timer === null) drive.timer = setTimeout(drive_flush, Math.max(0, 16 - since));
}

export function keys_release() {
  page_state.live.keys.forEach((down, index) => {
    if (down) send_simulated(2, index, 0);
  });
  page_state.live.keys = [];
}

// For tests: forget what the polls and live mode remember.
export function polling_reset() {
  controls.clear();
  reported.preset = null;
  reported.epoch = -1;
  effective_last = null;
  clearTimeout(live_state.timer);
  Object.assign(live_state, { last_key: null, pushing_key: null, wanted: false, running: false, timer: null, follow: null });
  clearTimeout(drive.timer);
  Object.assign(drive, { last: -Infinity, pending: new Map(), timer: null });
  osc_errors = {};
  osc_notice = null;
  written_seen.epoch = -1;
  written_seen.revision = null;
  revision_refused_epoch = -1;
  mapping_refused_epoch = -1;
}

export function live_state_view() {
  return { ...live_state };
}

let started = false;
// Starts the page's own loops once: events every 33 ms, the display at its interval while the
// window is shown, the OSC state every second (inside the application). The display's loop is a
// timer, not one callback per animation frame: a callback waiting for every frame makes the
// browser draw frames all the time, most of a quiet page's cost on a slow machine.
export function polls_start() {
  if (started) return;
  started = true;
  setInterval(event_poll, 33);
  setInterval(revisions_poll, CONFIG_REVISION_POLL_MS);
  if (inside_application) setInterval(() => {
    if (!window_hidden()) osc_state_poll();
  }, 1000);
  const display_loop = () => {
    if (!window_hidden()) display_poll();
    setTimeout(display_loop, display_interval());
  };
  display_loop();
}
