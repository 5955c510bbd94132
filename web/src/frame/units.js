// The units the page knows of and the one it edits: units on USB, units the program holds, the
// virtual unit, and units that could not be taken up. Refreshed every 2 s; follows the program's
// USB watch; starts the virtual unit when nothing else is there; switches on request.
import { page_state } from '../base/state.js';
import { backend, error_text, inside_application, set_selection_moved_handler } from '../base/backend.js';
import { run_queued } from '../base/busy.js';
import { config_state_apply, connection_clear, connection_set, unitless_settings_possible } from '../base/connection.js';
import { confirm_yes } from '../base/dialogs.js';
import { firmware_outdated } from '../base/records.js';
import { request_redraw } from '../base/redraw.js';
import { page_text } from '../base/texts.js';
import {
  failed_ids_kept,
  is_stale,
  lists_changed,
  new_usb_unit,
  selected_unit,
  sharing_usb_name,
  units_gone,
  units_list,
  watch_notices,
} from './units_model.js';

const POLL_MS = 2000;

function units_fresh() {
  return {
    hid: [],
    rows: [],
    connect_error: null,
    failures: [],
    failed: new Set(),
    remembered: null,
    switching: false,
    before_switch: () => true,
    disappearance_expected: () => false,
    write_awaited: false,
    left_in_write: false,
    timer: null,
    polling: false,
    unitless_declined: false,
  };
}

const mod = units_fresh();

// For tests: forget everything.
export function units_reset() {
  clearInterval(mod.timer);
  Object.assign(mod, units_fresh());
  unitless_ask = (text, label) => confirm_yes(text, label);
}

export function virtualName() {
  return inside_application ? page_text('device.virtual') : page_text('web.demo');
}

export function devices() {
  return units_list(mod.hid, mod.rows, { virtual: virtualName(), unplugged: page_text('device.unplugged.tag'), product: 'ORVANE' });
}

export function selectedDevice() {
  return selected_unit(devices());
}

// The id of the unit the program edits, as last listed; null when none is.
export function selectedUnitId() {
  return mod.rows.find((r) => r.selected)?.id ?? null;
}

// Takes up again a built-in simulated unit that a write restarted. The program keeps it aside,
// out of its list, until it is connected by its own id; the row still listed is no session to
// select.
export function restartedUnitConnect(id) {
  return selectDevice(id, false, false, true);
}

export function selectedUnplugged() {
  return is_stale(mod.rows.find((r) => r.selected)?.id);
}

export function connectedDevices() {
  return mod.rows;
}

export function connectError() {
  return mod.connect_error;
}

export function failureOf(id) {
  return mod.failures.find((f) => f.id === id) ?? null;
}

export function usbNamesOnBus() {
  return mod.hid.map((h) => h.product).filter(Boolean);
}

export function unitsSharingUsbName(serial) {
  return sharing_usb_name(mod.hid, serial);
}

// Set by main.js: whether a switch of unit may go ahead now.
export function setBeforeDeviceSwitch(check) {
  mod.before_switch = check;
}

// Set by the firmware update view: whether a unit leaving the bus is expected (an update runs).
export function setDisappearanceExpected(test) {
  mod.disappearance_expected = test;
}

export function disappearanceExpected() {
  return mod.disappearance_expected();
}

// While a write's answer is awaited, the written unit leaving the bus is the write's own doing:
// its answer says what happened, whichever the page learns first. A leave seen meanwhile is kept
// for the write to take up.
export function writeAnswerAwaited(on) {
  mod.write_awaited = on;
  if (on) mod.left_in_write = false;
}

// The unit's own word that it restarts, while a write's answer is awaited: noted for the write.
export function writeAnswerLeaveNote() {
  if (mod.write_awaited) mod.left_in_write = true;
}

export function writeAnswerLeaveSeen() {
  return mod.left_in_write;
}

// Whether the selected unit leaving the bus now is expected: an update or a write runs.
export function unitLeaveExpected() {
  return mod.disappearance_expected() || mod.write_awaited;
}

