import { beforeEach, describe, expect, it } from 'vitest';
import { page_meta, page_state } from '../../../src/base/state.js';
import {
  config_state_apply,
  connection_clear,
  connection_set,
  mapping_state_apply,
  usb_restart_pending,
  writes_blocked_by_outdated,
} from '../../../src/base/connection.js';
import { history } from '../../../src/base/history.js';
import { config_state, fresh_page, full_config, report } from '../fake_program.js';

describe('connection_set and connection_clear', () => {
  beforeEach(() => fresh_page());

  it('selects fader 1 for the first unit of the page only', () => {
    connection_set(report());
    expect(page_state.selection).toEqual({ kind: 'fader', ids: ['1'], anchor: '1' });
    connection_clear();
    expect(page_state.selection).toBeNull();
    connection_set(report());
    expect(page_state.selection).toBeNull();
  });

  it('bumps the epoch and resets the live view on every change of unit', () => {
    const e = page_meta.connection_epoch;
    page_state.live.keys = [3];
    connection_set(report());
    connection_clear();
    expect(page_meta.connection_epoch).toBe(e + 2);
    expect(page_state.live.keys).toEqual([]);
    expect(page_state).toMatchObject({ config: null, dirty: false, changedPresets: [], changedGlobal: false });
  });

  it('shows the outdated-firmware notice with its action for protocol 1, and blocks writes', () => {
    connection_set(report({ version: { ...report().version, protocol_version: 1, firmware: '0.9.2' } }));
    expect(page_state.notice).toMatchObject({ tone: 'error', text: 'Firmware 0.9.2 is too old for this Yarro. Update it before editing.' });
    expect(page_state.notice.action.label).toBe('Update firmware');
    expect(writes_blocked_by_outdated()).toBe(true);
    expect(writes_blocked_by_outdated([{ serial: 'SIM-1', dirty: true }])).toBe(true);
    expect(writes_blocked_by_outdated([{ serial: 'SIM-1', dirty: false }])).toBe(false);
    connection_set(report());
    expect(writes_blocked_by_outdated([{ serial: 'SIM-1', dirty: true }])).toBe(false);
  });

  it('clears a passing notice when a unit arrives, not an error', () => {
    page_state.notice = { tone: 'info', text: 'hello' };
    connection_set(report());
    expect(page_state.notice).toBeNull();
    connection_clear();
    page_state.notice = { tone: 'error', text: 'bad' };
    connection_set(report());
    expect(page_state.notice.text).toBe('bad');
  });
});

describe('config_state_apply', () => {
  beforeEach(() => {
    fresh_page();
    connection_set(report());
  });

  it('copies the state into the page and counts the generation', () => {
    const g = page_meta.config_generation;
    const state = { ...config_state(full_config(), full_config()), dirty: true, changed_presets: [2, 5], changed_global: true };
    config_state_apply(state);
    expect(page_state).toMatchObject({ dirty: true, changedPresets: [2, 5], changedGlobal: true, toml: '# ORVANE' });
    expect(page_meta.config_generation).toBe(g + 1);
  });

  it('removes an info notice without action when the configuration turns dirty', () => {
    config_state_apply(config_state(full_config(), full_config()));
    page_state.notice = { tone: 'info', text: 'Written to the device.' };
    config_state_apply({ ...config_state(full_config(), full_config()), dirty: true });
    expect(page_state.notice).toBeNull();
  });

  it('marks a write that restarts the unit when the USB identity changed', () => {
    const base = { ...full_config(), usb: { keyboard_enabled: false, msc_enabled: true } };
    config_state_apply(config_state(base, base));
    expect(usb_restart_pending()).toBe(false);
    const changed = { ...base, usb: { ...base.usb, keyboard_enabled: true } };
    config_state_apply({ ...config_state(changed, base), changed_global: true });
    expect(usb_restart_pending()).toBe(true);
    const other = { ...base, device: { ...base.device, midi_channel: 4 } };
    config_state_apply({ ...config_state(other, base), changed_global: true });
    expect(usb_restart_pending()).toBe(false);
  });
});

describe('mapping_state_apply', () => {
  beforeEach(() => fresh_page());

  it('gives bindings without args an empty list, keeps the notice, and starts no undo step', () => {
    const state = {
      mapping: { schema_version: 1, binding: [{ source: 'fader:1' }, { source: 'pot:1', args: [{ value: 'float' }] }] },
      report: { errors: [], warnings: [] },
      toml: 'x',
      path: '/tmp/osc-mapping.toml',
      notice: '2 OSC messages in the file were kept for other presets and were not loaded',
    };
    expect(mapping_state_apply(state)).toBe(true);
    expect(page_state.mapping.binding.map((b) => b.args)).toEqual([[], [{ value: 'float' }]]);
    expect(page_state.mappingPath).toBe('/tmp/osc-mapping.toml');
    expect(page_state.notice).toEqual({ tone: 'error', text: state.notice });
    expect(history.undo).toHaveLength(0);
    expect(mapping_state_apply({ ...state, notice: null })).toBe(false);
  });
});
