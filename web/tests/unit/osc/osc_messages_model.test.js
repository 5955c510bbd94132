import { describe, expect, it } from 'vitest';
import {
  aligned_bindings,
  binding_address_check,
  binding_applies,
  binding_defaults,
  binding_from_template,
  binding_new,
  control_active_templates,
  control_osc_label,
  control_template_addresses,
  deadband_clamp,
  osc_label,
  osc_message_preview,
  preview_context,
  template_control_address,
  template_disable_for,
  template_enable_for,
  template_kinds_of,
  template_own_address_set,
  template_summary_text,
} from '../../../src/osc/osc_messages_model.js';

const template = (kind, extra = {}) => ({ kind, enabled: true, address: `{prefix}/${kind}/{n}`, args: [{ value: 'float' }], min: 0, max: 1, invert: false, target: '', ...extra });

describe('built-in addresses of a control', () => {
  it.each([
    ['fader:1', ['fader', 'fader_raw']], ['pot:3', ['pot']], ['key:pad:2:3', ['pad']], ['key:fn:1', ['fn']], ['key:ch:4', ['ch']], ['softkey:1', []],
  ])('%s uses %j', (source, kinds) => {
    expect(template_kinds_of(source)).toEqual(kinds);
  });

  it.each([
    ['{prefix}/fader/{n}', 'fader:2', '/orvane', '/orvane/fader/2'],
    ['{prefix}/pad/{n}', 'key:pad:1:1', '/show', '/show/pad/13'],
    ['/grid/{row}/{col}/{device}', 'key:pad:3:2', '/orvane', '/grid/3/2/1'],
    ['/fn/{n}/{row}', 'key:fn:3', '', '/fn/3/'],
    ['{prefix}/a/{prefix}', 'pot:1', '/x', '/x/a/{prefix}'],
  ])('%s for %s', (address, source, prefix, out) => {
    expect(template_control_address(address, source, prefix)).toBe(out);
  });

  it('switching a disabled pad address on from one pad leaves the other 15 pads off and the Fn and Ch keys alone', () => {
    const t = template('pad', { enabled: false });
    template_enable_for(t, ['key:pad:2:2'], { faders: 4, pots: 4 });
    expect(t.enabled).toBe(true);
    expect(Object.keys(t.addresses)).toHaveLength(15);
    expect(Object.values(t.addresses).every((v) => v === '')).toBe(true);
    expect('key:pad:2:2' in t.addresses).toBe(false);
    expect(Object.keys(t.addresses).some((k) => k.startsWith('key:fn') || k.startsWith('key:ch'))).toBe(false);
  });

  it('switching an enabled address back on for a control drops its entry and an empty map', () => {
    const t = template('fader', { addresses: { 'fader:2': '', 'fader:3': '/own' } });
    template_enable_for(t, ['fader:2'], { faders: 4, pots: 4 });
    expect(t.addresses).toEqual({ 'fader:3': '/own' });
    template_disable_for(t, ['fader:1', 'fader:3']);
    expect(t.addresses).toEqual({ 'fader:1': '', 'fader:3': '' });
    const u = template('pot', { addresses: { 'pot:1': '' } });
    template_enable_for(u, ['pot:1'], { faders: 4, pots: 4 });
    expect('addresses' in u).toBe(false);
  });

  it.each([
    ['', undefined],
    ['{prefix}/fader/{n}', undefined],
    ['  /mine  ', '/mine'],
  ])('an own address typed as %j', (text, stored) => {
    const t = template('fader', { addresses: { 'fader:1': '/old' } });
    template_own_address_set(t, 'fader:1', text, '{prefix}/fader/{n}');
    expect(t.addresses?.['fader:1']).toBe(stored);
  });

  it('knows which addresses a control sends to and which templates are active', () => {
    const m = { template: [template('fader'), template('fader_raw', { enabled: false }), template('fader', { address: '/b/{n}', addresses: { 'fader:1': '' } }), template('fader', { addresses: { 'fader:1': '/own/1' } })] };
    expect(control_template_addresses(m, 'fader:1', '/o')).toEqual(['/o/fader/1', '/own/1']);
    expect(control_active_templates(m, 'fader:1', true)).toEqual([m.template[0], m.template[3]]);
    expect(control_active_templates(m, 'fader:1', false)).toEqual([]);
  });

  it.each([
    [{ args: [{ value: 'float' }], min: 0, max: 1 }, 'float 0–1'],
    [{ args: [{ value: 'int' }], min: -1.23456, max: 127 }, 'int -1.235–127'],
    [{ args: [{ value: 'int7' }] }, 'int 0–127'],
    [{ args: [{ value: 'raw14' }] }, 'int 0–16383'],
    [{ args: [{ value: 'raw' }] }, 'int 0–127 / 0–16383'],
    [{ args: [{ value: 'bool' }], min: 0, max: 1 }, 'bool 0–1'],
    [{ args: [], min: 0.5, max: 2 }, 'float 0.5–2'],
  ])('summary of %j', (t, text) => {
    expect(template_summary_text(t)).toBe(text);
  });
});

