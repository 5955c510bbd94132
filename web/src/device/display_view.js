// Pictures of the unit's display and the Display section of the Device page: the display
// settings, the picture test (an image turned into a frame and shown on the unit) and the test
// pattern. Pictures are painted, never handed over as image addresses: a path of the lit pixels
// on the panel drawing, a canvas in the picture test.
import { page_state } from '../base/state.js';
import { backend } from '../base/backend.js';
import { page_text } from '../base/texts.js';
import { run_busy } from '../base/busy.js';
import { config_edit } from '../base/edits.js';
import { request_redraw } from '../base/redraw.js';
import { action_button, dropdown, element, field_row, fields_group, toggle, unit_int_field } from '../base/widgets.js';
import {
  DISPLAY_HEIGHT,
  DISPLAY_WIDTH,
  TEST_PATTERN,
  contrast_percent,
  contrast_raw,
  frame_from_panel_view,
  frame_path,
  frame_runs,
  home_screen_frame,
  panel_view_display_key,
  picture_to_frame,
  version_at_least,
} from './display_model.js';

const LIT = '#f3f1ed';
const FLAG_OLED_BITMAP = 512;

// ---- pictures ----

const cache = { view: undefined, key: null, picture: null };

// What a virtual unit's display shows, as {frame, path}, or null. Drawn again only when what the
// display shows changed.
export function display_picture_from_panel_view(view) {
  if (view === cache.view && cache.view !== undefined) return cache.picture;
  cache.view = view;
  const key = panel_view_display_key(view);
  if (key === cache.key) return cache.picture;
  cache.key = key;
  const frame = frame_from_panel_view(view);
  cache.picture = frame ? { frame, path: frame_path(frame) } : null;
  return cache.picture;
}

const home = { generation: null, path: null };

function home_screen_path() {
  const key = JSON.stringify([page_state.config?.device?.active_preset, page_state.config?.preset?.map((p) => p?.name)]);
  if (home.generation !== key) {
    home.generation = key;
    home.path = frame_path(home_screen_frame(page_state.config));
  }
  return home.path;
}

// The display path the panel drawing shows now.
export function panel_display_path() {
  const picture = display_picture_from_panel_view(page_state.live?.display ?? null);
  if (picture) return picture.path;
  return page_state.connection && !page_state.connection.description?.simulated ? home_screen_path() : '';
}

// A canvas of 128 x 64 with the frame painted on it, shown larger with square pixels.
function frame_canvas(frame) {
  const canvas = element('canvas', { class: 'display-picture', width: DISPLAY_WIDTH, height: DISPLAY_HEIGHT, role: 'img', 'aria-label': page_text('oled.picture') });
  const g = canvas.getContext('2d');
  if (g) {
    g.fillStyle = '#000000';
    g.fillRect(0, 0, DISPLAY_WIDTH, DISPLAY_HEIGHT);
    g.fillStyle = LIT;
    for (const [x, y, w] of frame_runs(frame)) g.fillRect(x, y, w, 1);
  }
  return canvas;
}

// ---- the Display section ----

// Kept across redraws until another file is chosen.
const picture_state = { picture: null, shown: false };

async function picture_read(file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return { name: file.name, error: page_text('oled.picture.unreadable') };
  }
  if (bitmap.width !== DISPLAY_WIDTH || bitmap.height !== DISPLAY_HEIGHT) {
    const error = page_text('oled.picture.size', { w: bitmap.width, h: bitmap.height });
    bitmap.close?.();
    return { name: file.name, error };
  }
  const canvas = document.createElement('canvas');
  canvas.width = DISPLAY_WIDTH;
  canvas.height = DISPLAY_HEIGHT;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.drawImage(bitmap, 0, 0);
  bitmap.close?.();
  const { frame, gray } = picture_to_frame(g.getImageData(0, 0, DISPLAY_WIDTH, DISPLAY_HEIGHT).data);
  return { name: file.name, frame, gray };
}

