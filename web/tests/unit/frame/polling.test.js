import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { page_meta, page_state } from '../../../src/base/state.js';
import { config_state_apply, connection_set } from '../../../src/base/connection.js';
import { on_redraw } from '../../../src/base/redraw.js';
import { take_render_snapshot } from '../../../src/base/history.js';
import {
  events_handle,
  live_follow_redraw,
  live_mode_toggle,
  live_push_schedule,
  live_state_view,
  panel_values,
  polling_reset,
  preview_ended_handle,
  reload_if_clean,
  set_live_clock,
  set_unit_ask,
} from '../../../src/frame/polling.js';
import { writeAnswerAwaited, writeAnswerLeaveSeen } from '../../../src/frame/units.js';
import { config_state, fresh_page, report } from '../fake_program.js';

let program;
let now;
let asked;

function connected(extra = {}) {
  now = 10000;
  program = fresh_page();
  polling_reset();
  set_live_clock(() => now);
  asked = [];
  set_unit_ask({ show: () => asked.push('show'), hide: () => asked.push('hide') });
  const b = program.backend;
  const answer = (name, fn) => (...args) => {
    program.calls.push([name, args]);
    if (program.fail?.[name]) return Promise.reject(new Error(program.fail[name]));
    return Promise.resolve(fn(...args));
  };
  b.configReload = answer('config_reload', () => {
    program.working = structuredClone(program.stored);
    return config_state(program.working, program.stored);
  });
  b.previewPush = answer('preview_push', (preset) => ({ status: 'live', preset, sent: 10, size: 10 }));
  b.previewStop = answer('preview_stop', () => null);
  b.configFollowStored = answer('config_follow_stored', () => ({ draft: config_state(program.working, program.stored), before: program.stored, after: program.stored }));
  b.simulateControl = answer('simulate_control', () => null);
  program.fail = {};
  connection_set(report(extra));
  config_state_apply(config_state(program.working, program.stored));
  take_render_snapshot(page_state.editingPreset);
}

const handle = (events) => events_handle(events, page_meta.connection_epoch);

describe('the event poll', () => {
  beforeEach(() => connected());

  it.each([
    ['a clean page reloads', false, 'reloaded', 'Reloaded settings from the device'],
    ['a dirty page keeps its edits and offers to reload', true, 'kept', 'Settings changed on the device'],
  ])('config_changed: %s', async (_, dirty, outcome, text) => {
    page_state.dirty = dirty;
    const out = await handle([{ event: 'config_changed' }]);
    expect(out.full).toBe(true);
    expect(program.count('config_reload')).toBe(outcome === 'reloaded' ? 1 : 0);
    expect(page_state.notice.text).toBe(text);
    expect(Boolean(page_state.notice.action)).toBe(dirty);
  });

  it('config_changed: a failed reload skips the event', async () => {
    program.fail.config_reload = 'gone';
    page_state.notice = null;
    const out = await handle([{ event: 'config_changed' }, { event: 'control_moved', kind: 0, index: 1, value: 127, flags: 0 }]);
    expect(out).toEqual({ full: false, live: true });
    expect(page_state.notice).toBeNull();
  });

  it('reload_if_clean answers kept, reloaded or failed', async () => {
    expect(await reload_if_clean(true, () => 1)).toEqual({ outcome: 'kept' });
    expect(await reload_if_clean(false, async () => 7)).toEqual({ outcome: 'reloaded', state: 7 });
    expect(await reload_if_clean(false, async () => { throw new Error('x'); })).toEqual({ outcome: 'failed' });
  });

  it.each([
    [1, ['show'], null],
    [2, ['hide'], null],
    [3, ['hide'], 'Cancelled on ORVANE'],
    [4, ['hide'], null],
  ])('confirm with state %i', async (state, seen, notice) => {
    page_state.notice = null;
    const out = await handle([{ event: 'confirm', state, action: 1 }]);
    expect(out.full).toBe(true);
    expect(asked).toEqual(seen);
    expect(page_state.notice?.text ?? null).toBe(notice);
  });

  it.each([
    ['live mode on edits the new preset', true, 3, true],
    ['live mode off changes only the effective preset', false, 1, false],
  ])('preset_changed to 3: %s', async (_, on, edited, full) => {
    page_state.liveMode = on;
    const out = await handle([{ event: 'preset_changed', preset: 3 }]);
    expect(page_state.editingPreset).toBe(edited);
    expect(out.full).toBe(full);
  });

  it('reenumerating drops the unit and ends the cycle', async () => {
    const out = await handle([{ event: 'reenumerating' }, { event: 'control_moved', kind: 0, index: 1, value: 1, flags: 0 }]);
    expect(out).toBeNull();
    expect(page_state.connection).toBeNull();
    expect(page_state.notice.text).toBe('Reconnect the device');
  });

  it('reenumerating while a write awaits its answer is left to the write: the unit kept, the leave noted', async () => {
    writeAnswerAwaited(true);
    try {
      const out = await handle([{ event: 'reenumerating' }]);
      expect(out).not.toBeNull();
      expect(page_state.connection).not.toBeNull();
      expect(page_state.notice).toBeFalsy();
      expect(writeAnswerLeaveSeen()).toBe(true);
    } finally {
      writeAnswerAwaited(false);
    }
    writeAnswerAwaited(true);
    expect(writeAnswerLeaveSeen()).toBe(false);
    writeAnswerAwaited(false);
  });

  it('control_moved moves faders and keys, and ignores controls the unit lacks', async () => {
    const out = await handle([
      { event: 'control_moved', kind: 0, index: 2, value: 127, flags: 0 },
      { event: 'control_moved', kind: 0, index: 5, value: 127, flags: 0 },
      { event: 'control_moved', kind: 2, index: 4, value: 100, flags: 0 },
      { event: 'panic' },
      { event: 'unknown', event_type: 99 },
    ]);
    expect(out).toEqual({ full: false, live: true });
    expect(page_state.live.faders).toEqual([0.5, 1, 0.5, 0.5]);
    expect(page_state.live.keys[4]).toBe(true);
  });

  it('labels a split pot\'s left half L64 at about 0.248', async () => {
    program.working.preset[0].pot[0].mode = 'split';
    config_state_apply(config_state(program.working, program.stored));
    await handle([{ event: 'control_moved', kind: 1, index: 1, value: 64, full_scale: 127, flags: 2 }]);
    expect(page_state.live.pots[0]).toBeCloseTo(0.248, 3);
    expect(panel_values().pots[0]).toBe('L64');
  });

  it('keeps a fader moved on the drawing within 400 ms where the page put it', async () => {
    page_state.performing = true;
    const { control_drive } = await import('../../../src/frame/polling.js');
    control_drive(0, 1, 0.9);
    now += 100;
    await handle([{ event: 'control_moved', kind: 0, index: 1, value: 0, flags: 0 }]);
    expect(page_state.live.faders[0]).toBe(0.9);
    now += 400;
    await handle([{ event: 'control_moved', kind: 0, index: 1, value: 0, flags: 0 }]);
    expect(page_state.live.faders[0]).toBe(0);
  });

  it('asks for one full redraw for two events that each need one', async () => {
    let redraws = 0;
    on_redraw(() => { redraws += 1; });
    page_state.liveMode = true;
    const out = await handle([{ event: 'preset_changed', preset: 2 }, { event: 'confirm', state: 2 }]);
    expect(out.full).toBe(true);
    expect(redraws).toBe(0);
  });
});

