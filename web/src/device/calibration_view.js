// The Calibration section of the Device page: the calibration the unit keeps, and the guide that
// measures a new one (faders down, up; knobs left, centre, right; review). The unit captures and
// stores the ranges; the page adds the knob centres it measured by an edit of the configuration.
import { page_meta, page_state } from '../base/state.js';
import { backend } from '../base/backend.js';
import { page_text } from '../base/texts.js';
import { run_busy } from '../base/busy.js';
import { config_replace, config_state_apply_calibration } from '../base/edits.js';
import { request_redraw } from '../base/redraw.js';
import { fader_count, pot_count } from '../base/keys.js';
import { action_button, element, icon, svg_element } from '../base/widgets.js';
import {
  KNOB_TARGET_DEG,
  NEXT,
  all_in_place,
  capture_mask,
  centres_apply,
  fader_cap_y,
  in_place,
  knob_pointer_deg,
  mask_numbers,
  polar,
  reading,
  step_kind,
  step_number,
} from './calibration_model.js';

const POLL_MS = 50;
const GUIDE_STEPS = ['fader_min', 'fader_max', 'pot_min', 'pot_center', 'pot_max'];

const cal = { step: 'idle', poll: null, centres: {}, timer: null, polling: false };

const adc_max = () => page_state.connection?.capabilities?.adc_max || 4095;
const count_of = (kind) => (kind === 'fader' ? fader_count(page_state.connection) : pot_count(page_state.connection));

function timer_stop() {
  clearInterval(cal.timer);
  cal.timer = null;
}

function timer_start() {
  timer_stop();
  cal.timer = setInterval(poll_once, POLL_MS);
}

function reset_idle() {
  timer_stop();
  page_state.calibrating = null;
  cal.poll = null;
  cal.step = 'idle';
}

const same = (a, b) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

async function poll_once() {
  if (cal.polling) return;
  cal.polling = true;
  try {
    const poll = await backend.calibrationPoll();
    if (cal.timer === null) return;
    const before = cal.poll;
    cal.poll = poll;
    if (calibration_guide_refresh()) return;
    if (!before || before.target !== poll?.target || !same(before.samples_ok, poll?.samples_ok) || !same(before.observed_min, poll?.observed_min) || !same(before.observed_max, poll?.observed_max)) request_redraw();
  } catch {
    timer_stop();
  } finally {
    cal.polling = false;
  }
}

// ---- the guide ----

function control_drawing(step) {
  const kind = step_kind(step);
  const n = count_of(kind);
  const svg = svg_element('svg', { class: 'cal-drawing', viewBox: `0 0 ${64 * n} 150`, width: 64 * n, height: 150, role: 'img', 'aria-label': page_text(`cal.step.${step}`, { n }) });
  for (let i = 0; i < n; i += 1) {
    const x = 32 + 64 * i;
    const v = reading(cal.poll, kind, i + 1, adc_max());
    const ok = in_place(step, v);
    const g = svg_element('g', { class: ok ? 'cal-control in-place' : 'cal-control', 'data-control': String(i + 1) });
    if (kind === 'fader') {
      g.append(
        svg_element('rect', { class: 'cal-track', x: x - 3, y: 14, width: 6, height: 110, rx: 3 }),
        svg_element('rect', { class: 'cal-target', x: x - 14, y: step === 'fader_max' ? 8 : 108, width: 28, height: 22, rx: 3 }),
      );
      if (v !== null) g.append(svg_element('rect', { class: 'cal-cap', x: x - 12, y: fader_cap_y(v) - 5, width: 24, height: 10, rx: 2 }));
    } else {
      const [tx, ty] = polar(x, 68, 30, KNOB_TARGET_DEG[step]);
      g.append(svg_element('circle', { class: 'cal-knob', cx: x, cy: 68, r: 22 }), svg_element('circle', { class: 'cal-target', cx: tx, cy: ty, r: 5 }));
      if (v !== null) {
        const [px, py] = polar(x, 68, 20, knob_pointer_deg(v));
        g.append(svg_element('line', { class: 'cal-pointer', x1: x, y1: 68, x2: px, y2: py }));
      }
    }
    g.append(svg_element('text', { class: 'cal-label', x, y: 146, 'text-anchor': 'middle', text: ok ? page_text('cal.inPlace', { n: i + 1 }) : String(i + 1) }));
    svg.append(g);
  }
  return svg;
}

