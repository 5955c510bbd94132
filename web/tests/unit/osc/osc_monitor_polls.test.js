// The OSC page's line polls: a failed call is followed by the next one, and the lines still come.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { page_state } from '../../../src/base/state.js';
import { set_backend } from '../../../src/base/backend.js';
import { bridge_log_poll_start, bridge_log_poll_stop, osc_lines_poll_start, osc_lines_poll_stop } from '../../../src/osc/osc_monitor.js';
import { fresh_page } from '../fake_program.js';

let calls;
let failures;

beforeEach(() => {
  vi.useFakeTimers();
  const program = fresh_page();
  calls = { log: 0, lines: 0 };
  failures = 1;
  const failing_once = async (kind, value) => {
    calls[kind] += 1;
    if (failures-- > 0) throw { code: 'failed', message: 'not text' };
    return value;
  };
  set_backend({
    ...program.backend,
    bridgeLog: () => failing_once('log', ['sent      /x  i 1']),
    oscPoll: () => failing_once('lines', { accepted: ['accepted  ping'], rejected: [] }),
  });
  page_state.page = 'osc';
});

afterEach(() => {
  bridge_log_poll_stop();
  osc_lines_poll_stop();
  vi.useRealTimers();
});

describe('the OSC line polls', () => {
  it.each([
    ['the bridge log', 'log', bridge_log_poll_start, 200],
    ['the received lines', 'lines', osc_lines_poll_start, 250],
  ])('%s keep polling after a failed call', async (_, kind, start, ms) => {
    start();
    await vi.advanceTimersByTimeAsync(ms);
    expect(calls[kind]).toBe(1);
    await vi.advanceTimersByTimeAsync(ms * 2);
    expect(calls[kind]).toBe(3);
  });
});
