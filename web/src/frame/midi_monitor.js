// The computer's MIDI inputs as the page uses them: the monitor of the Device page (what
// arrives, and one message sent to an output) and MIDI learn in the control editors. The program
// owns the ports; the page keeps which inputs are open for which purpose and polls them.
import { page_state } from '../base/state.js';
import { backend, inside_application } from '../base/backend.js';
import { page_text } from '../base/texts.js';
import { run_busy } from '../base/busy.js';
import { config_edit } from '../base/edits.js';
import { request_redraw } from '../base/redraw.js';
import { show_notice } from '../base/notices.js';
import { control_for_edit } from '../base/assignments.js';
import { action_button, dropdown, element, field_row, int_field, layer_switch } from '../base/widgets.js';
import {
  ignored_text,
  learn_pick,
  learn_result,
  log_append,
  log_shown,
  midi_message_bytes,
  own_port,
  ports_changed,
  preferred_port,
  row_text,
  row_time,
  send_port,
  sent_row,
} from './midi_model.js';

const POLL_MS = 50;
const REMEMBER_KEY = 'orvane.midiIns';
const OLD_KEY = 'orvane.midiIn';

function remembered_names() {
  try {
    const list = globalThis.localStorage?.getItem(REMEMBER_KEY);
    if (list !== null && list !== undefined) {
      const v = JSON.parse(list);
      return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : [];
    }
    const one = globalThis.localStorage?.getItem(OLD_KEY);
    return one ? [one] : [];
  } catch {
    return [];
  }
}

// ---- the MIDI input module ----

const state = { ports: [], monitor: new Set(), learn: new Set(), listeners: new Set(), timer: null, waiting: false };

async function poll() {
  if (state.waiting) return;
  state.waiting = true;
  try {
    const rows = await backend.midiPoll();
    if (!Array.isArray(rows) || rows.length === 0) return;
    let redraw = false;
    for (const listener of [...state.listeners]) if (listener(rows)) redraw = true;
    if (redraw) request_redraw();
  } catch {
    timer_stop();
    state.monitor.clear();
    state.learn.clear();
    request_redraw();
  } finally {
    state.waiting = false;
  }
}

function timer_stop() {
  clearInterval(state.timer);
  state.timer = null;
}

function timer_follow() {
  const any = state.monitor.size + state.learn.size > 0;
  if (!any) timer_stop();
  else if (state.timer === null) state.timer = setInterval(poll, POLL_MS);
}

const set_of = (purpose) => (purpose === 'learn' ? state.learn : state.monitor);

export const midi_inputs = {
  available: () => inside_application,
  ports: () => state.ports,
  opened: () => [...new Set([...state.monitor, ...state.learn])],
  isOpen: (name, purpose = 'monitor') => set_of(purpose).has(name),
  preferred: (exclude) => preferred_port(state.ports, exclude, remembered_names()),
  async refresh() {
    const before = state.ports;
    const ports = await backend.midiPorts();
    const open = await backend.midiOpened();
    state.ports = Array.isArray(ports) ? ports : [];
    for (const name of open ?? []) if (!state.learn.has(name)) state.monitor.add(name);
    for (const set of [state.monitor, state.learn]) for (const name of [...set]) if (!state.ports.includes(name)) set.delete(name);
    const names = midi_inputs.opened();
    if (ports_changed(before, state.ports) && names.length > 0) {
      await backend.midiClose(null);
      for (const name of names) {
        try {
          await backend.midiOpen(name);
        } catch {
          state.monitor.delete(name);
          state.learn.delete(name);
        }
      }
    }
    timer_follow();
    return state.ports;
  },
  async start(name, purpose = 'monitor') {
    if (!state.monitor.has(name) && !state.learn.has(name)) await backend.midiOpen(name);
    set_of(purpose).add(name);
    timer_follow();
  },
  async stop(name, purpose = 'monitor') {
    const set = set_of(purpose);
    const other = set_of(purpose === 'learn' ? 'monitor' : 'learn');
    const removed = name === undefined || name === null ? [...set] : set.has(name) ? [name] : [];
    for (const n of removed) set.delete(n);
    timer_follow();
    for (const n of removed) if (!other.has(n)) await backend.midiClose(n);
  },
  remember() {
    try {
      globalThis.localStorage?.setItem(REMEMBER_KEY, JSON.stringify([...state.monitor]));
    } catch {
      // not kept; the monitor starts without it next time
    }
  },
  listen(listener) {
    state.listeners.add(listener);
    return () => state.listeners.delete(listener);
  },
};

window.addEventListener('pagehide', timer_stop);

// ---- the monitor ----

const monitor = { started: false, log: [], outputs: [], form: { port: null, kind: 'note_on', channel: null, number: 36, value: 127 }, quiet: false };

