// The OSC-state poll with the bridge monitor's notice texts: a failing destination is reported once,
// the notice opens the OSC page, an error from elsewhere stays, and a passcode never shows.
import { beforeEach, describe, expect, it } from 'vitest';
import { page_state } from '../../../src/base/state.js';
import { set_backend } from '../../../src/base/backend.js';
import { connection_set } from '../../../src/base/connection.js';
import { osc_state_poll, polling_reset } from '../../../src/frame/polling.js';
import '../../../src/osc/osc_monitor.js';
import { fresh_page, report } from '../fake_program.js';

let answer;

beforeEach(() => {
  const program = fresh_page();
  set_backend({ ...program.backend, oscState: async () => structuredClone(answer) });
  polling_reset();
  connection_set(report());
  page_state.mapping = { ...page_state.mapping, target: [{ name: 'QLab', host: '127.0.0.1', port: 53000, passcode: '4321' }] };
  answer = { running: true, port: 9001, error: null, targets: [] };
});

const failing = (error) => ({ running: true, port: 9001, error: null, targets: [{ name: 'QLab', at_ms: 1, error, connect: null }] });

describe('OSC notices from the state poll', () => {
  it('reports a failing destination once and opens the OSC page from its action', async () => {
    answer = failing('no route to host');
    await osc_state_poll();
    expect(page_state.notice).toMatchObject({ tone: 'error', text: 'Could not send to QLab: no route to host' });
    page_state.notice = null;
    await osc_state_poll();
    expect(page_state.notice).toBeNull();
    answer = failing('no route to host');
    answer.targets[0].error = 'host is down';
    await osc_state_poll();
    expect(page_state.notice.text).toBe('Could not send to QLab: host is down');
    page_state.notice.action.run();
    expect(page_state.page).toBe('osc');
    expect(page_state.notice).toBeNull();
  });

  it('replaces an info notice without action but not an error from elsewhere', async () => {
    page_state.notice = { tone: 'info', text: 'Saved.' };
    answer = failing('refused');
    await osc_state_poll();
    expect(page_state.notice.text).toBe('Could not send to QLab: refused');
    const other = { tone: 'error', text: 'The unit did not answer.' };
    page_state.notice = other;
    answer = failing('timed out');
    await osc_state_poll();
    expect(page_state.notice).toBe(other);
  });

  it('never shows a destination passcode in a notice', async () => {
    answer = failing('connect 4321 refused');
    await osc_state_poll();
    expect(page_state.notice.text).toBe('Could not send to QLab: connect •••• refused');
  });
});
