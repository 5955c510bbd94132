// The bridge monitor without a document: the kept and drawn lines, how one line is shown, the
// traffic table's rows and the notices raised when the bridge or a destination starts failing.
import { page_text } from '../base/texts.js';

export const MONITOR_KEEP = 400;
export const MONITOR_DRAWN = 200;

export function tag_pad(tag) {
  return tag.padEnd(10, ' ');
}

// The kept lines after a batch arrived (nothing is kept while paused).
export function monitor_append(lines, batch, paused) {
  if (paused || !batch || batch.length === 0) return lines;
  const all = [...lines, ...batch];
  return all.length > MONITOR_KEEP ? all.slice(all.length - MONITOR_KEEP) : all;
}

export function monitor_shown(lines) {
  return lines.length > MONITOR_DRAWN ? lines.slice(lines.length - MONITOR_DRAWN) : lines;
}

// The lines of one osc_poll answer, tagged, in the monitor's order.
export function received_lines(answer) {
  return [
    ...(answer?.accepted ?? []).map((l) => tag_pad('received') + l),
    ...(answer?.rejected ?? []).map((l) => tag_pad('rejected') + l),
  ];
}

// One line as shown: its first word as the tag, padded to 9, and the rest joined by single spaces.
export function monitor_line_parts(line) {
  const words = String(line).trim().split(/\s+/).filter((w) => w !== '');
  return { tag: (words[0] ?? '').padEnd(9, ' '), text: words.slice(1).join(' ') };
}

// Passcodes typed for the destinations never reach the monitor or a notice as they are.
export function passcode_mask(text, passcodes) {
  let out = String(text ?? '');
  for (const p of passcodes ?? []) {
    if (!p) continue;
    const escaped = p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    out = out.replace(new RegExp(`(^|[^0-9A-Za-z])${escaped}(?=$|[^0-9A-Za-z])`, 'g'), '$1••••');
  }
  return out;
}

export function mapping_passcodes(mapping) {
  return (mapping?.target ?? []).map((t) => t.passcode).filter((p) => typeof p === 'string' && p !== '');
}

export const STATS_COLUMNS = [
  ['label', 'osc.stats.device'],
  ['per_second', 'osc.stats.rate'],
  ['messages', 'osc.stats.messages'],
  ['frames', 'osc.stats.frames'],
  ['shown', 'osc.stats.shown'],
  ['coalesced', 'osc.stats.merged'],
  ['failed', 'osc.stats.failed'],
  ['discarded', 'osc.stats.dropped'],
  ['timeouts', 'osc.stats.timeouts'],
];

function number_text(v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '0';
  return Number.isInteger(v) ? String(v) : String(Math.round(v * 10) / 10);
}

// The table's rows: the device's name, then the numbers as texts, in column order.
export function stats_rows(result) {
  return (result?.units ?? []).map((u) => [
    u.key === '?' ? page_text('osc.stats.unknown', { name: u.label ?? '' }) : String(u.label ?? ''),
    ...STATS_COLUMNS.slice(1).map(([field]) => number_text(u[field])),
  ]);
}

export function stats_rebind_text(result) {
  const n = result?.rebinds ?? 0;
  return n > 0 ? page_text('osc.stats.rebinds', { n }) : null;
}

// The text of a new problem between two bridge reports, or null. `remembered` maps destination
// names to the problem last reported for them and is kept up to date.
export function osc_notice_from_states(before, after, remembered) {
  let text = null;
  if (after?.error && after.error !== (before?.error ?? null)) text = page_text('osc.notice.stopped', { error: after.error });
  else if (after?.receive_blocked !== null && after?.receive_blocked !== undefined && after.receive_blocked !== (before?.receive_blocked ?? null)) {
    text = page_text('osc.receive.blocked', { port: after.receive_blocked });
  }
  for (const t of after?.targets ?? []) {
    const problem = t.error || (t.connect === 'wrong_passcode' ? page_text('osc.send.wrongPasscode') : null);
    if (!problem) {
      delete remembered[t.name];
      continue;
    }
    if (remembered[t.name] === problem) continue;
    remembered[t.name] = problem;
    if (text === null) text = page_text('osc.notice.target', { name: t.name === '' ? page_text('osc.main') : t.name, error: problem });
  }
  return text;
}
