// The bench inspection as the page keeps it: the six steps with their results, the LED phases and
// control stages, the verdict the page shows, the record draft it saves, and the small tables the
// view draws from.

export const STEPS = ['identity', 'keys', 'leds', 'faders', 'pots', 'display'];
export const STEP_SECONDS = { identity: 10, keys: 45, leds: 30, faders: 60, pots: 90, display: 15 };
export const STEP_KIND = { faders: 0, pots: 1 };
export const CONTROL_STAGES = { faders: ['low', 'sweep', 'high'], pots: ['low', 'center', 'sweep', 'high'] };
export const STAGE_POINT = { low: 0, center: 1, high: 2 };
export const LED_PHASES = ['red', 'green', 'blue', 'white', 'walk'];
export const LED_COLOURS = { red: [255, 0, 0], green: [0, 255, 0], blue: [0, 0, 255], white: [180, 180, 180] };
export const KEY_STATE_COLOURS = { done: '#2E9E5B', held: '#2F6FD0', chatter: '#D9822B', missing: '#141414' };
export const WALK_COLOURS = { lit: '#FFFFFF', dark: '#1E1E1E' };

const CAPABILITY_NAMES = [
  [1, 'MSC'],
  [2, 'keyboard'],
  [4, '14bit'],
  [8, 'calibration'],
  [16, 'OLED host'],
  [32, 'BOOTSEL'],
  [64, 'HID update'],
  [128, 'USB-C CC'],
];

export function capability_names(flags) {
  const names = CAPABILITY_NAMES.filter(([bit]) => (Number(flags ?? 0) & bit) !== 0).map(([, n]) => n);
  return names.length ? names.join(', ') : '—';
}

// The short text of one trace warning, as the table of controls shows it.
export function warning_short_text(w) {
  switch (w?.code) {
    case 'jump':
      return `jump ${w.step}`;
    case 'jitter':
      return `noise ${w.spread}`;
    case 'reversed':
      return 'reversed';
    case 'short_travel':
      return `short travel ${w.span}`;
    case 'end_not_reached':
      return w.low ? 'low end not reached' : 'high end not reached';
    case 'detent_off':
      return `detent off by ${w.off}`;
    case 'no_detent':
      return 'centre not marked';
    default:
      return String(w?.code ?? '');
  }
}

// How a key shows on the drawing during the keys step.
export function key_state(view, id) {
  const entry = view?.tally?.[id];
  if (entry?.chatter) return 'chatter';
  if (entry?.down) return 'held';
  if ((view?.done ?? []).includes(id)) return 'done';
  return 'missing';
}

// The placements of the automatic run of one stage on a simulated unit.
export function stage_placements(stage, full) {
  const low = 10;
  const high = full - 10;
  if (stage === 'low') return [low];
  if (stage === 'high') return [high];
  if (stage === 'center') return [Math.round(full / 2)];
  const step = Math.round(full / 10);
  const out = [];
  for (let v = low; v < full; v += step) out.push(Math.min(v, high));
  for (let v = high; v > low; v -= step) out.push(Math.max(v, low));
  return out;
}

// How many readings in a row the automatic run keeps a control still where it turns back: a whole
// noise window of the verdict (8 readings), so no window holds a quick out-and-back, which would
// read as noise at rest.
export const AUTO_REST = 8;
// How many of its last readings must run one way (or not move) before the run takes a control
// over: a control the simulator still sweeps by itself may have just turned.
export const AUTO_STEADY = 5;

// Whether the last `AUTO_STEADY` readings of one control all stay or all move the same way.
export function readings_steady(readings) {
  if (readings.length < AUTO_STEADY) return false;
  const last = readings.slice(-AUTO_STEADY);
  const steps = last.slice(1).map((v, i) => Math.sign(v - last[i]));
  return steps.every((d) => d === steps[0]);
}

// The positions the automatic run gives one control standing at `from` during a stage, one per
// reading: the stage's placements, reached and joined as a hand moves a control, in steps of at
// most a tenth of `full` (placing them straight after where the control stands would jump), with
// a rest of `AUTO_REST` readings where it starts (taking it over) and wherever it turns back.
export function stage_moves(stage, full, from) {
  const step = Math.round(full / 10);
  const out = [];
  const rest = () => {
    const at = out.at(-1);
    let run = 0;
    while (run < out.length && out[out.length - 1 - run] === at) run += 1;
    for (; run < AUTO_REST; run += 1) out.push(at);
  };
  let at = from;
  out.push(at);
  rest();
  let direction = 0;
  for (const target of stage_placements(stage, full)) {
    if (target === at) continue;
    const d = Math.sign(target - at);
    if (direction !== 0 && d !== direction) rest();
    direction = d;
    while (at !== target) {
      at = d > 0 ? Math.min(at + step, target) : Math.max(at - step, target);
      out.push(at);
    }
  }
  return out;
}