const usb_name = () => page_state.config?.usb?.name || 'ORVANE';

async function outputs_read() {
  try {
    const list = await backend.midiOutPorts();
    monitor.outputs = Array.isArray(list) ? list : [];
  } catch {
    monitor.outputs = [];
  }
}

async function ports_refresh() {
  await midi_inputs.refresh();
  await outputs_read();
}

function monitor_start() {
  if (monitor.started) return;
  monitor.started = true;
  midi_inputs.listen((rows) => {
    monitor.log = log_append(monitor.log, rows);
    return document.querySelector('[data-section="midi-monitor"]') !== null;
  });
  ports_refresh().catch(() => {}).finally(request_redraw);
}

function inputs_field() {
  const ports = midi_inputs.ports();
  const boxes = ports.length === 0
    ? [element('span', { class: 'muted', text: page_text('midi.noInputs') })]
    : ports.map((name) => {
      const input = element('input', { type: 'checkbox', checked: midi_inputs.isOpen(name), 'aria-label': name });
      input.addEventListener('change', () => run_busy(async () => {
        try {
          if (input.checked) await midi_inputs.start(name);
          else await midi_inputs.stop(name);
        } finally {
          midi_inputs.remember();
        }
      }));
      return element('label', { class: 'check-row' }, [input, element('span', { text: name })]);
    });
  return field_row(page_text('midi.inputs'), [
    element('div', { class: 'check-list' }, boxes),
    element('button', { type: 'button', class: 'text-button', text: page_text('midi.refresh'), onclick: () => run_busy(ports_refresh) }),
  ]);
}

function send_form() {
  const f = monitor.form;
  const port = send_port(monitor.outputs, f.port, page_state.config?.usb?.name);
  const device_channel = page_state.config?.device?.midi_channel ?? 1;
  const channel = f.channel ?? device_channel ?? 1;
  const outputs = monitor.outputs.length ? monitor.outputs.map((p) => [p, p]) : [['', page_text('midi.noOutputs')]];
  const number_label = { cc: 'midi.number.cc', program: 'midi.number.program' }[f.kind] ?? 'midi.number.note';
  const send = () => run_busy(async () => {
    const value = f.kind === 'note_on' ? Math.max(1, f.value) : f.value;
    const bytes = midi_message_bytes(f.kind, channel, f.number, value);
    await backend.midiSend(port, bytes);
    monitor.log = log_append(monitor.log, [sent_row(bytes, port, Date.now())]);
  });
  return [
    field_row(page_text('midi.sendTo'), dropdown(port ?? '', outputs, (v) => {
      f.port = v || null;
      request_redraw();
    }, false)),
    field_row(page_text('midi.message'), [
      layer_switch(f.kind, [['note_on', page_text('midi.kind.noteOn')], ['note_off', page_text('midi.kind.noteOff')], ['cc', page_text('midi.kind.cc')], ['program', page_text('midi.kind.program')]], (v) => {
        f.kind = v;
        request_redraw();
      }),
    ]),
    element('div', { class: 'send-row' }, [
      field_row(page_text('midi.channel'), int_field(channel, 1, 16, (v) => {
        f.channel = v;
      })),
      field_row(page_text(number_label), int_field(f.number, 0, 127, (v) => {
        f.number = v;
      })),
      f.kind === 'note_on' ? field_row(page_text('midi.velocity'), int_field(Math.max(1, f.value), 1, 127, (v) => {
        f.value = v;
      })) : '',
      f.kind === 'cc' ? field_row(page_text('midi.value'), int_field(f.value, 0, 127, (v) => {
        f.value = v;
      })) : '',
      action_button(page_text('midi.send'), send, { primary: true, disabled: !port }),
    ]),
  ];
}

function log_view() {
  const { rows, hidden } = log_shown(monitor.log, monitor.quiet);
  const quiet = element('input', { type: 'checkbox', checked: monitor.quiet });
  quiet.addEventListener('change', () => {
    monitor.quiet = quiet.checked;
    request_redraw();
  });
  return [
    element('div', { class: 'log-head' }, [
      element('label', { class: 'check-row' }, [quiet, element('span', { text: page_text('midi.showQuiet') })]),
      !monitor.quiet && hidden > 0 ? element('span', { class: 'muted', text: page_text('midi.hidden', { n: hidden }) }) : '',
    ]),
    element('ol', { class: 'midi-log', 'aria-label': page_text('device.midi') }, rows.length === 0
      ? [element('li', { class: 'midi-log-empty muted', text: page_text('midi.nothingYet') })]
      : rows.map((r) => element('li', { class: r.sent ? 'midi-row sent' : 'midi-row' }, [
        element('span', { class: 'midi-time mono', text: row_time(r.timestamp_ms) }),
        element('span', { class: 'midi-port', text: r.sent ? page_text('midi.to', { port: r.port }) : r.port }),
        element('span', { class: 'midi-text mono', text: row_text(r) }),
      ]))),
  ];
}

