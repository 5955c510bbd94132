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

  // What a unit taken up does to the notice shown while none was.
  it.each([
    ['a passing notice ends', { tone: 'info', text: 'Switched.' }, null],
    ['an error stays', { tone: 'error', text: 'Failed.' }, 'Failed.'],
    ['a restart written says the unit is back', { tone: 'info', text: 'Written. The unit is restarting and comes back by itself.', until_back: true }, 'Written. The unit restarted and is connected again.'],
  ])('when a unit is taken up, %s', (_, notice, text) => {
    page_state.notice = notice;
    connection_set(report());
    expect(page_state.notice?.text ?? null).toBe(text);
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
});

// The program tells whether the working configuration's USB identity differs from the unit's
// stored one (`changed_usb`); the page keeps no memory of its own, so a reload shows it at once.
describe('the restart marker follows the program', () => {
  const base = () => ({ ...full_config(), usb: { keyboard_enabled: false, name: 'ORVANE', msc_enabled: true } });
  const usb_changed = (c) => ({ ...c, usb: { ...c.usb, name: 'Desk' } });
  const state = (c, changed_usb) => ({ ...config_state(c, base()), changed_global: true, changed_usb });
  const unit = (serial) => connection_set(report({ version: { ...report().version, serial } }));

  beforeEach(() => fresh_page());

  it.each([
    ['a page loaded over a changed USB name, before any other answer', () => {
      unit('SIM-1');
      config_state_apply(state(usb_changed(base()), true));
    }, true],
    ['a changed channel only', () => {
      unit('SIM-1');
      config_state_apply({ ...state(base(), false), config: { ...base(), device: { ...base().device, midi_channel: 4 } } });
    }, false],
    ['the change written (a clean state follows)', () => {
      unit('SIM-1');
      config_state_apply(state(usb_changed(base()), true));
      config_state_apply(config_state(usb_changed(base()), usb_changed(base())));
    }, false],
    ['another unit whose USB name differs from the first one\'s, unchanged on it', () => {
      unit('SIM-1');
      config_state_apply(config_state(base(), base()));
      unit('SIM-2');
      config_state_apply({ ...config_state(usb_changed(base()), usb_changed(base())), changed_global: true, changed_usb: false });
    }, false],
    ['the unit gone', () => {
      unit('SIM-1');
      config_state_apply(state(usb_changed(base()), true));
      connection_clear();
    }, false],
    ['a state without the field', () => {
      unit('SIM-1');
      config_state_apply({ ...config_state(usb_changed(base()), base()), changed_global: true });
    }, false],
  ])('%s', (_, steps, pending) => {
    steps();
    expect(usb_restart_pending()).toBe(pending);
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
