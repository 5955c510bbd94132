// The bench page "inspect": a person tests one unit after another, step by step (identity, keys,
// LEDs, faders, knobs, display), and saves a record of each. The page drives the unit's lights and
// display for the visual checks, polls the key tally and the control traces, and shows the verdict
// it will save.
//
// The run on the program's side stays open from the start until the next unit, Abandon or leaving
// the page: saving needs it (the key and control results come from it). When the last step is
// settled only the unit's lights and display are handed back.
import { page_state } from '../base/state.js';
import { backend, inside_application } from '../base/backend.js';
import { run_busy } from '../base/busy.js';
import { config_state_apply } from '../base/connection.js';
import { dismiss_notice, show_notice } from '../base/notices.js';
import { request_redraw } from '../base/redraw.js';
import { page_text } from '../base/texts.js';
import { fader_count, key_index, key_number, pot_count } from '../base/keys.js';
import { panel_draw } from '../frame/panel.js';
import { register_page_view } from '../frame/layout.js';
import { keep_frame, keep_if_same, on_before_full_redraw } from '../base/page_redraw.js';
import { action_button, element, icon } from '../base/widgets.js';
import {
  CONTROL_STAGES,
  InspectionProgress,
  KEY_STATE_COLOURS,
  LED_COLOURS,
  LED_PHASES,
  STAGE_POINT,
  STEP_KIND,
  STEP_SECONDS,
  WALK_COLOURS,
  capability_names,
  key_state,
  readings_steady,
  stage_moves,
  travel_bar,
  warning_short_text,
  warnings_split,
} from './inspect_model.js';
import { key_ids } from '../base/keys.js';

const POLL_MS = 50;

const insp = {
  progress: null,
  begin: null,
  keys: null,
  controls: null,
  saved: null,
  open: false,
  timer: null,
  // the timer's poll on its way (a promise), or null
  in_flight: null,
  // the automatic run moves the controls and reads them itself
  auto: false,
  epoch: 0,
};

export function inspection_running() {
  return insp.progress !== null;
}

function full_scale() {
  return insp.begin?.limits?.adc_max || 4095;
}

function simulated() {
  return Boolean(page_state.connection?.description?.simulated ?? insp.begin?.description?.simulated);
}

function count_of(step) {
  return step === 'faders' ? fader_count(page_state.connection) : pot_count(page_state.connection);
}

function poll_stop() {
  clearInterval(insp.timer);
  insp.timer = null;
}

function poll_start() {
  poll_stop();
  insp.timer = setInterval(inspection_poll, POLL_MS);
}

export async function inspection_start() {
  insp.begin = await backend.inspectBegin();
  insp.epoch += 1;
  insp.open = false;
  insp.progress = new InspectionProgress();
  insp.keys = null;
  insp.controls = null;
  insp.saved = null;
  poll_start();
  request_redraw();
}

export function inspection_abandon() {
  poll_stop();
  if (!insp.progress) return;
  insp.epoch += 1;
  Object.assign(insp, { progress: null, begin: null, keys: null, controls: null, saved: null, open: false });
  backend.inspectEnd(false).catch(() => {});
}

export async function inspection_poll() {
  const p = insp.progress;
  if (insp.in_flight || insp.auto || !p || page_state.page !== 'inspect') return;
  const epoch = insp.epoch;
  let landed;
  insp.in_flight = new Promise((resolve) => {
    landed = resolve;
  });
  try {
    if (p.step === 'keys' && !p.finished) {
      const view = await backend.inspectKeys();
      if (epoch !== insp.epoch || !insp.progress) return;
      const changed = JSON.stringify(view) !== JSON.stringify(insp.keys);
      insp.keys = view;
      if (view.complete) step_pass(page_text('inspect.keys.allAnswered', { count: view.done.length }));
      else if (changed) request_redraw();
    } else if ((p.step === 'faders' || p.step === 'pots') && !p.finished && insp.open) {
      const report = await backend.inspectControlsPoll();
      if (epoch !== insp.epoch || !insp.progress) return;
      const changed = JSON.stringify(report) !== JSON.stringify(insp.controls);
      insp.controls = report;
      if (report.travelled && p.stage_name() === 'sweep') {
        p.stage += 1;
        request_redraw();
      } else if (changed) request_redraw();
    }
  } catch {
    if (epoch === insp.epoch) poll_stop();
  } finally {
    insp.in_flight = null;
    landed();
  }
}

