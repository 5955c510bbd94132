// The rules of the fader and pot editors that need no document: limits by resolution, the CC
// moves of a resolution switch, free numbers, the response the curve graph draws, and the
// changes each editor field makes to a record.

export function cc_limit(resolution) {
  return resolution === '14bit' ? 31 : 127;
}

export function value_limit(resolution) {
  return resolution === '14bit' ? 16383 : 127;
}

// What a receiver reads into a CC number regardless of its mapping, or null.
export function cc_meaning(cc) {
  if (cc === 0 || cc === 32) return 'bank';
  if (cc === 6 || cc === 38) return 'dataEntry';
  if (cc >= 96 && cc <= 101) return 'rpn';
  if (cc >= 120 && cc <= 127) return 'mode';
  return null;
}

// The coarse CC a number becomes at 14 bits: a fine half goes to its coarse partner.
export function cc_into_14bit(cc) {
  if (cc <= 31) return cc;
  if (cc <= 63) return cc - 32;
  return 31;
}

export function range_rescale(value, old_limit, new_limit) {
  if (value === null || value === undefined) return value;
  return Math.round((value * new_limit) / old_limit);
}

// The fields of a record that carry a CC number: cc, and cc_left for pots.
function cc_fields(kind) {
  return kind === 'pot' ? ['cc', 'cc_left'] : ['cc'];
}

// Switches a record (a fader, pot or extra message) to a resolution. `memory` keeps, per field
// key, the CC a switch to 14 bits moved away from, so a switch back restores it. Answers the
// moves [from, to].
export function cc_on_resolution_change(record, kind, to, memory, key_of) {
  const from = record.resolution ?? '7bit';
  const moves = [];
  if (from === to) return moves;
  for (const field of cc_fields(kind)) {
    const cc = record[field];
    if (cc === null || cc === undefined) continue;
    const key = key_of(field);
    let next = cc;
    if (to === '14bit') {
      next = cc_into_14bit(cc);
      if (next !== cc) memory.set(key, { was: cc, now: next });
      else memory.delete(key);
    } else {
      const kept = memory.get(key);
      if (kept && kept.now === cc) next = kept.was;
      memory.delete(key);
    }
    if (next !== cc) {
      record[field] = next;
      moves.push([cc, next]);
    }
  }
  record.resolution = to;
  for (const end of ['min', 'max']) {
    if (record[end] !== null && record[end] !== undefined) record[end] = range_rescale(record[end], value_limit(from), value_limit(to));
  }
  return moves;
}

function sent(used, kind, channel, number) {
  return used.has(`${kind}:${channel}:${number}`);
}

// The first CC from start upward (wrapping after 127) without a meaning and not sent on the
// channel; the start itself when none is free.
export function free_cc(start, channel, used) {
  for (let i = 0; i < 128; i += 1) {
    const cc = (start + i) % 128;
    if (cc_meaning(cc) === null && !sent(used, 'cc', channel, cc)) return cc;
  }
  return start;
}

export function free_note(start, channel, used) {
  for (let i = 0; i < 128; i += 1) {
    const note = (start + i) % 128;
    if (!sent(used, 'note', channel, note)) return note;
  }
  return start;
}

// The left CC of a pot turned split: the first CC above its own, wrapping within the limit.
export function free_split_cc(cc, fourteen, channel, used) {
  const limit = fourteen ? 31 : 127;
  for (let i = 1; i <= limit + 1; i += 1) {
    const c = (cc + i) % (limit + 1);
    if (c === cc || cc_meaning(c) !== null || sent(used, 'cc', channel, c)) continue;
    if (fourteen && (sent(used, 'cc', channel, c + 32) || cc_meaning(c + 32) !== null)) continue;
    return c;
  }
  return Math.min(cc + 1, limit);
}

// Numbers for several controls: the first keeps its own, the others follow; null when the
// last would pass the limit.
export function number_up(first, count, limit) {
  if (first + count - 1 > limit) return null;
  return Array.from({ length: count }, (_, i) => first + i);
}

