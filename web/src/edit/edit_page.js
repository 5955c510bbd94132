// The Edit page's views in the frame: the drawing of the unit in the panel column (on every
// page), and in the editor column the editor of the selected controls, or the preset box with
// the assignments table; the issues lists the frame places under them.
import '../../styles/edit.css';
import { page_state } from '../base/state.js';
import { page_text } from '../base/texts.js';
import { key_ids, pot_count, fader_count } from '../base/keys.js';
import { on_live_redraw, request_redraw } from '../base/redraw.js';
import { keep_frame, keep_in_place } from '../base/page_redraw.js';
import { control_drive, panel_values } from '../frame/polling.js';
import { select_control, select_controls } from '../base/selection.js';
import { register_issues_list, register_page_view, register_panel_drawing } from '../frame/layout.js';
import { category_list, element } from '../base/widgets.js';
import { key_or_default, preset_or_default, shift_keys_of, shift_reaches } from '../base/assignments.js';
import { midi_labels } from '../base/panel_model.js';
import { label_fit_round, panel_draw } from '../frame/panel.js';
import { edit_view_state, kept_drawing as drawing } from './edit_view_state.js';
import { set_led_drag_repaint } from './led_drag.js';
import { control_editor } from './control_editor.js';
import { assignments_table, issues_list } from './assignments_table.js';
import { control_menu_open } from './clipboard.js';
import { key_editor, key_editor_check } from './key_editor.js';
import { light_tab_build } from './light_editor.js';
import { device_leds, preview_press } from './light_preview_view.js';

// What other areas show in the Edit page, handed in by main.js: "display" (the path of the unit's
// display picture, from the Device page), "mine" (the user's presets tab, from the Device page's
// files) and "osc_labels" (what each control sends over OSC, from the OSC page).
const slots = { mine: null, osc_labels: null, display: null };
export function register_edit_slot(name, build) {
  slots[name] = build;
}

function shown_labels(cfg, n, faders, pots) {
  const labels = midi_labels(cfg, n, faders, pots);
  const preset = preset_or_default(cfg?.preset, n);
  const shift_id = edit_view_state.shiftPreview;
  const shift = shift_id ? key_or_default(preset, shift_id) : null;
  if (!shift || shift.mode !== 'shift') return labels;
  // A shift key's preview: what the reached controls send in the borrowed preset.
  const borrowed = midi_labels(cfg, shift.shift_preset ?? 1, faders, pots);
  const out = {};
  for (const key of Object.keys(labels)) {
    const [kind, ...rest] = key.split(':');
    const id = rest.join(':');
    if (kind === 'key' && id === shift_id) out[key] = labels[key];
    else out[key] = shift_reaches(shift, kind, id) ? borrowed[key] : '—';
  }
  return out;
}

function led_colours(preset) {
  const state = page_state.selection?.kind === 'key' ? edit_view_state.ledPreview : 'idle';
  const defaults = { idle: '#0A0A0A', pressed: '#FFFFFF', host: '#0080FF' };
  const out = {};
  for (const id of key_ids) out[id] = key_or_default(preset, id).led?.[state] ?? defaults[state];
  const o = edit_view_state.ledOverride;
  if (o && o.state === state) for (const id of o.ids) out[id] = o.colour;
  return out;
}

function shift_marks(preset, faders, pots) {
  const keys = shift_keys_of(preset);
  const reached = (kind, ids) => ids.filter((id) => keys.some((k) => shift_reaches(k.record, kind, id)));
  const nums = (count) => Array.from({ length: count }, (_, i) => String(i + 1));
  return {
    sources: keys.map((k) => k.id),
    targets: { key: reached('key', key_ids), fader: reached('fader', nums(faders)), pot: reached('pot', nums(pots)) },
  };
}

function live_values() {
  const v = panel_values();
  const out = {};
  v.faders.forEach((t, i) => {
    out[`fader:${i + 1}`] = t;
  });
  v.pots.forEach((t, i) => {
    out[`pot:${i + 1}`] = t;
  });
  return out;
}

function panel_options({ page, labels, interactive }) {
  const cfg = page_state.config;
  const n = page_state.editingPreset;
  const faders = fader_count(page_state.connection);
  const pots = pot_count(page_state.connection);
  const options = { potCount: pots, oledPath: slots.display ? slots.display() : '' };
  const edit = page === 'edit';
  if (cfg) {
    const preset = preset_or_default(cfg.preset, n);
    if (labels === 'midi') options.labels = shown_labels(cfg, n, faders, pots);
    else if (labels === 'osc') options.labels = slots.osc_labels ? slots.osc_labels(n) : {};
    if (edit) {
      options.ledColors = led_colours(preset);
      options.shiftMarks = shift_marks(preset, faders, pots);
    } else if (page === 'device') {
      options.ledColors = device_leds(preset);
    }
  }
  if (interactive && page_state.connection) {
    options.selected = page_state.selection;
    options.onSelect = (kind, id, flags) => {
      select_control(kind, id, flags);
      // On the Device page a plain click on a key also plays its press in the light preview.
      if (page === 'device' && kind === 'key' && !flags?.toggle && !flags?.range) {
        preview_press(id);
        preview_press(id, true);
      }
    };
    options.onRubberBand = (kind, ids) => select_controls(kind, ids);
    options.onContextMenu = (event, kind, id) => control_menu_open(event, kind, id);
  }
  if (page_state.performing) {
    // The virtual unit played from the drawing: positions and values follow it live.
    options.performing = true;
    options.onControl = (kind, index, value) => {
      if (kind < 2) control_drive(kind, index + 1, value);
      else if (kind === 2) control_drive(kind, index, value);
    };
    options.values = live_values();
    options.faderPositions = [...(page_state.live?.faders ?? [])];
    options.potPositions = [...(page_state.live?.pots ?? [])];
  }
  return options;
}

