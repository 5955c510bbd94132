import { describe, expect, it } from 'vitest';
import {
  factory_cc_filled,
  file_stem,
  is_preset_text,
  library_id,
  library_parse,
  library_with,
  library_without,
  preset_file_name,
  preset_name_from_text,
  units_with_edits,
} from '../../../src/device/library_model.js';

describe('preset file names', () => {
  it.each([
    ['Basic 2', 'Basic-2.toml'],
    [' . . ', 'preset.toml'],
    ['', 'preset.toml'],
    ['CON', 'CON-preset.toml'],
    ['lpt9', 'lpt9-preset.toml'],
    ['com10', 'com10.toml'],
    ['a<>:"/\\|?*b', 'a-b.toml'],
    ['Drums -- loud', 'Drums-loud.toml'],
    ['..hidden.', 'hidden.toml'],
    ['tab\there\nnow', 'tab-here-now.toml'],
    ['Café Bar', 'Café-Bar.toml'],
  ])('%j gives %s', (name, file) => {
    expect(preset_file_name(name)).toBe(file);
  });
});

describe('names in preset texts', () => {
  it.each([
    ['schema_version = 1\n[[preset]]\nname = "Drums"\n', 'Drums'],
    ['[[preset]]  \nname="A \\"quoted\\" \\\\ name"\n', 'A "quoted" \\ name'],
    ['[[preset]]\n[preset.fader]\n[[preset]]\nname = "Second"\n', null],
    ['[[preset]]\nname = ""\n', null],
    ['name = "Outside"\n[[preset]]\n', null],
    ['[[preset]]\r\nname = "Windows"\r\n', 'Windows'],
    ['[device]\nname = "Unit"\n', null],
  ])('%j', (text, name) => {
    expect(preset_name_from_text(text)).toBe(name);
  });

  it.each([
    ['[[preset]]\n', true],
    ['  [[preset]]  \n', true],
    ['[[preset.fader]]\n', false],
    ['[device]\n', false],
  ])('%j is a preset text: %s', (text, out) => {
    expect(is_preset_text(text)).toBe(out);
  });

  it.each([
    ['/home/me/MyLights.TOML', 'MyLights'],
    ['C:\\Users\\me\\Pads.toml', 'Pads'],
    ['plain', 'plain'],
  ])('the file %s is named %s', (path, stem) => {
    expect(file_stem(path)).toBe(stem);
  });
});

describe('the library list', () => {
  it('reads an absent or empty list as empty and refuses anything but an array', () => {
    expect(library_parse(null)).toEqual([]);
    expect(library_parse('')).toEqual([]);
    expect(library_parse('[{"id":"a"}]')).toEqual([{ id: 'a' }]);
    expect(library_parse('{"id":"a"}')).toBeNull();
    expect(library_parse('[1,')).toBeNull();
  });

  it('puts a stored entry first, replacing one with its id', () => {
    const list = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
    expect(library_with(list, { id: 'b', name: 'new' }).map((e) => e.id)).toEqual(['b', 'a', 'c']);
    expect(library_with(list, { id: 'd' }).map((e) => e.id)).toEqual(['d', 'a', 'b', 'c']);
    expect(library_without(list, 'a').map((e) => e.id)).toEqual(['b', 'c']);
  });

  it('makes ids of the time in base 36 and six random characters', () => {
    expect(library_id(36 ** 3, () => 0.5)).toBe('1000' + 'iiiiii');
  });
});

describe('factory settings', () => {
  it('fills a missing fader or knob CC by its index', () => {
    const cfg = { preset: [{ fader: [{ index: 2 }, { index: 3, cc: 5 }], pot: [{ index: 4, cc: null }] }] };
    const out = factory_cc_filled(cfg);
    expect(out.preset[0].fader.map((f) => f.cc)).toEqual([17, 5]);
    expect(out.preset[0].pot[0].cc).toBe(23);
    expect(cfg.preset[0].fader[0].cc).toBeUndefined();
  });

  it('answers null when nothing was missing', () => {
    expect(factory_cc_filled({ preset: [{ fader: [{ index: 1, cc: 16 }], pot: [] }] })).toBeNull();
  });
});

describe('copying presets to other units', () => {
  it('names the other units holding unwritten edits to the copied presets', () => {
    const rows = [
      { selected: true, name: 'Me', changed_presets: [1] },
      { name: '', serial: 'S2', changed_presets: [2, 3] },
      { name: 'Stage', serial: 'S3', changed_presets: [1] },
      { name: 'Clean', serial: 'S4', changed_presets: [] },
    ];
    expect(units_with_edits(rows, [1])).toEqual(['Stage']);
    expect(units_with_edits(rows, [1, 2, 3])).toEqual(['S2', 'Stage']);
  });
});
