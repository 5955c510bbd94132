import { describe, expect, it } from 'vitest';
import {
  InspectionProgress,
  STEP_SECONDS,
  capability_names,
  key_state,
  AUTO_REST,
  CONTROL_STAGES,
  local_timestamp,
  readings_steady,
  stage_moves,
  stage_placements,
  travel_bar,
  warning_short_text,
  warnings_split,
} from '../../../src/bench/inspect_model.js';
import {
  adc_charts_drawable,
  adc_failure,
  adc_input_at_end,
  adc_input_label,
  adc_scales,
  adc_spectrum_points,
  adc_wave_range,
  chart_linear_scale,
  chart_log_scale,
  chart_path,
  chart_tick_values,
  nearest_point,
} from '../../../src/bench/adc_model.js';

function clock() {
  let t = 1_000_000;
  const now = () => t;
  now.advance = (s) => {
    t += s * 1000;
  };
  return now;
}

describe('InspectionProgress', () => {
  it('settles steps in order with their seconds and finishes after the display step', () => {
    const now = clock();
    const p = new InspectionProgress(now);
    expect([p.step, p.position]).toEqual(['identity', '1 / 6']);
    now.advance(4);
    expect(p.pass('')).toBe('keys');
    now.advance(20);
    expect(p.pass('24 keys detected')).toBe('leds');
    expect(p.pass('checked by eye')).toBe('faders');
    expect(p.pass('4 of 4 good')).toBe('pots');
    expect(p.pass('4 of 4 good')).toBe('display');
    expect(p.pass('')).toBeNull();
    expect([p.finished, p.step, p.position, p.verdict()]).toEqual([true, 'display', '6 / 6', 'pass']);
    expect(p.states.slice(0, 2).map((s) => [s.id, s.pass, s.seconds, s.detail])).toEqual([
      ['identity', true, 4, ''],
      ['keys', true, 20, '24 keys detected'],
    ]);
    expect(p.pass('late')).toBeNull();
  });

  it.each([
    ['a failed step', (p) => p.fail('marked as a fault'), true, 'fail'],
    ['a skipped step', (p) => p.skip('skipped'), true, 'incomplete'],
    ['an unfinished run', () => {}, false, 'incomplete'],
    ['a faulty control with every step passed', (p) => p.note_controls('fader', [{ index: 2, verdict: { pass: false, warnings: [] } }]), true, 'fail'],
  ])('%s gives the verdict %s', (_, change, finish, verdict) => {
    const p = new InspectionProgress(clock());
    change(p);
    if (finish) while (!p.finished) p.pass('');
    expect(p.verdict()).toBe(verdict);
  });

  it('back from the first step stays there and clears its result; back after the end reopens the last step', () => {
    const p = new InspectionProgress(clock());
    p.states[0].detail = 'x';
    expect(p.back()).toBe('identity');
    expect(p.states[0]).toMatchObject({ pass: null, detail: '' });
    while (!p.finished) p.pass('ok');
    expect(p.back()).toBe('display');
    expect(p.finished).toBe(false);
    expect(p.states[5].pass).toBeNull();
  });

  it('notes warning lines and faulty controls, and forgets them when the step restarts', () => {
    const p = new InspectionProgress(clock());
    p.index = 3;
    p.note_controls('fader', [
      { index: 1, verdict: { pass: true, warnings: [{ code: 'jitter', spread: 70 }] } },
      { index: 2, verdict: { pass: false, warnings: [{ code: 'short_travel', span: 1800 }, { code: 'end_not_reached', low: false }] } },
    ]);
    expect(p.warning_lines()).toEqual(['fader 1: noise 70', 'fader 2: short travel 1800', 'fader 2: high end not reached']);
    expect(p.faulty_controls()).toEqual(['fader 2']);
    expect(warnings_split(p.warning_lines(), p.faulty_controls())).toEqual({
      of_faulty: ['fader 2: short travel 1800', 'fader 2: high end not reached'],
      others: ['fader 1: noise 70'],
    });
    p.restart();
    expect(p.warning_lines()).toEqual([]);
  });

  it('drafts the record with the shown verdict, pass only when true, and the notes', () => {
    const now = clock();
    const p = new InspectionProgress(now);
    p.pass('');
    p.skip('skipped');
    now.advance(12);
    p.notes = 'scratch on fader 3';
    const d = p.draft(() => new Date(2026, 11, 17, 9, 5, 7));
    expect(d).toMatchObject({ seconds: 12, verdict: 'incomplete', notes: 'scratch on fader 3' });
    expect(d.steps.map((s) => [s.id, s.pass, s.skipped])).toEqual([
      ['identity', true, false],
      ['keys', false, true],
      ['leds', false, false],
      ['faders', false, false],
      ['pots', false, false],
      ['display', false, false],
    ]);
    expect(d.started_at).toMatch(/^2026-12-17T09:05:07[+-]\d\d:\d\d$/);
  });

  it('budgets the steps as shown beside them', () => {
    expect(Object.values(STEP_SECONDS)).toEqual([10, 45, 30, 60, 90, 15]);
    expect(Object.values(STEP_SECONDS).reduce((a, b) => a + b)).toBe(250);
  });
});

