// STAND-INS for the inspection and ADC commands while the program does not have them yet (the
// harness uses them only when the program answers "Command … not found"; drop this file once the
// program has every one of them). They keep a small inspection run of their own, count the keys
// the page presses through `simulate_control`, and append records to files in a temporary folder.
import { appendFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const KEY_IDS = [];
for (let r = 1; r <= 4; r += 1) for (let c = 1; c <= 4; c += 1) KEY_IDS.push(`pad:${r}:${c}`);
for (const g of ['fn', 'ch']) for (let n = 1; n <= 4; n += 1) KEY_IDS.push(`${g}:${n}`);
const EXPECTED = [...KEY_IDS, 'softkey:1', 'softkey:2'];
const FULL = 4095;

export function bench_stand_ins() {
  const dir = mkdtempSync(join(tmpdir(), 'orvane-inspections-'));
  const run = { tally: {}, traces: { 0: {}, 1: {} }, open: null };
  const view = () => {
    const done = EXPECTED.filter((k) => run.tally[k]?.presses > 0 && run.tally[k]?.releases > 0);
    const missing = EXPECTED.filter((k) => !done.includes(k));
    return { expected: EXPECTED, tally: run.tally, done, missing, chatter: [], held: Object.keys(run.tally).filter((k) => run.tally[k].down), complete: missing.length === 0 };
  };
  const verdict = (trace) => {
    const min = Math.min(...trace);
    const max = Math.max(...trace);
    const pass = min <= 255 && max >= FULL - 255;
    return { samples: trace.length, min, max, span: max - min, reached_low: min <= 255, reached_high: max >= FULL - 255, max_step: 0, jumps: 0, jitter: 0, reversals: 0, reversed: false, raw_min: min, raw_max: max, raw_center: null, detent_off: null, pass, warnings: pass ? [] : [{ code: 'short_travel', span: max - min }] };
  };
  const results = () => [0, 1].flatMap((kind) => Object.entries(run.traces[kind]).map(([index, trace]) => ({ kind, index: Number(index), verdict: verdict(trace) })));
  const begin = () => {
    run.tally = {};
    run.traces = { 0: {}, 1: {} };
    return {
      version: { protocol_version: 2, firmware: '0.11.4', hardware_revision: 0, serial: 'SIM0000000000001', model: 'KZRW-0002' },
      capabilities: { faders: 4, pots: 4, keys: 24, leds: 24, presets: 8, flags: 0x67fc, adc_max: FULL, oled_softkeys: 2 },
      status: { active_preset: 1 },
      description: { transport: 'simulator', product: 'ORVANE (simulated)', path: 'sim://orvane', simulated: true },
      led_budget: null,
      limits: { adc_max: FULL, jump: 1023, jitter: 63, travel: 2047, edge: 255, detent: 255 },
      keys: view(),
      control_events: true,
      previous: 0,
      dir,
    };
  };
  const stand_ins = {
    inspect_begin: begin,
    inspect_end: () => null,
    inspect_keys: () => view(),
    inspect_controls_open: ({ target, mask }) => {
      run.open = target;
      for (let i = 0; i < 8; i += 1) if (mask & (1 << i)) run.traces[target][i + 1] = [];
      return null;
    },
    inspect_place: ({ target, index, raw }) => {
      (run.traces[target][index] ??= []).push(raw);
      return null;
    },
    inspect_controls_poll: () => {
      const kind = run.open ?? 0;
      const traces = run.traces[kind];
      const raw = [1, 2, 3, 4].map((i) => traces[i]?.at(-1) ?? 0);
      const travelled = Object.values(traces).length > 0 && Object.values(traces).every((t) => t.length && Math.min(...t) <= 255 && Math.max(...t) >= FULL - 255);
      return { snapshot: { target: kind, mask: 15, samples_ok: 15, marked: 0, raw, observed_min: raw, observed_max: raw }, controls: results(), travelled };
    },
    inspect_controls_mark: ({ point }) => ({ point, marked: 1, values: [] }),
    inspect_controls_close: () => {
      run.open = null;
      return 0;
    },
    inspect_save: ({ record }) => {
      const verdict = results().some((r) => !r.verdict.pass) || record.steps.some((s) => !s.pass) ? 'fail' : 'pass';
      const json_path = join(dir, 'inspections.jsonl');
      const csv_path = join(dir, 'inspections.csv');
      appendFileSync(json_path, `${JSON.stringify({ serial: 'SIM0000000000001', verdict, claimed_verdict: record.verdict, steps: record.steps, notes: record.notes })}\n`);
      appendFileSync(csv_path, `SIM0000000000001,${verdict},${record.seconds}\n`);
      return { json_path, csv_path, attempt: 1, verdict, mismatch: verdict !== record.verdict, warnings: [] };
    },
    adc_capture: () => {
      throw { code: 'device_unexpected', message: 'The unit answered unexpectedly. Try again.', params: {}, detail: 'UnknownCmd' };
    },
  };
  // The keys the page presses on the simulator, counted as the program's run counts them.
  const count = ({ kind, index, value }) => {
    if (kind !== 2 || !EXPECTED[index]) return;
    const e = (run.tally[EXPECTED[index]] ??= { presses: 0, releases: 0, chatter: false, down: false });
    if (value) {
      e.presses += 1;
      e.down = true;
    } else {
      e.releases += 1;
      e.down = false;
    }
  };
  stand_ins.simulate_control = (args) => {
    count(args);
    return null;
  };
  const after = {
    simulate_control: (body, args) => {
      count(args);
      return body;
    },
  };
  return { stand_ins, after, dir };
}