export function midi_monitor_section_build(container) {
  monitor_start();
  container.append(inputs_field(), ...send_form(), ...log_view());
}

// ---- MIDI learn ----

const learn = { target: null, port: null, pending: null, pending_timer: null, ignored: null, remove: null };

const is_own = (name) => own_port(name, usb_name());

function learn_cancel() {
  const port = learn.port;
  learn.target = null;
  learn.ignored = null;
  learn.pending = null;
  clearTimeout(learn.pending_timer);
  learn.pending_timer = null;
  learn.remove?.();
  learn.remove = null;
  learn.port = null;
  if (port) midi_inputs.stop(port, 'learn').catch(() => {});
}

function selection_is_target() {
  const t = learn.target;
  const sel = page_state.selection;
  return Boolean(t && sel && sel.kind === t.kind && sel.ids.length === 1 && String(sel.ids[0]) === String(t.id) && page_state.editingPreset === t.preset);
}

function learn_take(row) {
  const t = learn.target;
  const out = learn_result(row, t.kind, page_state.config?.device?.midi_channel ?? 1);
  config_edit((c) => Object.assign(control_for_edit(c, t.preset, t.kind, t.id), out.fields));
  learn_cancel();
  show_notice('info', page_text(out.notice[0], out.notice[1]));
}

function learn_step(batch) {
  if (!learn.target) return false;
  if (!selection_is_target()) {
    learn_cancel();
    return true;
  }
  const before = JSON.stringify(ignored_text(learn.ignored));
  let taken = null;
  if (batch === null) {
    taken = learn.pending;
  } else {
    const out = learn_pick(batch, learn.target.kind, learn.pending, learn.ignored, is_own);
    taken = out.taken;
    learn.ignored = out.ignored;
    if (!taken && out.pending !== learn.pending) {
      learn.pending = out.pending;
      clearTimeout(learn.pending_timer);
      learn.pending_timer = learn.pending ? setTimeout(() => {
        if (learn_step(null)) request_redraw();
      }, 400) : null;
    }
  }
  if (taken) {
    learn_take(taken);
    return true;
  }
  return JSON.stringify(ignored_text(learn.ignored)) !== before;
}

async function learn_start(kind, id) {
  if (midi_inputs.ports().length === 0) await midi_inputs.refresh();
  learn_cancel();
  if (!midi_inputs.opened().some((n) => !is_own(n))) {
    const port = midi_inputs.preferred(is_own);
    if (!port) {
      show_notice('error', page_text(midi_inputs.ports().length ? 'learn.onlyOwn' : 'learn.noInput'));
      return;
    }
    await midi_inputs.start(port, 'learn');
    learn.port = port;
  }
  learn.target = { kind, id: String(id), preset: page_state.editingPreset };
  learn.remove = midi_inputs.listen(learn_step);
  request_redraw();
}

function learn_port_choose(name) {
  return run_busy(async () => {
    const previous = learn.port;
    await midi_inputs.start(name, 'learn');
    learn.port = name;
    learn.ignored = null;
    if (previous && previous !== name) await midi_inputs.stop(previous, 'learn');
  });
}

// The learn control beside the field a fader, knob or key editor learns into.
export function midi_learn_control(kind, id) {
  if (kind === 'softkey') return null;
  const mine = learn.target && learn.target.kind === kind && learn.target.id === String(id);
  if (learn.target && (!mine || !midi_inputs.opened().some((n) => !is_own(n)))) learn_cancel();
  if (!learn.target) {
    return element('button', { type: 'button', class: 'text-button learn-button', text: page_text('learn.start'), onclick: () => run_busy(() => learn_start(kind, id)) });
  }
  const chooser = learn.port
    ? dropdown(learn.port, midi_inputs.ports().filter((p) => !is_own(p) || p === learn.port).map((p) => [p, p]), learn_port_choose, false)
    : element('span', { class: 'muted', text: page_text('learn.on', { ports: midi_inputs.opened().filter((n) => !is_own(n)).join(', ') }) });
  const ignored = ignored_text(learn.ignored);
  return element('div', { class: 'learn-box', role: 'status' }, [
    element('div', { class: 'learn-line' }, [
      element('span', { class: 'learn-text', text: page_text(kind === 'key' ? 'learn.key' : 'learn.control') }),
      chooser,
      element('button', { type: 'button', class: 'action', text: page_text('learn.cancel'), onclick: () => {
        learn_cancel();
        request_redraw();
      } }),
    ]),
    element('div', { class: 'learn-ignored muted', text: ignored ? page_text(ignored[0], ignored[1]) : page_text('learn.nothing') }),
  ]);
}