export function curve_snap(value) {
  return Math.abs(value) <= 3 ? 0 : value;
}

// A keyboard step on a snapping slider: a step that the snap would take back to where it stood goes
// on past the snapping zone, so the arrow keys can leave it (within min and max).
export function snap_step(from, raw, snap, min, max) {
  const snapped = snap(raw);
  if (snapped !== from || raw === from) return snapped;
  const dir = Math.sign(raw - from);
  for (let v = raw; v >= min && v <= max; v += dir) {
    if (snap(v) !== from) return snap(v);
  }
  return from;
}

// The response model the curve graph and the live gauge draw.
export function travel(p) {
  return Math.min(1, Math.max(0, (p - 0.01) / 0.98));
}

export function curve_exponent(curve) {
  const c = Math.min(100, Math.max(-100, curve ?? 0));
  return 4 ** (c / 100);
}

// A record's response settings with absent values read as the model reads them.
export function response_of(record) {
  return {
    curve: record.curve ?? 0,
    curve_left: record.curve_left ?? record.curve ?? 0,
    low: (record.dead_low ?? 0) / 100,
    high: (record.dead_high ?? 0) / 100,
    centre: record.dead_center ?? 0,
    invert: Boolean(record.invert),
    mode: record.mode ?? 'absolute',
  };
}

export function response_unipolar(p, r) {
  const t = travel(p);
  if (r.low + r.high >= 1) return t <= r.low ? 0 : 1;
  const a = Math.min(1, Math.max(0, (t - r.low) / (1 - r.low - r.high)));
  return a ** curve_exponent(r.curve);
}

export function response_bipolar(p, r) {
  const half = r.centre / 200;
  const s = p - 0.5;
  if (Math.abs(s) <= half) return 0;
  const side = s < 0 ? -1 : 1;
  const end = side < 0 ? r.low : r.high;
  const left_side = r.invert ? side > 0 : side < 0;
  const curve = r.mode === 'split' && left_side ? r.curve_left : r.curve;
  const span = Math.max(0.01, 0.49 - half);
  const l = Math.min(1, Math.max(0, (Math.abs(s) - half) / span));
  if (end >= 1) return side;
  return side * Math.min(1, l / (1 - end)) ** curve_exponent(curve);
}

export function is_bipolar(record, kind) {
  return kind === 'pot' && (record.mode === 'bipolar' || record.mode === 'split');
}

// The share of the output (0 to 1) a position gives: what the gauge fills.
export function response_share(p, record, kind) {
  const r = response_of(record);
  if (!is_bipolar(record, kind)) return response_unipolar(p, r);
  const v = response_bipolar(p, r);
  return record.mode === 'split' ? Math.abs(v) : (v + 1) / 2;
}

// The hint under the dead zones: {key, n} or null.
export function dead_zone_hint(record, kind) {
  const low = record.dead_low ?? 0;
  const high = record.dead_high ?? 0;
  if (!is_bipolar(record, kind)) {
    if (low + high >= 100) return { key: 'faders.switchAt', n: low };
    return { key: 'faders.liveTravel', n: Math.max(0, 100 - low - high) };
  }
  const centre = record.dead_center ?? 0;
  const n = Math.round(((100 - centre) * (100 - low + (100 - high))) / 200);
  return { key: 'faders.liveTravel', n: Math.max(0, n) };
}

// The range as shown: (min, max), swapped when the record is inverted.
export function range_shown(record) {
  const limit = value_limit(record.resolution);
  const min = record.min ?? 0;
  const max = record.max ?? limit;
  return record.invert ? [max, min] : [min, max];
}

// Setting one end (0 first, 1 second) of the shown range.
export function range_set(record, end, value) {
  const limit = value_limit(record.resolution);
  const shown = range_shown(record);
  shown[end] = Math.min(limit, value);
  record.invert = false;
  if (shown[0] === 0) delete record.min;
  else record.min = shown[0];
  if (shown[1] === limit) delete record.max;
  else record.max = shown[1];
}