function next_button(step) {
  const ready = all_in_place(step, cal.poll, count_of(step_kind(step)), adc_max());
  return action_button(page_text('cal.next'), () => run_busy(next), { primary: ready });
}

function guide(step) {
  const n = count_of(step_kind(step));
  return element('div', { class: 'cal-guide', 'data-step': step }, [
    element('div', { class: 'cal-count muted', text: `${step_number(step)}/6` }),
    element('h4', { class: 'cal-title', text: page_text(`cal.step.${step}`, { n }) }),
    element('div', { class: 'cal-live' }, control_drawing(step)),
    element('div', { class: 'button-row cal-actions' }, [next_button(step), action_button(page_text('cal.discard'), () => run_busy(discard))]),
  ]);
}

// Replaces only the live drawing and the emphasis of "Next"; answers whether it did.
export function calibration_guide_refresh() {
  const node = document.querySelector(`.cal-guide[data-step="${cal.step}"]`);
  if (!node || !GUIDE_STEPS.includes(cal.step)) return false;
  node.querySelector('.cal-live')?.replaceChildren(control_drawing(cal.step));
  const ready = all_in_place(cal.step, cal.poll, count_of(step_kind(cal.step)), adc_max());
  node.querySelector('.cal-actions .action')?.classList.toggle('primary', ready);
  return true;
}

// ---- actions ----

async function start() {
  page_state.calibrating = page_meta.connection_epoch;
  try {
    await backend.calibrationStart(0, capture_mask(fader_count(page_state.connection)));
  } catch (failure) {
    page_state.calibrating = null;
    throw failure;
  }
  cal.poll = null;
  cal.centres = {};
  cal.step = 'fader_min';
  timer_start();
  request_redraw();
}

const refused_text = (mask, key, word, count) => page_text(key, { list: mask_numbers(mask, count).map((i) => page_text(word, { n: i })).join(', ') });

async function next() {
  const step = cal.step;
  if (step === 'fader_max') {
    timer_stop();
    const mask = await backend.calibrationStop(true);
    config_state_apply_calibration(await backend.configGet());
    if (mask) page_state.notice = { tone: 'error', text: refused_text(mask, 'cal.faders.refused', 'cal.faderN', fader_count(page_state.connection)) };
    await backend.calibrationStart(1, capture_mask(pot_count(page_state.connection)));
    cal.poll = null;
    timer_start();
    cal.step = 'pot_min';
  } else if (step === 'pot_center') {
    if (cal.poll) {
      const raw = cal.poll.raw ?? [];
      cal.centres = {};
      for (let i = 1; i <= pot_count(page_state.connection) && i <= raw.length; i += 1) cal.centres[i] = raw[i - 1];
    }
    cal.step = 'pot_max';
  } else if (NEXT[step]) {
    cal.step = NEXT[step];
  }
  request_redraw();
}

async function save() {
  timer_stop();
  const mask = await backend.calibrationStop(true);
  config_state_apply_calibration(await backend.configGet());
  let centre_off = [];
  await config_replace((c) => {
    const calibration = c.calibration ?? {};
    const out = centres_apply(calibration.pot ?? [], cal.centres);
    centre_off = out.centre_off;
    c.calibration = { ...calibration, pot: out.pot };
  });
  reset_idle();
  const parts = [];
  if (mask) parts.push(refused_text(mask, 'cal.pots.refused', 'cal.potN', pot_count(page_state.connection)));
  if (centre_off.length) parts.push(page_text('cal.centre.off', { list: centre_off.map((i) => page_text('cal.potN', { n: i })).join(', ') }));
  page_state.notice = parts.length ? { tone: 'error', text: parts.join(' ') } : { tone: 'info', text: page_text('cal.saved') };
  request_redraw();
}

