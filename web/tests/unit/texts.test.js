import { describe, expect, it } from 'vitest';
import { page_hint, page_text, texts } from '../../src/texts.js';

describe('page_text', () => {
  it('fills every occurrence of every placeholder', () => {
    texts['test.twice'] = '{a} and {a}, then {b}';
    expect(page_text('test.twice', { a: 2, b: 'x' })).toBe('2 and 2, then x');
    delete texts['test.twice'];
  });

  it('answers the key itself when the table has no such key', () => {
    expect(page_text('no.such.key', { a: 1 })).toBe('no.such.key');
  });

  it('leaves a placeholder whose parameter is missing as written', () => {
    expect(page_text('error.device_refused_line', {})).toBe('The unit refused the settings at line {line}.');
  });

  it('gives the hint written for a field, and nothing for a field without one', () => {
    texts['test.field'] = 'Label';
    texts['test.field.hint'] = 'Help';
    texts['test.bare'] = 'Bare';
    expect(page_hint('test.field')).toBe('Help');
    // Neither the field's own text nor the key stands in for a missing hint.
    expect(page_hint('test.bare')).toBeUndefined();
    expect(page_hint('error.invalid')).toBeUndefined();
    expect(page_hint('no.such.field')).toBeUndefined();
    delete texts['test.field'];
    delete texts['test.field.hint'];
    delete texts['test.bare'];
  });
});