export async function refreshDevices() {
  const rows = await backend.devicesList();
  mod.rows = Array.isArray(rows) ? rows : [];
  return mod.rows;
}

function remember_selected() {
  mod.remembered = mod.rows.find((r) => r.selected)?.id ?? null;
}

// Whether the program holds settings made while no unit was selected: nothing stores them, and
// taking up a unit replaces them with its own.
export async function unitlessSettingsExist() {
  if (page_state.connection || mod.rows.some((r) => r.selected) || !unitless_settings_possible()) return false;
  try {
    return (await backend.configGet())?.config != null;
  } catch {
    return false; // not_connected: there is nothing to lose
  }
}

let unitless_ask = (text, label) => confirm_yes(text, label);
// For tests: what asks the user (answers true for yes).
export function set_unitless_ask(fn) {
  unitless_ask = fn;
}

// Asks before a unit replaces settings made without one. A switch the page starts by itself
// asks once; after a "no" only the user's own pick asks again.
async function unitless_settings_replace_ok(automatic) {
  if (!(await unitlessSettingsExist())) return true;
  if (automatic && mod.unitless_declined) return false;
  const yes = await unitless_ask(page_text('device.unitless.replace'), page_text('device.unitless.action'));
  mod.unitless_declined = !yes;
  return yes;
}

// Switches the edited unit. Nothing happens during another switch or when the page refuses,
// unless the unit is one a write restarted (`restarted`): the page has already let it go.
export function selectDevice(id, announce = false, automatic = false, restarted = false) {
  if (!restarted && (mod.switching || !mod.before_switch())) return Promise.resolve();
  return run_queued(async () => {
    mod.switching = true;
    try {
      if (!page_state.connection && !(await unitless_settings_replace_ok(automatic))) return;
      // Only a unit the page still holds counts as already selected; after a restart the
      // program may still list it as selected while the page has dropped it.
      if (page_state.connection && mod.rows.some((r) => r.id === id && r.selected)) return;
      const previous = mod.rows.find((r) => r.selected) ?? null;
      let report;
      if (mod.rows.some((r) => r.id === id) && !restarted) {
        report = await backend.deviceSelect(id);
      } else {
        try {
          report = await backend.connect(id === 'virtual' ? 'virtual' : id);
        } catch (failure) {
          mod.failed.add(id);
          mod.connect_error = String(failure?.message ?? failure);
          throw failure;
        }
      }
      connection_set(report);
      mod.connect_error = null;
      config_state_apply(await backend.configGet());
      await refreshDevices();
      remember_selected();
      if (announce && previous?.dirty && !firmware_outdated(report?.version) && !report?.adopted_edits) {
        const name = devices().find((u) => u.id === id)?.name || 'ORVANE';
        page_state.notice = { tone: 'info', text: page_text('device.switched', { name }) };
      }
    } finally {
      mod.switching = false;
      request_redraw();
    }
  });
}

// Takes up the unit the program has selected. Answers whether it worked.
async function take_up() {
  mod.switching = true;
  try {
    connection_set(await backend.connectionGet());
    config_state_apply(await backend.configGet());
    return true;
  } catch {
    return false;
  } finally {
    mod.switching = false;
    request_redraw();
  }
}

function apply_watch(status) {
  const first = status.failures?.[0];
  mod.connect_error = first ? error_text(first.code, {}, first.error) : null;
  mod.failures = status.failures ?? [];
  if (mod.disappearance_expected()) return false;
  const notices = watch_notices(status.notices);
  for (const n of notices) page_state.notice = { tone: n.tone, text: page_text(n.key, { name: n.name }) };
  return notices.length > 0;
}

async function follow_watch(status) {
  if (unitLeaveExpected()) return;
  const sel = mod.rows.find((r) => r.selected) ?? null;
  const live = sel && !is_stale(sel.id);
  if ((sel?.id ?? null) !== mod.remembered || (!page_state.connection && live)) {
    mod.remembered = sel?.id ?? null;
    if (live) {
      if (!(await take_up())) mod.remembered = null;
    } else if (!sel) {
      connection_clear();
      request_redraw();
    }
  } else if (!sel && status.scanned && !status.pending && !mod.failed.has('virtual')) {
    await selectDevice('virtual', false, true);
  }
}

