// The bench page "measure": one raw ADC capture of the unit's analog inputs, shown as a line of
// facts, a table of the inputs, and a waveform and a spectrum chart per input.
import { page_state } from '../base/state.js';
import { backend } from '../base/backend.js';
import { request_redraw } from '../base/redraw.js';
import { show_page } from '../base/navigation.js';
import { page_text } from '../base/texts.js';
import { register_page_view } from '../frame/layout.js';
import { action_button, element, icon, svg_element } from '../base/widgets.js';
import {
  CHART,
  adc_charts_drawable,
  adc_failure,
  adc_input_at_end,
  adc_input_label,
  adc_scales,
  adc_spectrum_points,
  adc_wave_points,
  adc_wave_range,
  chart_linear_scale,
  chart_log_scale,
  chart_path,
  chart_tick_values,
  nearest_point,
} from './adc_model.js';

export const adc_view_state = { report: null, serial: null, capturing: false, error: null, unsupported: false };

function serial_now() {
  return page_state.connection?.version?.serial ?? null;
}

export async function adc_capture_start() {
  const s = adc_view_state;
  if (s.capturing) return;
  Object.assign(s, { capturing: true, error: null, unsupported: false });
  request_redraw();
  try {
    const report = await backend.adcCapture(0);
    s.report = report;
    s.serial = serial_now();
  } catch (failure) {
    const { message, unsupported } = adc_failure(failure);
    s.unsupported = unsupported;
    s.error = unsupported ? page_text('measure.unsupported') : message;
  } finally {
    s.capturing = false;
    request_redraw();
  }
}

function input_name(input) {
  const { key, n } = adc_input_label(input);
  return page_text(key, { n });
}

export function adc_table_build(report) {
  const head = ['measure.col.input', 'measure.col.mean', 'measure.col.pp', 'measure.col.std', 'measure.col.peak'];
  return element('table', { class: 'measure-table' }, [
    element('thead', {}, element('tr', {}, head.map((k, i) => element('th', { class: i ? 'num' : null, text: page_text(k) })))),
    element('tbody', {}, (report.inputs ?? []).map((inp) => element('tr', {}, [
      element('td', { text: input_name(inp.input) }),
      element('td', { class: 'num', text: Number(inp.mean).toFixed(1) }),
      element('td', { class: 'num', text: String(Math.round(inp.max - inp.min)) }),
      element('td', { class: 'num', text: Number(inp.std).toFixed(2) }),
      element('td', { class: 'num', text: page_text('measure.peak', { counts: Number(inp.peak_counts).toFixed(2), hz: Number(inp.peak_hz).toFixed(0) }) }),
    ]))),
  ]);
}

