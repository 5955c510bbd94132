import { describe, expect, it } from 'vitest';
import { file_extension, file_refusal, size_text } from '../../../src/base/file_model.js';

const MIB = 1 << 20;

describe('a file chosen in the browser', () => {
  it.each([
    ['a text file that fits', { name: 'set.toml', size: 1200 }, true, null],
    ['a text file of another kind', { name: 'set.txt', size: 10 }, true, { code: 'file_type', params: {} }],
    ['the kind is checked before the size', { name: 'big.txt', size: 40 * MIB }, true, { code: 'file_type', params: {} }],
    ['a text file too large', { name: 'big.toml', size: 40 * MIB }, true, { code: 'file_too_large', params: { name: 'big.toml', size: '40 MiB', max: '4 MiB' } }],
    ['exactly the largest', { name: 'edge.json', size: 4 * MIB }, true, null],
    ['an image of any name', { name: 'fw.bin', size: 600 * 1024 }, false, null],
    ['an image too large', { name: 'fw.uf2', size: 4 * MIB + 1 }, false, { code: 'file_too_large', params: { name: 'fw.uf2', size: '4 MiB', max: '4 MiB' } }],
  ])('%s', (_, file, text, refusal) => {
    expect(file_refusal(file, { max_bytes: 4 * MIB, text })).toEqual(refusal);
  });

  it('has no size limit until the program names one', () => {
    expect(file_refusal({ name: 'big.toml', size: 40 * MIB }, { max_bytes: Infinity, text: true })).toBeNull();
  });

  it.each([
    [0, '0 KiB'],
    [1, '1 KiB'],
    [1536, '2 KiB'],
    [MIB, '1 MiB'],
    [1.5 * MIB, '1.5 MiB'],
    [40 * MIB, '40 MiB'],
  ])('writes %i bytes as %s', (bytes, text) => {
    expect(size_text(bytes)).toBe(text);
  });

  it.each([
    ['set.toml', 'toml'],
    ['dir/set.JSON', 'JSON'],
    ['C:\\\\x\\\\.hidden', null],
    ['noext', null],
    ['dot.', ''],
  ])('takes the extension of %s', (name, ext) => {
    expect(file_extension(name)).toBe(ext);
  });
});
