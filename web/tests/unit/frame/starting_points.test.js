import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  starting_points_due,
  starting_points_ended,
  starting_points_initial,
  starting_points_started,
} from '../../../src/frame/starting_points_model.js';
import { starting_points_menu, starting_points_request, starting_points_reset } from '../../../src/frame/starting_points.js';
import { fresh_page } from '../fake_program.js';

const LIST = [
  { id: 'learn', name: 'Numbered CCs', description: '' },
  { id: 'chromatic', name: 'Chromatic pads', description: '' },
];

describe('when a load of the starting points starts', () => {
  const initial = starting_points_initial();
  const failed_at_1000 = starting_points_ended(starting_points_started(initial), 1000, null);
  it.each([
    ['never tried', initial, 0, true],
    ['loading', starting_points_started(initial), 10000, false],
    ['failed, 4999 ms later', failed_at_1000, 5999, false],
    ['failed, 5000 ms later', failed_at_1000, 6000, true],
    ['answered with something that is no list', starting_points_ended(initial, 1000, { error: 1 }), 6000, true],
    ['loaded', starting_points_ended(initial, 1000, LIST), 1e12, false],
    ['loaded an empty list', starting_points_ended(initial, 1000, []), 1e12, false],
  ])('%s', (_, state, now, due) => {
    expect(starting_points_due(state, now)).toBe(due);
  });
});

describe('the starting points of the presets menu', () => {
  let program;
  let answers;

  beforeEach(() => {
    vi.useFakeTimers({ now: 0 });
    program = fresh_page();
    starting_points_reset();
    answers = [];
    program.backend.presetLibraryList = () => {
      program.calls.push(['preset_library_list', {}]);
      const next = answers.shift() ?? new Error('busy');
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
    };
  });

  afterEach(() => {
    starting_points_reset();
    vi.useRealTimers();
  });

  const labels = () => starting_points_menu().map((i) => [i.label, Boolean(i.separator)]);

  it('asks once while a load runs, and never again once the list is here', async () => {
    answers.push(LIST);
    starting_points_request();
    starting_points_request();
    expect(program.count('preset_library_list')).toBe(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(labels()).toEqual([['Load Numbered CCs', true], ['Load Chromatic pads', false]]);
    await vi.advanceTimersByTimeAsync(60000);
    starting_points_request();
    expect(program.count('preset_library_list')).toBe(1);
  });

  it('tries again 5 s after each failure until the list arrives, with no items until then', async () => {
    answers.push(new Error('busy'), new Error('busy'), LIST);
    expect(labels()).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    // Drawing the menu again before the retry time asks nothing.
    starting_points_request();
    expect(program.count('preset_library_list')).toBe(1);
    await vi.advanceTimersByTimeAsync(4999);
    expect(program.count('preset_library_list')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(program.count('preset_library_list')).toBe(2);
    expect(labels()).toEqual([]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(program.count('preset_library_list')).toBe(3);
    expect(labels().map((l) => l[0])).toEqual(['Load Numbered CCs', 'Load Chromatic pads']);
    await vi.advanceTimersByTimeAsync(30000);
    expect(program.count('preset_library_list')).toBe(3);
  });
});