describe('the inspection tables', () => {
  it('places the automatic sweep with full 4095 at 10, 420, … 3700, then 4085, 3675, … 395', () => {
    const sweep = stage_placements('sweep', 4095);
    expect(sweep.slice(0, 3)).toEqual([10, 420, 830]);
    expect(sweep[9]).toBe(3700);
    expect(sweep.slice(10, 13)).toEqual([4085, 3675, 3265]);
    expect(sweep.at(-1)).toBe(395);
    expect(sweep).toHaveLength(20);
    expect([stage_placements('low', 4095), stage_placements('center', 4095), stage_placements('high', 4095)]).toEqual([[10], [2048], [4085]]);
  });

  it.each([
    ['high', 395, [805, 1215, 1625, 2035, 2445, 2855, 3265, 3675, 4085]],
    ['low', 3705, [3295, 2885, 2475, 2065, 1655, 1245, 835, 425, 15, 10]],
    ['center', 10, [420, 830, 1240, 1650, 2048]],
    ['low', 10, []],
  ])('moves a control in the %s stage from %i by the tenths of full, after a rest', (stage, from, moves) => {
    expect(stage_moves(stage, 4095, from)).toEqual([...Array(AUTO_REST).fill(from), ...moves]);
  });

  it('sweeps through every placement of the sweep, resting where it turns', () => {
    const moves = stage_moves('sweep', 4095, 2048);
    expect(moves.slice(0, AUTO_REST + 5)).toEqual([...Array(AUTO_REST).fill(2048), 1638, 1228, 818, 408, 10]);
    expect(moves.slice(AUTO_REST + 4, 2 * AUTO_REST + 5)).toEqual([...Array(AUTO_REST).fill(10), 420]);
    const top = moves.indexOf(4085);
    expect(moves.slice(top, top + AUTO_REST + 1)).toEqual([...Array(AUTO_REST).fill(4085), 3675]);
    const placements = stage_placements('sweep', 4095);
    expect(moves.filter((v, i) => v !== moves[i - 1] && placements.includes(v))).toEqual(placements);
  });

  it.each([
    [[100, 100, 100, 100, 100], true],
    [[20, 224, 429, 634, 839], true],
    [[839, 634, 429, 224, 20], true],
    [[3910, 4075, 3910, 3705, 3500], false],
    [[634, 839, 1043, 1248], false],
    [[10, 10, 420, 420, 830], false],
  ])('takes readings %j for steady: %s', (readings, steady) => {
    expect(readings_steady(readings)).toBe(steady);
  });

  // The simulator's own sweep of a control nobody placed (40 polls a period, each slot 3 ahead),
  // and the advisory findings of a trace: a step above the jump limit, or a window of 8 readings
  // whose ends stay within the noise limit while the readings between wander beyond it.
  const synthetic = (poll, slot) => {
    const t = (poll + 3 * slot + 1) % 40;
    const tri = t <= 19 ? t : 40 - t;
    return Math.min(Math.floor((tri * 4095) / 20), 4055) + 20;
  };
  const advisories = (s) => {
    const out = [];
    if (s.slice(1).some((v, i) => Math.abs(v - s[i]) > 1023)) out.push('jump');
    for (let i = 0; i + 8 <= s.length; i += 1) {
      const w = s.slice(i, i + 8);
      if (Math.abs(w[7] - w[0]) <= 63 && Math.max(...w) - Math.min(...w) > 63) {
        out.push(`noise at ${i}`);
        break;
      }
    }
    return out;
  };

  it.each(Object.entries(CONTROL_STAGES))('runs the simulator\'s %s through their stages without a jump or noise, taken over at any point of its own sweep', (_, stages) => {
    for (let first = 0; first < 40; first += 1) {
      const trace = [];
      for (let poll = first; !readings_steady(trace); poll += 1) trace.push(synthetic(poll, 0));
      for (const stage of stages) trace.push(...stage_moves(stage, 4095, trace.at(-1)));
      expect([first, advisories(trace)]).toEqual([first, []]);
      expect([Math.min(...trace.slice(-60)), trace.at(-1)]).toEqual([10, 4085]);
    }
  });

  it('still finds a real jump and a twitch at rest in a trace', () => {
    expect(advisories([10, 10, 4085])).toEqual(['jump']);
    expect(advisories([10, 10, 10, 420, 10, 10, 10, 10])).toEqual(['noise at 0']);
  });

  it.each([
    [{ code: 'jump', step: 1200 }, 'jump 1200'],
    [{ code: 'jitter', spread: 70 }, 'noise 70'],
    [{ code: 'reversed' }, 'reversed'],
    [{ code: 'short_travel', span: 900 }, 'short travel 900'],
    [{ code: 'end_not_reached', low: true }, 'low end not reached'],
    [{ code: 'end_not_reached', low: false }, 'high end not reached'],
    [{ code: 'detent_off', off: 300 }, 'detent off by 300'],
    [{ code: 'no_detent' }, 'centre not marked'],
  ])('%j reads "%s"', (w, text) => {
    expect(warning_short_text(w)).toBe(text);
  });

  it.each([
    [{ tally: { 'pad:1:1': { chatter: true, down: false } }, done: ['pad:1:1'] }, 'chatter'],
    [{ tally: { 'pad:1:1': { chatter: false, down: true } }, done: [] }, 'held'],
    [{ tally: { 'pad:1:1': { chatter: false, down: false } }, done: ['pad:1:1'] }, 'done'],
    [{ tally: {}, done: [] }, 'missing'],
    [null, 'missing'],
  ])('key_state of %j is %s', (view, state) => {
    expect(key_state(view, 'pad:1:1')).toBe(state);
  });

  it('names the capability bits of the identity step', () => {
    expect(capability_names(0)).toBe('—');
    expect(capability_names(1 + 32 + 64 + 1024)).toBe('MSC, BOOTSEL, HID update');
  });

  it('draws the travel seen and the marker as shares of full scale', () => {
    expect(travel_bar({ min: 0, span: 4095 }, 2048, 4095)).toEqual({ from: 0, to: 1, marker: 2048 / 4095 });
    expect(travel_bar(null, 5000, 4095)).toEqual({ from: null, to: null, marker: 1 });
  });

  it('writes local time with its offset', () => {
    const d = new Date(2026, 0, 2, 3, 4, 5);
    const off = -d.getTimezoneOffset();
    const sign = off < 0 ? '-' : '+';
    const hh = String(Math.floor(Math.abs(off) / 60)).padStart(2, '0');
    const mm = String(Math.abs(off) % 60).padStart(2, '0');
    expect(local_timestamp(d)).toBe(`2026-01-02T03:04:05${sign}${hh}:${mm}`);
  });
});

