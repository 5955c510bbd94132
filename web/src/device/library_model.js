// The user's preset library and preset files: entries, file names, names read from preset texts,
// and the factory settings the Files category loads.

// A new entry id: the time in base 36 and six random base-36 characters.
export function library_id(now = Date.now(), random = Math.random) {
  let tail = '';
  for (let i = 0; i < 6; i += 1) tail += Math.floor(random() * 36).toString(36);
  return now.toString(36) + tail;
}

// The stored list's text read back: a list, or null when it is not a JSON array.
export function library_parse(text) {
  if (text === null || text === undefined || text === '') return [];
  try {
    const v = JSON.parse(text);
    return Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

// The list with an entry stored first (an entry with the same id is replaced).
export function library_with(list, entry) {
  return [entry, ...list.filter((e) => e.id !== entry.id)];
}

export function library_without(list, id) {
  return list.filter((e) => e.id !== id);
}

const PRESET_LINE = /^\s*\[\[preset\]\]\s*$/;

export function is_preset_text(text) {
  return String(text ?? '').split(/\r?\n/).some((l) => PRESET_LINE.test(l));
}

// The first preset's name in a preset file's text, or null.
export function preset_name_from_text(text) {
  const lines = String(text ?? '').split(/\r?\n/);
  const start = lines.findIndex((l) => /^\[\[preset\]\]\s*$/.test(l));
  if (start < 0) return null;
  for (let i = start + 1; i < lines.length; i += 1) {
    if (/^\[\[preset\]\]\s*$/.test(lines[i])) break;
    const m = /^name\s*=\s*"((?:[^"\\]|\\.)*)"/.exec(lines[i]);
    if (m) {
      const name = m[1].replace(/\\(.)/g, '$1');
      return name === '' ? null : name;
    }
  }
  return null;
}

const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

// A file name for a preset's name.
export function preset_file_name(name) {
  // eslint-disable-next-line no-control-regex
  let t = String(name ?? '').replace(/[<>:"/\\|?*\u0000-\u001f\s]+/g, '-');
  t = t.replace(/-+/g, '-').replace(/^[-.]+|[-.]+$/g, '');
  if (t === '') t = 'preset';
  if (RESERVED.test(t)) t += '-preset';
  return `${t}.toml`;
}

// A file's name without its folders and without a final ".toml" in any case.
export function file_stem(path) {
  const base = String(path ?? '').split(/[\\/]/).pop();
  return base.replace(/\.toml$/i, '');
}

// The factory configuration with each fader and knob that lacks a CC given its default one;
// null when none lacked it.
export function factory_cc_filled(config) {
  const copy = structuredClone(config);
  let filled = false;
  for (const p of copy.preset ?? []) {
    for (const f of p.fader ?? []) {
      if (f.cc === undefined || f.cc === null) {
        f.cc = 16 + f.index - 1;
        filled = true;
      }
    }
    for (const k of p.pot ?? []) {
      if (k.cc === undefined || k.cc === null) {
        k.cc = 20 + k.index - 1;
        filled = true;
      }
    }
  }
  return filled ? copy : null;
}

// The names of other units with unwritten edits to any of the numbers.
export function units_with_edits(rows, numbers) {
  return rows
    .filter((r) => !r.selected && (r.changed_presets ?? []).some((n) => numbers.includes(n)))
    .map((r) => r.name || r.serial);
}
