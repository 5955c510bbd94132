import { beforeEach, describe, expect, it } from 'vitest';
import { page_state } from '../../../src/base/state.js';
import {
  failed_ids_kept,
  lists_changed,
  new_usb_unit,
  sharing_usb_name,
  units_gone,
  units_list,
  watch_notices,
} from '../../../src/frame/units_model.js';
import { connectError, devices, refreshDevices, restartedUnitConnect, selectDevice, selectedUnitId, setBeforeDeviceSwitch, set_unitless_ask, startDevicePolling, stopDevicePolling, units_reset } from '../../../src/frame/units.js';
import { config_state_apply, connection_clear } from '../../../src/base/connection.js';
import { config_state, fresh_page, report } from '../fake_program.js';

const names = { virtual: 'Virtual', unplugged: 'unplugged', product: 'ORVANE' };
const hid = (path, serial, product = 'ORVANE') => ({ path, serial, product, manufacturer: 'brisel-ware' });
const row = (id, extra = {}) => ({ id, serial: '', name: '', transport: 'usb', simulated: false, active_preset: 1, dirty: false, changed_presets: [], selected: false, tag: null, ...extra });

describe('the listed units', () => {
  it('lists the virtual unit first, then USB in order, then the rest with unplugged ones marked', () => {
    const list = units_list(
      [hid('/dev/hidraw3', 'B'), hid('/dev/hidraw1', 'A', '')],
      [row('stale:usb:/dev/hidraw9', { dirty: true }), row('usb:/dev/hidraw3', { name: 'Desk' }), row('sim:2', { name: 'Bench' }), row('stale:usb:/dev/hidraw8', { name: 'Stage' }), row('virtual', { serial: 'SIM-1', selected: true })],
      names,
    );
    expect(list.map((u) => [u.id, u.name, u.hardware, u.unplugged])).toEqual([
      ['virtual', 'Virtual', false, false],
      ['usb:/dev/hidraw3', 'Desk', true, false],
      ['usb:/dev/hidraw1', 'ORVANE', true, false],
      ['stale:usb:/dev/hidraw9', 'ORVANE (unplugged)', false, true],
      ['sim:2', 'Bench', false, false],
      ['stale:usb:/dev/hidraw8', 'Stage (unplugged)', false, true],
    ]);
    expect(list[0].serial).toBe('SIM-1');
  });

  it('names a held unit without a name by its id', () => {
    expect(units_list([], [row('socket:127.0.0.1:9000')], names)[1].name).toBe('socket:127.0.0.1:9000');
  });

  it.each([
    ['the same lists', [hid('a', '1')], [hid('a', '1')], [row('x')], [row('x')], false],
    ['another count', [hid('a', '1')], [], [], [], true],
    ['another serial at the same place', [hid('a', '1')], [hid('a', '2')], [], [], true],
    ['a changed device row', [], [], [row('x')], [row('x', { dirty: true })], true],
  ])('lists changed: %s', (_, h1, h2, r1, r2, changed) => {
    expect(lists_changed(h1, h2, r1, r2)).toBe(changed);
  });

  it('finds two units sharing a USB name for either serial', () => {
    const rows = [hid('a', 'S1', 'ORVANE Mini'), hid('b', 'S2', 'ORVANE Mini'), hid('c', 'S3', 'ORVANE')];
    expect(sharing_usb_name(rows, 'S1')).toEqual({ name: 'ORVANE Mini', count: 2 });
    expect(sharing_usb_name(rows, 'S2')).toEqual({ name: 'ORVANE Mini', count: 2 });
    expect(sharing_usb_name(rows, 'S3')).toBeNull();
  });

  it('does not retry a failed unit while it stays plugged in, and forgets it once it left', () => {
    const failed = new Set(['usb:a', 'usb:b', 'virtual']);
    const now = failed_ids_kept(failed, [hid('a', '1')]);
    expect([...now]).toEqual(['usb:a', 'virtual']);
    expect(new_usb_unit([hid('a', '1'), hid('c', '3')], [row('usb:c')], now)).toBeNull();
    expect(new_usb_unit([hid('a', '1'), hid('d', '4')], [], now)).toBe('usb:d');
  });

  it('reports held USB units that left the bus', () => {
    expect(units_gone([hid('a', '1')], [row('usb:a'), row('usb:b'), row('virtual')]).map((r) => r.id)).toEqual(['usb:b']);
  });

  it('turns watch notices into page notices', () => {
    expect(watch_notices([{ kind: 'kept', name: 'Desk' }, { kind: 'gone', name: '' }, { kind: 'switched', name: 'Bench' }, { kind: 'other', name: 'x' }, { kind: 'names_broken', name: 'devices.toml.broken' }])).toEqual([
      { tone: 'error', key: 'device.unplugged.kept', name: 'Desk' },
      { tone: 'info', key: 'device.unplugged.gone', name: 'ORVANE' },
      { tone: 'info', key: 'device.switched', name: 'Bench' },
      { tone: 'error', key: 'device.names.broken', name: 'devices.toml.broken' },
    ]);
  });
});

