import { describe, expect, it } from 'vitest';
import { MIXED } from '../../../src/base/widgets_model.js';
import {
  hardware_revision_text,
  led_cap_hint,
  lock_text,
  palette_base_shown,
  palette_cell_write,
  palette_cell_written,
  palette_reset_offered,
  pickup_common,
  pickup_set_all,
  routing_caution,
  routing_of,
  routing_write,
  state_text,
  transport_text,
  usb_name_change,
  usb_name_valid,
  usb_rename_offer,
} from '../../../src/device/device_model.js';
import { led_supply_tier, palette_base_colour } from '../../../src/base/light_model.js';

describe('the USB name rule', () => {
  it.each([
    ['ORVANE', true],
    ['ORVANE 2', true],
    ['ORVANE_Stage-left.1', true],
    ['ORVANE TRS IN', false],
    ['ORVANE ', false],
    ['ORVAN', false],
    ['orvane 2', false],
    ['My ORVANE', false],
    ['ORVANE é', false],
    ['ORVANE/2', false],
    ['ORVANE 123456789012345678', false],
    ['ORVANE 12345678901234567', true],
    ['', false],
  ])('%j: %s', (name, valid) => {
    expect(usb_name_valid(name)).toBe(valid);
  });

  it.each([
    ['', { kind: 'remove' }],
    ['ORVANE', { kind: 'remove' }],
    ['ORVANE 2', { kind: 'set', value: 'ORVANE 2' }],
    ['ORVANE TRS IN', { kind: 'refuse' }],
  ])('typing %j', (text, out) => {
    expect(usb_name_change(text)).toEqual(out);
  });
});

describe('the rename offered to units sharing a USB name', () => {
  it.each([
    ['second of two ORVANEs', undefined, { name: 'ORVANE', count: 2 }, 2, ['ORVANE', 'ORVANE'], { count: 2, name: 'ORVANE', proposed: 'ORVANE 2' }],
    ['nobody shares the name', undefined, null, 2, ['ORVANE'], null],
    ['the unit was renamed already', 'ORVANE B', { name: 'ORVANE', count: 2 }, 2, ['ORVANE', 'ORVANE'], null],
    ['the new name is taken on the bus', undefined, { name: 'ORVANE', count: 2 }, 2, ['ORVANE', 'ORVANE', 'ORVANE 2'], null],
    ['no tag', undefined, { name: 'ORVANE', count: 2 }, null, ['ORVANE', 'ORVANE'], null],
  ])('%s', (_, usb, sharing, tag, bus, out) => {
    expect(usb_rename_offer(usb, sharing, tag, bus)).toEqual(out);
  });
});

describe('the identity card', () => {
  it.each([[0, 'Pre-production'], [12, 'v1.2'], [7, 'v0.7'], [null, null]])('hardware revision %s is %s', (r, t) => {
    expect(hardware_revision_text(r)).toBe(t);
  });

  it.each([
    [{ transport: 'usb', simulated: true }, 'Simulator'],
    [{ transport: 'simulator' }, 'Simulator'],
    [{ transport: 'raw hid' }, 'USB HID'],
    [{ transport: 'USB' }, 'USB'],
    [{ transport: 'WebHID' }, 'WebHID'],
    [{ transport: 'socket' }, 'Socket'],
    [{ transport: 'bluetooth' }, 'Bluetooth'],
  ])('transport %j', (d, t) => {
    expect(transport_text(d)).toBe(t);
  });

  it.each([['ConfigRead', 'Reading'], ['ConfigWrite', 'Writing'], ['Calibrating', 'Calibrating'], ['Idle', 'Idle'], [undefined, 'Idle']])('state %s', (s, t) => {
    expect(state_text(s)).toBe(t);
  });

  it.each([['None', null], [undefined, null], ['Hid', 'Computer'], ['Msc', 'USB drive'], ['Other', 'None']])('lock %s', (o, t) => {
    expect(lock_text(o)).toBe(t);
  });
});