async function discard() {
  reset_idle();
  request_redraw();
  try {
    await backend.calibrationStop(false);
  } catch {
    // the capture ends with the next start in any case
  }
}

// ---- tables ----

const dash = '—';
const entry_of = (list, i) => (list ?? []).find((e) => e.index === i) ?? null;
const value = (v) => (v === undefined || v === null ? dash : String(v));

function table(heads, rows, kind) {
  return element('table', { class: 'cal-table', 'data-kind': kind }, [
    element('thead', {}, element('tr', {}, heads.map((h) => element('th', { text: h })))),
    element('tbody', {}, rows.map((cells) => element('tr', {}, cells.map((c) => element('td', {}, c))))),
  ]);
}

function fader_rows() {
  const stored = page_state.config?.calibration?.fader ?? [];
  const poll = cal.poll?.target === 0 ? cal.poll : null;
  return Array.from({ length: fader_count(page_state.connection) }, (_, k) => {
    const i = k + 1;
    const e = entry_of(stored, i);
    const covered = poll && poll.raw?.[k] !== undefined;
    const ok = covered && ((poll.samples_ok ?? 0) >> k) & 1;
    return [
      String(i),
      value(e?.raw_min),
      value(e?.raw_max),
      covered ? String(poll.raw[k]) : dash,
      covered ? element('span', { class: 'cal-measured' }, [`${poll.observed_min?.[k] ?? dash}–${poll.observed_max?.[k] ?? dash}`, ok ? element('span', { class: 'cal-ok', title: page_text('cal.ok') }, icon('check')) : '']) : dash,
    ];
  });
}

function pot_rows(review) {
  const stored = page_state.config?.calibration?.pot ?? [];
  const poll = cal.poll?.target === 1 ? cal.poll : null;
  return Array.from({ length: pot_count(page_state.connection) }, (_, k) => {
    const i = k + 1;
    const e = entry_of(stored, i);
    const covered = poll && poll.raw?.[k] !== undefined;
    const left = review && covered ? poll.observed_min?.[k] : e?.raw_min;
    const right = review && covered ? poll.observed_max?.[k] : e?.raw_max;
    const centre = review && cal.centres[i] !== undefined ? cal.centres[i] : e?.raw_center;
    return [String(i), value(left), value(centre), value(right), covered ? String(poll.raw[k]) : dash];
  });
}

export function calibration_view_build(container) {
  if (cal.step !== 'idle' && page_state.calibrating !== page_meta.connection_epoch) reset_idle();
  if (GUIDE_STEPS.includes(cal.step)) {
    container.append(guide(cal.step));
    return;
  }
  const review = cal.step === 'review';
  container.append(
    table([page_text('cal.fader'), page_text('cal.bottom'), page_text('cal.top'), page_text('cal.raw'), page_text('cal.measured')], fader_rows(), 'fader'),
    table([page_text('cal.pot'), page_text('cal.left'), page_text('cal.center'), page_text('cal.right'), page_text('cal.raw')], pot_rows(review), 'pot'),
  );
  if (review) {
    container.append(
      element('p', { class: 'cal-review' }, [element('span', { class: 'cal-count muted', text: '6/6' }), `  ${page_text('cal.review')}`]),
      element('div', { class: 'button-row' }, [
        action_button(page_text('cal.save'), () => run_busy(save), { primary: true }),
        action_button(page_text('cal.discard'), () => run_busy(discard)),
      ]),
    );
  } else {
    container.append(element('div', { class: 'button-row' }, action_button(page_text('cal.start'), () => run_busy(start), { primary: true })));
  }
}

window.addEventListener('pagehide', timer_stop);