// The last drawings built, by what they show: going back to a page shown a moment ago puts its
// drawing back instead of building it again, and so does an edit that changes nothing drawn (a
// curve, a velocity). The key holds everything the drawing is built from: its shape (the place,
// the controls, the shift marks, how it is played) and its looks (labels and key colours, which
// stand for the configuration, and the round of label fitting, which says in which font they were
// measured). The selection is not built in: it is moved on the drawing.
const RECENT_DRAWINGS = 8;
const recent_drawings = new Map();

export function edit_drawing(place = { page: page_state.page, labels: page_state.labels, interactive: page_state.page === 'edit' }) {
  const options = panel_options(place);
  const shape = JSON.stringify([
    place,
    page_state.performing,
    edit_view_state.ledPreview,
    edit_view_state.shiftPreview,
    options.potCount,
    options.shiftMarks,
    Boolean(page_state.connection),
    Boolean(options.onControl),
  ]);
  const key = JSON.stringify([shape, page_state.editingPreset, options.labels, options.ledColors, label_fit_round()]);
  if (drawing.key !== key || !drawing.handle) {
    let handle = null;
    if (drawing.handle && drawing.shape === shape) {
      // Another preset, or an edit of a label or a colour: the drawing shown takes the new looks
      // in place, setting only the labels and colours that differ. Putting back another drawing
      // would have the browser style and lay out all of it again.
      handle = drawing.handle;
      recent_drawings.delete(drawing.key);
    } else {
      handle = recent_drawings.get(key) ?? null;
    }
    if (handle) {
      recent_drawings.delete(key);
      // What changes without changing the shape: the looks (none when there are none to show),
      // the display, and positions while performing.
      handle.set_live({ labels: options.labels ?? null, oledPath: options.oledPath, ledColors: options.ledColors ?? {}, faders: options.faderPositions, pots: options.potPositions, values: options.values });
    } else {
      handle = panel_draw(options);
    }
    recent_drawings.set(key, handle);
    while (recent_drawings.size > RECENT_DRAWINGS) recent_drawings.delete(recent_drawings.keys().next().value);
    drawing.key = key;
    drawing.shape = shape;
    drawing.handle = handle;
  }
  // The selection is moved on the drawing itself: selecting another control draws no new one.
  drawing.handle.set_selection(options.selected);
  return drawing.handle;
}

on_live_redraw(() => {
  if (!page_state.performing || !drawing.handle?.root.isConnected) return;
  const live = page_state.live ?? {};
  drawing.handle.set_live({ faders: live.faders ?? [], pots: live.pots ?? [], values: live_values() });
});

// While a colour picker is dragged the kept drawing only changes its key colours.
set_led_drag_repaint(() => {
  if (!drawing.handle || !page_state.config) return;
  drawing.handle.set_live({ ledColors: led_colours(preset_or_default(page_state.config.preset, page_state.editingPreset)) });
});

// Forgets the kept drawing (tests start over this way).
export function edit_drawing_reset() {
  drawing.key = null;
  drawing.shape = null;
  drawing.handle = null;
  recent_drawings.clear();
}

const INTERACTIVE = 'button, input, select, textarea, a, label, [role=button]';

// The drawing the frame puts into the panel column; when it is the one already shown, it stays
// where it is through the redraw.
function panel_drawing(place) {
  return keep_frame(element('div', { class: 'drawing panel-drawing' }, keep_in_place(edit_drawing(place).root)));
}

// A rubber band may also start anywhere in the panel column around the drawing.
document.addEventListener('pointerdown', (e) => {
  const t = e.target instanceof Element ? e.target : null;
  const column = t?.closest('.panel-column');
  const handle = drawing.handle;
  if (!column || !handle || !column.contains(handle.root) || handle.root.contains(t) || t.closest(INTERACTIVE)) return;
  handle.band_start(e);
});

function preset_box() {
  const categories = [{ id: 'assignments', label: page_text('table.title'), build: (pane) => pane.append(assignments_table()) }];
  categories.push({ id: 'light', label: page_text('element.presetLight'), build: light_tab_build });
  if (slots.mine) categories.push({ id: 'mine', label: page_text('mine.title'), build: slots.mine });
  return element('div', { class: 'edit-view preset-box', 'data-editor': 'preset' }, [
    element('h2', { class: 'editor-title', text: page_text('edit.presetTitle', { n: page_state.editingPreset }) }),
    category_list('preset', categories, () => request_redraw()),
  ]);
}

// The editor of the Edit page alone (also rebuilt by itself while a control is dragged).
export function edit_editor() {
  const sel = page_state.selection;
  if (sel?.kind === 'fader' || sel?.kind === 'pot') return control_editor(sel.kind, sel.ids);
  if (sel?.kind === 'key') {
    key_editor_check();
    return key_editor(sel.ids);
  }
  return preset_box();
}

register_page_view('edit', edit_editor);
register_panel_drawing(panel_drawing);
register_issues_list(issues_list);