describe('the pickup of all faders and knobs', () => {
  it('counts missing records and presets as the default jump', () => {
    expect(pickup_common({})).toBe('jump');
  });

  it('shows none chosen when presets mix pickups, and one choice sets every control of all 8', () => {
    const config = { preset: [{ name: 'A', fader: [{ index: 2, pickup: 'scale', cc: 9 }], pot: [] }] };
    expect(pickup_common(config)).toBe(MIXED);
    pickup_set_all(config, 'pickup');
    expect(pickup_common(config)).toBe('pickup');
    expect(config.preset).toHaveLength(8);
    expect(config.preset[0].fader.map((f) => f.index)).toEqual([1, 2, 3, 4]);
    expect(config.preset[0].fader[1].cc).toBe(9);
    expect(config.preset[0].fader[0].cc).toBe(16);
    expect(config.preset[7].pot.map((p) => [p.index, p.pickup])).toEqual([[1, 'pickup'], [2, 'pickup'], [3, 'pickup'], [4, 'pickup']]);
  });
});

describe('MIDI routing', () => {
  it('reads the defaults for a configuration without a midi section', () => {
    expect(routing_of({})).toEqual({ usb_to_trs: false, trs_to_usb: true, trs_thru: false });
  });

  it('writes the whole section with the changed key', () => {
    expect(routing_write({ midi: { trs_thru: true } }, 'usb_to_trs', true).midi).toEqual({ usb_to_trs: true, trs_to_usb: true, trs_thru: true });
  });

  it.each([
    [{ usb_to_trs: false, trs_thru: false }, null],
    [{ usb_to_trs: true, trs_thru: false }, 'device.routing.loopUsb'],
    [{ usb_to_trs: true, trs_thru: true }, 'device.routing.loopThru'],
  ])('caution for %j', (r, key) => {
    expect(routing_caution(r)).toBe(key);
  });
});

describe('the palette editor', () => {
  it.each([[{}, 'orvane'], [{ palette_base: 'launchpad' }, 'apc'], [{ palette_base: 'rgb' }, 'rgb']])('base of %j', (led, b) => {
    expect(palette_base_shown(led)).toBe(b);
  });

  it('keeps only cells that differ from the base, sorted', () => {
    const led = { palette_base: 'rgb', palette: [{ index: 9, color: '#112233' }] };
    palette_cell_write(led, 3, '#abcdef');
    palette_cell_write(led, 5, palette_base_colour('rgb', 5).toLowerCase());
    expect(led.palette).toEqual([{ index: 3, color: '#ABCDEF' }, { index: 9, color: '#112233' }]);
    palette_cell_write(led, 9, palette_base_colour('rgb', 9));
    expect(led.palette).toEqual([{ index: 3, color: '#ABCDEF' }]);
    expect(palette_cell_written(led, 3)).toBe(true);
    expect(palette_cell_written(led, 4)).toBe(false);
  });

  it('offers the reset only while an entry above 0 differs', () => {
    expect(palette_reset_offered({ palette: [{ index: 0, color: '#123456' }] })).toBe(false);
    expect(palette_reset_offered({ palette: [{ index: 2, color: palette_base_colour('orvane', 2) }] })).toBe(false);
    expect(palette_reset_offered({ palette: [{ index: 2, color: '#123456' }] })).toBe(true);
  });
});

describe('the LED current hint', () => {
  it.each([
    [null, 350, null],
    [{ supply_ma: 500 }, 350, ['leds.cap.default', { tier: 300 }]],
    [{ supply_ma: 0 }, 350, ['leds.cap.none', { tier: 300 }]],
    [{ supply_ma: 1500 }, 350, null],
    [{ supply_ma: 1500 }, 800, null],
    [{ supply_ma: 900 }, 500, ['leds.cap.supply', { tier: 300, supply: 900 }]],
    [{ supply_ma: 500 }, 300, null],
  ])('supply %j with a limit of %s', (budget, limit, out) => {
    expect(led_cap_hint(budget, limit, led_supply_tier)).toEqual(out);
  });
});
