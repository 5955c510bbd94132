import { describe, expect, it } from 'vitest';
import {
  discard_text,
  invalid_field_text,
  unwritten_text,
  write_all_text,
  write_button,
  write_command,
  write_refusal,
  write_refusal_text,
  write_scope,
} from '../../../src/base/write_model.js';

const dirty = (changedPresets, changedGlobal = false) => ({ dirty: changedPresets.length > 0 || changedGlobal, changedPresets, changedGlobal });
const ready = { connected: true, blocked: false, unplugged: false, errors: 0, typing: false };

describe('the Write button and its scope', () => {
  it.each([
    ['clean', dirty([]), 1, 'slot', 'Write', false],
    ['only the edited preset', dirty([1]), 1, 'slot', 'Write', true],
    ['only the device settings', dirty([], true), 1, 'slot', 'Write', true],
    ['the edited preset and the device settings', dirty([1], true), 1, 'slot', 'Write', true],
    ['only preset 3 while 1 is edited', dirty([3]), 1, 'all', 'Write all', true],
    ['presets 3 and 5 and the device settings', dirty([3, 5], true), 1, 'all', 'Write all (3)', true],
    ['presets 3 and 5', dirty([3, 5]), 1, 'all', 'Write all (2)', true],
    ['the edited preset and another', dirty([1, 5]), 1, 'slot', 'Write', true],
  ])('%s', (_, s, preset, scope, label, enabled) => {
    expect(write_scope(s, preset)).toBe(scope);
    expect(write_button(s, preset, ready)).toMatchObject({ label, enabled, title: '' });
  });

  it('takes the edited preset alone while a field holds typing', () => {
    expect(write_scope(dirty([3]), 1, true)).toBe('slot');
    expect(write_button(dirty([]), 1, { ...ready, typing: true })).toEqual({ label: 'Write', enabled: true, title: '' });
  });

  it.each([
    ['unplugged', { unplugged: true, blocked: true, errors: 2 }, 'Reconnect the device to write'],
    ['outdated firmware', { blocked: true, errors: 2 }, 'Update the firmware before writing.'],
    ['validation errors', { errors: 1 }, 'Fix the listed issues before writing.'],
  ])('is disabled and says why when %s', (_, c, title) => {
    const view = write_button(dirty([1]), 1, { ...ready, ...c });
    expect(view).toMatchObject({ enabled: false, title });
    expect(write_button(dirty([]), 1, { ...ready, ...c, typing: true }).enabled).toBe(false);
  });

  it('is disabled without a unit', () => {
    expect(write_button(dirty([1]), 1, { ...ready, connected: false }).enabled).toBe(false);
  });
});

describe('write_request and write_run', () => {
  it.each([
    [{ unplugged: true, blocked: true, invalid_field: true }, 'device.unplugged.write'],
    [{ blocked: true, invalid_field: true }, 'device.write.outdated'],
    [{ invalid_field: true }, 'device.write.fieldInvalid'],
    [{}, null],
  ])('refuses in order: %j', (c, key) => {
    expect(write_refusal(c)).toBe(key);
  });

  // Every path that writes to a unit passes the one guard: the edited unit's (the Write button,
  // Ctrl+S, "Write all (N)") and every connected unit's ("Write to all devices").
  it.each([
    ['unit', { unplugged: true, blocked: true, invalid_field: true }, 'device.unplugged.write', 'Reconnect the device to write'],
    ['unit', { invalid_field: true }, 'device.write.fieldInvalid', 'Fix the invalid field to write: Preset 2, Fader 2, Sends'],
    ['unit', { blocked: true }, 'device.write.outdated', 'Update the firmware before writing.'],
    ['unit', {}, null, null],
    ['devices', { invalid_field: true }, 'device.write.fieldInvalid', 'Fix the invalid field to write: Preset 2, Fader 2, Sends'],
    ['devices', { unplugged: true, invalid_field: true }, 'device.write.fieldInvalid', 'Fix the invalid field to write: Preset 2, Fader 2, Sends'],
    ['devices', { blocked: true, invalid_field: true }, 'device.write.outdated', 'Update the firmware before writing.'],
    ['devices', { unplugged: true }, null, null],
    ['devices', {}, null, null],
  ])('the guard of the %s path refuses %j with %s', (path, c, key, text) => {
    const refusal = write_refusal({ path, ...c });
    expect(refusal).toBe(key);
    if (refusal) expect(write_refusal_text(refusal, 'Preset 2, Fader 2, Sends')).toBe(text);
  });

  it('names no place when the refused value is in sight', () => {
    expect(write_refusal_text('device.write.fieldInvalid', null)).toBe('Fix the invalid field to write');
  });

  it.each([
    ['write', null, 'Fix the invalid field to write'],
    ['write', 'Preset 1, Fader 2, Sends', 'Fix the invalid field to write: Preset 1, Fader 2, Sends'],
    ['switch', null, 'Fix the invalid field before switching devices.'],
    ['switch', 'Preset 2, Device, Lights, Current limit', 'Fix the invalid field before switching devices: Preset 2, Device, Lights, Current limit.'],
  ])('an invalid field stops a %s; waiting in %s', (action, where, text) => {
    expect(invalid_field_text(action, where)).toBe(text);
  });

  it.each([
    ['slot', 1, dirty([1]), 'slot'],
    ['slot', 1, dirty([], true), 'slot'],
    ['slot', 1, dirty([3]), null],
    ['all', 1, dirty([3]), 'all'],
    ['all', 1, dirty([]), null],
  ])('scope %s of preset %i writes with %j', (scope, preset, s, command) => {
    expect(write_command(scope, preset, s)).toBe(command);
  });
});

describe('confirm_discard texts', () => {
  it.each([
    ['a list none of which changed', [2, 4], dirty([1, 3], true), null],
    ['a list with one changed preset', [3, 4], dirty([1, 3]), 'Unwritten edits to preset 3 will be lost.'],
    ['every preset', 'presets', dirty([5, 2]), 'Unwritten edits to presets 2, 5 will be lost.'],
    ['"presets" never names the device settings', 'presets', dirty([], true), null],
    ['everything with only the device settings', 'all', dirty([], true), 'Unwritten device settings will be lost.'],
    ['everything when clean', 'all', dirty([]), null],
  ])('%s', (_, scope, s, text) => {
    expect(discard_text(scope, s)).toBe(text);
  });
});

describe('the unwritten marker and the write-all notice', () => {
  it.each([
    [dirty([7, 2], true), 'Preset 2, 7, device settings not written'],
    [dirty([], true), 'Device settings not written'],
    [dirty([4]), 'Preset 4 not written'],
    [dirty([]), null],
  ])('%j', (s, text) => {
    expect(unwritten_text(s)).toBe(text);
  });

  it.each([
    [2, 0, 'Written to 2 devices.'],
    [1, 1, 'Written to 1 devices. 1 unplugged and not written'],
  ])('%i written, %i waiting', (written, waiting, text) => {
    expect(write_all_text(written, waiting)).toBe(text);
  });
});