// Without a watch the page itself reports units that left USB.
async function handle_unplugged() {
  if (unitLeaveExpected()) return;
  const gone = units_gone(mod.hid, mod.rows);
  if (gone.length === 0) return;
  const selected_before = mod.rows.find((r) => r.selected)?.id ?? null;
  for (const row of gone) {
    let kept;
    try {
      kept = await backend.deviceUnplugged(row.id);
    } catch {
      continue;
    }
    const name = row.name || 'ORVANE';
    page_state.notice = kept
      ? { tone: 'error', text: page_text('device.unplugged.kept', { name }), while_unplugged: true }
      : { tone: 'info', text: page_text('device.unplugged.gone', { name }) };
  }
  try {
    await refreshDevices();
  } catch {
    return;
  }
  if (selected_before && !mod.rows.some((r) => r.id === selected_before)) {
    const now = mod.rows.find((r) => r.selected && !is_stale(r.id));
    if (now) {
      try {
        connection_set(await backend.deviceSelect(now.id));
        config_state_apply(await backend.configGet());
      } catch {
        // the next poll tries again
      }
    } else {
      connection_clear();
    }
  }
  request_redraw();
}

async function poll_once() {
  let hid;
  let rows;
  let watch = null;
  try {
    [hid, rows, watch] = await Promise.all([
      backend.hidList(),
      backend.devicesList(),
      inside_application ? Promise.resolve().then(() => backend.deviceWatch()).catch(() => null) : null,
    ]);
  } catch {
    return;
  }
  hid = Array.isArray(hid) ? hid : [];
  rows = Array.isArray(rows) ? rows : [];
  const changed = lists_changed(mod.hid, hid, mod.rows, rows);
  mod.failed = failed_ids_kept(mod.failed, hid);
  mod.hid = hid;
  mod.rows = rows;
  const status = watch?.running ? watch : null;
  const noticed = status ? apply_watch(status) : false;
  // A notice about the unit being away ends once it is back.
  const back = page_state.notice?.while_unplugged === true && !selectedUnplugged();
  if (back) page_state.notice = null;
  if (changed || noticed || back) request_redraw();
  if (mod.switching) return;
  if (status) {
    await follow_watch(status);
    return;
  }
  await handle_unplugged();
  const sel = mod.rows.find((r) => r.selected && !is_stale(r.id));
  if (!page_state.connection && sel) {
    await take_up();
    return;
  }
  const fresh = new_usb_unit(mod.hid, mod.rows, mod.failed);
  if (fresh) {
    await selectDevice(fresh, true, true);
    return;
  }
  // A virtual unit that failed to start is not tried every 2 s either; Reconnect tries again.
  if (inside_application && !page_state.connection && !sel && !mod.failed.has('virtual')) await selectDevice('virtual', false, true);
}

// One poll at a time; a poll asked for while one runs is dropped.
async function poll() {
  if (mod.polling) return;
  if (globalThis.document?.visibilityState === 'hidden') return;
  mod.polling = true;
  try {
    await poll_once();
  } catch {
    // a failed selection already showed its notice
  } finally {
    mod.polling = false;
  }
}

export function startDevicePolling() {
  if (mod.timer !== null) return;
  set_selection_moved_handler(() => {
    mod.remembered = null;
    poll();
  });
  mod.timer = setInterval(poll, POLL_MS);
  poll();
}

export function stopDevicePolling() {
  clearInterval(mod.timer);
  mod.timer = null;
}

export function pollDevicesNow() {
  if (mod.timer === null) startDevicePolling();
  else poll();
}

export async function reconnect() {
  mod.connect_error = null;
  mod.failed = new Set();
  mod.failures = [];
  request_redraw();
  if (inside_application) {
    try {
      await backend.deviceRescan();
    } catch {
      // the poll below looks all the same
    }
  }
  pollDevicesNow();
}

// For tests: one poll, awaited.
export function units_poll_once() {
  return poll();
}