function step_enter(step) {
  insp.epoch += 1;
  insp.keys = null;
  insp.controls = null;
  insp.open = false;
  if (!step) {
    poll_stop();
    // The run stays for the record; only the lights and the display go back to the unit.
    backend.ledRelease().catch(() => {});
    backend.oledRelease().catch(() => {});
    request_redraw();
    return Promise.resolve();
  }
  poll_start();
  let prepared = Promise.resolve();
  if (step === 'leds') prepared = leds_show();
  else if (step === 'display') prepared = display_pattern_send();
  else if (step === 'faders' || step === 'pots') prepared = controls_open(step);
  request_redraw();
  return prepared;
}

export function step_pass(detail) {
  return step_enter(insp.progress.pass(detail));
}

export function step_fail(detail) {
  return step_enter(insp.progress.fail(detail));
}

async function controls_open(step) {
  const epoch = insp.epoch;
  const count = count_of(step);
  try {
    await backend.inspectControlsOpen(STEP_KIND[step], 2 ** count - 1);
  } catch (failure) {
    show_notice('error', page_text('inspect.controls.openFailed', { error: String(failure?.message ?? failure) }));
    return;
  }
  if (epoch === insp.epoch) insp.open = true;
  request_redraw();
}

function led_count() {
  return insp.begin?.capabilities?.leds || 24;
}

export async function leds_show() {
  const p = insp.progress;
  const n = led_count();
  const phase = LED_PHASES[p.led_phase];
  const leds = [];
  for (let i = 1; i <= n; i += 1) {
    let rgb;
    if (phase === 'walk') rgb = i - 1 === p.walk_index % n ? [255, 255, 255] : [0, 0, 0];
    else rgb = LED_COLOURS[phase];
    leds.push({ index: i - 1, r: rgb[0], g: rgb[1], b: rgb[2] });
  }
  await backend.ledSet(leds);
}

async function leds_next() {
  const p = insp.progress;
  if (LED_PHASES[p.led_phase] === 'walk') {
    await backend.ledRelease();
    await step_pass(page_text('inspect.leds.confirmed'));
    return;
  }
  p.led_phase += 1;
  await leds_show();
  request_redraw();
}

async function leds_walk_next() {
  const p = insp.progress;
  p.walk_index = (p.walk_index + 1) % led_count();
  await leds_show();
  request_redraw();
}

export async function display_pattern_send() {
  const lines = ['ORVANE inspection', insp.begin?.version?.serial ?? '', '0123456789 ABCXYZ', 'abcxyz .,:;!?-+*/'];
  for (let i = 0; i < lines.length; i += 1) await backend.oledText(i, 0, i === lines.length - 1 ? 2 : 0, lines[i]);
  await backend.oledSoftkey(0, 'OK');
  await backend.oledSoftkey(1, 'NG');
}

async function controls_next() {
  const p = insp.progress;
  const step = p.step;
  if (!insp.open) {
    p.restart();
    await step_enter(step);
    return;
  }
  const stage = p.stage_name();
  if (stage in STAGE_POINT) await backend.inspectControlsMark(STAGE_POINT[stage]);
  if (!p.last_stage()) {
    p.stage += 1;
    request_redraw();
    return;
  }
  insp.epoch += 1;
  insp.open = false;
  const kind = STEP_KIND[step];
  const results = (insp.controls?.controls ?? []).filter((r) => r.kind === kind).sort((a, b) => a.index - b.index);
  const word = step === 'faders' ? 'fader' : 'pot';
  p.note_controls(word, results);
  let refused;
  try {
    refused = await backend.inspectControlsClose(true);
  } catch (failure) {
    const error = String(failure?.message ?? failure);
    show_notice('error', page_text('inspect.controls.closeFailed', { error }));
    await step_fail(page_text('inspect.controls.notSaved', { error }));
    return;
  }
  try {
    config_state_apply(await backend.configGet());
  } catch {
    // the configuration is read again on the next change
  }
  const good = results.filter((r) => r.verdict?.pass).length;
  const count = count_of(step);
  const detail = refused === 0
    ? page_text('inspect.controls.detail', { good, count })
    : page_text('inspect.controls.detail.refused', { good, count, refused });
  if (results.some((r) => !r.verdict?.pass) || refused !== 0) await step_fail(detail);
  else await step_pass(detail);
}

