// The first polls of the page: the unit's events (every 33 ms), the OSC bridge state (every
// second), and the take-up of a unit at start. Each loop is single-flight and swallows its
// failures; answers for a unit that is no longer selected are dropped.
import { page_meta, page_state } from './state.js';
import { backend } from './backend.js';
import { config_state_apply, connection_set } from './connection.js';
import { request_live_redraw, request_redraw } from './redraw.js';

const event_handlers = [];

// Views register what they do with the unit's events; handlers answer true when the page must
// be redrawn.
export function on_device_events(fn) {
  event_handlers.push(fn);
}

export function single_flight(fn) {
  let running = false;
  return async () => {
    if (running) return;
    running = true;
    try {
      await fn();
    } catch {
      // polls never show their failures
    } finally {
      running = false;
    }
  };
}

export function events_apply(events) {
  let redraw = false;
  let live = false;
  for (const e of events) {
    if (e.event === 'preset_changed' && page_state.connection?.status) {
      page_state.connection = { ...page_state.connection, status: { ...page_state.connection.status, active_preset: e.preset } };
      redraw = true;
    } else if (e.event === 'control_moved') {
      live = true;
    }
  }
  for (const fn of event_handlers) if (fn(events)) redraw = true;
  return { redraw, live };
}

const poll_events_once = single_flight(async () => {
  const epoch = page_meta.connection_epoch;
  const events = await backend.pollEvents();
  if (epoch !== page_meta.connection_epoch || !Array.isArray(events) || events.length === 0) return;
  const out = events_apply(events);
  if (out.redraw) request_redraw();
  else if (out.live) request_live_redraw();
});

const osc_state_once = single_flight(async () => {
  const report = await backend.oscState();
  if (JSON.stringify(report) === JSON.stringify(page_state.osc)) return;
  page_state.osc = report;
  request_redraw();
});

export function start_event_poll() {
  return setInterval(poll_events_once, 33);
}

export function start_osc_state_poll() {
  return setInterval(osc_state_once, 1000);
}

// Takes up the unit the program has selected, else the virtual unit.
export async function take_up_unit() {
  let report = null;
  try {
    report = await backend.connectionGet();
  } catch {
    try {
      report = await backend.connect('virtual');
    } catch {
      report = null;
    }
  }
  if (report) {
    connection_set(report);
    try {
      config_state_apply(await backend.configGet());
    } catch {
      // the Edit page shows its gate until a configuration arrives
    }
  }
  request_redraw();
}
