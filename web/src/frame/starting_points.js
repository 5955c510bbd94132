// The starting points at the end of the presets menu: read from the program when the menu is drawn,
// and again every few seconds after a failure until they arrive; choosing one loads it into the
// edited preset.
import { page_state } from '../base/state.js';
import { backend } from '../base/backend.js';
import { run_busy } from '../base/busy.js';
import { loaded_state_apply } from '../base/connection.js';
import { confirm_discard } from '../base/dialogs.js';
import { request_redraw } from '../base/redraw.js';
import { page_text } from '../base/texts.js';
import {
  STARTING_POINTS_RETRY_MS,
  starting_points_due,
  starting_points_ended,
  starting_points_initial,
  starting_points_started,
} from './starting_points_model.js';

const points = { state: starting_points_initial(), retry: null };

// Starts a load unless the list is here, one runs, or the retry time has not come.
export function starting_points_request(now = Date.now()) {
  if (!starting_points_due(points.state, now)) return;
  points.state = starting_points_started(points.state);
  const ended = (answer) => {
    points.state = starting_points_ended(points.state, Date.now(), answer);
    if (points.state.list === null) {
      clearTimeout(points.retry);
      const at = points.state.retry_at;
      points.retry = setTimeout(() => starting_points_request(at), STARTING_POINTS_RETRY_MS);
    }
    request_redraw();
  };
  backend.presetLibraryList().then(ended, () => ended(null));
}

// The menu items: "Load {name}" for each starting point, the first after a separator; none while
// the list is not here (and asking for it).
export function starting_points_menu() {
  starting_points_request();
  return (points.state.list ?? []).map((point, i) => ({
    separator: i === 0,
    label: page_text('factory.load', { name: point.name }),
    onSelect: () => starting_point_load(point),
  }));
}

export function starting_point_load(point) {
  return run_busy(async () => {
    const n = page_state.editingPreset;
    if (!(await confirm_discard([n], page_text('confirm.replace')))) return;
    await loaded_state_apply(await backend.presetLibraryLoad(n, point.id), page_text('library.loaded', { name: point.name, n }));
  });
}

// Forgets the list (tests start over this way).
export function starting_points_reset() {
  clearTimeout(points.retry);
  points.state = starting_points_initial();
  points.retry = null;
}