export async function inspection_save() {
  const p = insp.progress;
  const result = await backend.inspectSave(p.draft());
  insp.saved = result;
  const verdict = page_text(`inspect.verdict.${result.verdict}`);
  const key = result.mismatch ? 'inspect.saved.mismatch' : 'inspect.saved';
  show_notice(result.mismatch ? 'error' : 'info', page_text(key, { verdict, path: result.csv_path, attempt: result.attempt }));
}

export async function next_unit() {
  dismiss_notice();
  inspection_abandon();
  await inspection_start();
}

export async function inspection_next() {
  const p = insp.progress;
  if (!p) return;
  if (p.finished) {
    if (!insp.saved) await inspection_save();
    else await next_unit();
    return;
  }
  if (p.step === 'leds') return leds_next();
  if (p.step === 'faders' || p.step === 'pots') return controls_next();
  const detail = p.step === 'keys' && insp.keys ? `${insp.keys.done.length} / ${insp.keys.expected.length}` : '';
  return step_pass(detail);
}

// At most this many readings are taken before the run moves controls that never run steadily.
const AUTO_TAKEOVER_POLLS = 40;

// The current stage of a fader or pot step run automatically: every control moved from where it
// stands through the stage's placements (`stage_moves`), one reading after each move. The timer's
// poll waits meanwhile, so the traces hold exactly these readings in their order. Answers whether
// the stage ran to its end (not when the inspection was left meanwhile).
async function auto_stage(kind) {
  const read = async () => {
    insp.controls = await backend.inspectControlsPoll();
    return insp.controls.snapshot?.raw ?? [];
  };
  insp.auto = true;
  try {
    await insp.in_flight;
    const p = insp.progress;
    if (!p) return false;
    // Controls that did not open: the step's next action opens them again.
    if (!insp.open) return true;
    const epoch = insp.epoch;
    const stage = p.stage_name();
    const count = count_of(p.step);
    const seen = Array.from({ length: count }, () => []);
    for (let n = 0; n < AUTO_TAKEOVER_POLLS && !seen.every(readings_steady); n += 1) {
      const raw = await read();
      if (epoch !== insp.epoch) return false;
      seen.forEach((readings, i) => readings.push(raw[i] ?? 0));
    }
    const paths = seen.map((readings) => stage_moves(stage, full_scale(), readings.at(-1) ?? 0));
    const placed = [];
    const ticks = Math.max(0, ...paths.map((path) => path.length));
    for (let t = 0; t < ticks; t += 1) {
      for (let i = 0; i < count; i += 1) {
        const v = paths[i][Math.min(t, paths[i].length - 1)];
        if (placed[i] === v) continue;
        await backend.inspectPlace(kind, i + 1, v);
        placed[i] = v;
      }
      await read();
      if (epoch !== insp.epoch) return false;
      request_redraw();
    }
    return true;
  } finally {
    insp.auto = false;
  }
}

export async function inspection_auto() {
  const p = insp.progress;
  if (!p || p.finished) return;
  if (p.step === 'keys') {
    const expected = insp.begin?.keys?.expected ?? [];
    for (let i = 0; i < expected.length; i += 1) {
      await backend.simulateControl(2, i, 1);
      await backend.inspectKeys();
      await backend.simulateControl(2, i, 0);
      insp.keys = await backend.inspectKeys();
    }
    request_redraw();
    return;
  }
  if (p.step === 'faders' || p.step === 'pots') {
    if (!(await auto_stage(STEP_KIND[p.step]))) return;
  }
  await inspection_next();
}

function step_action(run) {
  return () => run_busy(async () => {
    if (insp.progress) await run();
  });
}

const ACTIONS = {
  next: () => inspection_next(),
  fault: () => step_fail(page_text('inspect.failedByHand')),
  skip: () => step_enter(insp.progress.skip(page_text('inspect.skippedByHand'))),
  restart: () => {
    insp.progress.restart();
    return step_enter(insp.progress.step);
  },
  pass: () => step_pass(page_text('inspect.passedByHand')),
  back: () => step_enter(insp.progress.back()),
};

const KEYS = { ' ': 'next', Enter: 'next', f: 'fault', s: 'skip', r: 'restart', ArrowRight: 'pass', ArrowLeft: 'back' };

