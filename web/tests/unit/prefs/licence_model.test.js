import { describe, expect, it } from 'vitest';
import {
  copyright_shown,
  is_copyright_line,
  licence_base_name,
  licence_packages_merge,
  licence_search_match,
  licence_text_names,
  licence_text_parse,
} from '../../../src/prefs/licence_model.js';
import { licence_text_build } from '../../../../tools/licence_text.mjs';

const RULE = '='.repeat(78);
const SAMPLE = [
  'preamble that is not a block',
  RULE,
  'npm: left-pad 1.3.0',
  'used: MIT',
  'source: https://example.org/left-pad',
  '',
  '--- MIT ---',
  'Copyright (c) 2018 Someone',
  'Copyright (c) [yyyy] [name of copyright owner]',
  'Permission is hereby granted, free of charge,',
  '',
  '',
  '',
  'to any person.',
  RULE,
  'npm: left-pad 1.4.0',
  'used: MIT',
  'source: https://example.org/left-pad',
  '',
  '--- MIT ---',
  '© 2020 Someone Else',
  'Permission is  hereby granted, free of charge,',
  '',
  'to any person.',
  RULE,
  'npm: no-licence 1.0.0',
  'source: https://example.org/none',
  '--- Text ---',
  'whatever',
  RULE,
  'deb: zlib1g 1:1.2.13.dfsg-1',
  'used: Zlib',
  'source: https://zlib.net',
  '',
  '--- Copyright ---',
  'Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler',
  '--- Zlib ---',
  'This software is provided as-is.',
  RULE,
  'Not a head line',
  'used: MIT',
  '',
].join('\n');

describe('licence_text_parse', () => {
  const parsed = licence_text_parse(SAMPLE);

  it('groups packages by licence, most packages first, and skips blocks without a head or "used"', () => {
    expect(parsed.map((l) => [l.licence, l.packages.map((p) => p.name)])).toEqual([
      ['MIT', ['left-pad 1.3.0', 'left-pad 1.4.0']],
      ['Zlib', ['zlib1g 1:1.2.13.dfsg-1']],
    ]);
    expect(parsed[0].packages[0]).toMatchObject({ kind: 'npm', source: 'https://example.org/left-pad' });
  });

  it('takes copyright lines out of the text but keeps one with the year placeholder', () => {
    const [a, b] = parsed[0].packages;
    expect(a.copyrights).toEqual(['Copyright (c) 2018 Someone']);
    expect(b.copyrights).toEqual(['© 2020 Someone Else']);
    expect(parsed[0].texts).toHaveLength(2);
    expect(parsed[0].texts[0].text).toBe('Copyright (c) [yyyy] [name of copyright owner]\nPermission is hereby granted, free of charge,\n\nto any person.');
    expect(parsed[0].texts[0].packages).toEqual(['left-pad 1.3.0']);
  });

  it('merges texts of one form with white space and case ignored', () => {
    const mit = licence_text_parse(SAMPLE.replace('Copyright (c) [yyyy] [name of copyright owner]\n', ''))[0];
    expect(mit.texts).toHaveLength(1);
    expect(mit.texts[0].packages).toEqual(['left-pad 1.3.0', 'left-pad 1.4.0']);
  });

  it('merges two versions of one package into one row with both versions', () => {
    expect(licence_packages_merge(parsed[0])).toEqual([
      { name: 'left-pad', versions: ['1.3.0', '1.4.0'], copyrights: ['Copyright (c) 2018 Someone', '© 2020 Someone Else'] },
    ]);
  });

  it('reads the licence text built from this machine\'s packages', () => {
    const licences = licence_text_parse(licence_text_build());
    const names = licences.flatMap((l) => licence_packages_merge(l).map((p) => p.name));
    expect(names).toContain('@fontsource-variable/instrument-sans');
    expect(licences.find((l) => l.packages.some((p) => p.name.startsWith('@fontsource-variable/instrument-sans')))?.licence).toBe('OFL-1.1');
    for (const l of licences) {
      expect(l.packages.length).toBeGreaterThan(0);
      for (let i = 1; i < l.texts.length; i += 1) expect(l.texts[i - 1].packages.length).toBeGreaterThanOrEqual(l.texts[i].packages.length);
    }
    for (let i = 1; i < licences.length; i += 1) expect(licences[i - 1].packages.length).toBeGreaterThanOrEqual(licences[i].packages.length);
  });
});

describe('licence names and lines', () => {
  it.each([
    ['left-pad 1.3.0', 'npm', 'left-pad'],
    ['zlib1g 1:1.2.13.dfsg-1', 'deb', 'zlib1g'],
    ['lucide 0.300.0 lucide-static 0.300.0', 'font', 'lucide'],
    ['Some Library 2.0', 'other', 'Some Library'],
    ['plain', 'other', 'plain'],
  ])('the base name of %s (%s) is %s', (name, kind, base) => {
    expect(licence_base_name(name, kind)).toBe(base);
  });

  it.each([
    ['Copyright (c) 2018 A', true],
    ['  copyright © B', true],
    ['Copyright 2001 C', true],
    ['(c) 1999 D', true],
    ['© E', true],
    ['Copyright notice below', false],
    ['(c) by F', false],
  ])('"%s" is a copyright line: %s', (line, yes) => {
    expect(is_copyright_line(line)).toBe(yes);
  });

  it('shows copyright lines without their leading word and sign, and names texts by base names', () => {
    expect(copyright_shown('Copyright (c) 2018 Someone')).toBe('2018 Someone');
    expect(copyright_shown('© 2020 Else')).toBe('2020 Else');
    expect(copyright_shown('COPYRIGHT 2001 C')).toBe('2001 C');
    expect(licence_text_names(['a 1', 'a 2', 'b 1', 'c 1', 'd 1', 'e 1'])).toBe('a, b, c +2');
    expect(licence_text_names(['a 1'])).toBe('a');
  });

  it('matches packages by a trimmed, case-blind search; an empty search matches all', () => {
    expect(licence_search_match('left-pad', '  LEFT ')).toBe(true);
    expect(licence_search_match('zlib1g', 'left')).toBe(false);
    expect(licence_search_match('zlib1g', '')).toBe(true);
  });
});
