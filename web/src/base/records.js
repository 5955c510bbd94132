// The page's mirrors of the program's records and fixed values that the page itself relies on:
// capability bits, confirmation values, firmware version comparison, empty reports and the state the
// page starts from.

// Bits of a unit's `capabilities.flags`.
export const CAPABILITY = Object.freeze({
  msc: 1,
  keyboard: 2,
  cc14: 4,
  calibration: 8,
  oledHost: 16,
  bootsel: 32,
  fwUpdate: 64,
  usbCc: 128,
  configMax32: 256,
  oledBitmap: 512,
  preview: 1024,
  adcCapture: 2048,
  confirm: 32768,
});

export function has_capability(connection, name) {
  const flags = connection?.capabilities?.flags ?? 0;
  return (flags & CAPABILITY[name]) !== 0;
}

// Values of the unit's `confirm` event.
export const CONFIRM_STATE = Object.freeze({ waiting: 1, approved: 2, cancelled: 3, timedOut: 4, withdrawn: 5 });
export const CONFIRM_ACTION = Object.freeze({ keyboard: 1, bootsel: 2 });

// Routing between USB and the TRS port when the configuration leaves it out.
export const MIDI_ROUTING_DEFAULTS = Object.freeze({ usb_to_trs: false, trs_to_usb: true, trs_thru: false });

// Firmware that speaks a protocol below 2 cannot be edited by this page.
export function firmware_outdated(version) {
  return typeof version?.protocol_version === 'number' && version.protocol_version < 2;
}

// "current", "behind" or "unknown" of a version against a reference (three whole numbers).
export function version_compare(version, reference) {
  const parse = (v) => (/^\d+\.\d+\.\d+$/.test(v ?? '') ? v.split('.').map(Number) : null);
  const a = parse(version);
  const b = parse(reference);
  if (!a || !b) return 'unknown';
  for (let i = 0; i < 3; i += 1) if (a[i] !== b[i]) return a[i] > b[i] ? 'current' : 'behind';
  return 'current';
}

// Whether the unit's firmware is at least a version; a unit that reports none counts as new.
export function firmware_not_behind(firmware, reference) {
  if (!firmware) return true;
  return version_compare(firmware, reference) !== 'behind';
}

export function empty_report() {
  return { errors: [], warnings: [] };
}

export function osc_report_initial() {
  return { running: false, port: null, error: null };
}

export function mapping_initial() {
  return {
    schema_version: 1,
    output: { value_format: 'float', bundle: false, rate_hz: 60, send_release: true },
    receive: { fixed_map: true },
    template: [],
  };
}

export function live_initial() {
  return { faders: [0.5, 0.5, 0.5, 0.5], pots: [0.5, 0.5, 0.5, 0.5], keys: [], display: null };
}
