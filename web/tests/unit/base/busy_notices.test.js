import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { page_state } from '../../../src/base/state.js';
import { run_busy, run_queued, set_update_running_test } from '../../../src/base/busy.js';
import { notice_lifetime, notice_timer_tick, show_notice } from '../../../src/base/notices.js';
import { on_redraw } from '../../../src/base/redraw.js';
import { PageError } from '../../../src/base/backend.js';
import { fresh_page } from '../fake_program.js';

const gate = () => {
  let open;
  const done = new Promise((r) => { open = r; });
  return { done, open };
};

describe('run_busy and run_queued', () => {
  beforeEach(() => fresh_page());
  afterEach(() => set_update_running_test(() => false));

  it('drops a busy action while another runs, and runs a queued one after it, in order', async () => {
    const order = [];
    const first = gate();
    const a = run_busy(async () => { order.push('a start'); await first.done; order.push('a end'); });
    const dropped = run_busy(async () => order.push('dropped'));
    const b = run_queued(async () => order.push('b'));
    const c = run_queued(async () => order.push('c'));
    await dropped;
    expect(page_state.busy).toBe(true);
    first.open();
    await Promise.all([a, b, c]);
    expect(order).toEqual(['a start', 'a end', 'b', 'c']);
    expect(page_state.busy).toBe(false);
  });

  it('lets one action pressed while an edit runs wait for it, and drops a second press', async () => {
    const order = [];
    const edit = gate();
    const e = run_busy(async () => { order.push('edit start'); await edit.done; order.push('edit end'); }, { lets_wait: true });
    const pressed = run_busy(async () => order.push('pressed'));
    const again = run_busy(async () => order.push('again'));
    await again;
    expect(order).toEqual(['edit start']);
    edit.open();
    await Promise.all([e, pressed]);
    expect(order).toEqual(['edit start', 'edit end', 'pressed']);
    expect(page_state.busy).toBe(false);
    // The edit over, a press runs at once and drops another as before.
    const last = gate();
    const first = run_busy(async () => { order.push('first'); await last.done; });
    await run_busy(async () => order.push('dropped'));
    last.open();
    await first;
    expect(order.slice(3)).toEqual(['first']);
  });

  it('turns a failure into an error notice with its detail', async () => {
    await run_busy(async () => { throw new PageError('The unit did not answer.', 'device_timeout', 'timeout after 200 ms'); });
    expect(page_state.notice).toEqual({ tone: 'error', text: 'The unit did not answer.', detail: 'timeout after 200 ms' });
  });

  it('removes an earlier error without action once an action succeeds, but keeps one with action', async () => {
    show_notice('error', 'old');
    await run_busy(async () => {});
    expect(page_state.notice).toBeNull();
    show_notice('error', 'with action', { action: { label: 'x', run: () => {} } });
    await run_busy(async () => {});
    expect(page_state.notice.text).toBe('with action');
  });

  it.each([
    ['TransportError', 'x', false],
    ['Error', 'the device did not answer in time', false],
    ['Error', 'Device disconnected', false],
    ['Error', 'file_missing', true],
  ])('during a firmware update a %s "%s" shows a notice: %s', async (name, message, shown) => {
    set_update_running_test(() => true);
    const failure = new Error(message);
    failure.name = name;
    await run_busy(async () => { throw failure; });
    expect(page_state.notice !== null).toBe(shown);
  });

  it('redraws when a busy task starts and when it ends', async () => {
    const seen = [];
    on_redraw(() => seen.push(page_state.busy));
    await run_busy(async () => {});
    expect(seen).toEqual([true, false]);
  });
});

describe('notices', () => {
  beforeEach(() => {
    fresh_page();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['an info notice of 100 characters', { tone: 'info', text: 'x'.repeat(100) }, 7000],
    ['an info notice of 20 characters', { tone: 'info', text: 'x'.repeat(20) }, 5000],
    ['an error notice', { tone: 'error', text: 'x' }, null],
    ['an info notice with an action', { tone: 'info', text: 'x', action: { label: 'a', run() {} } }, null],
    ['an info notice with a detail', { tone: 'info', text: 'x', detail: 'd' }, null],
    ['the notice of a unit restarting', { tone: 'info', text: 'x', until_back: true }, null],
  ])('gives %s a lifetime of %s ms', (_, notice, ms) => {
    expect(notice_lifetime(notice)).toBe(ms);
  });

  it('removes a passing notice after its lifetime, unless it was replaced', () => {
    on_redraw(notice_timer_tick);
    show_notice('info', 'x'.repeat(100));
    vi.advanceTimersByTime(6999);
    expect(page_state.notice).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(page_state.notice).toBeNull();
    show_notice('info', 'short');
    vi.advanceTimersByTime(3000);
    show_notice('error', 'stays');
    vi.advanceTimersByTime(60000);
    expect(page_state.notice.text).toBe('stays');
  });
});
