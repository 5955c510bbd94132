// The layout's rules without the document: which line a notice names, the lines of the TOML
// text shown around it, and which validation issues concern the selected controls.
import { key_index } from '../base/keys.js';

// The line a text names ("line 12", any case), or null.
export function named_line(text) {
  const m = /\bline\s+(\d+)/i.exec(text ?? '');
  return m ? Number(m[1]) : null;
}

function lines_of(text) {
  return (text ?? '').split('\n');
}

// Every line of the text with its number right-aligned to the widest number; `line` marked.
export function code_lines(text, line = null) {
  const lines = lines_of(text);
  const width = String(lines.length).length;
  return lines.map((t, i) => ({ number: String(i + 1).padStart(width, ' '), text: t, marked: i + 1 === line }));
}

// The lines n - 1 to n + 1 (kept within the text), line n marked; empty when n is outside.
export function excerpt_lines(text, n) {
  const lines = lines_of(text);
  if (!Number.isInteger(n) || n < 1 || n > lines.length) return [];
  const from = Math.max(1, n - 1);
  const to = Math.min(lines.length, n + 1);
  const width = String(to).length;
  const out = [];
  for (let i = from; i <= to; i += 1) out.push({ number: String(i).padStart(width, ' '), text: lines[i - 1], marked: i === n });
  return out;
}

// The paths and key ids an issue about the selected controls mentions.
export function selection_marks(selection, config, preset) {
  if (!selection || !['fader', 'pot', 'key'].includes(selection.kind)) return [];
  const list = config?.preset?.[preset - 1]?.[selection.kind] ?? [];
  const marks = [];
  for (const id of selection.ids) {
    const at =
      selection.kind === 'key'
        ? list.findIndex((k) => k.id === id || (k.id === undefined && k.index === key_index(id)))
        : list.findIndex((c) => c.index === Number(id));
    if (at >= 0) marks.push(`preset[${preset - 1}].${selection.kind}[${at}]`);
    if (selection.kind === 'key') marks.push(id);
  }
  return marks;
}

export function issue_about_selection(issue, marks) {
  const path = issue?.path ?? '';
  const message = issue?.message ?? '';
  return marks.some((m) => path.includes(m) || message.includes(m));
}
