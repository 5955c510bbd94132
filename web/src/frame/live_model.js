// Live values and live mode without the document: what live mode should be playing, how the
// live chip looks, where a moved control stands, the value labels, and what the end of a
// preview asks for.
import { page_text } from '../base/texts.js';

// The stored preference: "off" means off, anything else (or nothing) means on.
export function live_mode_read(value) {
  return value !== 'off';
}

// What live mode should be playing, or '' when nothing: every applied configuration state,
// change of edited preset and change of unit gives a new key.
export function live_key({ connected, config_known, live_mode, calibrating, epoch, preset, generation }) {
  if (!connected || !config_known || !live_mode || calibrating === epoch) return '';
  return `${epoch}|${preset}|${generation}`;
}

// The live chip: {look, title}; look is "off", "starting", "on" or "stuck".
export function live_chip(live_mode, preview) {
  if (!live_mode) return { look: 'off', title: page_text('live.chip.title.off') };
  if (!preview) return { look: 'starting', title: page_text('live.chip.title.starting') };
  const titles = {
    live: () => page_text('live.chip.title.on'),
    unsupported: () => page_text('live.chip.title.unsupported'),
    invalid: () => page_text('live.chip.title.invalid'),
    too_large: () => page_text('live.chip.title.tooLarge', { size: Math.ceil((preview.size ?? 0) / 1024), max: Math.floor((preview.max ?? 0) / 1024) }),
    error: () => page_text('live.chip.title.error', { message: preview.message ?? '' }),
  };
  const title = (titles[preview.status] ?? titles.error)();
  return { look: preview.status === 'live' ? 'on' : 'stuck', title };
}

// Whether a pushed outcome changes what the page shows: the chip's look and title (its look also
// says whether the preview plays, which the panel's values follow). The preset played is not
// shown: a push for the preset just switched to draws nothing new.
export function preview_changed(before, after) {
  const a = live_chip(true, before);
  const b = live_chip(true, after);
  return a.look !== b.look || a.title !== b.title;
}

// What the end of a preview asks for: reason 0 (the page ended it) nothing; 3 (the stored
// configuration changed) follow it; 2 (the unit changed preset) nothing more, its own event
// follows; anything else a new push.
export function preview_end_action(reason) {
  if (reason === 0) return 'none';
  if (reason === 3) return 'follow';
  if (reason === 2) return 'forget';
  return 'push';
}

// The preset the panel's labels and scales follow.
export function effective_preset({ live_playing, editing, reported, startup }) {
  if (live_playing) return editing;
  return reported ?? startup ?? 1;
}

// A control's record in a preset, by index.
function control_record(config, preset, kind, index) {
  const list = config?.preset?.[preset - 1]?.[kind === 0 ? 'fader' : 'pot'] ?? [];
  return list.find((c) => c.index === index) ?? null;
}

export function configured_full_scale(config, preset, kind, index) {
  return control_record(config, preset, kind, index)?.resolution === '14bit' ? 16383 : 127;
}

export function pot_split(config, preset, index) {
  return control_record(config, preset, 1, index)?.mode === 'split';
}

// Where a moved fader or pot stands (0 to 1), from a control_moved event. Answers null for a
// control the unit does not have, or {position, full_scale, left} (left: the raw value of a
// split pot's left half, or null to forget it; undefined for faders) with position null when
// bit 0 of the flags says there is none.
export function moved_position(event, { config, preset, counts }) {
  const kind = event.kind;
  if (kind !== 0 && kind !== 1) return null;
  const n = kind === 0 ? counts.faders : counts.pots;
  if (!Number.isInteger(event.index) || event.index < 1 || event.index > n) return null;
  const full_scale = event.full_scale || configured_full_scale(config, preset, kind, event.index);
  const flags = event.flags ?? 0;
  const left_half = (flags & 2) !== 0;
  const left = kind === 1 ? (left_half ? event.value : null) : undefined;
  if (flags & 1) return { position: null, full_scale, left };
  const u = Math.min(1, Math.max(0, event.value / full_scale));
  let position = u;
  if (left_half) position = 0.5 - u / 2;
  else if (kind === 1 && pot_split(config, preset, event.index)) position = 0.5 + u / 2;
  return { position, full_scale, left };
}

// The value label of a fader or pot from its position; split pots show their left half as "L"
// and the raw value.
export function value_label({ position, full_scale, split = false, left = null }) {
  if (split && left !== null && left !== undefined) return `L${left}`;
  if (split) return String(Math.round(Math.max(0, position - 0.5) * 2 * full_scale));
  return String(Math.round(position * full_scale));
}

// The raw value a position sends to a simulated unit.
export function drive_raw(position, adc_max) {
  return Math.round(position * (adc_max || 4095));
}
