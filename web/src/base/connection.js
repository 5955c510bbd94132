// The selected unit and the states the program answers for it. Every change of unit bumps the
// connection epoch, so answers of commands started for another unit can be told and dropped.
import { page_meta, page_state } from './state.js';
import { empty_report, firmware_outdated, live_initial, osc_report_initial } from './records.js';
import { history_record } from './history.js';
import { page_text } from './texts.js';
import { backend } from './backend.js';
import { notice_waits_for_unit } from './notices.js';

let ever_connected = false;
const outdated_serials = new Set();
let firmware_view_opener = () => {};
let firmware_offer = () => {};
let mapping_applied = false;

// Set by the firmware view: what offers newer firmware to a unit just connected.
export function set_firmware_offer_hook(fn) {
  firmware_offer = fn;
}

// Set by the firmware view: how the outdated-firmware notice's action opens it.
export function set_firmware_view_opener(fn) {
  firmware_view_opener = fn;
}

export function connection_reset_memory() {
  ever_connected = false;
  outdated_serials.clear();
  mapping_applied = false;
}

// Whether the next write restarts the unit: the program compares the USB identity of the working
// configuration with the unit's stored one, so the answer holds across a reload of the page.
export function usb_restart_pending() {
  return page_state.connection !== null && page_state.changedUsb;
}

export function connection_set(report) {
  const n = page_state.notice;
  // The unit a write restarted is back: its notice says so, and passes.
  if (!page_state.connection && notice_waits_for_unit(n)) page_state.notice = { tone: 'info', text: page_text('device.written.back') };
  else if (!page_state.connection && n && n.tone !== 'error' && !n.action) page_state.notice = null;
  page_state.connection = report;
  if (!ever_connected) {
    ever_connected = true;
    if (!page_state.selection) {
      page_state.selection = { kind: 'fader', ids: ['1'], anchor: '1' };
      page_state.selectedFader = 1;
    }
  }
  page_state.osc = report?.osc ?? osc_report_initial();
  page_state.live = live_initial();
  page_meta.connection_epoch += 1;
  const serial = report?.version?.serial ?? '';
  if (firmware_outdated(report?.version)) {
    outdated_serials.add(serial);
    page_state.notice = {
      tone: 'error',
      text: page_text('device.firmwareOutdated', { firmware: report.version.firmware ?? '' }),
      action: {
        label: page_text('fw.choose.open'),
        run: () => {
          page_state.notice = null;
          firmware_view_opener();
        },
      },
    };
  } else {
    outdated_serials.delete(serial);
    if (report) firmware_offer(report);
  }
}

export function connection_clear() {
  page_state.connection = null;
  page_state.live = live_initial();
  page_meta.connection_epoch += 1;
  page_state.selection = null;
  page_state.config = null;
  page_meta.config_revision = null;
  page_state.report = empty_report();
  page_state.dirty = false;
  page_state.changedPresets = [];
  page_state.changedGlobal = false;
  page_state.changedUsb = false;
  page_state.osc = osc_report_initial();
}

// Writes are blocked when a dirty unit of the list (or, without a list, the current unit) runs
// firmware that is too old.
export function writes_blocked_by_outdated(units) {
  if (units) return units.some((u) => u.dirty && outdated_serials.has(u.serial ?? ''));
  return firmware_outdated(page_state.connection?.version);
}

// Settings held by the program while no unit is selected come only from a page that loaded or
// made them so: a mark in the page's storage (shared by its tabs, kept over a reload) says one
// may have. Without it the program holds none, and is not asked (it would refuse the question).
const UNITLESS_KEY = 'orvane-yarro.unitless-settings';

function unitless_mark(on) {
  try {
    if (on) globalThis.localStorage?.setItem(UNITLESS_KEY, '1');
    else globalThis.localStorage?.removeItem(UNITLESS_KEY);
  } catch {
    // without storage the page asks the program every time
  }
}

export function unitless_settings_possible() {
  if (page_state.config != null) return true;
  try {
    return globalThis.localStorage ? globalThis.localStorage.getItem(UNITLESS_KEY) === '1' : true;
  } catch {
    return true;
  }
}

export function config_state_apply(state) {
  if (state?.config != null) unitless_mark(page_state.connection === null);
  history_record('config', page_state.config, state.config);
  const n = page_state.notice;
  if (state.dirty && !page_state.dirty && n && n.tone === 'info' && !n.action) page_state.notice = null;
  page_state.config = state.config;
  page_state.toml = state.toml ?? '';
  page_state.report = state.report ?? empty_report();
  page_state.dirty = Boolean(state.dirty);
  page_state.changedPresets = state.changed_presets ?? [];
  page_state.changedGlobal = Boolean(state.changed_global);
  if (state.osc) page_state.osc = state.osc;
  page_state.changedUsb = Boolean(state.changed_usb);
  page_meta.config_revision = state.revision ?? null;
  page_meta.config_generation += 1;
}

// Answers whether the state carried a notice.
export function mapping_state_apply(state) {
  const mapping = state.mapping;
  for (const b of mapping?.binding ?? []) if (!Array.isArray(b.args)) b.args = [];
  // The mapping the page starts with is a placeholder until the program's first answer: it is no
  // step the user could undo to.
  history_record('mapping', mapping_applied ? page_state.mapping : null, mapping);
  mapping_applied = true;
  page_state.mapping = mapping;
  page_state.mappingReport = state.report ?? empty_report();
  page_state.mappingToml = state.toml ?? '';
  page_state.mappingPath = state.path ?? null;
  page_meta.mapping_revision = state.revision ?? null;
  page_meta.mapping_generation += 1;
  if (state.osc) page_state.osc = state.osc;
  if (state.notice) page_state.notice = { tone: 'error', text: state.notice };
  return Boolean(state.notice);
}

// A configuration state that loaded presets (which may carry OSC bindings) is applied, the mapping
// read again and applied; `done_text` is the notice unless the mapping carries one of its own.
export async function loaded_state_apply(state, done_text) {
  config_state_apply(state);
  if (!mapping_state_apply(await backend.mappingGet())) page_state.notice = { tone: 'info', text: done_text };
}