// Offered every key first on the page "inspect"; answers whether it took the key.
export function inspection_keys_handle(event) {
  if (page_state.page !== 'inspect' || !insp.progress || event.ctrlKey || event.metaKey || event.altKey) return false;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const action = KEYS[key];
  if (!action) return false;
  if (insp.progress.finished && action !== 'next' && action !== 'back') return false;
  event.preventDefault();
  if (document.activeElement instanceof HTMLButtonElement) document.activeElement.blur();
  step_action(ACTIONS[action])();
  return true;
}

// Gestures on the drawing of a simulated unit.
export function inspection_panel_control(kind, index, value) {
  if (!insp.progress || !simulated()) return;
  if (kind === 2 || kind === 3) backend.simulateControl(kind, index, value).catch(() => {});
  else backend.inspectPlace(kind, index + 1, Math.round(value * full_scale())).catch(() => {});
}

// Drawing.
function key_name(id) {
  if (id.startsWith('softkey:')) return page_text('element.softkey', { n: id.slice('softkey:'.length) });
  const n = key_number(id);
  return n === null ? id : page_text('keys.describe.key', { n });
}

function step_name(id) {
  return page_text(`inspect.step.${id}`);
}

function count_line(text) {
  return element('p', { class: 'inspect-count', text });
}

function facts(rows) {
  return element('dl', { class: 'facts' }, rows.flatMap(([k, v]) => [element('dt', { text: k }), element('dd', { text: String(v ?? '') })]));
}

function identity_body() {
  const b = insp.begin ?? {};
  const v = b.version ?? {};
  const caps = b.capabilities ?? {};
  const rev = Number(v.hardware_revision ?? 0);
  const budget = b.led_budget;
  return facts([
    [page_text('device.serial'), v.serial],
    [page_text('device.firmware'), `${v.firmware ?? ''} (protocol ${v.protocol_version ?? ''})`],
    [page_text('device.hardware'), rev === 0 ? page_text('device.hardware.proto') : `v${Math.floor(rev / 10)}.${rev % 10}`],
    [page_text('device.transport'), b.description?.simulated ? page_text('header.simulator') : b.description?.transport],
    [page_text('device.layout'), page_text('device.layout.value', { faders: caps.faders ?? 4, pots: caps.pots ?? 4, keys: caps.keys ?? 24, presets: caps.presets ?? 8 })],
    [page_text('inspect.capabilities'), capability_names(caps.flags)],
    [page_text('leds.effective'), budget ? page_text('inspect.budget.value', { effective: budget.effective_ma, supply: budget.supply_ma }) : page_text('leds.effective.unknown')],
    [page_text('inspect.events'), page_text(b.control_events ? 'inspect.events.on' : 'inspect.events.off')],
    [page_text('inspect.previous'), b.previous ? page_text('inspect.previous.some', { n: b.previous }) : page_text('inspect.previous.none')],
    [page_text('inspect.folder'), b.dir],
  ]);
}

function keys_body() {
  const v = insp.keys;
  if (!v) return null;
  const swatch = (state, key) => element('span', { class: 'swatch-item' }, [element('span', { class: 'swatch', style: `background: ${KEY_STATE_COLOURS[state]}` }), element('span', { text: page_text(key) })]);
  return element('div', { class: 'inspect-keys' }, [
    count_line(`${v.done.length} / ${v.expected.length}`),
    element('div', { class: 'inspect-legend' }, [swatch('done', 'inspect.keys.legend.done'), swatch('held', 'inspect.keys.legend.held'), swatch('chatter', 'inspect.keys.legend.chatter')]),
    v.missing.length ? element('p', { class: 'muted', text: page_text('inspect.keys.missing', { list: v.missing.map(key_name).join(', ') }) }) : null,
    v.chatter.length ? element('p', { class: 'warn icon-line' }, [icon('alert'), element('span', { text: page_text('inspect.keys.chatter', { list: v.chatter.map(key_name).join(', ') }) })]) : null,
  ]);
}

function leds_body() {
  const p = insp.progress;
  return element('div', { class: 'inspect-leds' }, [
    count_line(`${p.led_phase + 1} / ${LED_PHASES.length}`),
    LED_PHASES[p.led_phase] === 'walk' ? element('div', { class: 'actions-row' }, action_button(page_text('inspect.leds.walkNext'), step_action(leds_walk_next))) : null,
  ]);
}

