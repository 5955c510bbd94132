// Rules of the Device page: the USB name, the texts of the identity card, the pickup shared by
// every fader and knob, the MIDI routing, the palette cells and the LED current hints.
import { MIXED } from '../base/widgets_model.js';
import { fader_or_default, pot_or_default, presets_for_edit } from '../base/assignments.js';
import { fader_default, pot_default } from '../base/defaults.js';
import { palette_base_colour } from '../base/light_model.js';

// The port name the unit shows on USB and MIDI.
export function usb_name_valid(name) {
  const t = String(name ?? '');
  return t.length >= 6 && t.length <= 24 && t.startsWith('ORVANE') && !t.endsWith(' ') && !t.includes('TRS IN') && /^[A-Za-z0-9 ._-]*$/.test(t);
}

// What a typed USB name does: remove the key (empty or the plain name), set it, or refuse it.
export function usb_name_change(text) {
  if (text === '' || text === 'ORVANE') return { kind: 'remove' };
  return usb_name_valid(text) ? { kind: 'set', value: text } : { kind: 'refuse' };
}

// The rename offered when other units on USB carry this unit's USB product name: {count, name,
// proposed} or null. `sharing` is {name, count} of the units with this unit's product name; `tag`
// is the number of this unit's row among the listed units.
export function usb_rename_offer(usb_name, sharing, tag, names_on_bus) {
  if (!sharing || !tag) return null;
  if ((usb_name || 'ORVANE') !== sharing.name) return null;
  const proposed = `ORVANE ${tag}`;
  if (!usb_name_valid(proposed) || (names_on_bus ?? []).includes(proposed)) return null;
  return { count: sharing.count, name: sharing.name, proposed };
}

export function hardware_revision_text(r) {
  if (r === null || r === undefined) return null;
  return r === 0 ? 'Pre-production' : `v${Math.floor(r / 10)}.${r % 10}`;
}

const TRANSPORTS = { simulator: 'Simulator', usb: 'USB', hid: 'USB HID', webhid: 'WebHID', socket: 'Socket' };

export function transport_text(description) {
  if (description?.simulated) return 'Simulator';
  const t = String(description?.transport ?? '').toLowerCase().replace(/^raw /, '');
  if (Object.hasOwn(TRANSPORTS, t)) return TRANSPORTS[t];
  return t ? t[0].toUpperCase() + t.slice(1) : '';
}

export function state_text(state) {
  return { ConfigRead: 'Reading', ConfigWrite: 'Writing', Calibrating: 'Calibrating' }[state] ?? 'Idle';
}

// The lock owner's text, or null when nothing holds the unit.
export function lock_text(owner) {
  if (owner === undefined || owner === null || owner === 'None') return null;
  return { Hid: 'Computer', Msc: 'USB drive' }[owner] ?? 'None';
}

// The pickup every fader and knob of all 8 presets shares, or MIXED.
export function pickup_common(config, faders = 4, pots = 4) {
  const seen = new Set();
  for (let n = 1; n <= 8; n += 1) {
    const preset = config?.preset?.[n - 1] ?? { fader: [], pot: [] };
    for (let i = 1; i <= faders; i += 1) seen.add(fader_or_default(preset, i).pickup ?? 'jump');
    for (let i = 1; i <= pots; i += 1) seen.add(pot_or_default(preset, i).pickup ?? 'jump');
  }
  return seen.size === 1 ? [...seen][0] : MIXED;
}

// Sets the pickup of every fader and knob of all 8 presets (the presets made when missing).
export function pickup_set_all(config, pickup, faders = 4, pots = 4) {
  const presets = presets_for_edit(config);
  for (const p of presets) {
    for (const [list, count, make] of [['fader', faders, fader_default], ['pot', pots, pot_default]]) {
      p[list] = Array.isArray(p[list]) ? p[list] : [];
      for (let i = 1; i <= count; i += 1) {
        let r = p[list].find((x) => x.index === i);
        if (!r) {
          r = make(i);
          p[list].push(r);
        }
        r.pickup = pickup;
      }
      p[list].sort((a, b) => a.index - b.index);
    }
  }
  return config;
}

export const ROUTING_DEFAULTS = Object.freeze({ usb_to_trs: false, trs_to_usb: true, trs_thru: false });

export function routing_of(config) {
  return { ...ROUTING_DEFAULTS, ...(config?.midi ?? {}) };
}

export function routing_write(config, key, on) {
  config.midi = { ...ROUTING_DEFAULTS, ...(config.midi ?? {}), [key]: on };
  return config;
}

// The loop caution under the routing table, as a text key, or null.
export function routing_caution(routing) {
  if (routing.trs_thru) return 'device.routing.loopThru';
  if (routing.usb_to_trs) return 'device.routing.loopUsb';
  return null;
}

// The palette base the page shows: "launchpad" is shown as "apc", unset as "orvane".
export function palette_base_shown(led) {
  const b = led?.palette_base;
  if (b === 'launchpad') return 'apc';
  return b ?? 'orvane';
}

// The cells the editor shows for a base, in fields: [label key or null, first, last].
export function palette_fields(base) {
  if (base === 'rgb') return [['leds.palette.lit', 1, 63], ['leds.palette.pulsing', 64, 127]];
  if (base === 'apc') return [[null, 1, 127]];
  return [[null, 1, 15]];
}

// Whether the palette has an entry of that index that differs from the base's colour.
export function palette_cell_written(led, index) {
  const base = palette_base_shown(led);
  const own = (led?.palette ?? []).find((e) => e.index === index);
  return Boolean(own) && String(own.color).toUpperCase() !== palette_base_colour(base, index);
}

export function palette_cell_write(led, index, colour) {
  const c = String(colour).toUpperCase();
  const base = palette_base_shown(led);
  const list = (led.palette ?? []).filter((e) => e.index !== index);
  if (c !== palette_base_colour(base, index)) list.push({ index, color: c });
  list.sort((a, b) => a.index - b.index);
  led.palette = list;
  return led;
}

export function palette_reset_offered(led) {
  return (led?.palette ?? []).some((e) => e.index > 0 && palette_cell_written(led, e.index));
}

// The hint under the effective LED limit as [text key, params], or null.
export function led_cap_hint(budget, configured_ma, tier_of) {
  if (!budget) return null;
  const tier = tier_of(budget.supply_ma);
  if (!(tier < configured_ma)) return null;
  if (budget.supply_ma === 0) return ['leds.cap.none', { tier }];
  if (budget.supply_ma <= 500) return ['leds.cap.default', { tier }];
  return ['leds.cap.supply', { tier, supply: budget.supply_ma }];
}