describe('ADC charts', () => {
  it.each([
    [100, 5, [0, 20, 40, 60, 80, 100]],
    [63.75, 5, [0, 20, 40, 60]],
    [31.5, 4, [0, 10, 20, 30]],
    [7, 5, [0, 2, 4, 6]],
    [0.9, 4, [0, 0.5]],
    [0, 5, [0]],
    [-3, 5, [0]],
    [Infinity, 5, [0]],
    [NaN, 4, [0]],
  ])('ticks for span %s in %s steps', (span, count, ticks) => {
    const got = chart_tick_values(span, count);
    expect(got.map((t) => Number(t.toFixed(9)))).toEqual(ticks);
  });

  it('places linear and logarithmic values; a flat scale puts everything at its start', () => {
    const lin = chart_linear_scale(0, 100, 44, 352);
    expect([lin.position(0), lin.position(50), lin.position(100)]).toEqual([44, 198, 352]);
    expect(chart_linear_scale(5, 5, 106, 8).position(9)).toBe(106);
    const log = chart_log_scale(0.01, 10, 106, 8);
    expect(log.position(0)).toBe(106);
    expect(log.position(10)).toBeCloseTo(8);
    expect(log.ticks.map((t) => t.label)).toEqual(['0.01', '0.1', '1', '10']);
  });

  it('keeps a quiet capture at a range of 8 counts and a spectrum up to 10', () => {
    const quiet = { inputs: [{ input: 0, min: 2000, max: 2000, mean: 2000, spectrum: [0, 0, 0] }] };
    expect(adc_scales(quiet)).toEqual({ span: 8, upper: 10 });
    expect(adc_wave_range(quiet.inputs[0], 8)).toEqual({ low: 1996, high: 2004, ticks: [1996, 2000, 2004] });
    const busy = { inputs: [...quiet.inputs, { input: 1, min: 100, max: 200, mean: 150, spectrum: [9, 20] }] };
    expect(adc_scales(busy).span).toBeCloseTo(115);
    expect(adc_scales(busy).upper).toBe(30);
  });

  it.each([
    [0, 'faders.fader', 1],
    [3, 'faders.fader', 4],
    [4, 'faders.pot', 1],
    [7, 'faders.pot', 4],
  ])('input %s is %s %s', (input, key, n) => {
    expect(adc_input_label(input)).toEqual({ key, n });
  });

  it.each([
    [{ min: 0, max: 100 }, true],
    [{ min: 10, max: 4095 }, true],
    [{ min: 10, max: 4094 }, false],
  ])('input %j rests at an end: %s', (input, at_end) => {
    expect(adc_input_at_end(input, 4095)).toBe(at_end);
  });

  it.each([
    [{ sample_hz: 1000, inputs: [{ samples: [1, 2] }] }, true],
    [{ sample_hz: 0, inputs: [{ samples: [1, 2] }] }, false],
    [{ sample_hz: -5, inputs: [{ samples: [1, 2] }] }, false],
    [{ sample_hz: 1000, inputs: [{ samples: [1] }] }, false],
    [{ sample_hz: 1000, inputs: [] }, false],
  ])('charts of %j are drawn: %s', (report, drawable) => {
    expect(adc_charts_drawable(report)).toBe(drawable);
  });

  it('leaves bin 0 out of the spectrum and spaces bins by the rate over the readings', () => {
    expect(adc_spectrum_points({ samples: [1, 2, 3, 4], spectrum: [9, 1, 2] }, 1000)).toEqual([[250, 1], [500, 2]]);
  });

  it.each([
    [{ message: 'The unit does not know this command.', detail: 'UnknownCmd (0x24)' }, true],
    [{ message: 'NotSupported', detail: null }, true],
    [{ message: 'The unit did not answer. Check the cable and try again.', detail: 'timed out' }, false],
    ['the capture stopped at 3 of 8 conversions', false],
  ])('a failure %j is unsupported: %s', (failure, unsupported) => {
    expect(adc_failure(failure).unsupported).toBe(unsupported);
  });

  it('picks the first of equally near points and draws with one decimal', () => {
    expect(nearest_point([44, 60, 76], 68)).toBe(1);
    expect(nearest_point([], 68)).toBe(-1);
    expect(chart_path([[44, 106], [60.04, 8.26]])).toBe('M44.0 106.0 L60.0 8.3');
  });
});