function controls_body(step) {
  const kind = STEP_KIND[step];
  const count = count_of(step);
  const full = full_scale();
  const results = new Map((insp.controls?.controls ?? []).filter((r) => r.kind === kind).map((r) => [r.index, r]));
  const good = [...results.values()].filter((r) => r.verdict?.pass).length;
  const stages = CONTROL_STAGES[step];
  const rows = [];
  for (let i = 1; i <= count; i += 1) {
    const r = results.get(i);
    const raw = insp.controls?.snapshot?.raw?.[i - 1] ?? 0;
    const bar = travel_bar(r?.verdict ?? null, raw, full);
    const travel = element('div', { class: 'travel' }, [
      bar.from !== null ? element('div', { class: 'travel-seen', style: `left: ${(bar.from * 100).toFixed(1)}%; width: ${((bar.to - bar.from) * 100).toFixed(1)}%` }) : null,
      element('div', { class: 'travel-marker', style: `left: ${(bar.marker * 100).toFixed(1)}%` }),
    ]);
    let result = element('span', { class: 'muted', text: '—' });
    if (r?.verdict) {
      const warnings = (r.verdict.warnings ?? []).map(warning_short_text).join(', ');
      result = element('span', {}, [
        element('span', { class: 'num', text: `${r.verdict.raw_min}–${r.verdict.raw_max}` }),
        warnings ? element('span', { class: r.verdict.pass ? 'note warn' : 'note', text: ` ${warnings}` }) : null,
      ]);
    }
    rows.push(element('tr', { class: r?.verdict && !r.verdict.pass ? 'row-fail' : null }, [
      element('td', { class: 'num', text: String(i) }),
      element('td', { class: 'num', text: String(raw) }),
      element('td', {}, travel),
      element('td', {}, result),
    ]));
  }
  return element('div', { class: 'inspect-control-step' }, [
    element('ol', { class: 'inspect-stages' }, stages.map((s, k) => element('li', { class: k === insp.progress.stage ? 'here' : k < insp.progress.stage ? 'past' : null, text: s }))),
    count_line(insp.controls ? `${good} / ${results.size}` : '—'),
    element('table', { class: 'inspect-controls' }, [
      element('thead', {}, element('tr', {}, [
        element('th', { class: 'num', text: page_text(step === 'faders' ? 'cal.fader' : 'cal.pot') }),
        element('th', { class: 'num', text: page_text('cal.raw') }),
        element('th', { text: page_text('inspect.travel') }),
        element('th', { text: page_text('inspect.verdict') }),
      ])),
      element('tbody', {}, rows),
    ]),
  ]);
}

function display_body() {
  return element('div', { class: 'inspect-display' }, [
    page_state.live?.display ? null : element('p', { class: 'hint', text: page_text('inspect.display.look') }),
    element('div', { class: 'actions-row' }, action_button(page_text('inspect.display.again'), step_action(display_pattern_send))),
  ]);
}

function prompt_of(p) {
  const step = p.step;
  if (step === 'leds') {
    const phase = LED_PHASES[p.led_phase];
    return phase === 'walk' ? page_text('inspect.prompt.leds.walk', { n: p.walk_index + 1 }) : page_text('inspect.prompt.leds.flood', { colour: page_text(`inspect.colour.${phase}`) });
  }
  if (step === 'faders' || step === 'pots') return page_text(`inspect.prompt.${step === 'faders' ? 'fader' : 'pot'}.${p.stage_name()}`, { count: count_of(step) });
  return page_text(`inspect.prompt.${step}`);
}

function steps_list() {
  const p = insp.progress;
  return element('ol', { class: 'inspect-steps' }, p.states.map((s, i) => {
    const state = s.skipped ? 'skipped' : s.pass === true ? 'pass' : s.pass === false ? 'fail' : '';
    const here = i === p.index && !p.finished;
    return element('li', { class: [here ? 'here' : '', state].filter(Boolean).join(' ') || null }, [
      element('span', { class: 'step-name', text: step_name(s.id) }),
      s.seconds > 0 ? element('span', { class: 'hint-inline', text: `${s.seconds}s` }) : null,
    ]);
  }));
}

