// The rules of the page's widgets that do not need a document: what numeric fields accept, how
// colours are normalised, where menus open, which category a list shows, which theme applies.

// Several selected controls that differ in a setting show this instead of a value.
export const MIXED = Symbol('mixed');

export function common_value(list) {
  if (!list || list.length === 0) return MIXED;
  const first = JSON.stringify(list[0]);
  return list.every((v) => JSON.stringify(v) === first) ? list[0] : MIXED;
}

const FOLD = { '－': '-', '−': '-', 'ー': '-', '‐': '-', '．': '.', '。': '.' };

function fold(ch) {
  const code = ch.codePointAt(0);
  if (code >= 0xff10 && code <= 0xff19) return String.fromCharCode(code - 0xff10 + 48);
  return FOLD[ch] ?? ch;
}

// What a numeric field keeps of a typed text: digits, a leading "-" when negatives are allowed,
// one "." when decimals are. Full-width forms count as their ASCII ones.
export function numeric_filter(text, { negative = false, decimal = false } = {}) {
  let out = '';
  let dot = false;
  for (const raw of text) {
    const ch = fold(raw);
    if (ch >= '0' && ch <= '9') out += ch;
    else if (ch === '-' && negative && out.length === 0) out += ch;
    else if (ch === '.' && decimal && !dot) {
      out += ch;
      dot = true;
    }
  }
  return out;
}

// The filtered text and where the caret goes: after what the part before it became.
export function numeric_filter_at(text, caret, options) {
  const value = numeric_filter(text, options);
  return { value, caret: numeric_filter(text.slice(0, caret), options).length };
}

function whole(text) {
  const t = text.trim();
  return /^-?\d+$/.test(t) ? Number(t) : null;
}

// The outcome of a change of an integer field: put the last good text back (empty or not a
// number), refuse and keep the text (out of range), or accept the number.
export function int_field_change(text, min, max) {
  const n = whole(text);
  if (n === null) return { kind: 'revert' };
  if (n < min || n > max) return { kind: 'refuse', refusal: { min, max } };
  return { kind: 'accept', value: n, text: String(n) };
}

// Arrow Up or Down in an integer field: 1, or 10 with Shift; an empty field steps from just
// outside the range, so Up gives min and Down gives max.
export function int_field_step(text, min, max, up, shift) {
  const step = shift ? 10 : 1;
  const n = whole(text);
  const from = n === null ? (up ? min - 1 : max + 1) : n;
  return Math.min(max, Math.max(min, from + (up ? step : -step)));
}

// A decimal field's change: the number, or null (the remembered text goes back).
export function number_field_change(text) {
  const t = text.trim();
  if (t === '' || t === '-' || t === '.' || t === '-.') return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

// "#RRGGBB" in upper case from "#" and six or three hex digits, or the digits alone, either
// case, blanks around ignored; null for anything else.
export function colour_normalise(text) {
  const t = String(text ?? '').trim().replace(/^#/, '');
  if (/^[0-9a-fA-F]{6}$/.test(t)) return `#${t.toUpperCase()}`;
  if (/^[0-9a-fA-F]{3}$/.test(t)) return `#${[...t].map((c) => c + c).join('').toUpperCase()}`;
  return null;
}

// The colour form the program reads: "#" and exactly six hex digits.
export function colour_strict(text) {
  return /^#[0-9a-fA-F]{6}$/.test(text);
}

// Where a menu opens. Rects are {left, top, bottom, width, height}; the window {width, height}.
// Below the trigger 4 px apart, height limited to the room below less 8 px; above it when its
// content does not fit below and there is more room above. Kept 8 px inside horizontally.
export function menu_place(trigger, menu, view) {
  const GAP = 4;
  const EDGE = 8;
  const below = view.height - trigger.bottom - GAP - EDGE;
  const above = trigger.top - GAP - EDGE;
  const left = Math.max(EDGE, Math.min(trigger.left, view.width - EDGE - menu.width));
  if (menu.height > below && above > below) {
    return { left, bottom: view.height - trigger.top + GAP, maxHeight: above, above: true };
  }
  return { left, top: trigger.bottom + GAP, maxHeight: below, above: false };
}

// The chosen category of every category list, as stored.
export function categories_read(text) {
  try {
    const v = JSON.parse(text ?? '{}');
    if (v === null || typeof v !== 'object' || Array.isArray(v)) return {};
    return Object.fromEntries(Object.entries(v).filter(([, c]) => typeof c === 'string'));
  } catch {
    return {};
  }
}

export function category_chosen(stored, list_id, categories) {
  const id = stored[list_id];
  return categories.some((c) => c.id === id) ? id : categories[0]?.id ?? null;
}

// The theme preference: "light", "dark" or "system"; anything else reads as "system".
export function theme_read(value) {
  return value === 'light' || value === 'dark' ? value : 'system';
}

// The next enabled item of a menu for a key, without wrapping; -1 for none.
export function menu_key_target(enabled, current, key) {
  const idx = enabled.map((e, i) => (e ? i : -1)).filter((i) => i >= 0);
  if (idx.length === 0) return -1;
  if (key === 'Home') return idx[0];
  if (key === 'End') return idx[idx.length - 1];
  if (key === 'ArrowDown') return current < 0 ? idx[0] : idx.find((i) => i > current) ?? current;
  if (key === 'ArrowUp') return current < 0 ? idx[idx.length - 1] : [...idx].reverse().find((i) => i < current) ?? current;
  return current;
}
