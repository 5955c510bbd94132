import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { page_state } from '../../../src/base/state.js';
import { config_state_apply, connection_clear, connection_set } from '../../../src/base/connection.js';
import {
  config_edit,
  config_state_apply_calibration,
  follow_stored_apply,
  mapping_edit,
  undo_redo,
} from '../../../src/base/edits.js';
import { can_redo, can_undo, copy, deep_equal, history, removes_rows, set_history_clock, take_render_snapshot, three_way_merge } from '../../../src/base/history.js';
import { config_state, fresh_page, full_config, report } from '../fake_program.js';
import { on_busy_mark, on_redraw } from '../../../src/base/redraw.js';

let program;
let clock;

async function connected() {
  clock = 0;
  program = fresh_page(() => clock);
  connection_set(report());
  config_state_apply(config_state(program.working, program.stored));
  take_render_snapshot(page_state.editingPreset);
}

describe('config_edit batches', () => {
  beforeEach(connected);

  it('sends the edits of one task as one config_set and makes one undo step', async () => {
    const batch = config_edit((c) => { c.device.name = 'A'; });
    config_edit((c) => { c.device.midi_channel = 5; });
    config_edit((c) => { c.preset[0].name = 'Drums'; });
    await batch;
    expect(program.count('config_set')).toBe(1);
    expect(page_state.config.device).toMatchObject({ name: 'A', midi_channel: 5 });
    expect(page_state.config.preset[0].name).toBe('Drums');
    expect(history.undo).toHaveLength(1);
    expect(history.undo[0].value.device.name).toBe('ORVANE');
  });

  it('puts an edit into the preset that was on screen when it was made', async () => {
    page_state.editingPreset = 3;
    take_render_snapshot(3);
    const batch = config_edit((c) => { c.preset[page_state.editingPreset - 1].name = 'Third'; });
    page_state.editingPreset = 5;
    await batch;
    expect(page_state.config.preset[2].name).toBe('Third');
    expect(page_state.config.preset[4].name).toBe('Preset 5');
  });

  it.each([
    ['less than 500 ms apart make one step', 400, 1],
    ['more than 500 ms apart make two steps', 600, 2],
  ])('answers %s (mock clock)', async (_, gap, steps) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-01-01T10:00:00Z'));
    set_history_clock(() => Date.now());
    await config_edit((c) => { c.device.midi_channel = 2; });
    vi.setSystemTime(Date.now() + gap);
    take_render_snapshot(1);
    await config_edit((c) => { c.device.midi_channel = 3; });
    expect(history.undo).toHaveLength(steps);
  });

  it('keeps at most 100 undo steps and drops the oldest', async () => {
    for (let i = 1; i <= 101; i += 1) {
      clock += 1000;
      take_render_snapshot(1);
      await config_edit((c) => { c.device.name = `N${i}`; });
    }
    expect(history.undo).toHaveLength(100);
    expect(history.undo[0].value.device.name).toBe('N1');
    expect(history.undo[99].value.device.name).toBe('N100');
  });

  it('refuses an edit made on a view drawn before a row was removed; its neighbours go through', async () => {
    const stale = history.snapshot;
    const batch = config_edit((c) => { c.preset[0].scene.pop(); });
    config_edit((c) => { c.preset[0].scene[1].color = '#0000FF'; });
    await batch;
    expect(page_state.config.preset[0].scene).toHaveLength(1);
    expect(page_state.notice).toMatchObject({ tone: 'error', text: '1 edit(s) not applied' });
    // the next edit, drawn again, is taken
    take_render_snapshot(1);
    expect(history.snapshot).not.toEqual(stale);
    await config_edit((c) => { c.preset[0].scene[0].color = '#00FFFF'; });
    expect(page_state.config.preset[0].scene[0].color).toBe('#00FFFF');
  });

  it('refuses an edit made for another unit', async () => {
    const batch = config_edit((c) => { c.device.name = 'Other'; });
    connection_set(report({ version: { ...report().version, serial: 'SIM-2' } }));
    await batch;
    expect(page_state.config.device.name).toBe('ORVANE');
    expect(page_state.notice.text).toBe('1 edit(s) not applied');
  });

  it('leaves the page copy as it was when config_set fails', async () => {
    program.fail_next = new Error('Lost contact');
    await config_edit((c) => { c.device.name = 'Lost'; });
    expect(page_state.config.device.name).toBe('ORVANE');
    expect(page_state.notice).toMatchObject({ tone: 'error', text: 'Lost contact' });
    expect(history.undo).toHaveLength(0);
  });

  it('holds input while an edit that removes rows waits for its answer', async () => {
    const { removing_pending } = await import('../../../src/base/edits.js');
    const batch = config_edit((c) => { c.preset[1].scene = []; });
    expect(removing_pending.config).toBe(1);
    await batch;
    expect(removing_pending.config).toBe(0);
  });
});