function key_hints() {
  const hint = (k, key) => element('span', { class: 'key-hint' }, [element('kbd', { text: k }), element('span', { text: page_text(key) })]);
  return element('div', { class: 'inspect-key-hints muted' }, [
    hint('Space', 'inspect.key.good'), hint('F', 'inspect.key.fault'), hint('S', 'inspect.key.skip'), hint('R', 'inspect.key.restart'), hint('←', 'inspect.key.back'),
  ]);
}

function current_step() {
  const p = insp.progress;
  const step = p.step;
  const body = { identity: identity_body, keys: keys_body, leds: leds_body, faders: () => controls_body('faders'), pots: () => controls_body('pots'), display: display_body }[step]();
  // The step's frame and its buttons outlive the redraws of every poll while controls move: a
  // button is built again only when its look changes, so a click never lands on one that is gone.
  // Their actions read the run when they run.
  const kept_button = (label, handler, options) => keep_if_same(action_button(label, handler, options));
  return keep_frame(element('section', { class: 'inspect-step', 'data-step': step }, [
    element('h2', { class: 'inspect-step-title' }, [
      element('span', { text: step_name(step) }),
      element('span', { class: 'hint-inline', text: p.position }),
      element('span', { class: 'hint-inline', text: `${STEP_SECONDS[step]}s` }),
    ]),
    element('p', { class: 'inspect-prompt', text: prompt_of(p) }),
    body,
    keep_frame(element('div', { class: 'actions-row inspect-actions' }, [
      kept_button(page_text('inspect.next'), step_action(ACTIONS.next), { primary: true }),
      kept_button(page_text('inspect.fail'), step_action(ACTIONS.fault)),
      kept_button(page_text('inspect.skip'), step_action(ACTIONS.skip)),
      kept_button(page_text('inspect.again'), step_action(ACTIONS.restart)),
      simulated() ? kept_button(page_text('inspect.auto'), step_action(inspection_auto)) : null,
      kept_button(page_text('inspect.abandon'), () => {
        inspection_abandon();
        request_redraw();
      }),
    ])),
    key_hints(),
  ]));
}

function warning_line(line) {
  const at = line.indexOf(': ');
  const head = at < 0 ? line : line.slice(0, at);
  const [word, n] = head.split(' ');
  const name = word === 'fader' ? page_text('faders.fader', { n }) : word === 'pot' ? page_text('faders.pot', { n }) : head;
  return element('li', {}, [element('strong', { text: name }), element('span', { text: at < 0 ? '' : `: ${line.slice(at + 2)}` })]);
}

function summary() {
  const p = insp.progress;
  const verdict = p.verdict();
  const lines = p.warning_lines();
  const { of_faulty, others } = warnings_split(lines, p.faulty_controls());
  let title;
  let cls;
  if (verdict === 'pass') {
    title = lines.length ? page_text('inspect.pass.warned', { n: lines.length }) : page_text('inspect.pass');
    cls = lines.length ? 'verdict-warned' : 'verdict-pass';
  } else {
    title = page_text(`inspect.verdict.${verdict}`);
    cls = `verdict-${verdict}`;
  }
  const names = (ids) => ids.map(step_name).join(', ');
  const notes = element('input', { type: 'text', class: 'text-input', maxlength: 200, size: 40, value: p.notes, 'aria-label': page_text('inspect.notes') });
  notes.addEventListener('input', () => {
    p.notes = notes.value;
  });
  const saved = insp.saved;
  return element('section', { class: 'inspect-summary' }, [
    element('h2', { class: `inspect-verdict ${cls}` }, [
      element('span', { text: title }),
      element('span', { class: 'hint-inline', text: insp.begin?.version?.serial ?? '' }),
      element('span', { class: 'hint-inline', text: `${p.elapsed}s` }),
    ]),
    verdict === 'incomplete' ? element('p', { class: 'note', text: page_text('inspect.incomplete.why') }) : null,
    p.failed_steps().length ? element('p', { class: 'error-text', text: page_text('inspect.failedSteps', { list: names(p.failed_steps()) }) }) : null,
    p.skipped_steps().length ? element('p', { class: 'muted', text: page_text('inspect.skippedSteps', { list: names(p.skipped_steps()) }) }) : null,
    of_faulty.length ? element('ul', { class: 'inspect-faults' }, of_faulty.map(warning_line)) : null,
    others.length ? element('div', { class: 'inspect-warnings' }, [element('h3', { class: 'section-title', text: page_text('inspect.warnings', { n: others.length }) }), element('ul', {}, others.map(warning_line))]) : null,
    element('ol', { class: 'inspect-outcome' }, p.states.map((s) => element('li', { class: s.skipped ? 'skipped' : s.pass ? 'pass' : 'fail' }, [
      element('span', { class: 'step-name', text: step_name(s.id) }),
      element('span', { class: 'hint-inline', text: `${s.seconds}s` }),
      element('span', { class: 'step-detail', text: s.detail }),
    ]))),
    element('div', { class: 'field' }, [element('div', { class: 'field-label', text: page_text('inspect.notes') }), element('div', { class: 'field-controls' }, notes)]),
    element('div', { class: 'actions-row' }, [
      saved
        ? action_button(page_text('inspect.nextUnit'), step_action(next_unit), { primary: true })
        : action_button(page_text('inspect.save'), step_action(inspection_save), { primary: true }),
      saved ? action_button(page_text('inspect.reveal'), () => run_busy(() => backend.revealPath(saved.csv_path))) : null,
      action_button(page_text('inspect.abandon'), () => {
        inspection_abandon();
        request_redraw();
      }),
    ]),
    saved ? element('p', { class: 'hint mono', text: page_text('inspect.json', { path: saved.json_path }) }) : null,
  ]);
}

