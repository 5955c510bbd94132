// A stand-in for the program in the model tests: it keeps a working and a stored configuration and
// the OSC mapping, and answers the configuration and mapping commands the way the program does.
import { PageError, set_backend } from '../../src/base/backend.js';
import { page_state_reset } from '../../src/base/state.js';
import { redraw_reset } from '../../src/base/redraw.js';
import { history_reset, set_history_clock } from '../../src/base/history.js';
import { edits_reset } from '../../src/base/edits.js';
import { connection_reset_memory } from '../../src/base/connection.js';

export function full_config() {
  const preset = (n) => ({
    name: `Preset ${n}`,
    fader: [1, 2, 3, 4].map((i) => ({ index: i, enabled: true, channel: 0, resolution: '7bit', curve: 0, invert: false, pickup: 'jump', cc: i })),
    pot: [1, 2, 3, 4].map((i) => ({ index: i, enabled: true, channel: 0, resolution: '7bit', curve: 0, invert: false, pickup: 'jump', mode: 'absolute', detent_snap: false, cc: 10 + i })),
    key: [],
    scene: [{ kind: 'solid', color: '#FF0000' }, { kind: 'breathe', color: '#00FF00' }],
  });
  return {
    schema_version: 1,
    device: { name: 'ORVANE', midi_channel: 1, active_preset: 1 },
    calibration: { fader: [{ index: 1, raw_min: 10, raw_max: 4000, deadband: 2 }], pot: [] },
    preset: [1, 2, 3, 4, 5, 6, 7, 8].map(preset),
  };
}

// The program's revision of a working copy: its content stands for it, as the program's
// fingerprint of its JSON does.
export function revision_of(config) {
  return JSON.stringify(config);
}

export function config_state(config, stored) {
  return {
    revision: revision_of(config),
    config: structuredClone(config),
    toml: `# ${config.device.name}`,
    report: { errors: [], warnings: [] },
    dirty: JSON.stringify(config) !== JSON.stringify(stored),
    changed_presets: [],
    changed_global: false,
    changed_usb: false,
    osc: { running: false, port: null, error: null },
  };
}

export function mapping_state(mapping) {
  return { mapping: structuredClone(mapping), toml: '', report: { errors: [], warnings: [] }, path: null, notice: null, revision: revision_of(mapping) };
}

export function fake_program() {
  const program = {
    stored: full_config(),
    working: full_config(),
    mapping: { schema_version: 1, output: {}, receive: {}, template: [], binding: [] },
    calls: [],
    fail_next: null,
  };
  const answer = async (name, args, fn) => {
    program.calls.push([name, structuredClone(args)]);
    await Promise.resolve();
    if (program.fail_next) {
      const f = program.fail_next;
      program.fail_next = null;
      throw f;
    }
    return fn();
  };
  program.backend = {
    configSet: (config, base) => answer('config_set', { config, base }, () => {
      if (base != null && base !== revision_of(program.working)) throw new PageError('The settings changed since this edit was made', 'config_outdated');
      program.working = structuredClone(config);
      return config_state(program.working, program.stored);
    }),
    configGet: () => answer('config_get', {}, () => config_state(program.working, program.stored)),
    configRevision: () => answer('config_revision', {}, () => ({ revision: revision_of(program.working), written: revision_of(program.stored), mapping: revision_of(program.mapping) })),
    mappingSet: (mapping, base) => answer('mapping_set', { mapping, base }, () => {
      if (base != null && base !== revision_of(program.mapping)) throw new PageError('The OSC mapping changed since this edit was made', 'mapping_outdated');
      program.mapping = structuredClone(mapping);
      return mapping_state(program.mapping);
    }),
    mappingGet: () => answer('mapping_get', {}, () => mapping_state(program.mapping)),
    mappingRevision: () => answer('mapping_revision', {}, () => ({ revision: revision_of(program.mapping) })),
    editPending: (pending) => answer('edit_pending', { pending }, () => null),
  };
  program.count = (name) => program.calls.filter((c) => c[0] === name).length;
  return program;
}

// A fresh page with a fake program behind it.
export function fresh_page(clock = () => 0) {
  page_state_reset();
  redraw_reset();
  history_reset();
  edits_reset();
  connection_reset_memory();
  set_history_clock(clock);
  const program = fake_program();
  set_backend(program.backend);
  return program;
}

export function report(extra = {}) {
  return {
    description: { transport: 'simulator', product: 'ORVANE', path: 'sim:1', simulated: true },
    version: { protocol_version: 2, firmware: '1.4.0', hardware_revision: 1, serial: 'SIM-1', model: 'KZRW-0002' },
    capabilities: { faders: 4, pots: 4, keys: 24, leds: 24, presets: 8, flags: 0 },
    status: { active_preset: 1 },
    osc: { running: false, port: null, error: null },
    ...extra,
  };
}