describe('drawing an edit', () => {
  beforeEach(connected);
  afterEach(() => vi.useRealTimers());

  const drawn = () => {
    const seen = [];
    on_redraw(() => seen.push({ busy: page_state.busy, name: page_state.config.device.name }));
    return seen;
  };
  const later = () => new Promise((r) => setTimeout(r, 0));

  it('draws the page once, with the answer, when the program answers at once', async () => {
    const seen = drawn();
    await config_edit((c) => { c.device.name = 'A'; });
    await later();
    expect(seen).toEqual([{ busy: false, name: 'A' }]);
  });

  // The views drawn again before the answer would show the value before the edit: only the busy
  // mark is drawn while a slow answer is awaited.
  it('marks the page busy only while a slow answer is awaited, then draws once with the answer', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let open;
    const held = new Promise((r) => { open = r; });
    const answer = program.backend.configSet;
    program.backend.configSet = async (config) => { await held; return answer(config); };
    const seen = drawn();
    const marked = [];
    const unmark = on_busy_mark(() => marked.push(page_state.busy));
    try {
      const batch = config_edit((c) => { c.device.name = 'A'; });
      await vi.advanceTimersByTimeAsync(149);
      expect(marked).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(marked).toEqual([true]);
      expect(seen).toEqual([]);
      open();
      await batch;
      await vi.runAllTimersAsync();
      expect(seen).toEqual([{ busy: false, name: 'A' }]);
    } finally {
      open();
      unmark();
    }
  });

  it('draws an undo step busy at once and once more with its answer', async () => {
    await config_edit((c) => { c.device.name = 'A'; });
    await later();
    const seen = drawn();
    await undo_redo('undo');
    await later();
    expect(seen).toEqual([{ busy: true, name: 'A' }, { busy: false, name: 'ORVANE' }]);
  });
});

describe('undo and redo', () => {
  beforeEach(connected);

  it('undoes and redoes an edit through config_set, and a new edit empties the redo list', async () => {
    await config_edit((c) => { c.device.name = 'B'; });
    await undo_redo('undo');
    expect(page_state.config.device.name).toBe('ORVANE');
    expect(can_redo()).toBe(true);
    await undo_redo('redo');
    expect(page_state.config.device.name).toBe('B');
    await undo_redo('undo');
    clock += 1000;
    take_render_snapshot(1);
    await config_edit((c) => { c.device.name = 'C'; });
    expect(can_redo()).toBe(false);
    expect(program.count('config_set')).toBe(5);
  });

  it('does nothing after switching units until an edit is made there', async () => {
    await config_edit((c) => { c.device.name = 'B'; });
    connection_clear();
    connection_set(report());
    config_state_apply(config_state(full_config(), full_config()));
    expect(can_undo()).toBe(false);
    await undo_redo('undo');
    expect(program.count('config_set')).toBe(1);
  });

  it('keeps a new calibration through undo', async () => {
    await config_edit((c) => { c.device.name = 'B'; });
    const calibrated = structuredClone(page_state.config);
    calibrated.calibration.fader[0].raw_max = 3900;
    // The program's working copy holds the calibration it answers.
    program.working = structuredClone(calibrated);
    config_state_apply_calibration(config_state(calibrated, calibrated));
    expect(history.undo).toHaveLength(1);
    await undo_redo('undo');
    expect(page_state.config.device.name).toBe('ORVANE');
    expect(page_state.config.calibration.fader[0].raw_max).toBe(3900);
  });

  it('carries the history over onto a stored configuration that moved', async () => {
    await config_edit((c) => { c.device.name = 'B'; });
    clock += 1000;
    take_render_snapshot(1);
    await config_edit((c) => { c.device.name = 'C'; });
    const before = full_config();
    const after = full_config();
    after.device.midi_channel = 9;
    follow_stored_apply({ draft: config_state({ ...after, device: { ...after.device, name: 'C' } }, after), before, after });
    expect(history.undo.map((e) => [e.value.device.name, e.value.device.midi_channel])).toEqual([['ORVANE', 9], ['B', 9]]);
    expect(page_state.config.device).toMatchObject({ name: 'C', midi_channel: 9 });
  });

  it('undoes mapping edits too', async () => {
    const { mapping_state_apply } = await import('../../../src/base/connection.js');
    mapping_state_apply({ mapping: program.mapping, toml: '', report: { errors: [], warnings: [] }, path: null, notice: null });
    take_render_snapshot(1);
    await mapping_edit((m) => { m.target = [{ name: 'QLab', host: '127.0.0.1', port: 53000 }]; });
    expect(page_state.mapping.target).toHaveLength(1);
    await undo_redo('undo');
    expect(page_state.mapping.target).toBeUndefined();
    expect(program.count('mapping_set')).toBe(2);
  });
});