function drawing() {
  const p = insp.progress;
  const full = full_scale();
  const options = { potCount: pot_count(page_state.connection), ledColors: {}, softkeyColors: {}, labels: {} };
  if (p && !p.finished) {
    if (p.step === 'keys') {
      for (const id of key_ids) options.ledColors[id] = KEY_STATE_COLOURS[key_state(insp.keys, id)];
      for (const n of ['1', '2']) options.softkeyColors[n] = KEY_STATE_COLOURS[key_state(insp.keys, `softkey:${n}`)];
    } else if (p.step === 'leds') {
      const phase = LED_PHASES[p.led_phase];
      if (phase === 'walk') {
        const lit = p.walk_index % led_count();
        for (const id of key_ids) options.ledColors[id] = key_index(id) === lit ? WALK_COLOURS.lit : WALK_COLOURS.dark;
        const id = key_ids[lit];
        if (id) options.labels[`key:${id}`] = String(p.walk_index + 1);
      } else {
        const [r, g, b] = LED_COLOURS[phase];
        const hex = `#${[r, g, b].map((x) => x.toString(16).padStart(2, '0')).join('').toUpperCase()}`;
        for (const id of key_ids) options.ledColors[id] = hex;
      }
    } else if (p.step === 'faders' || p.step === 'pots') {
      const raw = insp.controls?.snapshot?.raw ?? [];
      const positions = raw.map((v) => Math.min(1, Math.max(0, v / full)));
      const word = p.step === 'faders' ? 'fader' : 'pot';
      if (p.step === 'faders') options.faderPositions = positions;
      else options.potPositions = positions;
      raw.forEach((v, i) => {
        options.labels[`${word}:${i + 1}`] = String(v);
      });
    }
    if (simulated()) {
      options.performing = true;
      options.onControl = inspection_panel_control;
    }
  }
  return element('div', { class: 'drawing inspect-drawing' }, panel_draw(options).root);
}

function intro() {
  return element('div', { class: 'inspect-intro' }, [
    element('h2', { class: 'inspect-step-title', text: page_text('inspect.title') }),
    element('p', { class: 'muted', text: page_text('inspect.prompt.identity') }),
    action_button(page_text('inspect.begin'), () => run_busy(async () => {
      if (!inside_application) throw new Error(page_text('inspect.needsDesktop'));
      await inspection_start();
    }), { primary: true, disabled: !page_state.connection }),
  ]);
}

export function inspect_view_build() {
  const editor = keep_frame(element('div', { class: 'inspect-main' }));
  if (!page_state.connection) editor.append(element('p', { class: 'muted', text: page_text('device.connecting') }));
  else if (!insp.progress) editor.append(intro());
  else {
    editor.append(steps_list());
    editor.append(insp.progress.finished ? summary() : current_step());
  }
  return keep_frame(element('div', { class: 'inspect-page' }, [
    element('aside', { class: 'panel-column inspect-panel' }, page_state.connection ? drawing() : null),
    editor,
  ]));
}

register_page_view('inspect', inspect_view_build);
on_before_full_redraw(() => {
  if (page_state.page !== 'inspect' && insp.progress) inspection_abandon();
});
