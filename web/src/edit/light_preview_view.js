// The light preview on the panel drawing while the Device tab is open: frames of the edited
// preset's lights on the page's own clock, at most one every 15 ms, only while something moves
// and the page is visible. While the unit shows its own colours live, those are drawn instead.
import { page_state } from '../base/state.js';
import { on_redraw } from '../base/redraw.js';
import { set_light_simulation } from '../frame/polling.js';
import { key_ids } from '../base/keys.js';
import { key_or_default, preset_or_default } from '../base/assignments.js';
import { drawing_leds_set } from './edit_view_state.js';
import { formula_for_preview, on_typed_formula } from './light_editor.js';
import { live_led_colours, press_history_add, preview_animates, preview_frame } from './light_preview.js';

const FRAME_MS = 15;
const started = performance.now();
const preview = { history: [], frame: null, last: 0 };

const page_time = () => Math.floor(performance.now() - started);

function keys_of(preset) {
  return Object.fromEntries(key_ids.map((id) => [id, key_or_default(preset, id)]));
}

function frame_for(preset, t) {
  const live = live_led_colours(page_state.live?.display);
  if (live) return live;
  const code = formula_for_preview(page_state.editingPreset, preset?.ambient?.code);
  return preview_frame(preset, t, { history: preview.history, keys: keys_of(preset), code });
}

function edited_preset() {
  return preset_or_default(page_state.config?.preset, page_state.editingPreset);
}

function tick() {
  preview.frame = null;
  if (page_state.page !== 'device' || !page_state.config || document.hidden) return;
  const now = performance.now();
  const preset = edited_preset();
  const t = page_time();
  if (now - preview.last >= FRAME_MS) {
    preview.last = now;
    drawing_leds_set(frame_for(preset, t));
  }
  if (preview_animates(preset, preview.history, t, keys_of(preset))) preview.frame = requestAnimationFrame(tick);
}

function preview_run() {
  if (preview.frame === null) preview.frame = requestAnimationFrame(tick);
}

// A key press seen on the unit or a plain click on a drawn key: a press, then its release.
export function preview_press(id, release = false) {
  preview.history = press_history_add(preview.history, { key: id, release, atMs: page_time() });
  preview_run();
}

// The key colours of the drawing on the Device page now; keeps the preview running.
export function device_leds(preset) {
  preview_run();
  return frame_for(preset, page_time());
}

on_redraw(preview_run);
// The unit's own key presses and releases play their effects in the preview.
set_light_simulation((index, down) => {
  const id = key_ids[index];
  if (id) preview_press(id, !down);
});
on_typed_formula(preview_run);
document.addEventListener('visibilitychange', () => {
  if (!document.hidden) preview_run();
});