describe('bindings of a control', () => {
  it.each([
    [{}, 2, 'S1', true],
    [{ preset: 2 }, 2, 'S1', true],
    [{ preset: 3 }, 2, 'S1', false],
    [{ device: 'S1' }, 2, 'S1', true],
    [{ device: 'S2' }, 2, 'S1', false],
  ])('%j applies to preset %i of %s: %s', (b, preset, serial, out) => {
    expect(binding_applies(b, preset, serial)).toBe(out);
  });

  it('moves a built-in fader address into a binding for every preset', () => {
    const t = template('fader', { args: [{ value: 'int7' }], min: 0.2, max: 0.8, invert: true, target: 'QLab' });
    const b = binding_from_template(t, 'fader:2', '{prefix}/fader/2', { is_key: false, toggle_key: false, bipolar_capable: false });
    expect(b).toMatchObject({ source: 'fader:2', address: '{prefix}/fader/2', args: [{ value: 'int7' }], min: 0.2, max: 0.8, invert: true, target: 'QLab', trigger: 'change', bipolar: false });
    expect('preset' in b).toBe(false);
    expect(b.args).not.toBe(t.args);
    expect(binding_from_template(t, 'key:pad:1:1', '/p', { is_key: true, toggle_key: false }).trigger).toBe('press_release');
    expect(binding_from_template(t, 'key:pad:1:1', '/p', { is_key: true, toggle_key: true }).trigger).toBe('toggle');
  });

  it.each([
    ['a toggle key', 'key:pad:1:1', { is_key: true, toggle_key: true }, { trigger: 'toggle', args: [{ value: 'float' }], bipolar: false, detent_deadband: 0 }],
    ['a momentary key', 'key:pad:1:1', { is_key: true, toggle_key: false }, { trigger: 'press', args: [], bipolar: false }],
    ['a fader', 'fader:1', { is_key: false }, { trigger: 'change', args: [{ value: 'float' }], bipolar: false }],
    ['a pot', 'pot:1', { is_key: false, bipolar_capable: true }, { trigger: 'change', args: [{ value: 'float' }], bipolar: true, detent_deadband: 0.02 }],
  ])('"Add OSC message" on %s', (_, source, ctx, fields) => {
    const b = binding_new(source, 3, ctx);
    expect(b).toMatchObject({ ...fields, source, preset: 3, address: '', enabled: true, target: '' });
  });

  it('aligns two keys with two and three bindings by position', () => {
    const m = { binding: [
      { source: 'key:pad:1:1' }, { source: 'key:pad:1:2' }, { source: 'key:pad:1:1', preset: 5 }, { source: 'key:pad:1:2' }, { source: 'key:pad:1:2', preset: 2 }, { source: 'key:pad:1:1', preset: 2 },
    ] };
    expect(aligned_bindings(m, ['key:pad:1:1', 'key:pad:1:2'], 2)).toEqual({ positions: [[0, 1], [5, 3]], extra: 1 });
  });

  it('clamps the dead band', () => {
    expect([2, -1, 0.25].map(deadband_clamp)).toEqual([1, 0, 0.25]);
  });

  it('has the defaults of a new binding', () => {
    expect(binding_defaults()).toMatchObject({ trigger: 'press', value_type: 'float32', curve: 'linear', rate_hz: 60, settle_ms: 250, threshold_high: 1 });
  });
});

