// The 24 keys of the panel. Two orders matter and are easy to mix up, so both are named here:
// the key index order (pads row by row from pad:1:1, then Fn 1-4, then Ch 1-4) is what light
// requests, key events and simulated controls carry; the panel order (pads, then Ch, then Fn) is
// the order in which the page walks and selects the keys.

const PADS = [];
for (let row = 1; row <= 4; row += 1) for (let col = 1; col <= 4; col += 1) PADS.push(`pad:${row}:${col}`);
const FN = [1, 2, 3, 4].map((n) => `fn:${n}`);
const CH = [1, 2, 3, 4].map((n) => `ch:${n}`);

// Key index order: index 0 to 23.
export const key_ids = Object.freeze([...PADS, ...FN, ...CH]);

// Panel order of the keys.
export const panel_key_ids = Object.freeze([...PADS, ...CH, ...FN]);

const INDEX = new Map(key_ids.map((id, i) => [id, i]));

// The key index of a key id, or -1 for a text that names no key (the same strict spelling the
// program reads: lower-case prefixes, single digits 1 to 4, no blanks).
export function key_index(id) {
  return INDEX.get(id) ?? -1;
}

// The number the user sees: "Key {n}", counted from the bottom-left pad row by row upward
// (pads 1-16), then Fn 1-4 (17-20) and Ch 1-4 (21-24).
export function key_number(id) {
  const i = key_index(id);
  if (i < 0) return null;
  if (i < 16) {
    const row = Math.floor(i / 4);
    return (3 - row) * 4 + (i % 4) + 1;
  }
  return i + 1;
}

// Counts the unit reports, else the fixed shape the page assumes (a reported 0 counts as unknown).
export function fader_count(connection) {
  return connection?.capabilities?.faders || 4;
}

export function pot_count(connection) {
  return connection?.capabilities?.pots || 4;
}

// The ids of one kind of control in panel order: fader and pot numbers as texts, key ids.
export function panel_ids(kind, connection) {
  if (kind === 'key') return [...panel_key_ids];
  const n = kind === 'fader' ? fader_count(connection) : kind === 'pot' ? pot_count(connection) : 0;
  return Array.from({ length: n }, (_, i) => String(i + 1));
}
