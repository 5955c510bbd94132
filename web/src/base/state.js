// The page's one global state object, and the counters that tell answers of an earlier unit or
// configuration apart from current ones.
import { empty_report, live_initial, mapping_initial, osc_report_initial } from './records.js';

// Live mode is on unless the stored preference says "off".
function read_live_mode() {
  try {
    return globalThis.localStorage?.getItem('orvane.liveMode') !== 'off';
  } catch {
    return true;
  }
}

export function page_state_initial() {
  return {
    page: 'edit',
    sheet: null,
    performing: false,
    connection: null,
    config: null,
    toml: '',
    report: empty_report(),
    dirty: false,
    changedPresets: [],
    changedGlobal: false,
    changedUsb: false,
    osc: osc_report_initial(),
    notice: null,
    labels: 'midi',
    editingPreset: 1,
    liveMode: read_live_mode(),
    preview: null,
    selection: null,
    selectedKey: 'pad:1:1',
    selectedFader: 1,
    live: live_initial(),
    busy: false,
    mapping: mapping_initial(),
    mappingReport: empty_report(),
    mappingToml: '',
    mappingPath: null,
    calibrating: null,
  };
}

export const page_state = page_state_initial();

// Bumped on every change of the selected unit, and on every applied configuration (mapping) state;
// `config_revision` (`mapping_revision`) is the program's revision of the working copy (of the OSC
// mapping) the page's own copy is.
export const page_meta = { connection_epoch: 0, config_generation: 0, config_revision: null, mapping_generation: 0, mapping_revision: null };

// Puts the page back to its first state (tests, and nothing else, start over this way).
export function page_state_reset() {
  Object.assign(page_state, page_state_initial());
  page_meta.connection_epoch = 0;
  page_meta.config_generation = 0;
  page_meta.config_revision = null;
  page_meta.mapping_generation = 0;
  page_meta.mapping_revision = null;
}
