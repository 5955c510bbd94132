// The ADC noise view's numbers: input names, the common scales of the charts, their ticks and
// positions, the points of the waveform and spectrum, and the reading of a failed capture.

export const CHART = { width: 360, height: 132, left: 44, right: 352, top: 8, bottom: 106 };

export function adc_input_label(input) {
  return input <= 3 ? { key: 'faders.fader', n: input + 1 } : { key: 'faders.pot', n: input - 3 };
}

export function adc_input_at_end(input, adc_max) {
  return input.min === 0 || input.max >= adc_max;
}

// The waveform's vertical span and the spectrum's upper limit, common to all inputs.
export function adc_scales(report) {
  let span = 8;
  let upper = 10;
  for (const input of report?.inputs ?? []) {
    span = Math.max(span, (input.max - input.min) * 1.15);
    const peak = Math.max(0, ...(input.spectrum ?? []).filter(Number.isFinite));
    upper = Math.max(upper, peak * 1.5);
  }
  return { span, upper };
}

// Ticks from 0 to `span` at a round step near span / count. A span of 0 (or one that is not a
// finite positive number) has the single tick 0.
export function chart_tick_values(span, count) {
  if (!Number.isFinite(span) || span <= 0 || !(count > 0)) return [0];
  const raw = span / count;
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * magnitude).find((s) => s >= raw) ?? raw;
  const ticks = [];
  for (let k = 0; k * step <= span + 1e-9; k += 1) ticks.push(k * step);
  return ticks;
}

export function chart_linear_scale(low, high, from, to, ticks = [], label = String) {
  const position = (c) => (high === low ? from : from + ((c - low) * (to - from)) / (high - low));
  return { position, ticks: ticks.map((t) => ({ value: t, at: position(t), label: label(t) })) };
}

function log_tick_label(v) {
  return v >= 1 ? String(Math.round(v)) : String(Number(v.toPrecision(1)));
}

export function chart_log_scale(low, high, from, to) {
  const l = Math.log10(low);
  const h = Math.log10(high);
  const position = (c) => (h === l ? from : from + ((Math.log10(Math.max(c, low)) - l) * (to - from)) / (h - l));
  const ticks = [];
  for (let k = Math.ceil(l); k <= Math.floor(h); k += 1) {
    const v = 10 ** k;
    ticks.push({ value: v, at: position(v), label: log_tick_label(v) });
  }
  return { position, ticks };
}

// Whether the report's charts can be drawn: a positive rate and at least two readings.
export function adc_charts_drawable(report) {
  const n = report?.inputs?.[0]?.samples?.length ?? 0;
  return Number.isFinite(report?.sample_hz) && report.sample_hz > 0 && n >= 2;
}

export function adc_wave_points(input, sample_hz) {
  const t = 1000 / sample_hz;
  return (input.samples ?? []).map((v, k) => [k * t, v]);
}

export function adc_wave_range(input, span) {
  const low = Math.floor(input.mean - span / 2);
  const high = Math.ceil(input.mean + span / 2);
  return { low, high, ticks: [low, Math.round((low + high) / 2), high] };
}

export function adc_spectrum_points(input, sample_hz) {
  const b = sample_hz / Math.max(1, (input.samples ?? []).length);
  return (input.spectrum ?? []).slice(1).map((v, j) => [(j + 1) * b, v]);
}

// The failure of a capture: its text, and whether it says the firmware cannot capture.
export function adc_failure(failure) {
  const message = failure?.message ?? String(failure);
  const detail = failure?.detail ?? '';
  const words = `${message} ${typeof detail === 'string' ? detail : JSON.stringify(detail)}`;
  const unsupported = /UnknownCmd|NotSupported/.test(words);
  return { message, unsupported };
}

// The index of the point drawn nearest to x (the first of equally near ones), or -1.
export function nearest_point(xs, x) {
  let best = -1;
  let distance = Infinity;
  xs.forEach((px, i) => {
    const d = Math.abs(px - x);
    if (d < distance) {
      distance = d;
      best = i;
    }
  });
  return best;
}

// A path through the points: a move to the first, straight lines to the others, one decimal.
export function chart_path(points) {
  return points.map(([x, y], i) => `${i === 0 ? 'M' : 'L'}${x.toFixed(1)} ${y.toFixed(1)}`).join(' ');
}
