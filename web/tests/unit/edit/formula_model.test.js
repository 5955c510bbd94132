import { describe, expect, it } from 'vitest';
import { FORMULA_EXAMPLES, formula_cached, formula_compile, formula_problem, formula_run } from '../../../src/edit/formula_model.js';

const run = (text, inputs = {}) => {
  const program = formula_cached(text);
  expect(program, text).not.toBeNull();
  return formula_run(program, inputs);
};

describe('compiling', () => {
  it.each(FORMULA_EXAMPLES)('the example %s compiles', (_, text) => expect(formula_compile(text).ok).toBe(true));

  it.each([
    ['PI', 1], ['sin x', 1], ['2x', 2], ['32768', 1], ['x +', 4], ['(x', 3],
    [Array(10).fill('x').join(' / '), 'end'],
  ])('%j stops at character %s', (text, n) => {
    expect(formula_problem(text)).toBe(`Stops at character ${n === 'end' ? text.length + 1 : n}`);
  });

  it('names the length limit before compiling', () => {
    expect(formula_problem('x'.repeat(121))).toBe('At most 120 characters');
    expect(formula_problem(Array(9).fill('x').join(' / '))).toBeNull();
  });
});

describe('running on 16.16 numbers', () => {
  it.each([
    ['-0.5 % 1', -1, 32768],
    ['0.5 % -1', -1, -32768],
    ['wave(0)', -1, 0],
    ['wave(0.5)', -1, 65536],
    ['sin(0.25)', -1, 65536],
    ['x / 0', -1, 0],
    ['32767 * 32767', -1, 2147483647],
    ['-32767 * 32767', -1, -2147483648],
    ['sqrt(4)', -1, 131072],
    ['clamp(2)', -1, 65536],
    ['step(0.5, x)', 1, 65536],
    ['mix(0, 2, 0.25)', -1, 32768],
    ['smooth(0, 1, 0.5)', -1, 32768],
    ['1 < 2', -1, 65536],
    ['floor(-0.5)', -1, -65536],
    ['fract(-0.25)', -1, 49152],
    ['tri(0.25)', -1, 32768],
  ])('%s', (text, x, value) => expect(run(text, { x: x * 65536 })).toBe(value));

  it('a text that does not compile has no program and runs as 0', () => {
    expect(formula_cached('sin x')).toBeNull();
    expect(formula_run(null, {})).toBe(0);
  });
});