// "YYYY-MM-DDTHH:MM:SS+HH:MM" in the computer's local time.
export function local_timestamp(date) {
  const p = (n) => String(n).padStart(2, '0');
  const offset = -date.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const a = Math.abs(offset);
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}T${p(date.getHours())}:${p(date.getMinutes())}:${p(date.getSeconds())}${sign}${p(Math.floor(a / 60))}:${p(a % 60)}`;
}

// One inspection. `now()` answers milliseconds (the tests pass their own clock).
export class InspectionProgress {
  constructor(now = () => Date.now()) {
    this.now = now;
    this.started_at = now();
    this.index = 0;
    this.step_started = this.started_at;
    this.states = STEPS.map((id) => ({ id, pass: null, skipped: false, seconds: 0, detail: '' }));
    this.led_phase = 0;
    this.walk_index = 0;
    this.stage = 0;
    this.notes = '';
    this.findings = STEPS.map(() => ({ warnings: [], faulty: [] }));
  }

  get step() {
    return STEPS[Math.min(this.index, STEPS.length - 1)];
  }

  get finished() {
    return this.index >= STEPS.length;
  }

  get position() {
    return `${Math.min(this.index + 1, STEPS.length)} / ${STEPS.length}`;
  }

  get elapsed() {
    return Math.round((this.now() - this.started_at) / 1000);
  }

  get on_step() {
    return Math.round((this.now() - this.step_started) / 1000);
  }

  stage_name() {
    const stages = CONTROL_STAGES[this.step];
    return stages ? stages[Math.min(this.stage, stages.length - 1)] : null;
  }

  last_stage() {
    const stages = CONTROL_STAGES[this.step];
    return Boolean(stages) && this.stage >= stages.length - 1;
  }

  reset_step_clock() {
    this.step_started = this.now();
    this.led_phase = 0;
    this.walk_index = 0;
    this.stage = 0;
  }

  settle(pass, skipped, detail) {
    if (this.finished) return null;
    const s = this.states[this.index];
    Object.assign(s, { pass, skipped, seconds: this.on_step, detail: detail ?? '' });
    this.index += 1;
    this.reset_step_clock();
    return this.finished ? null : this.step;
  }

  pass(detail) {
    return this.settle(true, false, detail);
  }

  fail(detail) {
    return this.settle(false, false, detail);
  }

  skip(detail) {
    return this.settle(false, true, detail);
  }

  restart() {
    if (this.finished) return;
    this.findings[this.index] = { warnings: [], faulty: [] };
    Object.assign(this.states[this.index], { pass: null, skipped: false, detail: '' });
    this.reset_step_clock();
  }

  back() {
    this.index = Math.max(0, Math.min(this.index, STEPS.length) - 1);
    this.restart();
    return this.step;
  }

  // Notes the warnings and faulty controls of the control step just closed.
  note_controls(kind_word, results) {
    const warnings = [];
    const faulty = [];
    for (const r of results ?? []) {
      for (const w of r.verdict?.warnings ?? []) warnings.push(`${kind_word} ${r.index}: ${warning_short_text(w)}`);
      if (!r.verdict?.pass) faulty.push(`${kind_word} ${r.index}`);
    }
    this.findings[Math.min(this.index, STEPS.length - 1)] = { warnings, faulty };
  }

  warning_lines() {
    return this.findings.flatMap((f) => f.warnings);
  }

  faulty_controls() {
    return this.findings.flatMap((f) => f.faulty);
  }

  failed_steps() {
    return this.states.filter((s) => s.pass === false && !s.skipped).map((s) => s.id);
  }

  skipped_steps() {
    return this.states.filter((s) => s.skipped).map((s) => s.id);
  }

  verdict() {
    if (this.failed_steps().length || this.faulty_controls().length) return 'fail';
    if (!this.finished || this.states.some((s) => s.skipped || s.pass !== true)) return 'incomplete';
    return 'pass';
  }

  draft(date_of = (ms) => new Date(ms)) {
    return {
      started_at: local_timestamp(date_of(this.started_at)),
      finished_at: local_timestamp(date_of(this.now())),
      seconds: this.elapsed,
      verdict: this.verdict(),
      steps: this.states.map((s) => ({ id: s.id, pass: s.pass === true, skipped: s.skipped, seconds: s.seconds, detail: s.detail })),
      notes: this.notes,
    };
  }
}

// Which warning lines belong to a faulty control ("fader 2: …" with "fader 2" faulty), and the rest.
export function warnings_split(lines, faulty) {
  const of_faulty = [];
  const others = [];
  for (const line of lines) {
    const control = line.split(': ')[0];
    (faulty.includes(control) ? of_faulty : others).push(line);
  }
  return { of_faulty, others };
}

// The travel bar of one control: the part seen and the marker, as shares of full scale.
export function travel_bar(verdict, raw, full) {
  const f = full > 0 ? full : 4095;
  const clamp = (v) => Math.min(1, Math.max(0, v));
  if (!verdict) return { from: null, to: null, marker: clamp(raw / f) };
  return { from: clamp(verdict.min / f), to: clamp((verdict.min + verdict.span) / f), marker: clamp(raw / f) };
}