describe('address lines', () => {
  it.each([
    ['/cue/{index}/go', null],
    ['{prefix}/fader {value} 1 go', null],
    ['  /a   b  ', null],
    ['cue/1', 'Starts with /'],
    ['/cué', 'ASCII only'],
    ['/a#b', 'No # or , in an address'],
    ['/one /two', 'No spaces'],
    ['/one a/b', 'No spaces'],
    ['/one {name}/x', null],
    ['/x {n}', '{n} is not a placeholder'],
    ['/x {value', '{value is not a placeholder'],
  ])('%j', (line, error) => {
    expect(binding_address_check(line)).toBe(error);
  });
});

describe('the example message', () => {
  const config = { osc: { prefix: '/show' }, device: { midi_channel: 4 }, preset: [{ name: 'Big #1, A' }, { name: '' }] };
  const ctx = preview_context('key:pad:2:3', config, 1);
  const b = (extra) => ({ ...binding_defaults(), address: '/x', ...extra });

  it('builds the context of a control', () => {
    expect(ctx).toEqual({ prefix: '/show', preset: 1, name: 'Big #1, A', index: '2:3', ch: 4 });
    expect(preview_context('key:fn:2', null, 2)).toEqual({ prefix: '/orvane', preset: 2, name: '', index: '2', ch: 1 });
    expect(preview_context('fader:3', config, 2).index).toBe('3');
  });

  it.each([
    ['the head with its placeholders', { address: '{prefix}/p{preset}/{name}/{index}/{ch}' }, true, '/show/p1/Big__1__A/2:3/4'],
    ['constants', { args: [{ const_int: 7 }, { const_float: 0.5 }, { const_string: 'go {index}' }, { const_bool: true }, { const_bool: false }] }, true, '/x  i 7  f 0.5  s "go 2:3"  T  F'],
    ['an expression that reads as a number, by value type', { value_type: 'int32', args: [{ expr: '{value}' }] }, true, '/x  i 1'],
    ['an expression that reads as text', { args: [{ expr: 'cue {index}' }] }, true, '/x  s "cue 2:3"'],
    ['value forms of a key', { press_value: 0.6, args: [{ value: 'int' }, { value: 'bool' }, { value: 'string' }, { value: 'int7' }, { value: 'raw14' }, { value: 'raw' }, { value: 'float' }] }, true, '/x  i 1  T  s "0.6"  i 127  i 16383  i 127  f 0.6'],
    ['a fader uses its max', { max: 0.75, value_type: 'bool', args: [{ value: 'float' }] }, false, '/x  T'],
    ['literal words', { address: '/x 12 -3 1.5e3 go 99999999999 1e999' }, true, '/x  i 12  i -3  f 1500  s "go"  f 99999999999  s "1e999"'],
    ['a placeholder word', { address: '/x {value} {name}', value_type: 'string' }, true, '/x  s "1"  s "Big #1, A"'],
  ])('%s', (_, extra, is_key, text) => {
    expect(osc_message_preview(b(extra), ctx, is_key)).toBe(text);
  });
});

describe('drawing labels', () => {
  it.each([
    ['/orvane/fader/1', '/orvane', false, 'fader/1'],
    ['/orvane', '/orvane', false, '—'],
    ['{prefix}/fader/1', '/show', false, 'fader/1'],
    ['', '/orvane', false, '—'],
    ['/cue/12/go 1', '/orvane', false, '/cue/12/go'],
    ['/a/very/long/address', '/orvane', false, '/a/ve…adress'.replace('adress', 'ddress')],
    ['/orvane/chpad/1', '/orvane', true, 'chpad 1'],
    ['/orvane/pad/13', '/orvane', true, 'pad/13'],
    ['/orvane/fn/2', '/orvane', true, 'fn/2'],
  ])('%s', (address, prefix, is_key, label) => {
    expect(osc_label(address, prefix, is_key)).toBe(label);
  });

  it('takes the first enabled binding with an address, else the built-in address', () => {
    const m = { template: [template('fader')], binding: [{ source: 'fader:1', enabled: false, address: '/off' }, { source: 'fader:1', enabled: true, address: '/mix/{value}' }] };
    expect(control_osc_label(m, 'fader:1', 1, null, '/orvane')).toBe('/mix/{value}');
    expect(control_osc_label(m, 'fader:2', 1, null, '/orvane')).toBe('fader/2');
  });
});