describe('live pushes', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    connected();
    page_state.liveMode = true;
  });
  afterEach(() => vi.useRealTimers());

  it('pushes 40 ms after the key changes, once for several requests', async () => {
    live_follow_redraw();
    live_follow_redraw();
    live_push_schedule();
    await vi.advanceTimersByTimeAsync(39);
    expect(program.count('preview_push')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(program.count('preview_push')).toBe(1);
    expect(page_state.preview).toMatchObject({ status: 'live', preset: 1 });
    live_follow_redraw();
    await vi.advanceTimersByTimeAsync(100);
    expect(program.count('preview_push')).toBe(1);
  });

  it('pushes again when asked while a push runs', async () => {
    let release;
    program.backend.previewPush = (preset) => {
      program.calls.push(['preview_push', [preset]]);
      return new Promise((r) => { release = () => r({ status: 'live', preset }); });
    };
    live_push_schedule();
    await vi.advanceTimersByTimeAsync(40);
    expect(live_state_view().running).toBe(true);
    live_push_schedule();
    expect(live_state_view()).toMatchObject({ wanted: true, timer: null });
    release();
    await vi.advanceTimersByTimeAsync(0);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(program.count('preview_push')).toBe(2);
    expect(live_state_view().running).toBe(false);
  });

  it('turning live mode off stops the preview once; on pushes within 40 ms', async () => {
    live_mode_toggle();
    await vi.advanceTimersByTimeAsync(0);
    expect(program.count('preview_stop')).toBe(1);
    expect(page_state.preview).toBeNull();
    live_mode_toggle();
    await vi.advanceTimersByTimeAsync(40);
    expect(program.count('preview_push')).toBe(1);
  });

  it.each([
    [0, 0, 0],
    [2, 0, 0],
    [3, 1, 1],
    [1, 0, 1],
  ])('a preview ended for reason %i follows the stored configuration %i times and pushes %i times', async (reason, follows, pushes) => {
    preview_ended_handle(reason);
    await vi.advanceTimersByTimeAsync(50);
    expect(program.count('config_follow_stored')).toBe(follows);
    expect(program.count('preview_push')).toBe(pushes);
  });

  it('draws the page once for a preset switched to, not again when the push answers', async () => {
    live_push_schedule();
    await vi.advanceTimersByTimeAsync(40);
    expect(page_state.preview).toMatchObject({ status: 'live', preset: 1 });
    let redraws = 0;
    const off = on_redraw(() => {
      redraws += 1;
    });
    page_state.editingPreset = 2;
    live_follow_redraw();
    await vi.advanceTimersByTimeAsync(40);
    expect(program.count('preview_push')).toBe(2);
    expect(page_state.preview).toMatchObject({ status: 'live', preset: 2 });
    expect(redraws).toBe(0);
    // An answer that changes what the chip shows still draws.
    program.backend.previewPush = async () => ({ status: 'invalid' });
    page_state.editingPreset = 3;
    live_follow_redraw();
    await vi.advanceTimersByTimeAsync(40);
    expect(redraws).toBe(1);
    off();
  });

  it('drops a push answered for another unit', async () => {
    live_push_schedule();
    await vi.advanceTimersByTimeAsync(39);
    const pushed = program.backend.previewPush;
    program.backend.previewPush = async (p) => {
      page_meta.connection_epoch += 1;
      return pushed(p);
    };
    await vi.advanceTimersByTimeAsync(1);
    expect(page_state.preview).toBeNull();
  });
});
