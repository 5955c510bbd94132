import { describe, expect, it } from 'vitest';
import {
  key_usage_code,
  keystroke_problem,
  macro_problem,
  risky_shortcut_find,
  shortcut_from_key_event,
  typed_text_problem,
} from '../../../src/edit/kbd_model.js';

describe('key names', () => {
  it.each([
    ['a', 4], ['Z', 29], ['1', 30], ['0', 39], ['f1', 58], ['f01', 58], ['f12', 69], ['f13', 104], ['f24', 115],
    ['f25', null], ['return', 40], ['esc', 41], ['[', 47], ['`', 53], ['up', 82], ['numpad1', null],
  ])('%s -> %s', (name, code) => expect(key_usage_code(name)).toBe(code));
});

describe('keystroke field', () => {
  it.each([
    ['ctrl+shift+a', null],
    ['   ', null],
    ['ctrl+a+b', 'One key besides ctrl, shift, alt and gui'],
    ['ctrl+ctrl+a', 'ctrl twice'],
    ['ctrl+', 'Nothing between two +'],
    ['ctrl+shift', 'Add a key after the modifiers'],
    ['control+a', 'Write control as ctrl'],
    ['windows+l', 'Write windows as gui'],
    ['cmd+q', 'Write cmd as gui'],
    ['foo', 'No key called foo'],
    ['return', null],
    ['esc', null],
    ['wait 5', 'No key called wait 5'],
    ['a}b', 'No key called a}b'],
  ])('%j -> %j', (text, problem) => expect(keystroke_problem(text)).toBe(problem));
});

describe('text and macro fields', () => {
  it.each([
    ['hello', null],
    ['x'.repeat(64), null],
    ['x'.repeat(65), 'Up to 64 characters'],
    ['café', 'Letters, digits, spaces and symbols on a US keyboard'],
  ])('text %j -> %j', (text, problem) => expect(typed_text_problem(text)).toBe(problem));

  it.each([
    ['{ctrl+a}{wait 100}hello{enter}', null],
    ['', null],
    ['{{', null],
    ['{wait 0}', 'A pause is 1 to 10000 ms'],
    ['{wait 10001}', 'A pause is 1 to 10000 ms'],
    ['{wait 200', 'A { is not closed; {{ types a brace'],
    ['{}', 'Nothing between two +'],
    ['{wait200}', 'Check the braces: {ctrl+c}, {a+s} or {wait 200}, up to 128 characters'],
    ['{WAIT 200}', 'Check the braces: {ctrl+c}, {a+s} or {wait 200}, up to 128 characters'],
    ['{a+b+c+d+e+f}', null],
    ['{a+b+c+d+e+f+g}', 'Up to six keys at once'],
    ['x'.repeat(129), 'Up to 128 characters'],
  ])('macro %j -> %j', (text, problem) => expect(macro_problem(text)).toBe(problem));
});

describe('risky shortcuts', () => {
  it.each([
    ['cmd+q', false, 'cmd+q'],
    ['alt+F4', false, 'alt+F4'],
    ['ctrl+q', false, null],
    ['hi {ctrl+c}{ Ctrl+W }', true, ' Ctrl+W '],
    ['{shift+gui+q}', true, 'shift+gui+q'],
    ['gui+q', true, null],
  ])('%j (macro %s) -> %j', (text, macro, found) => expect(risky_shortcut_find(text, macro)).toBe(found));
});

describe('recording a key press', () => {
  const ev = (code, mods = {}) => ({ code, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });
  it.each([
    [ev('KeyA', { ctrlKey: true, shiftKey: true }), 'ctrl+shift+a'],
    [ev('F13'), 'f13'],
    [ev('NumpadEnter'), 'enter'],
    [ev('Numpad1'), null],
    [ev('Digit7', { metaKey: true, altKey: true }), 'alt+gui+7'],
    [ev('Backquote'), 'grave'],
  ])('%j -> %j', (event, text) => expect(shortcut_from_key_event(event)).toBe(text));
});
