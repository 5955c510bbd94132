// The OSC bridge monitor: the polls of the bridge log and of the received lines while the OSC
// page is shown, the monitor of the last lines, the traffic table, and the notice text the
// OSC-state poll raises when the bridge or a destination starts failing.
import { page_state } from '../base/state.js';
import { backend, inside_application } from '../base/backend.js';
import { page_text } from '../base/texts.js';
import { request_redraw } from '../base/redraw.js';
import { on_before_full_redraw } from '../base/page_redraw.js';
import { set_osc_problem_text } from '../frame/polling.js';
import { element } from '../base/widgets.js';
import {
  STATS_COLUMNS,
  mapping_passcodes,
  monitor_append as lines_after,
  monitor_line_parts,
  monitor_shown,
  osc_notice_from_states,
  passcode_mask,
  received_lines,
  stats_rebind_text,
  stats_rows,
} from './osc_monitor_model.js';

const monitor = { lines: [], paused: false };
const polls = { log: null, lines: null, stats: null };
const stats = { result: null };

// Functions that take each non-empty batch of received lines (the feedback rules' Learn).
export const learn_listeners = new Set();

function mask(text) {
  return passcode_mask(text, mapping_passcodes(page_state.mapping));
}

export function monitor_append(lines) {
  monitor.lines = lines_after(monitor.lines, (lines ?? []).map(mask), monitor.paused);
}

function repeating(ms, tick) {
  let running = false;
  const timer = setInterval(async () => {
    if (running || globalThis.document?.visibilityState === 'hidden') return;
    running = true;
    try {
      await tick();
    } finally {
      running = false;
    }
  }, ms);
  return timer;
}

export function bridge_log_poll_start() {
  if (polls.log !== null) return;
  polls.log = repeating(200, async () => {
    let lines;
    try {
      lines = await backend.bridgeLog();
    } catch {
      return; // the program keeps the lines; the next tick asks again
    }
    if (Array.isArray(lines) && lines.length > 0) {
      monitor_append(lines.map(String));
      request_redraw();
    }
  });
}

export function bridge_log_poll_stop() {
  clearInterval(polls.log);
  polls.log = null;
}

export function osc_lines_poll_start() {
  if (polls.lines !== null) return;
  polls.lines = repeating(250, async () => {
    let answer;
    try {
      answer = await backend.oscPoll();
    } catch {
      return;
    }
    const accepted = (answer?.accepted ?? []).map(String);
    const rejected = (answer?.rejected ?? []).map(String);
    if (accepted.length + rejected.length === 0) return;
    monitor_append(received_lines({ accepted, rejected }));
    for (const listen of [...learn_listeners]) listen([...accepted, ...rejected]);
    request_redraw();
  });
}

export function osc_lines_poll_stop() {
  clearInterval(polls.lines);
  polls.lines = null;
}

// Away from the OSC page the two line polls rest; the program keeps the lines meanwhile.
on_before_full_redraw(() => {
  if (page_state.page !== 'osc') {
    bridge_log_poll_stop();
    osc_lines_poll_stop();
  }
});
globalThis.addEventListener?.('pagehide', () => {
  bridge_log_poll_stop();
  osc_lines_poll_stop();
});

export function osc_monitor() {
  const box = element('div', { class: 'monitor-lines', role: 'log', 'aria-label': page_text('osc.monitor'), tabindex: '0' });
  for (const line of monitor_shown(monitor.lines)) {
    const parts = monitor_line_parts(line);
    box.append(element('div', { class: 'monitor-line', 'data-tag': parts.tag.trim() }, [
      element('span', { class: 'monitor-tag', text: parts.tag }),
      element('span', { class: 'monitor-text', text: parts.text }),
    ]));
  }
  if (monitor.lines.length === 0) box.append(element('div', { class: 'monitor-empty', text: page_text('osc.monitor.empty') }));
  queueMicrotask(() => {
    box.scrollTop = box.scrollHeight;
  });
  return element('div', { class: 'osc-monitor' }, [
    box,
    element('div', { class: 'monitor-actions' }, [
      element('button', {
        type: 'button',
        class: 'text-button',
        text: monitor.paused ? page_text('osc.monitor.resume') : page_text('osc.monitor.pause'),
        onclick: () => {
          monitor.paused = !monitor.paused;
          request_redraw();
        },
      }),
      element('button', {
        type: 'button',
        class: 'text-button',
        text: page_text('osc.monitor.clear'),
        onclick: () => {
          monitor.lines = [];
          request_redraw();
        },
      }),
      monitor.paused ? element('span', { class: 'muted', text: page_text('osc.monitor.paused') }) : null,
    ]),
  ]);
}

function stats_build() {
  const head = element('tr', {}, STATS_COLUMNS.map(([field, key]) => element('th', { scope: 'col', class: field === 'label' ? null : 'num', text: page_text(key) })));
  const body = element('tbody', {}, stats_rows(stats.result).map((cells) =>
    element('tr', {}, cells.map((c, i) => element(i === 0 ? 'th' : 'td', { scope: i === 0 ? 'row' : null, class: i === 0 ? null : 'num', text: c })))));
  const rebinds = stats_rebind_text(stats.result);
  return element('div', { class: 'osc-stats' }, [
    element('table', { class: 'osc-table stats-table' }, [element('thead', {}, head), body]),
    rebinds ? element('div', { class: 'field-error', text: rebinds }) : null,
  ]);
}

function stats_replace() {
  const shown = document.querySelector('.osc-stats');
  if (!shown) return false;
  shown.replaceWith(stats_build());
  return true;
}

function stats_poll_stop() {
  clearInterval(polls.stats);
  polls.stats = null;
}

async function stats_fetch() {
  let answer;
  try {
    answer = await backend.oscStats();
  } catch {
    return;
  }
  stats.result = answer;
  if (!stats_replace()) stats_poll_stop();
}

export function osc_stats_poll_start() {
  if (polls.stats !== null) return;
  polls.stats = repeating(1000, stats_fetch);
  queueMicrotask(stats_fetch);
}

export function osc_stats_table() {
  osc_stats_poll_start();
  return stats_build();
}

async function stats_reset() {
  try {
    await backend.oscStatsReset();
    stats.result = await backend.oscStats();
  } catch {
    return;
  }
  stats_replace();
}

// The "Monitor" category of the OSC page.
export function monitor_category(pane) {
  if (!inside_application) return;
  pane.append(
    element('section', { class: 'section', 'data-section': 'received' }, [
      element('h3', { class: 'section-title', text: page_text('osc.received') }),
      element('div', { class: 'section-body' }, [osc_stats_table(), element('div', { class: 'monitor-actions' }, element('button', { type: 'button', class: 'text-button', text: page_text('osc.stats.reset'), onclick: stats_reset }))]),
    ]),
    element('section', { class: 'section', 'data-section': 'monitor' }, [
      element('h3', { class: 'section-title', text: page_text('osc.monitor') }),
      element('div', { class: 'section-body' }, osc_monitor()),
    ]),
  );
}

set_osc_problem_text((before, after, remembered) => {
  const text = osc_notice_from_states(before, after, remembered);
  return text === null ? null : mask(text);
});
