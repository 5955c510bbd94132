// What a keyboard key may type: key names, the macro rule the program also applies, the friendly
// checks that name the first problem while the user types, the shortcuts worth a caution, and
// the shortcut text of a recorded key press.
import { page_text } from '../base/texts.js';

export const MODIFIERS = Object.freeze(['ctrl', 'shift', 'alt', 'gui']);
// Words the program also takes as modifiers.
const MODIFIER_ALIASES = Object.freeze({ ctrl: 'ctrl', control: 'ctrl', shift: 'shift', alt: 'alt', option: 'alt', gui: 'gui', cmd: 'gui', command: 'gui', win: 'gui' });
// Words people say that the page asks to rewrite.
const SPOKEN = Object.freeze({ cmd: 'gui', command: 'gui', win: 'gui', windows: 'gui', super: 'gui', meta: 'gui', option: 'alt', opt: 'alt', control: 'ctrl' });

const NAMED = Object.freeze({
  enter: 40, return: 40, escape: 41, esc: 41, backspace: 42, tab: 43, space: 44, minus: 45, equal: 46,
  bracketleft: 47, '[': 47, bracketright: 48, ']': 48, backslash: 49, '\\': 49, semicolon: 51, quote: 52, "'": 52,
  grave: 53, '`': 53, comma: 54, period: 55, slash: 56, capslock: 57, printscreen: 70, insert: 73, home: 74,
  pageup: 75, delete: 76, end: 77, pagedown: 78, right: 79, left: 80, down: 81, up: 82,
});

export const TEXT_MAX = 64;
export const MACRO_MAX = 128;
export const KEYSTROKE_MAX = 64;
export const WAIT_MAX = 10000;

export function key_usage_code(name) {
  const n = String(name).toLowerCase();
  if (/^[a-z]$/.test(n)) return n.charCodeAt(0) - 97 + 4;
  if (/^[1-9]$/.test(n)) return Number(n) - 1 + 30;
  if (n === '0') return 39;
  const f = /^f([0-9]{1,2})$/.exec(n);
  if (f) {
    const k = Number(f[1]);
    if (k >= 1 && k <= 12) return 57 + k;
    if (k >= 13 && k <= 24) return 104 + k - 13;
    return null;
  }
  return Object.hasOwn(NAMED, n) ? NAMED[n] : null;
}

const printable = (text) => /^[\x20-\x7e]*$/.test(text);
const parts_of = (text) => text.split('+').map((p) => p.trim().toLowerCase());

// A shortcut by the program's rule: modifiers (aliases taken) and 1 to `most` distinct keys.
function chord_accepts(inner, most) {
  const parts = parts_of(inner);
  const mods = new Set();
  const keys = new Set();
  for (const p of parts) {
    if (p === '' || p.length >= 16) return false;
    if (Object.hasOwn(MODIFIER_ALIASES, p)) {
      const m = MODIFIER_ALIASES[p];
      if (mods.has(m)) return false;
      mods.add(m);
    } else {
      if (key_usage_code(p) === null || keys.has(p)) return false;
      keys.add(p);
    }
  }
  return keys.size >= 1 && keys.size <= most;
}

// The groups of a macro, or null when a "{" is left open: [{start, inner}], "{{" skipped.
function macro_groups(text) {
  const groups = [];
  let i = 0;
  while (i < text.length) {
    if (text[i] === '{') {
      if (text[i + 1] === '{') {
        i += 2;
        continue;
      }
      const end = text.indexOf('}', i + 1);
      if (end < 0) return null;
      groups.push({ start: i, inner: text.slice(i + 1, end) });
      i = end + 1;
    } else i += 1;
  }
  return groups;
}

export function macro_valid(text) {
  if (text.length > MACRO_MAX || !printable(text)) return false;
  const groups = macro_groups(text);
  if (groups === null) return false;
  return groups.every(({ inner }) => {
    const wait = /^wait ([0-9]{1,5})$/.exec(inner);
    if (wait) return Number(wait[1]) >= 1 && Number(wait[1]) <= WAIT_MAX;
    return chord_accepts(inner, 6);
  });
}

// The keystroke rule of the program (aliases taken): {modifiers, key} or null.
export function keystroke_parse(text) {
  if (text.trim() === '' || !chord_accepts(text, 1)) return null;
  const modifiers = [];
  let key = null;
  for (const p of parts_of(text)) {
    if (Object.hasOwn(MODIFIER_ALIASES, p)) modifiers.push(MODIFIER_ALIASES[p]);
    else key = p;
  }
  return { modifiers, key };
}

