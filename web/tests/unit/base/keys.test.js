import { describe, expect, it } from 'vitest';
import { fader_count, key_ids, key_index, key_number, panel_ids, panel_key_ids, pot_count } from '../../../src/base/keys.js';

describe('key orders', () => {
  it('lists the keys in index order: pads row by row, then Fn, then Ch', () => {
    expect(key_ids).toHaveLength(24);
    expect(key_ids.slice(0, 5)).toEqual(['pad:1:1', 'pad:1:2', 'pad:1:3', 'pad:1:4', 'pad:2:1']);
    expect(key_ids.slice(15)).toEqual(['pad:4:4', 'fn:1', 'fn:2', 'fn:3', 'fn:4', 'ch:1', 'ch:2', 'ch:3', 'ch:4']);
  });

  it('lists the keys in panel order: pads, then Ch, then Fn', () => {
    expect(panel_key_ids.slice(15)).toEqual(['pad:4:4', 'ch:1', 'ch:2', 'ch:3', 'ch:4', 'fn:1', 'fn:2', 'fn:3', 'fn:4']);
    expect([...panel_key_ids].sort()).toEqual([...key_ids].sort());
  });

  it.each([
    ['pad:1:1', 0, 13],
    ['pad:4:1', 12, 1],
    ['pad:4:4', 15, 4],
    ['pad:1:4', 3, 16],
    ['fn:1', 16, 17],
    ['ch:4', 23, 24],
    ['pad:0:1', -1, null],
    ['PAD:1:1', -1, null],
    [' fn:1', -1, null],
    ['ch:5', -1, null],
  ])('%s has index %i and number %s', (id, index, number) => {
    expect(key_index(id)).toBe(index);
    expect(key_number(id)).toBe(number);
  });

  it.each([
    [null, 4, 4],
    [{ capabilities: { faders: 2, pots: 0 } }, 2, 4],
    [{ capabilities: { faders: 4, pots: 3 } }, 4, 3],
  ])('counts faders and pots of %j', (connection, faders, pots) => {
    expect(fader_count(connection)).toBe(faders);
    expect(pot_count(connection)).toBe(pots);
    expect(panel_ids('pot', connection)).toEqual(Array.from({ length: pots }, (_, i) => String(i + 1)));
  });
});
