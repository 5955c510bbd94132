// The shared rule cases of tests/vectors, checked against the page's own modules. The program's
// tests read the same files (tests/core/vectors).
import { readFileSync, readdirSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { key_ids, key_index, panel_key_ids } from '../../src/base/keys.js';
import { colour_normalise, colour_strict } from '../../src/base/widgets_model.js';
import { factory_preset_build, fader_default, key_default, pot_default } from '../../src/base/defaults.js';
import { formula_compile } from '../../src/edit/formula_model.js';
import { keystroke_parse, macro_valid } from '../../src/edit/kbd_model.js';
import { midi_describe } from '../../src/frame/midi_model.js';
import { usb_name_valid } from '../../src/device/device_model.js';
import { image_contains_version, version_compare } from '../../src/updates/release_model.js';
import { uf2_image } from './uf2_fixture.js';
import { file_extension_ok, file_text_decode, save_name_suggest } from '../../src/base/file_model.js';

// The page sends null for unset fields; the program leaves them out.
const without_nulls = (v) => {
  if (Array.isArray(v)) return v.map(without_nulls);
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).filter(([, x]) => x !== null && x !== undefined).map(([k, x]) => [k, without_nulls(x)]));
  return v;
};

const DIR = new URL('../../../tests/vectors/', import.meta.url);
const load = (name) => JSON.parse(readFileSync(new URL(name, DIR), 'utf8'));

const checkers = {
  'key_ids.json': (v) => {
    expect(key_ids).toEqual(v.index_order);
    expect(panel_key_ids).toEqual(v.panel_order);
    for (const c of v.cases) expect([c.text, key_index(c.text)]).toEqual([c.text, c.valid ? c.index : -1]);
  },
  'factory_presets.json': (v) => {
    expect(v.presets).toHaveLength(8);
    v.presets.forEach((p, i) => expect([i + 1, without_nulls(factory_preset_build(i + 1))]).toEqual([i + 1, p]));
    expect([1, 2, 3, 4].map((i) => fader_default(i).cc)).toEqual(v.defaults.fader_cc);
    expect([1, 2, 3, 4].map((i) => pot_default(i).cc)).toEqual(v.defaults.pot_cc);
    for (const [id, note] of Object.entries(v.defaults.key_note)) {
      expect([id, key_default(id).note, key_default(id).channel]).toEqual([id, note, v.defaults.key_channel]);
    }
  },
  'colours.json': (v) => {
    for (const c of v.cases) {
      expect([c.text, colour_strict(c.text)]).toEqual([c.text, c.valid]);
      if (c.valid) expect(colour_normalise(c.text)).toBe(c.canonical);
    }
  },
  'formulas.json': (v) => {
    for (const c of v.cases) {
      const r = formula_compile(c.text);
      expect([c.text, r.ok]).toEqual([c.text, c.valid]);
      if (c.stop !== undefined) expect([c.text, r.stop]).toEqual([c.text, c.stop]);
    }
  },
  'keystrokes.json': (v) => {
    for (const c of v.cases) {
      const r = keystroke_parse(c.text);
      expect([c.text, r !== null]).toEqual([c.text, c.valid]);
      if (c.valid) expect(r).toEqual({ modifiers: c.modifiers, key: c.key });
    }
  },
  'usb_names.json': (v) => {
    for (const c of v.cases) expect([c.text, usb_name_valid(c.text)]).toEqual([c.text, c.valid]);
  },
  'midi_messages.json': (v) => {
    for (const c of v.cases) expect([c.bytes, midi_describe(c.bytes)]).toEqual([c.bytes, { channel: c.channel, kind: c.kind, summary: c.summary }]);
  },
  // The page lets an empty macro field through (it means no macro); the program refuses it.
  'macros.json': (v) => {
    for (const c of v.cases) expect([c.text, c.text !== '' && macro_valid(c.text)]).toEqual([c.text, c.valid]);
  },
  'versions.json': (v) => {
    for (const c of v.cases) expect([c.version, c.reference, version_compare(c.version, c.reference)]).toEqual([c.version, c.reference, c.compare]);
  },
  // Files the page takes through the browser pass the program's own checks.
  'file_texts.json': (v) => {
    for (const c of v.extensions) expect([c.name, file_extension_ok(c.name)]).toEqual([c.name, c.valid]);
    for (const c of v.texts) expect([c.case, file_text_decode(Buffer.from(c.hex, 'hex'))]).toEqual([c.case, c.text]);
    for (const c of v.save_names) expect([c.name, save_name_suggest(c.name)]).toEqual([c.name, c.file]);
  },
  // The page checks a downloaded image's blocks and its version text together.
  'uf2_blocks.json': (v) => {
    for (const c of v.cases) {
      const image = uf2_image({ blocks: c.blocks, payload: c.payload, text: c.text, at: c.at, spoil: c.spoil ?? null }).slice(0, c.length ?? undefined);
      expect([c.name, image_contains_version(image, '1.4.1')]).toEqual([c.name, c.blocks_valid && c.has_1_4_1]);
    }
  },
};

// Rules the page does not carry yet: the views that repeat them add their checker above.
const program_only = [];

describe('shared rule cases', () => {
  it('has a page checker, or a note that only the program checks it, for every file', () => {
    const files = readdirSync(DIR).filter((f) => f.endsWith('.json')).sort();
    expect(files).toEqual([...Object.keys(checkers), ...program_only].sort());
  });

  it.each(Object.keys(checkers))('%s holds on the page', (name) => {
    checkers[name](load(name));
  });
});