// A pot's mode from the Normal choice: bipolar with a centre zone, else absolute.
export function pot_mode_normal(record) {
  record.mode = (record.dead_center ?? 0) > 0 ? 'bipolar' : 'absolute';
}

// Turns a pot split; `used` are the preset's signatures and `device` the device channel.
export function pot_mode_split(record, used, device) {
  if (record.mode === 'split') return;
  record.mode = 'split';
  const cc = record.cc ?? 19 + record.index;
  const left_channel = record.channel_left || record.channel || device;
  if (record.cc_left === null || record.cc_left === undefined || sent(used, 'cc', left_channel, record.cc_left)) {
    record.cc_left = free_split_cc(cc, record.resolution === '14bit', left_channel, used);
  }
}

export function dead_centre_set(record, value) {
  if (value === 0) delete record.dead_center;
  else record.dead_center = value;
  if (record.mode !== 'split') record.mode = value > 0 ? 'bipolar' : 'absolute';
}

// The left curve of a split pot, unset when it equals the right one.
export function curve_left_set(record, value) {
  if (value === (record.curve ?? 0)) delete record.curve_left;
  else record.curve_left = value;
}

// The right curve: the left side stays where it was.
export function curve_right_set(record, value) {
  const left = record.curve_left ?? record.curve ?? 0;
  record.curve = value;
  curve_left_set(record, left);
}

// Copies the response of a source control onto a target of the same kind.
export function copy_response(source, target, kind) {
  target.curve = source.curve ?? 0;
  target.invert = Boolean(source.invert);
  for (const f of ['dead_low', 'dead_high', ...(kind === 'pot' ? ['dead_center'] : [])]) {
    if (source[f] === null || source[f] === undefined) delete target[f];
    else target[f] = source[f];
  }
  for (const end of ['min', 'max']) {
    const v = range_rescale(source[end], value_limit(source.resolution), value_limit(target.resolution));
    if (v === null || v === undefined) delete target[end];
    else target[end] = v;
  }
  if (kind === 'pot') {
    if (source.mode === 'split' && target.mode === 'split' && source.curve_left !== null && source.curve_left !== undefined) target.curve_left = source.curve_left;
    else delete target.curve_left;
  }
}

// Whether two records draw the same response (the graph shows only then).
export function response_key(record, kind) {
  const parts = [record.curve ?? 0, record.min ?? null, record.max ?? null, record.dead_low ?? 0, record.dead_high ?? 0, Boolean(record.invert), record.resolution ?? '7bit'];
  if (kind === 'pot') parts.push(record.mode ?? 'absolute', record.dead_center ?? 0, record.mode === 'split' ? record.curve_left ?? record.curve ?? 0 : null);
  return JSON.stringify(parts);
}

// The points of the response line(s) of the graph, x from 0 to 128.
export function curve_lines(record, kind) {
  const r = response_of(record);
  const points = (f) => Array.from({ length: 129 }, (_, x) => [x, 128 - 128 * f(x / 128)]);
  if (!is_bipolar(record, kind)) return [{ points: points((p) => response_unipolar(p, r)), dashed: false }];
  if (record.mode !== 'split') return [{ points: points((p) => (response_bipolar(p, r) + 1) / 2), dashed: false }];
  return [
    { points: points((p) => Math.max(0, response_bipolar(p, r))), dashed: false },
    { points: points((p) => Math.max(0, -response_bipolar(p, r))), dashed: true },
  ];
}

// The shaded dead bands of the graph, as [from, to] in 0 to 1 of the width.
export function dead_bands(record, kind) {
  const r = response_of(record);
  const bands = [];
  if (!is_bipolar(record, kind)) {
    const upper = r.low + r.high >= 1 ? r.low : 1 - r.high;
    bands.push([0, r.low], [upper, 1]);
  } else {
    const half = r.centre / 200;
    bands.push([0.5 - half, 0.5 + half], [0, r.low * (0.5 - half)], [1 - r.high * (0.5 - half), 1]);
  }
  return bands.filter(([a, b]) => b - a > 0.004);
}