// One chart: `points` in data units, the two scales, the readout of a point, whether dense.
export function chart_build(title, points, x, y, readout, dense) {
  const { left, right, top, bottom, width, height } = CHART;
  const svg = svg_element('svg', { class: 'measure-chart', viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-label': title });
  for (const t of y.ticks) {
    svg.append(svg_element('line', { class: 'grid', x1: left, x2: right, y1: t.at.toFixed(1), y2: t.at.toFixed(1) }));
    svg.append(svg_element('text', { class: 'tick', x: 40, y: (t.at + 4).toFixed(1), 'text-anchor': 'end', text: t.label }));
  }
  // A label at the right end of the axis ends there rather than spill past the chart.
  for (const t of x.ticks) svg.append(svg_element('text', { class: 'tick', x: t.at.toFixed(1), y: 124, 'text-anchor': t.at >= right - 0.5 ? 'end' : 'middle', text: t.label }));
  svg.append(svg_element('line', { class: 'axis', x1: left, x2: right, y1: bottom, y2: bottom }));
  const drawn = points.map(([a, b]) => [x.position(a), y.position(b)]);
  if (drawn.length) svg.append(svg_element('path', { class: dense ? 'series dense' : 'series', d: chart_path(drawn) }));
  const crosshair = svg_element('line', { class: 'crosshair', x1: 0, x2: 0, y1: top, y2: bottom, visibility: 'hidden' });
  const marker = svg_element('circle', { class: 'marker', r: 4, cx: 0, cy: 0, visibility: 'hidden' });
  const text = svg_element('text', { class: 'readout', x: 0, y: 18, visibility: 'hidden' });
  svg.append(crosshair, marker, text);
  const hide = () => {
    for (const el of [crosshair, marker, text]) el.setAttribute('visibility', 'hidden');
  };
  const xs = drawn.map(([a]) => a);
  svg.addEventListener('pointermove', (e) => {
    const box = svg.getBoundingClientRect();
    const vx = box.width > 0 ? ((e.clientX - box.left) / box.width) * width : -1;
    const i = vx < left || vx > right ? -1 : nearest_point(xs, vx);
    if (i < 0) return hide();
    const [px, py] = drawn[i];
    crosshair.setAttribute('x1', px.toFixed(1));
    crosshair.setAttribute('x2', px.toFixed(1));
    marker.setAttribute('cx', px.toFixed(1));
    marker.setAttribute('cy', py.toFixed(1));
    const right_half = px > width / 2;
    text.setAttribute('x', (right_half ? px - 6 : px + 6).toFixed(1));
    text.setAttribute('text-anchor', right_half ? 'end' : 'start');
    text.textContent = readout(points[i]);
    for (const el of [crosshair, marker, text]) el.setAttribute('visibility', 'visible');
  });
  svg.addEventListener('pointerleave', hide);
  return element('figure', { class: 'measure-figure' }, [svg, element('figcaption', { text: title })]);
}

export function adc_wave_chart(input, report, span) {
  const points = adc_wave_points(input, report.sample_hz);
  const range = adc_wave_range(input, span);
  const y = chart_linear_scale(range.low, range.high, CHART.bottom, CHART.top, range.ticks);
  const last = points.length ? points.at(-1)[0] : 1;
  const x = chart_linear_scale(0, last, CHART.left, CHART.right, chart_tick_values(last, 5), (t) => `${t.toFixed(0)} ms`);
  return chart_build(page_text('measure.wave'), points, x, y, ([t, v]) => `${t.toFixed(1)} ms  ${v}`, true);
}

export function adc_spectrum_chart(input, report, upper) {
  const points = adc_spectrum_points(input, report.sample_hz);
  const half = report.sample_hz / 2;
  const x = chart_linear_scale(0, half, CHART.left, CHART.right, chart_tick_values(half, 4), (t) => `${t.toFixed(0)} Hz`);
  const y = chart_log_scale(0.01, upper, CHART.bottom, CHART.top);
  return chart_build(page_text('measure.spectrum'), points, x, y, ([f, v]) => `${f.toFixed(0)} Hz  ${Number(v).toFixed(2)}`, false);
}

export function adc_view_build() {
  const s = adc_view_state;
  const view = element('div', { class: 'measure-view' });
  view.append(
    element('h2', { class: 'view-title', text: page_text('measure.title') }),
    element('div', { class: 'actions-row' }, action_button(page_text(s.capturing ? 'measure.capturing' : 'measure.capture'), () => adc_capture_start(), { primary: true, disabled: s.capturing || !page_state.connection })),
  );
  if (s.error) {
    view.append(element('p', { class: 'field-error icon-line', role: 'alert' }, [icon('alert'), element('span', { text: s.error })]));
    if (s.unsupported) view.append(element('div', { class: 'actions-row' }, action_button(page_text('fw.choose.open'), () => show_page('device'))));
  }
  const r = s.report;
  if (!r || s.serial !== serial_now()) return view;
  const inputs = r.inputs ?? [];
  view.append(element('p', { class: 'muted measure-facts', text: page_text('measure.facts', { ms: Number(r.duration_ms).toFixed(0), n: inputs[0]?.samples?.length ?? 0, hz: Number(r.sample_hz).toFixed(0) }) }));
  if (r.restarts > 0) view.append(element('p', { class: 'hint warn', text: page_text('measure.restarts', { n: r.restarts }) }));
  view.append(adc_table_build(r));
  // Without a rate or with fewer than two readings there is nothing to draw over time.
  if (!adc_charts_drawable(r)) return view;
  const { span, upper } = adc_scales(r);
  const adc_max = page_state.connection?.capabilities?.adc_max || 4095;
  for (const inp of inputs) {
    view.append(element('section', { class: 'measure-input' }, [
      element('h3', { class: 'section-title', text: input_name(inp.input) }),
      adc_input_at_end(inp, adc_max) ? element('p', { class: 'hint warn', text: page_text('measure.atEnd') }) : null,
      element('div', { class: 'measure-charts' }, [adc_wave_chart(inp, r, span), adc_spectrum_chart(inp, r, upper)]),
    ]));
  }
  return view;
}

register_page_view('measure', adc_view_build);
