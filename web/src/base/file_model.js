// The program's rules for the user's files, for the files the page takes through the browser's
// own chooser and offers as downloads (when the program has no file dialogs to show): the
// extensions it reads, how it decodes text, and the name its save dialog proposes. The shared
// cases in tests/vectors/file_texts.json hold both sides to the same rules.

// Characters a file name cannot hold: controls and < > : " / \ | ? *
const UNSAFE_SIGNS = new Set(['<', '>', ':', '"', '/', '\\', '|', '?', '*']);
const unsafe = (ch) => {
  const c = ch.charCodeAt(0);
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || UNSAFE_SIGNS.has(ch);
};
const RESERVED = new Set(['CON', 'PRN', 'AUX', 'NUL', ...[1, 2, 3, 4, 5, 6, 7, 8, 9].flatMap((n) => [`COM${n}`, `LPT${n}`])]);

// The extension of a file's name (after its last dot; a leading dot starts none), or null.
export function file_extension(name) {
  const base = String(name).split(/[/\\]/).pop();
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(dot + 1) : null;
}

// Whether the program reads and writes a file of this name: .toml or .json, in any letter case.
export function file_extension_ok(name) {
  const ext = file_extension(name)?.toLowerCase();
  return ext === 'toml' || ext === 'json';
}

// The file name the program's save dialog proposes for a name.
export function save_name_suggest(name) {
  let stem = String(name);
  let extension = 'toml';
  const dot = stem.lastIndexOf('.');
  if (dot > 0 && /^[A-Za-z0-9]*$/.test(stem.slice(dot + 1))) {
    extension = stem.slice(dot + 1);
    stem = stem.slice(0, dot);
  }
  stem = Array.from(stem, (ch) => (unsafe(ch) ? '-' : ch)).join('').replace(/^[ .-]+/, '').replace(/[ .-]+$/, '');
  if (stem === '') stem = 'preset';
  else if (RESERVED.has(stem.toUpperCase())) stem += '-preset';
  return `${stem}.${extension}`;
}

function strict(encoding, bytes) {
  try {
    return new TextDecoder(encoding, { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
}

// The text of a file's bytes as the program reads it: UTF-8 with or without its byte-order mark,
// or UTF-16 in either byte order with its mark; null for anything else.
export function file_text_decode(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (b.length >= 3 && b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) return strict('utf-8', b.subarray(3));
  if (b.length >= 2 && b[0] === 0xff && b[1] === 0xfe) return b.length % 2 ? null : strict('utf-16le', b.subarray(2));
  if (b.length >= 2 && b[0] === 0xfe && b[1] === 0xff) return b.length % 2 ? null : strict('utf-16be', b.subarray(2));
  return strict('utf-8', b);
}

// A size for a message: MiB to one decimal from 1 MiB up, else whole KiB.
export function size_text(bytes) {
  const mib = bytes / (1 << 20);
  if (mib >= 1) return `${Math.round(mib * 10) / 10} MiB`;
  return `${Math.ceil(bytes / 1024)} KiB`;
}

// What stops the page from handing a chosen file to the program before it is read: too large
// for the program, or (for text) an extension the program does not read. Null when it may go.
export function file_refusal(file, { max_bytes, text }) {
  if (text && !file_extension_ok(file.name)) return { code: 'file_type', params: {} };
  if (Number.isFinite(max_bytes) && file.size > max_bytes) {
    return { code: 'file_too_large', params: { name: file.name, size: size_text(file.size), max: size_text(max_bytes) } };
  }
  return null;
}
