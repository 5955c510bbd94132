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

  it('has no hint where none is written', () => {
    expect(page_hint('error.invalid')).toBeUndefined();
  });
});
