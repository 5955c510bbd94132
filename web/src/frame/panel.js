// The drawing of the unit's top panel: the way controls are picked on the Edit page, an
// instrument while a virtual unit is played, and a live view of positions, key colours and the
// display. Built once per shape; what moves or goes with the preset shown (positions, labels, key
// colours, the display) changes through `set_live` without a rebuild.
import { key_index } from '../base/keys.js';
import { request_redraw } from '../base/redraw.js';
import { page_text } from '../base/texts.js';
import { element, svg_element } from '../base/widgets.js';
import {
  FADER_TRAVEL,
  PANEL_CONTROLS,
  PLATE,
  colour_lit,
  continuous_label_fit,
  control_description,
  fader_position_from_panel_y,
  key_label_fit,
  label_forms_with_value,
  label_ink,
  panel_x_to_screen,
  panel_y_to_screen,
  pot_drag_value,
  pot_mark_angle,
  rubber_band_pick,
  screen_y_to_panel,
  valued_label_fit,
} from '../base/panel_model.js';

const FONT_SIZE = 4.4;
// From one line of a fader's or knob's label to the next: two lines share the room one line
// had between its control and the keys beside.
const LINE_STEP = 4.6;

// The width of a text in drawing units at the labels' size and weight. Tests put their own
// measure in place; without a canvas there is none, and labels are cut by length.
let measure_override;
let canvas_context;

export function set_label_measure(fn) {
  measure_override = fn;
}

function label_measure() {
  if (measure_override !== undefined) return measure_override;
  if (canvas_context === undefined) {
    canvas_context = null;
    try {
      const canvas = document.createElement('canvas');
      canvas_context = canvas.getContext('2d');
      if (canvas_context) canvas_context.font = `500 ${FONT_SIZE * 10}px "Instrument Sans Variable", "Instrument Sans", sans-serif`;
    } catch {
      canvas_context = null;
    }
  }
  return canvas_context ? (t) => canvas_context.measureText(t).width / 10 : null;
}

// Labels are fitted by measuring them in the page's font. One fitted before that font arrived was
// measured in a fallback and may be cut where it fits: once the font has loaded, every label is
// fitted again (`label_fit_round` counts the loads; a drawing refits what it fitted in an older
// round), and the page is redrawn.
let fit_round = 0;

export function label_fit_round() {
  return fit_round;
}

function label_font_loaded() {
  fit_round += 1;
  request_redraw();
}

if (globalThis.document?.fonts?.addEventListener) {
  document.fonts.addEventListener('loadingdone', (e) => {
    if ((e.fontfaces ?? []).some((f) => /Instrument Sans/.test(f.family))) label_font_loaded();
  });
}

const sx = (x) => panel_x_to_screen(x);
const sy = (y) => panel_y_to_screen(y);

// The drawing's fixed pieces are built once and copied: a copy is far cheaper than building
// the same elements again, and the drawing is rebuilt on every redraw that changes it. `key`
// names everything the piece is built from; what varies is set on the copy.
const stamps = new Map();

function stamp(key, build) {
  let piece = stamps.get(key);
  if (!piece) {
    piece = build();
    stamps.set(key, piece);
  }
  return piece.cloneNode(true);
}

// The pieces of a fragment copy, before they move into their parent.
function stamp_children(key, build) {
  return [...stamp(key, () => {
    const fragment = document.createDocumentFragment();
    fragment.append(...build());
    return fragment;
  }).childNodes];
}

function rect_centred(cx, cy, w, h, attrs) {
  return svg_element('rect', { x: cx - w / 2, y: cy - h / 2, width: w, height: h, ...attrs });
}

function px_stroke(colour, width) {
  return { stroke: colour, 'stroke-width': width, 'vector-effect': 'non-scaling-stroke' };
}

