import { describe, expect, it } from 'vitest';
import {
  MIXED,
  categories_read,
  category_chosen,
  colour_normalise,
  common_value,
  int_field_change,
  int_field_step,
  menu_key_target,
  menu_place,
  number_field_change,
  numeric_filter,
  numeric_filter_at,
  theme_read,
} from '../../../src/base/widgets_model.js';

describe('numeric_filter', () => {
  it.each([
    ['１２．５', { decimal: true }, '12.5'],
    ['5-', { negative: true }, '5'],
    ['-5', { negative: true }, '-5'],
    ['−12', { negative: true }, '-12'],
    ['-5', {}, '5'],
    ['1.2.3', { decimal: true }, '1.23'],
    ['1.5', {}, '15'],
    ['1２a3。4', { decimal: true }, '123.4'],
    ['', { decimal: true }, ''],
  ])('keeps of %j with %j: %j', (text, options, expected) => {
    expect(numeric_filter(text, options)).toBe(expected);
  });

  it('puts the caret after what the part before it became', () => {
    expect(numeric_filter_at('1a2|3'.replace('|', ''), 3, {})).toEqual({ value: '123', caret: 2 });
  });
});

describe('integer fields', () => {
  it.each([
    ['200', 0, 127, { kind: 'refuse', refusal: { min: 0, max: 127 } }],
    ['-1', 0, 127, { kind: 'refuse', refusal: { min: 0, max: 127 } }],
    ['', 0, 127, { kind: 'revert' }],
    ['-', -10, 10, { kind: 'revert' }],
    ['12', 0, 127, { kind: 'accept', value: 12, text: '12' }],
    ['007', 0, 127, { kind: 'accept', value: 7, text: '7' }],
    ['-3', -10, 10, { kind: 'accept', value: -3, text: '-3' }],
  ])('a change to %j in %i–%i gives %j', (text, min, max, expected) => {
    expect(int_field_change(text, min, max)).toEqual(expected);
  });

  it.each([
    ['120', 0, 127, true, true, 127],
    ['10', 0, 127, true, false, 11],
    ['10', 0, 127, false, true, 0],
    ['', 1, 16, false, false, 16],
    ['', 1, 16, true, false, 1],
    ['300', 0, 127, false, false, 127],
  ])('stepping %j in %i–%i (up %s, shift %s) gives %i', (text, min, max, up, shift, expected) => {
    expect(int_field_step(text, min, max, up, shift)).toBe(expected);
  });

  it.each([
    ['', null],
    ['-', null],
    ['.', null],
    ['1.5', 1.5],
    ['-0.25', -0.25],
    ['3.', 3],
  ])('a decimal field takes %j as %s', (text, expected) => {
    expect(number_field_change(text)).toBe(expected);
  });
});

describe('colour fields', () => {
  it.each([
    ['abc', '#AABBCC'],
    ['#abc', '#AABBCC'],
    ['  #a1B2c3 ', '#A1B2C3'],
    ['A1B2C3', '#A1B2C3'],
    ['xyz', null],
    ['#abcd', null],
    ['##abc', null],
    ['', null],
  ])('normalises %j to %s', (text, expected) => {
    expect(colour_normalise(text)).toBe(expected);
  });
});

describe('menu placement', () => {
  const view = { width: 1000, height: 800 };
  const trigger = (left, top, height = 30) => ({ left, top, bottom: top + height, width: 100, height });

  it.each([
    ['below when it fits', trigger(100, 100), { width: 200, height: 300 }, { left: 100, top: 134, maxHeight: 658, above: false }],
    ['above near the bottom when there is more room above', trigger(100, 700), { width: 200, height: 400 }, { left: 100, bottom: 104, maxHeight: 688, above: true }],
    ['below near the top even when it does not fit', trigger(100, 20), { width: 200, height: 900 }, { left: 100, top: 54, maxHeight: 738, above: false }],
    ['kept 8 px inside the right edge', trigger(950, 100), { width: 200, height: 100 }, { left: 792, top: 134, maxHeight: 658, above: false }],
    ['kept 8 px inside the left edge', trigger(-20, 100), { width: 200, height: 100 }, { left: 8, top: 134, maxHeight: 658, above: false }],
  ])('opens %s', (_, t, menu, expected) => {
    expect(menu_place(t, menu, view)).toEqual(expected);
  });

  it.each([
    [[true, false, true], -1, 'ArrowDown', 0],
    [[true, false, true], 0, 'ArrowDown', 2],
    [[true, false, true], 2, 'ArrowDown', 2],
    [[true, false, true], -1, 'ArrowUp', 2],
    [[true, false, true], 0, 'ArrowUp', 0],
    [[false, true, true], 2, 'Home', 1],
    [[true, true, false], 0, 'End', 1],
  ])('moves among %j from %i with %s to %i', (enabled, current, key, expected) => {
    expect(menu_key_target(enabled, current, key)).toBe(expected);
  });
});

describe('small rules', () => {
  it.each([
    [[], MIXED],
    [[1, 1], 1],
    [[1, 2], MIXED],
    [[{ a: 1 }, { a: 1 }], { a: 1 }],
  ])('common_value(%j)', (list, expected) => {
    expect(common_value(list)).toEqual(expected);
  });

  it.each([
    ['{"edit":"light"}', 'edit', 'light'],
    ['{"edit":"gone"}', 'edit', 'table'],
    ['{"edit":3}', 'edit', 'table'],
    ['not json', 'edit', 'table'],
    [null, 'edit', 'table'],
  ])('a category list stored as %j shows %s → %s', (stored, list, expected) => {
    const cats = [{ id: 'table' }, { id: 'light' }];
    expect(category_chosen(categories_read(stored), list, cats)).toBe(expected);
  });

  it.each([['light', 'light'], ['dark', 'dark'], ['system', 'system'], ['blue', 'system'], [null, 'system']])('theme %j reads as %s', (v, e) => {
    expect(theme_read(v)).toBe(e);
  });
});