describe('selecting a unit', () => {
  let program;
  beforeEach(() => {
    program = fresh_page();
    units_reset();
    const b = program.backend;
    program.rows = [];
    b.devicesList = async () => {
      program.calls.push(['devices_list', {}]);
      return program.rows;
    };
    b.configGet = async () => {
      program.calls.push(['config_get', {}]);
      if (!program.rows.some((r) => r.selected) && !program.unitless) throw { code: 'not_connected' };
      return config_state(program.working, program.stored);
    };
    b.connect = async (target) => {
      program.calls.push(['connect', { target }]);
      if (program.connect_failure) throw program.connect_failure;
      program.rows = [row(target, { selected: true, simulated: true, serial: 'SIM-1' })];
      return report();
    };
  });

  it('starts the virtual unit and lists it first as "Demo" outside the application', async () => {
    await selectDevice('virtual');
    expect(program.calls.map((c) => c[0])).toEqual(['config_get', 'connect', 'config_get', 'devices_list']);
    expect(page_state.connection).not.toBeNull();
    expect(page_state.config).not.toBeNull();
    expect(devices()[0]).toMatchObject({ id: 'virtual', name: 'Demo' });
  });

  it('keeps a failed take-up as the connect error and shows it', async () => {
    program.connect_failure = new Error('No ORVANE found on USB.');
    await selectDevice('usb:/dev/hidraw4');
    expect(connectError()).toBe('No ORVANE found on USB.');
    expect(page_state.notice).toMatchObject({ tone: 'error', text: 'No ORVANE found on USB.' });
    expect(page_state.connection).toBeNull();
  });

  it('asks before a unit replaces settings made with none, and only the user asks again after a no', async () => {
    program.unitless = true;
    const asked = [];
    let answer = false;
    set_unitless_ask(async (text) => {
      asked.push(text);
      return answer;
    });
    await selectDevice('virtual', false, true);
    expect(asked).toEqual(["The settings made while no unit was connected are replaced by the unit's own. Connect anyway?"]);
    expect(program.calls.map((c) => c[0])).toEqual(['config_get']);
    await selectDevice('virtual', false, true);
    expect(asked).toHaveLength(1);
    answer = true;
    await selectDevice('virtual');
    expect(asked).toHaveLength(2);
    expect(program.calls.map((c) => c[0])).toContain('connect');
    expect(page_state.connection).not.toBeNull();
  });

  // Only a page that loaded or made settings without a unit leaves the mark that they may exist;
  // without it the program is not asked (it would refuse: nothing loaded).
  it('asks the program about settings without a unit only where a page made some', async () => {
    const stored = new Map();
    globalThis.localStorage = { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => stored.set(k, String(v)), removeItem: (k) => stored.delete(k) };
    try {
      await selectDevice('virtual', false, true);
      expect(program.calls.map((c) => c[0])).toEqual(['connect', 'config_get', 'devices_list']);
      // Settings loaded once the unit is gone leave the mark; the next page's start asks.
      connection_clear();
      config_state_apply(config_state(program.working, program.stored));
      program.rows = [];
      await refreshDevices();
      program.unitless = true;
      program.calls.length = 0;
      page_state.config = null;
      set_unitless_ask(async () => false);
      await selectDevice('virtual', false, true);
      expect(program.calls.map((c) => c[0])).toEqual(['config_get']);
    } finally {
      delete globalThis.localStorage;
    }
  });

  // "Reconnect the device to write" holds only while the edited unit is away.
  it.each([
    ['drops', 'virtual', null],
    ['keeps', 'stale:virtual', 'Reconnect the device to write'],
  ])('%s the notice of an unplugged unit when the selected unit is %s', async (_, id, left) => {
    program.rows = [row(id, { selected: true })];
    program.backend.hidList = async () => [];
    program.backend.deviceUnplugged = async () => true;
    page_state.connection = report();
    page_state.notice = { tone: 'error', text: 'Reconnect the device to write', while_unplugged: true };
    startDevicePolling();
    try {
      await new Promise((r) => setTimeout(r, 20));
      expect(page_state.notice?.text ?? null).toBe(left);
    } finally {
      stopDevicePolling();
    }
  });

  it('calls nothing when the page refuses the switch', async () => {
    setBeforeDeviceSwitch(() => false);
    await selectDevice('virtual');
    expect(program.calls).toEqual([]);
  });

  // The program keeps a restarted built-in unit aside until it is connected by its id: the row
  // still listed from before the restart is no session to select.
  it.each([['sim:2'], ['virtual']])('connects %s again by its id after a write restarted it', async (id) => {
    program.rows = [row('virtual', { selected: id === 'virtual' }), row('sim:2', { selected: id === 'sim:2' })];
    program.backend.deviceSelect = async (target) => {
      program.calls.push(['device_select', { id: target }]);
      throw { code: 'no_such_device' };
    };
    await refreshDevices();
    expect(selectedUnitId()).toBe(id);
    program.calls.length = 0;
    await restartedUnitConnect(id);
    expect(program.calls.filter((c) => c[0] === 'connect' || c[0] === 'device_select')).toEqual([['connect', { target: id }]]);
    expect(selectedUnitId()).toBe(id);
    expect(page_state.connection).not.toBeNull();
  });

  it('announces the new unit when the one before had unwritten edits', async () => {
    program.rows = [row('virtual', { selected: true, dirty: true }), row('sim:2', { name: 'Bench' })];
    program.backend.deviceSelect = async (id) => {
      program.calls.push(['device_select', { id }]);
      program.rows = [row('virtual', { dirty: true }), row('sim:2', { name: 'Bench', selected: true })];
      return report();
    };
    program.backend.configGet = async () => config_state(program.working, program.stored);
    await refreshDevices();
    program.calls.length = 0;
    await selectDevice('sim:2', true);
    expect(program.calls.map((c) => c[0])).toEqual(['device_select', 'devices_list']);
    expect(page_state.notice).toMatchObject({ tone: 'info', text: 'Editing Bench' });
  });
});