export function chord_part_problem(part) {
  if (MODIFIERS.includes(part) || key_usage_code(part) !== null) return null;
  if (Object.hasOwn(SPOKEN, part)) return page_text('kbd.problem.spoken', { part, name: SPOKEN[part] });
  return page_text('kbd.problem.unknown', { part });
}

export function chord_problem(text, most) {
  const parts = parts_of(text);
  if (parts.some((p) => p === '')) return page_text('kbd.problem.emptyPart');
  for (const p of parts) {
    const problem = chord_part_problem(p);
    if (problem) return problem;
  }
  const twice = parts.find((p, i) => parts.indexOf(p) !== i);
  if (twice !== undefined) return page_text('kbd.problem.twice', { part: twice });
  const keys = parts.filter((p) => !MODIFIERS.includes(p));
  if (keys.length === 0) return page_text('kbd.problem.noKey');
  if (keys.length > most) return page_text(most === 1 ? 'kbd.problem.oneKey' : 'kbd.problem.sixKeys');
  return null;
}

export function keystroke_problem(text) {
  return text.trim() === '' ? null : chord_problem(text, 1);
}

export function typed_text_problem(text) {
  if (text.length > TEXT_MAX) return page_text('kbd.problem.long', { n: TEXT_MAX });
  if (!printable(text)) return page_text('kbd.problem.ascii');
  return null;
}

export function macro_problem(text) {
  if (text.length > MACRO_MAX) return page_text('kbd.problem.long', { n: MACRO_MAX });
  if (!printable(text)) return page_text('kbd.problem.ascii');
  const groups = macro_groups(text);
  if (groups === null) return page_text('kbd.problem.open');
  for (const { inner } of groups) {
    const wait = /^wait\s*([0-9]*)$/i.exec(inner.trim());
    if (wait) {
      const v = wait[1] === '' ? 0 : Number(wait[1]);
      if (v < 1 || v > WAIT_MAX) return page_text('kbd.problem.wait', { max: WAIT_MAX });
      continue;
    }
    const problem = chord_problem(inner, 6);
    if (problem) return problem;
  }
  if (text !== '' && !macro_valid(text)) return page_text('valid.macro');
  return null;
}

const RISKY = Object.freeze([['gui', 'q'], ['shift', 'gui', 'q'], ['gui', 'w'], ['ctrl', 'w'], ['alt', 'f4'], ['ctrl', 'alt', 'delete'], ['alt', 'gui', 'escape'], ['alt', 'gui', 'esc']]);

export function risky_shortcut_find(text, is_macro) {
  const candidates = is_macro ? [...text.matchAll(/\{([^{}]*)\}/g)].map((m) => m[1]) : [text];
  for (const c of candidates) {
    const parts = parts_of(c).map((p) => SPOKEN[p] ?? p);
    if (RISKY.some((r) => r.length === parts.length && parts.every((p) => r.includes(p)))) return c;
  }
  return null;
}

const CODE_NAMES = Object.freeze({
  Enter: 'enter', NumpadEnter: 'enter', Escape: 'escape', Space: 'space', Tab: 'tab', Backspace: 'backspace',
  Delete: 'delete', Insert: 'insert', Home: 'home', End: 'end', PageUp: 'pageup', PageDown: 'pagedown',
  ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right', Minus: 'minus', Equal: 'equal',
  Comma: 'comma', Period: 'period', Slash: 'slash', Semicolon: 'semicolon', BracketLeft: 'bracketleft',
  BracketRight: 'bracketright', Backslash: 'backslash', Quote: 'quote', Backquote: 'grave', CapsLock: 'capslock',
  PrintScreen: 'printscreen',
});

export function key_name_from_code(code) {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([0-9]{1,2})$/.exec(code);
  if (m && Number(m[1]) >= 1 && Number(m[1]) <= 24) return `f${Number(m[1])}`;
  return Object.hasOwn(CODE_NAMES, code) ? CODE_NAMES[code] : null;
}

export function modifier_key_code(code) {
  return /^(Shift|Control|Alt|Meta|OS)(Left|Right)?$/.test(code);
}

export function shortcut_from_key_event(event) {
  const name = key_name_from_code(event.code);
  if (name === null) return null;
  const words = [];
  if (event.ctrlKey) words.push('ctrl');
  if (event.shiftKey) words.push('shift');
  if (event.altKey) words.push('alt');
  if (event.metaKey) words.push('gui');
  return [...words, name].join('+');
}
