import { describe, expect, it } from 'vitest';
import { dialog_key, make_dialog_queue } from '../../../src/base/dialog_queue.js';
import { confirm_discard } from '../../../src/base/dialogs.js';
import { page_state, page_state_reset } from '../../../src/base/state.js';

describe('confirmation dialogs', () => {
  it('opens a second dialog only after the first closed, and answers each in turn', async () => {
    const shown = [];
    const queue = make_dialog_queue((request, close) => shown.push({ request, close }));
    const first = queue.ask('first');
    const second = queue.ask('second');
    expect(shown.map((s) => s.request)).toEqual(['first']);
    expect(queue.waiting()).toBe(1);
    shown[0].close('yes');
    shown[0].close('again');
    expect(await first).toBe('yes');
    expect(shown.map((s) => s.request)).toEqual(['first', 'second']);
    shown[1].close(null);
    expect(await second).toBeNull();
    expect(queue.shown()).toBe(false);
  });

  it.each([
    ['Escape', 'cancel'],
    ['Enter', 'stop'],
    ['z', 'stop'],
  ])('%s while a dialog is open: %s', (key, what) => {
    expect(dialog_key(key)).toBe(what);
  });

  it('answers true at once when nothing would be lost', async () => {
    page_state_reset();
    Object.assign(page_state, { dirty: true, changedPresets: [1], changedGlobal: true });
    expect(await confirm_discard([2, 3], 'Replace')).toBe(true);
  });
});