// A label line: its main text, and a trailing channel suffix drawn lighter.
function label_text(x, y, text, { anchor = 'middle', fill = 'var(--ink)', cls = 'panel-label', light = false } = {}) {
  const node = stamp(`text|${cls}|${anchor}|${fill}|${light}`, () => svg_element('text', {
    x: 0,
    y: 0,
    class: cls,
    'text-anchor': anchor,
    'dominant-baseline': 'central',
    'font-size': FONT_SIZE,
    'font-weight': light ? 480 : 500,
    fill,
    opacity: light ? 0.68 : null,
  }));
  node.setAttribute('x', String(x));
  node.setAttribute('y', String(y));
  const m = / ch\d+$/.exec(text);
  if (m && !light) {
    node.append(document.createTextNode(text.slice(0, m.index)));
    node.append(stamp('channel-suffix', () => svg_element('tspan', { 'font-weight': 480, opacity: 0.68 })));
    node.lastChild.textContent = m[0];
  } else {
    node.textContent = text;
  }
  return node;
}

function forms_of(labels, key) {
  const text = labels?.[key];
  if (text === undefined || text === null || text === '') return [];
  return String(text).split('\n');
}

// A selectable control's name for assistive technology: what it is, and what it sends.
function group_label(description, forms) {
  return forms.length ? `${description}, ${forms[0]}` : description;
}

function lit_colour(options, id) {
  const c = options.ledColors?.[id];
  return colour_lit(c) ? c : null;
}

// Panel millimetres of a pointer event over the drawing.
function pointer_panel(svg, event) {
  const ctm = svg.getScreenCTM();
  if (!ctm) return { x: 0, y: 0 };
  const p = new DOMPoint(event.clientX, event.clientY).matrixTransform(ctm.inverse());
  return { x: p.x - 56, y: screen_y_to_panel(p.y) };
}

