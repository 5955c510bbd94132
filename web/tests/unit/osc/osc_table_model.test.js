import { describe, expect, it } from 'vitest';
import { binding_defaults, binding_description, osc_table_rows, table_address } from '../../../src/osc/osc_messages_model.js';

const binding = (extra) => ({ ...binding_defaults(), ...extra });
const template = (kind, extra = {}) => ({ kind, enabled: true, address: `{prefix}/${kind}/{n}`, args: [{ value: 'float' }], min: 0, max: 1, invert: false, target: '', ...extra });
const at = { preset: 1, serial: 'SIM-1', prefix: '/orvane', osc_on: true };

describe('the type and range of a binding', () => {
  it.each([
    ['a key pressing', binding({ trigger: 'press' }), true, 'float'],
    ['a key pressing and releasing', binding({ trigger: 'press_release', press_value: 1, release_value: 0 }), true, 'float 1/0'],
    ['a toggle key with whole and fractional values', binding({ trigger: 'toggle', value_type: 'int32', press_value: 127, release_value: 0.25 }), true, 'int 127/0.250'],
    ['a fader on the plain range', binding({ trigger: 'change' }), false, 'float 0–1, linear'],
    ['a bipolar pot, inverted log', binding({ bipolar: true, min: -1, max: 1, curve: 'log', invert: true }), false, 'float -1…0…1, log inv'],
    ['a custom curve in steps', binding({ value_type: 'int32', min: 0, max: 127, curve: 'custom', exponent: 2.5, quantize: 8 }), false, 'int 0–127, x^2.500, 8 steps'],
    ['a quantize of 1 adds nothing', binding({ value_type: 'bool', curve: 'exp', quantize: 1 }), false, 'bool 0–1, exp'],
  ])('%s', (_, b, is_key, text) => {
    expect(binding_description(b, is_key)).toBe(text);
  });
});

describe('a shortened address', () => {
  it.each([
    ['/short', '/short'],
    ['/'.padEnd(40, 'a'), '/'.padEnd(40, 'a')],
    [`/abcdefghijklmnopqr${'x'.repeat(10)}/12345678901234567890`, '/abcdefghijklmnopqr…12345678901234567890'],
    ['/'.padEnd(41, 'b'), `/${'b'.repeat(18)}…${'b'.repeat(20)}`],
  ])('%s', (address, shown) => {
    expect(table_address(address)).toBe(shown);
  });
});

describe('the OSC rows of a control', () => {
  const row = (extra) => ({ on: 'On', title: null, destination: 'Main', ...extra });

  it.each([
    ['a fader on its built-in address', { template: [template('fader')] }, 'fader:2', at,
      [row({ address: '/orvane/fader/2', description: 'float 0–1', trigger: 'Change' })]],
    ['a key with its address switched off', { template: [template('pad', { addresses: { 'key:pad:1:1': '' } })] }, 'key:pad:1:1', at,
      [row({ on: '—', address: '—', description: 'float 0–1', trigger: 'Press and release' })]],
    ['built-in addresses while OSC is off', { template: [template('pot', { target: 'Lights' }), template('pot', { address: '/b/{n}', args: [{ value: 'int7' }] })] }, 'pot:1', { ...at, osc_on: false },
      [row({ on: 'Off', address: '/orvane/pot/1  /b/1', destination: 'Lights, Main', description: 'float 0–1, int 0–127', trigger: 'Change' })]],
    ['a control without any address', { template: [] }, 'fader:1', at,
      [row({ on: '—', address: '—', destination: '—', description: '—', trigger: 'Change' })]],
    ['a key with two bindings, one off, one of another preset left out', {
      template: [template('pad')],
      binding: [
        binding({ source: 'key:pad:1:1', address: '/a', trigger: 'press' }),
        binding({ source: 'key:pad:1:1', address: '/b', trigger: 'hold', enabled: false, target: 'Stage' }),
        binding({ source: 'key:pad:1:1', address: '/c', preset: 2 }),
      ],
    }, 'key:pad:1:1', at,
      [row({ address: '/a', description: 'float', trigger: 'Press' }), row({ on: 'Off', address: '/b', destination: 'Stage', description: 'float', trigger: 'Hold' })]],
    ['a binding with a long address', { binding: [binding({ source: 'fader:1', address: `/stage/left/${'x'.repeat(30)}/level`, trigger: 'settle' })] }, 'fader:1', at,
      [row({ address: '/stage/left/xxxxxxx…xxxxxxxxxxxxxx/level', title: `/stage/left/${'x'.repeat(30)}/level`, description: 'float 0–1, linear', trigger: 'Settle' })]],
    ['bindings while OSC is off', { binding: [binding({ source: 'pot:3', address: '/p', trigger: 'throttle' })] }, 'pot:3', { ...at, osc_on: false },
      [row({ on: 'Off', address: '/p', description: 'float 0–1, linear', trigger: 'Throttle' })]],
  ])('%s', (_, mapping, source, where, rows) => {
    expect(osc_table_rows(mapping, source, where)).toEqual(rows);
  });
});
