import { describe, expect, it } from 'vitest';
import {
  fader_for_edit,
  fader_or_default,
  key_for_edit,
  own_channel_count,
  preset_or_default,
  preset_set_channel,
  shift_keys_of,
  shift_reaches,
} from '../../../src/base/assignments.js';
import { factory_preset_build } from '../../../src/base/defaults.js';

const config = (presets, device = {}) => ({ schema_version: 1, device: { midi_channel: 1, ...device }, preset: presets });
const preset = (extra = {}) => ({ name: 'P', fader: [], pot: [], key: [], ...extra });

describe('presets and controls with their defaults', () => {
  it('reads a configuration without presets as the factory presets, and changes nothing', () => {
    const c = config([]);
    expect(preset_or_default(c.preset, 3)).toEqual(factory_preset_build(3));
    expect(fader_or_default(preset_or_default(c.preset, 3), 2)).toMatchObject({ index: 2, channel: 0, pickup: 'pickup' });
    expect(c.preset).toEqual([]);
  });

  it('fills an empty preset list with the eight factory presets on the first edit', () => {
    const c = config([]);
    const f = fader_for_edit(c, 3, 2);
    f.cc = 40;
    expect(c.preset.map((p) => p.name)).toEqual(['Basic', 'Toggles', '14-bit', 'QLab', 'VRChat', 'Basic 2', 'Basic 3', 'Basic 4']);
    expect(c.preset[2].fader.find((x) => x.index === 2).cc).toBe(40);
    expect(c.preset[0]).toEqual(factory_preset_build(1));
  });

  it('creates a missing control from its default, keeping the list sorted by index', () => {
    const c = config(Array.from({ length: 8 }, () => preset({ fader: [{ index: 4, enabled: true, channel: 3 }] })));
    fader_for_edit(c, 1, 2).cc = 9;
    expect(c.preset[0].fader.map((f) => [f.index, f.cc])).toEqual([[2, 9], [4, undefined]]);
    const k = key_for_edit(c, 1, 'pad:4:1');
    expect(k).toMatchObject({ id: 'pad:4:1', note: 36, channel: 10 });
    expect(key_for_edit(c, 1, 'pad:4:1')).toBe(k);
  });

  it('gives only a single missing place the default preset', () => {
    const c = config([preset({ name: 'One' })]);
    fader_for_edit(c, 2, 1);
    expect(c.preset.map((p) => p.name)).toEqual(['One', 'Preset 2', 'Preset 3', 'Preset 4', 'Preset 5', 'Preset 6', 'Preset 7', 'Preset 8']);
  });
});

describe('preset channels', () => {
  const keys_on = (mode, extra = {}) => ({ id: 'pad:1:1', mode, channel: 0, behavior: 'momentary', ...extra });
  it.each([
    ['nothing of its own', [], [], [], 0],
    ['a disabled fader on channel 3 does not count', [{ index: 1, enabled: false, channel: 3 }], [], [], 0],
    ['a split pot counts once for both channels', [], [{ index: 1, enabled: true, channel: 0, mode: 'split', channel_left: 5 }], [], 1],
    ['a shift key with extra messages does not count', [], [], [keys_on('shift', { extra: [{ mode: 'cc', channel: 4 }] })], 0],
    ['a keyboard key counts by its extra messages', [], [], [keys_on('keyboard', { extra: [{ mode: 'cc', channel: 4 }] })], 1],
    ['a fader extra on its own channel does not count', [{ index: 1, enabled: true, channel: 0, extra: [{ channel: 5, cc: 3 }] }], [], [], 0],
  ])('%s', (_, fader, pot, key, count) => {
    const keys = key.length ? key : [keys_on('note')];
    const c = config([preset({ fader, pot, key: keys }), ...Array.from({ length: 7 }, () => preset())]);
    // Unlisted keys play on channel 10: they count, so the listed ones are compared with that.
    const unlisted = 23;
    expect(own_channel_count(c, 1) - unlisted).toBe(count);
  });

  it('sets every control, clears a left channel and leaves the channel of other key modes alone', () => {
    const keys = [
      { id: 'pad:1:1', mode: 'shift', channel: 0, behavior: 'momentary', shift_preset: 2 },
      { id: 'pad:1:2', mode: 'sysex', channel: 0, behavior: 'momentary', extra: [{ mode: 'cc', channel: 0, cc: 3 }] },
      { id: 'pad:1:3', mode: 'cc', channel: 0, behavior: 'momentary', cc: 5 },
    ];
    const c = config([preset({ pot: [{ index: 2, enabled: true, channel: 1, mode: 'split', channel_left: 5 }], key: keys }), ...Array.from({ length: 7 }, () => preset())]);
    preset_set_channel(c, 1, 0);
    const p = c.preset[0];
    expect(p.pot.map((x) => x.index)).toEqual([1, 2, 3, 4]);
    expect(p.pot[1].channel_left).toBeUndefined();
    expect(p.key.find((k) => k.id === 'pad:1:1').channel).toBe(0);
    expect(p.key.find((k) => k.id === 'pad:1:2').extra[0].channel).toBe(0);
    expect(p.key).toHaveLength(24);
    expect(own_channel_count(c, 1)).toBe(0);
    preset_set_channel(c, 1, 7);
    expect(p.key.find((k) => k.id === 'pad:1:2')).toMatchObject({ channel: 0, extra: [{ channel: 7 }] });
    expect(p.key.find((k) => k.id === 'pad:1:1').channel).toBe(0);
    expect(p.key.find((k) => k.id === 'pad:1:3').channel).toBe(7);
  });
});

describe('shift reach', () => {
  const shift = { id: 'pad:2:2', mode: 'shift', channel: 0, behavior: 'momentary', shift_preset: 2 };
  it.each([
    ['every other key with masks unset', shift, 'key', 'pad:1:1', true],
    ['never itself', shift, 'key', 'pad:2:2', false],
    ['fader 4 with masks unset', shift, 'fader', '4', true],
    ['no fader 5', shift, 'fader', '5', false],
    ['a key whose bit is clear', { ...shift, shift_keys: 0b1 }, 'key', 'pad:1:2', false],
    ['the key of bit 0', { ...shift, shift_keys: 0b1 }, 'key', 'pad:1:1', true],
    ['pot 2 by its bit', { ...shift, shift_pots: 0b10 }, 'pot', '2', true],
    ['pot 1 without its bit', { ...shift, shift_pots: 0b10 }, 'pot', '1', false],
    ['nothing from a note key', { ...shift, mode: 'note' }, 'fader', '1', false],
    ['no bad id', shift, 'key', 'pad:5:1', false],
  ])('reaches %s: %s', (_, record, kind, id, reaches) => {
    expect(shift_reaches(record, kind, id)).toBe(reaches);
  });

  it('reaches all 23 other keys, 4 faders and 4 pots when every mask is unset', () => {
    const p = preset({ key: [shift] });
    const ids = ['pad:1:1', 'pad:1:2', 'pad:1:3', 'pad:1:4', 'pad:2:1', 'pad:2:2', 'pad:2:3', 'pad:2:4', 'pad:3:1', 'pad:3:2', 'pad:3:3', 'pad:3:4', 'pad:4:1', 'pad:4:2', 'pad:4:3', 'pad:4:4', 'fn:1', 'fn:2', 'fn:3', 'fn:4', 'ch:1', 'ch:2', 'ch:3', 'ch:4'];
    expect(ids.filter((id) => shift_reaches(shift, 'key', id))).toHaveLength(23);
    expect(shift_keys_of(p).map((k) => k.id)).toEqual(['pad:2:2']);
  });
});
