import { describe, expect, it } from 'vitest';
import { factory_preset_build, idle_from_pressed, key_default, preset_default } from '../../../src/base/defaults.js';
import { key_ids } from '../../../src/base/keys.js';

describe('default records', () => {
  it.each([
    ['pad:4:1', 36],
    ['pad:4:4', 39],
    ['pad:1:1', 48],
    ['pad:1:4', 51],
    ['fn:1', 52],
    ['ch:4', 59],
  ])('a missing %s plays note %i on channel 10, momentary', (id, note) => {
    expect(key_default(id)).toMatchObject({ id, mode: 'note', channel: 10, behavior: 'momentary', note });
  });

  it('gives a default preset its name, four faders and pots and the 24 keys in index order', () => {
    const p = preset_default(3);
    expect(p.name).toBe('Preset 3');
    expect(p.fader.map((f) => [f.index, f.cc, f.pickup])).toEqual([[1, 16, 'jump'], [2, 17, 'jump'], [3, 18, 'jump'], [4, 19, 'jump']]);
    expect(p.pot.map((f) => [f.cc, f.mode, f.detent_snap])).toEqual([[20, 'absolute', true], [21, 'absolute', true], [22, 'absolute', true], [23, 'absolute', true]]);
    expect(p.key.map((k) => k.id)).toEqual([...key_ids]);
  });
});

describe('factory presets', () => {
  it.each([
    ['#FF0000', '#550000'],
    ['#FFFFFF', '#555555'],
    ['#9F0613', '#350206'],
    ['#000000', '#000000'],
  ])('dims %s to %s for its idle light', (pressed, idle) => {
    expect(idle_from_pressed(pressed)).toBe(idle);
  });

  it('puts every control of preset 6 on channel 2 with its ground colour and ring', () => {
    const p = factory_preset_build(6);
    expect(p.name).toBe('Basic 2');
    expect([...p.fader, ...p.pot].every((c) => c.channel === 2 && c.pickup === 'pickup' && c.resolution === '7bit')).toBe(true);
    expect(p.key.every((k) => k.channel === 2 && k.led.idle === '#00C0FF' && k.led.pressed === undefined)).toBe(true);
    expect(p.effect).toEqual({ kind: 'ripple', color: '#FFFFFF', color2: '#00C0FF', speed: 220, width: 26, decay_ms: 1800 });
    expect(p.ambient).toBeUndefined();
  });

  it('gives only preset 8 a background light, the wave of Ember', () => {
    const lit = [1, 2, 3, 4, 5, 6, 7, 8].filter((n) => factory_preset_build(n).ambient);
    expect(lit).toEqual([8]);
    expect(factory_preset_build(8).ambient).toEqual({ kind: 'wave', color: '#FF4A00', color2: '#120200', period_ms: 2600, direction: 'up', length: 110 });
  });

  it.each([
    [2, 'Toggles', 'toggle', '7bit'],
    [3, '14-bit', 'momentary', '14bit'],
    [9, 'Basic', 'momentary', '7bit'],
    [0, 'Basic', 'momentary', '7bit'],
  ])('builds preset %i as %s (%s keys, %s controls)', (n, name, behavior, resolution) => {
    const p = factory_preset_build(n);
    expect(p.name).toBe(name);
    expect(new Set(p.key.map((k) => k.behavior))).toEqual(new Set([behavior]));
    expect(new Set(p.fader.map((f) => f.resolution))).toEqual(new Set([resolution]));
  });

  it('lights the keys of presets 4 and 5 one by one', () => {
    const q = factory_preset_build(4);
    const led = (p, id) => p.key.find((k) => k.id === id).led ?? null;
    expect(led(q, 'fn:2')).toEqual({ idle: '#550000', pressed: '#FF0000' });
    expect(led(q, 'pad:3:3')).toEqual({ idle: '#555555', pressed: '#FFFFFF' });
    const v = factory_preset_build(5);
    expect(led(v, 'pad:2:3')).toEqual({ idle: '#2F001F', pressed: '#8D005C' });
    expect(led(v, 'pad:2:4')).toBeNull();
    expect(led(v, 'pad:4:1')).toBeNull();
    expect(factory_preset_build(1).effect).toBeUndefined();
  });
});