function picture_field() {
  const p = picture_state.picture;
  const chooser = element('input', { type: 'file', accept: 'image/png,image/bmp,image/gif,image/webp', class: 'visually-hidden', tabindex: '-1', 'aria-hidden': 'true' });
  chooser.addEventListener('change', async () => {
    const file = chooser.files?.[0];
    if (!file) return;
    picture_state.picture = await picture_read(file);
    request_redraw();
  });
  const hint = p?.error ?? (p?.gray > 0 ? page_text('oled.picture.gray', { n: p.gray }) : page_text('oled.picture.bw'));
  const warn = Boolean(p?.error) || p?.gray > 0;
  return element('div', { class: 'picture-test' }, [
    element('div', { class: 'picture-frame' }, p?.frame ? frame_canvas(p.frame) : element('div', { class: 'display-picture display-empty' })),
    element('div', { class: 'picture-side' }, [
      p?.name ? element('div', { class: 'picture-name mono', text: p.name }) : '',
      element('div', { class: warn ? 'picture-hint warning' : 'picture-hint', text: hint }),
      element('div', { class: 'button-row' }, [
        chooser,
        action_button(page_text('oled.picture.choose'), () => chooser.click()),
        action_button(page_text('oled.picture.show'), () => run_busy(async () => {
          await backend.oledBitmap(Array.from(p.frame));
          picture_state.shown = true;
        }), { disabled: !p?.frame }),
        action_button(page_text('oled.picture.stop'), () => run_busy(async () => {
          await backend.oledRelease();
          picture_state.shown = false;
        }), { disabled: !picture_state.shown }),
      ]),
    ]),
  ]);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function test_pattern_show() {
  for (const [line, flags, text] of TEST_PATTERN) await backend.oledText(line, 0, flags, text);
  await sleep(2000);
  await backend.oledRelease();
  picture_state.shown = false;
  request_redraw();
}

function set_oled(key, value) {
  return config_edit((c) => {
    if (!c.oled || typeof c.oled !== 'object') c.oled = {};
    c.oled[key] = value;
  });
}

export function display_section_build(container) {
  if (!page_state.config) return;
  const oled = page_state.config.oled ?? {};
  const firmware = page_state.connection?.version?.firmware;
  const dim_shown = !firmware || version_at_least(firmware, [0, 11, 4]) === true;
  const show_midi = oled.show_midi_in === true;
  const channel = oled.midi_in_channel ?? 0;
  const channels = [[0, page_text('oled.midiIn.every')], ...Array.from({ length: 16 }, (_, i) => [i + 1, page_text('oled.midiIn.channel', { n: i + 1 })])];
  const muted = (text) => element('span', { class: 'muted', text });
  const timeout = oled.timeout_s ?? 0;
  const dim = oled.dim_after_s ?? 600;
  container.append(
    field_row(page_text('oled.contrast'), unit_int_field(contrast_percent(oled.contrast ?? 128), 0, 100, '%', (v) => set_oled('contrast', contrast_raw(v)))),
    field_row(page_text('oled.timeout'), [unit_int_field(timeout, 0, 3600, page_text('unit.s'), (v) => set_oled('timeout_s', v)), timeout === 0 ? muted(page_text('oled.alwaysOn')) : '']),
    dim_shown ? field_row(page_text('oled.dimAfter'), [unit_int_field(dim, 0, 3600, page_text('unit.s'), (v) => set_oled('dim_after_s', v)), dim === 0 ? muted(page_text('leds.never')) : '']) : '',
    field_row(page_text('oled.midiIn'), [
      toggle(null, show_midi, (on) => set_oled('show_midi_in', on)),
      fields_group(!show_midi, [dropdown(channel, channels, (v) => set_oled('midi_in_channel', v), false)]),
    ]),
    ((page_state.connection?.capabilities?.flags ?? 0) & FLAG_OLED_BITMAP) !== 0 ? field_row(page_text('oled.picture'), picture_field()) : '',
    field_row('', action_button(page_text('oled.testPattern'), () => run_busy(test_pattern_show))),
  );
}
