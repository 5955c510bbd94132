import { describe, expect, it } from 'vitest';
import {
  preset_name_outside_ascii,
  preset_name_problem,
  preset_name_value,
  preset_nav_target,
  preset_slot_texts,
  undo_titles,
  unit_menu_detail,
  unit_menu_face,
} from '../../../src/frame/header_model.js';
import { code_lines, excerpt_lines, issue_about_selection, named_line, selection_marks } from '../../../src/frame/layout_model.js';

describe('the presets bar', () => {
  it.each([
    ['ABCDEFGHIJKL', null],
    ['  Drums  ', null],
    ['ABCDEFGHIJKLM', "Too long for ORVANE's screen"],
    ['Drum€€ kit', "Too long for ORVANE's screen"],
    ['Drum€ kit', null],
  ])('the name %j', (name, problem) => {
    expect(preset_name_problem(name)).toBe(problem);
  });

  it.each([
    ['  Keys ', 'Keys'],
    ['   ', null],
  ])('keeps %j as %j', (text, value) => {
    expect(preset_name_value(text)).toBe(value);
  });

  it.each([
    ['Drums', false],
    ['Drüms', true],
    ['Tab\there', true],
  ])('%j leaves the screen\'s characters: %s', (name, outside) => {
    expect(preset_name_outside_ascii(name)).toBe(outside);
  });

  it.each([
    [1, 'ArrowLeft', 8],
    [1, 'ArrowUp', 8],
    [8, 'ArrowRight', 1],
    [3, 'ArrowDown', 4],
    [5, 'Home', 1],
    [5, 'End', 8],
    [5, 'a', null],
  ])('from preset %i, %s goes to %s', (from, key, to) => {
    expect(preset_nav_target(from, key)).toBe(to);
  });

  it.each([
    [2, 'Drums', { changed: true, startup: true }, 'Drums, not written', 'Preset 2, Drums, startup, not written'],
    [4, '', { changed: false, startup: false }, 'Preset 4', 'Preset 4, Preset 4'],
  ])('the texts of preset %i', (n, name, flags, title, label) => {
    expect(preset_slot_texts(n, name, flags)).toEqual({ title, label });
  });
});

describe('the header', () => {
  const unit = (extra) => ({ id: 'virtual', name: 'Virtual', serial: '', hardware: false, row: null, unplugged: false, ...extra });

  it.each([
    ['a connected unit among two', unit(), true, [{}, {}], { filled: true, name: 'Virtual', count: 2 }],
    ['no unit', unit(), false, [], { filled: false, name: 'No device', count: null }],
    ['an unplugged unit', unit({ name: 'Desk (unplugged)', unplugged: true }), false, [{}], { filled: false, name: 'Desk (unplugged)', count: null }],
  ])('the unit menu face with %s', (_, selected, connected, rows, face) => {
    expect(unit_menu_face(selected, connected, rows)).toEqual(face);
  });

  it.each([
    ['a held unit', unit({ row: { active_preset: 3, dirty: true }, serial: 'S1' }), null, { filled: true, state: 'Preset 3', unwritten: true, serial: 'S1' }],
    ['a unit open elsewhere', unit({ id: 'usb:a', hardware: true }), { code: 'device_in_use' }, { filled: false, state: 'Open in another app', unwritten: false, serial: null }],
    ['a detected unit', unit({ id: 'usb:a', hardware: true }), null, { filled: false, state: 'detected', unwritten: false, serial: null }],
    ['the virtual unit', unit(), null, { filled: false, state: 'built-in', unwritten: false, serial: null }],
  ])('the menu detail of %s', (_, u, failure, detail) => {
    expect(unit_menu_detail(u, failure)).toEqual(detail);
  });

  it.each([
    ['Linux x86_64', 'Undo (Ctrl+Z)', 'Redo (Ctrl+Y)'],
    ['MacIntel', 'Undo (⌘Z)', 'Redo (⇧⌘Z)'],
  ])('undo titles on %s', (platform, undo, redo) => {
    expect(undo_titles(platform)).toEqual({ undo, redo });
  });
});

describe('the layout', () => {
  const toml = Array.from({ length: 14 }, (_, i) => `line ${i + 1}`).join('\n');

  it.each([
    ['The unit refused the settings at line 12.', 12],
    ['LINE 3, column 7', 3],
    ['no number here', null],
  ])('%j names line %s', (text, line) => {
    expect(named_line(text)).toBe(line);
  });

  it.each([
    [12, [['11', false], ['12', true], ['13', false]]],
    [1, [['1', true], ['2', false]]],
    [14, [['13', false], ['14', true]]],
    [15, []],
  ])('the excerpt of line %i', (n, lines) => {
    expect(excerpt_lines(toml, n).map((l) => [l.number, l.marked])).toEqual(lines);
  });

  it('right-aligns the line numbers of the whole text', () => {
    const lines = code_lines(toml, 9);
    expect(lines[0].number).toBe(' 1');
    expect(lines[8]).toEqual({ number: ' 9', text: 'line 9', marked: true });
  });

  it('tells issues about the selected controls from the others', () => {
    const config = { preset: [{}, { pot: [{ index: 3 }, { index: 1 }], key: [{ id: 'pad:2:1' }] }] };
    const pots = selection_marks({ kind: 'pot', ids: ['1'] }, config, 2);
    expect(pots).toEqual(['preset[1].pot[1]']);
    expect(issue_about_selection({ path: 'preset[1].pot[1].cc_left', message: 'split needs cc_left' }, pots)).toBe(true);
    expect(issue_about_selection({ path: 'preset[1].pot[0].cc', message: 'x' }, pots)).toBe(false);
    const keys = selection_marks({ kind: 'key', ids: ['pad:2:1', 'fn:1'] }, config, 2);
    expect(keys).toEqual(['preset[1].key[0]', 'pad:2:1', 'fn:1']);
    expect(issue_about_selection({ path: 'preset[1].key[4]', message: 'fn:1 shifts itself' }, keys)).toBe(true);
  });
});