export function panel_draw(options = {}) {
  const pot_count = options.potCount ?? 4;
  const playable = Boolean(options.performing && options.onControl);
  const selectable = Boolean(options.onSelect) && !playable;
  // The selection is the drawing's state, not part of its shape: `set_selection` moves it.
  let selection = options.selected ?? null;
  const selected = (kind, id) => selection?.kind === kind && selection.ids.includes(String(id));
  const controls = [];
  const with_values = options.values !== undefined && options.values !== null;
  const measure = label_measure();
  const live = { fader_caps: [], pot_marks: [], keys: new Map(), values: new Map(), oled: null, oled_d: null };

  const svg = svg_element('svg', {
    class: playable ? 'top-panel playable' : selectable ? 'top-panel selectable' : 'top-panel',
    viewBox: `0 0 ${PLATE.width} ${PLATE.drawn_height}`,
    role: selectable ? 'group' : 'img',
    'aria-label': page_text('device.view'),
    'data-pot-count': pot_count,
  });

  // 1. Plate.
  const [plate, oled_box, oled, wordmark] = stamp_children('plate', () => {
    const ox = sx(-14);
    const oy = sy(130);
    return [
      svg_element('rect', {
        class: 'panel-plate',
        x: 0.25,
        y: 0.25,
        width: PLATE.width - 0.5,
        height: PLATE.drawn_height - 0.5,
        rx: 0.6,
        fill: 'var(--plate)',
        ...px_stroke('var(--plate-edge)', 1),
      }),
      // 2. OLED.
      rect_centred(ox, oy, 34.365, 18.705, { rx: 1.5, fill: 'var(--oled-bg)', stroke: 'var(--plate-cut)', 'stroke-width': 0.4, class: 'panel-oled' }),
      // The display's lit pixels as one path on the display's own 128 x 64 grid.
      svg_element('svg', {
        x: ox - 31.5288 / 2,
        y: oy - 15.7528 / 2,
        width: 31.5288,
        height: 15.7528,
        viewBox: '0 0 128 64',
        preserveAspectRatio: 'none',
        'shape-rendering': 'crispEdges',
        'pointer-events': 'none',
        class: 'panel-oled-image',
      }, svg_element('path', { fill: 'var(--oled-lit, #f3f1ed)', d: '' })),
      // 4. Wordmark.
      svg_element('text', {
        class: 'panel-wordmark',
        x: sx(17.1),
        y: sy(145.727824) + 5.455648 * 0.86,
        textLength: 28,
        lengthAdjust: 'spacingAndGlyphs',
        'font-size': 6.2,
        'font-weight': 700,
        'letter-spacing': 0.6,
        fill: 'var(--plate-mark)',
        'pointer-events': 'none',
        'aria-hidden': 'true',
        text: 'ORVANE',
      }),
    ];
  });
  svg.append(plate, oled_box);
  const oled_path = oled.firstChild;
  oled_path.setAttribute('d', options.oledPath ?? '');
  live.oled = oled_path;
  live.oled_d = options.oledPath ?? '';
  svg.append(oled);

  // 3. Softkeys.
  for (const c of PANEL_CONTROLS.filter((x) => x.kind === 'softkey')) {
    const g = stamp(`softkey:${c.id}:${playable}`, () => {
      const cx = sx(c.x);
      const cy = sy(c.y);
      return svg_element('g', { class: 'panel-softkey', 'data-control': `softkey:${c.id}` }, [
        svg_element('circle', { cx, cy, r: 2.5, fill: 'var(--plate-cut)' }),
        playable ? svg_element('circle', { cx, cy, r: 4.8, fill: 'transparent', class: 'hit' }) : null,
        svg_element('circle', { cx, cy, r: 1.5, fill: '', stroke: 'var(--plate-cut)', 'stroke-width': 0.3 }),
      ]);
    });
    g.lastChild.setAttribute('fill', options.softkeyColors?.[c.id] ?? 'var(--cap)');
    if (playable) press_gestures(g, 3, Number(c.id) - 1, options.onControl);
    svg.append(g);
  }

  svg.append(wordmark);

  const tab_stop_of = (sel) => (sel?.ids?.length ? `${sel.kind}:${sel.ids.at(-1)}` : 'pot:1');
  const shift_sources = new Set(options.shiftMarks?.sources ?? []);
  const shift_target = (kind, id) => (options.shiftMarks?.targets?.[kind] ?? []).map(String).includes(String(id));

  function control_group(kind, id) {
    const key = `${kind}:${id}`;
    const description = control_description(kind, id, page_text);
    const g = stamp(`group|${key}|${selectable}|${description}`, () => {
      const group = svg_element('g', { class: `panel-control panel-${kind}`, 'data-control': key, 'data-drawing-control': key });
      if (selectable) {
        group.setAttribute('role', 'button');
        group.setAttribute('tabindex', '');
        group.setAttribute('aria-label', '');
        group.setAttribute('aria-pressed', '');
        group.append(svg_element('title', { text: description }));
      }
      return group;
    });
    if (selectable) {
      g.addEventListener('click', (e) => {
        options.onSelect(kind, String(id), { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey });
      });
      g.addEventListener('keydown', (e) => {
        const alone = e.key === 'Enter' || e.key === ' ' || (e.key.startsWith('Arrow') && !selection);
        if (!alone || e.ctrlKey || e.metaKey || e.altKey) return;
        e.preventDefault();
        e.stopPropagation();
        options.onSelect(kind, String(id), {});
      });
    }
    if (options.onContextMenu && !playable) {
      g.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        options.onContextMenu(e, kind, String(id));
      });
    }
    return g;
  }

  // 5. Pots.
  for (const c of PANEL_CONTROLS.filter((x) => x.kind === 'pot' && Number(x.id) <= pot_count)) {
    const i = Number(c.id) - 1;
    const cx = sx(c.x);
    const cy = sy(c.y);
    const shifted = shift_target('pot', c.id);
    const g = control_group('pot', c.id);
    const parts = stamp_children(`pot:${c.id}:${shifted}`, () => {
      const pieces = [svg_element('circle', { class: 'outline', cx, cy, r: 8, fill: 'var(--knob)', ...px_stroke('var(--knob-edge)', 1) })];
      const a = (deg) => [cx + 9.6 * Math.sin((deg * Math.PI) / 180), cy - 9.6 * Math.cos((deg * Math.PI) / 180)];
      const [x0, y0] = a(-125);
      const [x1, y1] = a(125);
      pieces.push(svg_element('path', { class: 'selection-ring', visibility: 'hidden', d: `M ${x0} ${y0} A 9.6 9.6 0 1 1 ${x1} ${y1}`, fill: 'none', 'stroke-linecap': 'round', ...px_stroke('var(--select)', 3) }));
      if (shifted) pieces.push(svg_element('circle', { cx, cy, r: 8.6, fill: 'none', 'stroke-dasharray': 1.5, ...px_stroke('var(--live)', 1), class: 'shift-target' }));
      pieces.push(svg_element('circle', { cx, cy, r: 6, fill: 'var(--knob)', stroke: 'var(--knob-edge)', 'stroke-width': 0.5 }));
      pieces.push(svg_element('line', {
        x1: cx,
        y1: cy - 6 + 1,
        x2: cx,
        y2: cy - 6 + 5,
        'stroke-linecap': 'round',
        ...px_stroke('var(--knob-mark)', 1),
        transform: '',
      }));
      return pieces;
    });
    g.append(...parts);
    const mark = g.lastChild;
    mark.setAttribute('transform', `rotate(${pot_mark_angle(options.potPositions?.[i] ?? 0.5)} ${cx} ${cy})`);
    live.pot_marks[i] = { mark, cx, cy, position: options.potPositions?.[i] ?? 0.5 };
    const label = continuous_label(g, 'pot', c.id, cx, cy + 12.6, cy + 12.6);
    controls.push({ kind: 'pot', id: c.id, g, outline: parts[0], ring: parts[1], edge: 'var(--knob-edge)', label });
    if (playable) pot_gestures(g, i);
    svg.append(g);
  }

  // 6. Keys, in control-list order.
  for (const c of PANEL_CONTROLS.filter((x) => x.kind === 'key')) {
    const cx = sx(c.x);
    const cy = sy(c.y);
    const shifted = shift_target('key', c.id);
    const source = shift_sources.has(c.id);
    const g = control_group('key', c.id);
    const parts = stamp_children(`key:${c.id}:${shifted}:${source}`, () => [
      rect_centred(cx, cy, 17.8, 17.8, { rx: 2.15, fill: 'var(--plate-cut)' }),
      rect_centred(cx, cy, 17.8 + 1.8, 17.8 + 1.8, { rx: 2.8, fill: 'none', class: 'selection-ring', visibility: 'hidden', ...px_stroke('var(--select)', 3) }),
      rect_centred(cx, cy, 16.5, 16.5, {
        class: 'outline key-cap',
        rx: 1,
        fill: '',
        ...px_stroke('var(--cap-edge)', 1),
      }),
      shifted ? rect_centred(cx, cy, 17.3, 17.3, { rx: 1.3, fill: 'none', 'stroke-dasharray': 1.5, ...px_stroke('var(--live)', 1), class: 'shift-target' }) : null,
      source ? svg_element('path', { class: 'shift-source', d: `M ${cx - 8.25} ${cy - 8.25} h 3 L ${cx - 8.25} ${cy - 8.25 + 3} Z`, fill: 'var(--select)' }) : null,
    ].filter(Boolean));
    const lit = lit_colour(options, c.id);
    const cap = parts[2];
    g.append(...parts);
    const light = { cap, texts: [], lit, selected: false };
    const label = key_label(g, c.id, cx, cy, light);
    live.keys.set(c.id, light);
    controls.push({ kind: 'key', id: c.id, g, outline: cap, ring: parts[1], edge: 'var(--cap-edge)', light, label });
    if (playable) press_gestures(g, 2, key_index(c.id), options.onControl);
    svg.append(g);
  }

  // 7. Faders.
  for (const c of PANEL_CONTROLS.filter((x) => x.kind === 'fader')) {
    const i = Number(c.id) - 1;
    const cx = sx(c.x);
    const cy = sy(c.y);
    const shifted = shift_target('fader', c.id);
    const g = control_group('fader', c.id);
    const parts = stamp_children(`fader:${c.id}:${shifted}`, () => [
      rect_centred(cx, cy, 3, 50.8, { rx: 0.8, fill: 'var(--plate-cut)' }),
      rect_centred(cx, cy, 25, 59, { fill: 'transparent', class: 'hit' }),
      rect_centred(cx, cy, 25 + 1.2, 57 + 1.2, { rx: 1, fill: 'none', class: 'selection-ring', visibility: 'hidden', ...px_stroke('var(--select)', 3) }),
      shifted ? rect_centred(cx, cy, 21, 52.8, { rx: 1, fill: 'none', 'stroke-dasharray': 1.5, ...px_stroke('var(--live)', 1), class: 'shift-target' }) : null,
      svg_element('g', { class: 'fader-cap', transform: '' }, [
        rect_centred(cx, cy, 19, 12, { class: 'outline', rx: 1, fill: 'var(--fader-cap)', ...px_stroke('var(--knob-edge)', 1) }),
        rect_centred(cx, cy, 17, 7, { rx: 0.8, fill: 'var(--fader-cap-top)' }),
        svg_element('line', { x1: cx - 6, y1: cy, x2: cx + 6, y2: cy, stroke: 'var(--knob-mark)', 'stroke-width': 0.5 }),
      ]),
    ].filter(Boolean));
    g.append(...parts);
    const capg = g.lastChild;
    const position = options.faderPositions?.[i] ?? 0.5;
    capg.setAttribute('transform', `translate(0 ${-(position - 0.5) * FADER_TRAVEL})`);
    live.fader_caps[i] = capg;
    const line_y = cy - 25.4 - 3.6;
    const label = continuous_label(g, 'fader', c.id, cx, line_y, line_y - 6);
    controls.push({ kind: 'fader', id: c.id, g, outline: capg.firstChild, ring: parts[2], edge: 'var(--knob-edge)', label });
    if (playable) fader_gestures(g, i);
    svg.append(g);
  }

  // 8. The rubber band.
  const band = stamp('band', () => svg_element('rect', { class: 'rubber-band', visibility: 'hidden', fill: 'var(--select)', 'fill-opacity': 0.12, ...px_stroke('var(--select)', 1) }));
  svg.append(band);

  // A control's label lines, drawn by `draw` from its label text. `set_live` with other labels
  // draws them again in place, only for the controls whose text differs; `draw` of the answered
  // record says whether it did.
  function labelled(g, kind, id, draw) {
    const key = `${kind}:${id}`;
    const label = { text: null, round: fit_round, nodes: [], description: control_description(kind, id, page_text) };
    label.draw = (labels) => {
      const forms = forms_of(labels, key);
      const text = forms.join('\n');
      if (text === label.text && label.round === fit_round) return false;
      label.text = text;
      label.round = fit_round;
      for (const n of label.nodes) n.remove();
      label.nodes = draw(forms);
      g.append(...label.nodes);
      if (selectable) g.setAttribute('aria-label', group_label(label.description, forms));
      return true;
    };
    label.draw(options.labels);
    return label;
  }

  function key_label(g, id, cx, cy, light) {
    return labelled(g, 'key', id, (forms) => {
      light.texts = forms.length
        ? key_label_fit(forms, 15, measure).map((line) => label_text(cx, cy + line.dy, line.text, { fill: 'var(--cap-label)', light: line.light, cls: 'panel-label key-label' }))
        : [];
      return light.texts;
    });
  }

  // A label of two lines (its channel on the second) takes the room of one: under a knob, in the
  // gap of its ring and above the keys; over a fader, between the keys and its track, where the
  // line beside a live value stays put and the first line goes above it.
  function continuous_label(g, kind, id, cx, y_with_values, y_alone) {
    const key = `${kind}:${id}`;
    const row_y = (base, lines, i) => {
      if (lines === 1) return base;
      if (kind === 'pot') return base - 1.6 + i * LINE_STEP;
      return with_values ? base - (1 - i) * LINE_STEP : base + (i - 0.5) * LINE_STEP;
    };
    return labelled(g, kind, id, (forms) => {
      if (!with_values) {
        const lines = continuous_label_fit(forms, 24, measure);
        return lines.map((line, i) => label_text(cx, row_y(y_alone, lines.length, i), line.text, { light: line.light }));
      }
      const pair = /^CC\d+\/\d+/.test(forms[0] ?? '');
      const wide = pair ? '16383' : '127';
      const value_room = measure ? measure(wide) : wide.length * 2.4;
      const label_room = 26 - value_room - 1.2;
      const left = cx - 13;
      const lines = valued_label_fit(label_forms_with_value(forms), label_room, 24, measure);
      const y = (i) => row_y(y_with_values, lines.length, i);
      const nodes = lines.map((line, i) => (line.beside
        ? label_text(left + label_room, y(i), line.text, { anchor: 'end', light: line.light })
        : label_text(cx, y(i), line.text, { light: line.light })));
      // The value stays what it shows: it moves with the label, on the line beside it.
      const shown = live.values.get(key)?.textContent ?? String(options.values[key] ?? '');
      const value = label_text(left + label_room + 1.2, y(Math.max(0, lines.length - 1)), shown, { anchor: 'start', fill: 'var(--live)', cls: 'panel-value' });
      if (!shown) value.setAttribute('visibility', 'hidden');
      live.values.set(key, value);
      nodes.push(value);
      return nodes;
    });
  }

  function fader_gestures(g, i) {
    const report = (e) => options.onControl(0, i, fader_position_from_panel_y(pointer_panel(svg, e).y));
    g.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      g.setPointerCapture?.(e.pointerId);
      report(e);
    });
    g.addEventListener('pointermove', (e) => {
      if (g.hasPointerCapture?.(e.pointerId)) report(e);
    });
  }

  function pot_gestures(g, i) {
    let start = null;
    g.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      g.setPointerCapture?.(e.pointerId);
      start = { y: pointer_panel(svg, e).y, value: live.pot_marks[i].position };
      options.onControl(1, i, start.value);
    });
    g.addEventListener('pointermove', (e) => {
      if (!start || !g.hasPointerCapture?.(e.pointerId)) return;
      options.onControl(1, i, pot_drag_value(start.value, pointer_panel(svg, e).y - start.y));
    });
    const end = () => {
      start = null;
    };
    g.addEventListener('pointerup', end);
    g.addEventListener('pointercancel', end);
  }

  // Rubber band: from the plate, or from the column around the drawing (`band_start`).
  let band_from = null;
  function band_show(a, b) {
    const x0 = sx(Math.min(a.x, b.x));
    const x1 = sx(Math.max(a.x, b.x));
    const y0 = sy(Math.max(a.y, b.y));
    const y1 = sy(Math.min(a.y, b.y));
    const visible = Math.abs(a.x - b.x) > 2 || Math.abs(a.y - b.y) > 2;
    band.setAttribute('x', x0);
    band.setAttribute('y', y0);
    band.setAttribute('width', Math.max(0, x1 - x0));
    band.setAttribute('height', Math.max(0, y1 - y0));
    band.setAttribute('visibility', visible ? 'visible' : 'hidden');
  }
  function band_start(e) {
    if (!selectable || e.button !== 0 || !e.isPrimary) return;
    band_from = pointer_panel(svg, e);
    const stop = () => {
      document.removeEventListener('pointermove', move, true);
      document.removeEventListener('pointerup', up, true);
      document.removeEventListener('pointercancel', cancel, true);
      band_from = null;
      band.setAttribute('visibility', 'hidden');
    };
    const move = (ev) => {
      if (!svg.isConnected || band_from === null) return stop();
      band_show(band_from, pointer_panel(svg, ev));
    };
    const up = (ev) => {
      if (!svg.isConnected || band_from === null) return stop();
      const from = band_from;
      const to = pointer_panel(svg, ev);
      stop();
      const pick = rubber_band_pick(from, to, pot_count);
      if (pick) options.onRubberBand?.(pick.kind, pick.ids);
    };
    const cancel = () => stop();
    document.addEventListener('pointermove', move, true);
    document.addEventListener('pointerup', up, true);
    document.addEventListener('pointercancel', cancel, true);
  }
  if (selectable) {
    plate.addEventListener('pointerdown', band_start);
    svg.addEventListener('pointerdown', (e) => {
      if (e.target === svg) band_start(e);
    });
  }

  function set_live(state = {}) {
    if (state.labels !== undefined) {
      for (const c of controls) if (c.label.draw(state.labels) && c.light) key_light(c.light);
    }
    (state.faders ?? []).forEach((p, i) => {
      live.fader_caps[i]?.setAttribute('transform', `translate(0 ${-((p ?? 0.5) - 0.5) * FADER_TRAVEL})`);
    });
    (state.pots ?? []).forEach((p, i) => {
      const m = live.pot_marks[i];
      if (!m) return;
      m.position = p ?? 0.5;
      m.mark.setAttribute('transform', `rotate(${pot_mark_angle(m.position)} ${m.cx} ${m.cy})`);
    });
    if (state.ledColors) {
      for (const [id, k] of live.keys) {
        k.lit = colour_lit(state.ledColors[id]) ? state.ledColors[id] : null;
        key_light(k);
      }
    }
    if (state.values) {
      for (const [key, node] of live.values) {
        const text = String(state.values[key] ?? '');
        if (node.textContent !== text) node.textContent = text;
        node.setAttribute('visibility', text ? 'visible' : 'hidden');
      }
    }
    if (state.oledPath !== undefined && state.oledPath !== live.oled_d) {
      live.oled_d = state.oledPath;
      live.oled.setAttribute('d', state.oledPath);
    }
  }

  // Moves the selection: its rings, outlines, the selected keys' caps and the tab stop. Only what
  // changes is set, so that the rest of the drawing is not painted again.
  function set_selection(sel) {
    selection = sel ?? null;
    const stop = tab_stop_of(selection);
    for (const c of controls) {
      const on = selected(c.kind, c.id);
      attribute_set(c.ring, 'visibility', on ? 'visible' : 'hidden');
      attribute_set(c.outline, 'stroke', on ? 'var(--select)' : c.edge);
      attribute_set(c.outline, 'stroke-width', on ? '2' : '1');
      if (c.light) {
        c.light.selected = on;
        key_light(c.light);
      }
      if (selectable) {
        attribute_set(c.g, 'tabindex', `${c.kind}:${c.id}` === stop ? '0' : '-1');
        attribute_set(c.g, 'aria-pressed', on ? 'true' : 'false');
      }
    }
  }
  set_selection(selection);

  // The plate's shadow is the frame's: cast by the drawing itself, it makes the browser repaint
  // the whole drawing for any change inside it (a key's colour, a fader's cap).
  const frame = element('div', { class: 'top-panel-frame' }, svg);
  return { root: frame, set_live, set_selection, band_start };
}

// Press and release of a key or softkey on a playable drawing.
function press_gestures(g, kind, index, on_control) {
  let down = false;
  g.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    down = true;
    on_control(kind, index, 1);
  });
  const release = () => {
    if (!down) return;
    down = false;
    on_control(kind, index, 0);
  };
  g.addEventListener('pointerup', release);
  g.addEventListener('pointerleave', release);
  g.addEventListener('pointercancel', release);
}

function attribute_set(el, name, value) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

// A key's cap and label colours: its light when lit, else whether it is selected.
function key_light(k) {
  attribute_set(k.cap, 'fill', k.lit ?? (k.selected ? 'var(--cap-selected)' : 'var(--cap)'));
  const ink = k.lit ? label_ink(k.lit) : k.selected ? 'var(--cap)' : 'var(--cap-label)';
  for (const t of k.texts) attribute_set(t, 'fill', ink);
}