describe('copy', () => {
  it.each([
    ['nested plain data', { a: [1, { b: 'x', c: null }], d: true, e: undefined }],
    ['a list at the top', [[1, 2], { n: 3 }]],
    ['bytes inside', { bytes: new Uint8Array([1, 2, 3]) }],
  ])('copies %s deeply', (_, value) => {
    const out = copy(value);
    expect(out).toStrictEqual(value);
    expect(out).not.toBe(value);
    if (value.a) expect(out.a[1]).not.toBe(value.a[1]);
    if (value.bytes) expect(out.bytes).not.toBe(value.bytes);
  });

  it('keeps a "__proto__" key of JSON as a key and leaves the prototype alone', () => {
    const value = JSON.parse('{"__proto__": {"polluted": true}, "x": 1}');
    const out = copy(value);
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype);
    expect(out.polluted).toBeUndefined();
    expect(Object.keys(out)).toEqual(['__proto__', 'x']);
    expect(out.__proto__).toEqual({ polluted: true });
  });

  it.each([[undefined], [null], [3], ['text']])('answers %s as it is', (v) => {
    expect(copy(v)).toBe(v);
  });
});

describe('three_way_merge and deep_equal', () => {
  it.each([
    ['theirs where mine did not change', { a: 1, b: 1 }, { a: 2, b: 1 }, { a: 1, b: 1 }, { a: 2, b: 1 }],
    ['both changes on different keys', { a: 1, b: 1 }, { a: 2, b: 1 }, { a: 1, b: 3 }, { a: 2, b: 3 }],
    ['mine on a conflict', { a: 1 }, { a: 2 }, { a: 3 }, { a: 3 }],
    ['element-wise on arrays of one length', [1, 1], [2, 1], [1, 3], [2, 3]],
    ['mine on arrays of different lengths', [1], [1, 2], [3], [3]],
    ['a key removed by theirs', { a: 1, b: 1 }, { a: 1 }, { a: 1, b: 1, c: 1 }, { a: 1, c: 1 }],
    ['theirs when both are absent', null, { a: 1 }, undefined, { a: 1 }],
  ])('merges %s', (_, base, theirs, mine, expected) => {
    expect(three_way_merge(base, theirs, mine)).toEqual(expected);
  });

  it.each([
    [{ a: 1, b: null }, { a: 1 }, true],
    [{ a: [1, { x: 2 }] }, { a: [1, { x: 2 }] }, true],
    [[1, 2], [2, 1], false],
    [[], {}, false],
    [{ a: 1 }, { a: 1, b: 0 }, false],
    [null, {}, false],
  ])('deep_equal(%j, %j) is %s', (a, b, expected) => {
    expect(deep_equal(a, b)).toBe(expected);
    expect(deep_equal(b, a)).toBe(expected);
  });

  it.each([
    [{ a: [1, 2] }, { a: [1] }, true],
    [{ a: [1, 2] }, { a: [1, 2, 3] }, false],
    [{ p: [{ k: [1] }] }, { p: [{}] }, true],
    [{ a: 1 }, { a: 2 }, false],
  ])('removes_rows(%j, %j) is %s', (before, after, expected) => {
    expect(removes_rows(before, after)).toBe(expected);
  });
});

afterEach(() => vi.useRealTimers());
