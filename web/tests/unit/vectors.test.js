// The shared rule cases of tests/vectors, checked against the page's own modules. The program's
// tests read the same files (tests/core/vectors).
import { readFileSync, readdirSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { key_ids, key_index, panel_key_ids } from '../../src/keys.js';
import { colour_normalise, colour_strict } from '../../src/widgets_model.js';

const DIR = new URL('../../../tests/vectors/', import.meta.url);
const load = (name) => JSON.parse(readFileSync(new URL(name, DIR), 'utf8'));

const checkers = {
  'key_ids.json': (v) => {
    expect(key_ids).toEqual(v.index_order);
    expect(panel_key_ids).toEqual(v.panel_order);
    for (const c of v.cases) expect([c.text, key_index(c.text)]).toEqual([c.text, c.valid ? c.index : -1]);
  },
  'colours.json': (v) => {
    for (const c of v.cases) {
      expect([c.text, colour_strict(c.text)]).toEqual([c.text, c.valid]);
      if (c.valid) expect(colour_normalise(c.text)).toBe(c.canonical);
    }
  },
};

// Rules the page does not carry yet: the views that repeat them add their checker above.
const program_only = ['formulas.json', 'keystrokes.json', 'macros.json'];

describe('shared rule cases', () => {
  it('has a page checker, or a note that only the program checks it, for every file', () => {
    const files = readdirSync(DIR).filter((f) => f.endsWith('.json')).sort();
    expect(files).toEqual([...Object.keys(checkers), ...program_only].sort());
  });

  it.each(Object.keys(checkers))('%s holds on the page', (name) => {
    checkers[name](load(name));
  });
});
