// The rules of the firmware view: which method a unit takes, which units count as real, and what
// the progress block of a status record shows.
import { CAPABILITY } from '../base/records.js';
import { version_compare } from '../base/records.js';

// "hid" when the unit takes firmware over raw HID, else "bootsel" when it can reboot into its boot
// loader, else null.
export function firmware_method(flags) {
  const f = Number(flags ?? 0);
  if (f & CAPABILITY.fwUpdate) return 'hid';
  if (f & CAPABILITY.bootsel) return 'bootsel';
  return null;
}

// A unit on USB; simulators (built-in or external) are not.
export function unit_is_real(connection) {
  if (!connection) return false;
  const d = connection.description ?? {};
  if (d.simulated) return false;
  return d.transport !== 'socket' && d.transport !== 'simulator';
}

// The built-in simulator (the one unit the stand-in image of this build may go to).
export function unit_is_builtin_simulator(connection) {
  return Boolean(connection) && connection.description?.transport === 'simulator';
}

const REPLUG_PHASES = ['waiting_volume', 'copying', 'waiting_device'];

// What the progress block of a status shows. `mac`: the browser runs on a Mac.
export function firmware_progress(status, { mac = false } = {}) {
  const total = Number(status.total ?? 0);
  const percent = total > 0 ? Math.round((Number(status.sent ?? 0) / total) * 100) : 0;
  let line;
  if (status.done) line = { key: status.ok ? 'fw.result.ok' : 'fw.result.failed' };
  else line = { key: `fw.phase.${status.phase}` };
  const asking = Boolean(status.running) && status.phase === 'confirm';
  const out = { percent, line, asking, allow: false, result: null, replug: false };
  if (status.running && status.phase === 'waiting_volume' && Number(status.waited_s ?? 0) >= 3 && mac) out.allow = true;
  if (status.done) {
    if (status.ok) out.result = { ok: true, before: status.version_before ?? '', after: status.version_after ?? '' };
    else out.result = { ok: false, message: status.message || null };
    out.replug = !status.ok && REPLUG_PHASES.includes(status.failed_in);
  }
  return out;
}

// Whether the gate screen shows the firmware block: an update runs, or the last one failed.
export function firmware_gate_due(status) {
  return Boolean(status) && (Boolean(status.running) || (Boolean(status.done) && !status.ok));
}

// The method for an offered update of `serial` to `version`, or null when the offer no longer
// fits the connection.
export function offer_method(connection, serial, version, running, allowed_unit) {
  if (!connection || running) return null;
  if ((connection.version?.serial ?? '') !== serial) return null;
  if (!allowed_unit(connection)) return null;
  if (version_compare(connection.version?.firmware, version) !== 'behind') return null;
  return firmware_method(connection.capabilities?.flags);
}
