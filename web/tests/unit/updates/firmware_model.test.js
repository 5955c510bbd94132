import { describe, expect, it } from 'vitest';
import { firmware_gate_due, firmware_method, firmware_progress, offer_method, unit_is_real } from '../../../src/updates/firmware_model.js';

const usb = (extra = {}) => ({
  description: { transport: 'hid', simulated: false },
  version: { firmware: '1.4.0', serial: 'SER1' },
  capabilities: { flags: 64 },
  ...extra,
});

describe('firmware_method and unit_is_real', () => {
  it.each([
    [64, 'hid'],
    [32, 'bootsel'],
    [96, 'hid'],
    [0, null],
    [undefined, null],
  ])('flags %s take %s', (flags, method) => {
    expect(firmware_method(flags)).toBe(method);
  });

  it.each([
    ['a unit on USB', usb(), true],
    ['no connection', null, false],
    ['a simulated description', usb({ description: { transport: 'hid', simulated: true } }), false],
    ['the external simulator', usb({ description: { transport: 'socket' } }), false],
    ['the built-in simulator', usb({ description: { transport: 'simulator' } }), false],
  ])('%s is real: %s', (_, c, real) => {
    expect(unit_is_real(c)).toBe(real);
  });
});

describe('firmware_progress', () => {
  it.each([
    ['half-way', { running: true, phase: 'transferring', sent: 550, total: 1100 }, { percent: 50, line: { key: 'fw.phase.transferring' }, asking: false, result: null, replug: false }],
    ['no total yet', { running: true, phase: 'reading', sent: 0, total: 0 }, { percent: 0, line: { key: 'fw.phase.reading' } }],
    ['the unit asking', { running: true, phase: 'confirm', sent: 0, total: 10 }, { asking: true, line: { key: 'fw.phase.confirm' } }],
    ['success', { running: false, done: true, ok: true, phase: 'done', version_before: '1.4.0', version_after: '1.4.1', sent: 5, total: 5 }, { line: { key: 'fw.result.ok' }, result: { ok: true, before: '1.4.0', after: '1.4.1' }, replug: false }],
    ['success without versions', { running: false, done: true, ok: true, phase: 'done' }, { result: { ok: true, before: '', after: '' } }],
    ['a drive that never came', { running: false, done: true, ok: false, phase: 'waiting_volume', failed_in: 'waiting_volume', message: 'RPI-RP2 did not appear' }, { line: { key: 'fw.result.failed' }, result: { ok: false, message: 'RPI-RP2 did not appear' }, replug: true }],
    ['a failed transfer', { running: false, done: true, ok: false, phase: 'transferring', failed_in: 'transferring', message: null }, { result: { ok: false, message: null }, replug: false }],
  ])('%s', (_, status, expected) => {
    expect(firmware_progress(status)).toMatchObject(expected);
  });

  it('asks Mac users to allow the accessory after 3 s of waiting for the drive', () => {
    const waiting = (s) => ({ running: true, phase: 'waiting_volume', waited_s: s });
    expect(firmware_progress(waiting(3), { mac: true }).allow).toBe(true);
    expect(firmware_progress(waiting(2), { mac: true }).allow).toBe(false);
    expect(firmware_progress(waiting(9), { mac: false }).allow).toBe(false);
  });

  it.each([
    [null, false],
    [{ running: true }, true],
    [{ running: false, done: true, ok: false }, true],
    [{ running: false, done: true, ok: true }, false],
    [{ running: false, done: false, ok: false }, false],
  ])('the gate shows %j: %s', (status, due) => {
    expect(firmware_gate_due(status)).toBe(due);
  });
});

describe('offer_method', () => {
  const real = () => true;
  it.each([
    ['the unit still behind', usb(), 'SER1', false, 'hid'],
    ['another unit', usb(), 'SER2', false, null],
    ['an update running', usb(), 'SER1', true, null],
    ['the unit already updated', usb({ version: { firmware: '1.4.1', serial: 'SER1' } }), 'SER1', false, null],
    ['no method', usb({ capabilities: { flags: 0 } }), 'SER1', false, null],
    ['no connection', null, 'SER1', false, null],
  ])('%s: %s', (_, c, serial, running, method) => {
    expect(offer_method(c, serial, '1.4.1', running, real)).toBe(method);
  });

  it('asks whether the unit may be updated at all', () => {
    expect(offer_method(usb(), 'SER1', '1.4.1', false, () => false)).toBeNull();
  });
});
