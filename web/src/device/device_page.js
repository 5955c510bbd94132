// The Device page: what belongs to the selected unit rather than to a preset, in categories
// (general, lights, display, MIDI, calibration, firmware, files). Every setting is an edit of the
// working configuration that goes to the unit with the next write.
import '../../styles/device.css';
import { page_state } from '../base/state.js';
import { backend, inside_application } from '../base/backend.js';
import { page_text } from '../base/texts.js';
import { run_busy } from '../base/busy.js';
import { config_edit } from '../base/edits.js';
import { request_redraw } from '../base/redraw.js';
import { show_notice } from '../base/notices.js';
import { confirm_discard, unit_ask_hide, unit_ask_show } from '../base/dialogs.js';
import { connection_clear } from '../base/connection.js';
import { fader_count, key_ids, pot_count } from '../base/keys.js';
import { key_or_default, own_channel_count, preset_or_default, preset_set_channel } from '../base/assignments.js';
import { register_page_view } from '../frame/layout.js';
import { connectedDevices, selectedDevice, unitsSharingUsbName, usbNamesOnBus, virtualName } from '../frame/units.js';
import { led_current_estimate, led_frame_prepare, led_supply_tier, palette_colour } from '../base/light_model.js';
import { MIXED } from '../base/widgets_model.js';
import {
  action_button,
  category_list,
  element,
  field_row,
  fields_group,
  layer_switch,
  section,
  toggle,
  unit_int_field,
  int_field,
  validated_text_field,
} from '../base/widgets.js';
import {
  hardware_revision_text,
  led_cap_hint,
  lock_text,
  palette_base_shown,
  palette_cell_write,
  palette_cell_written,
  palette_fields,
  palette_reset_offered,
  pickup_common,
  pickup_set_all,
  routing_caution,
  routing_of,
  routing_write,
  state_text,
  transport_text,
  usb_name_change,
} from './device_model.js';
import { usb_rename_offer } from './device_model.js';
import { version_at_least } from './display_model.js';
import { display_section_build } from './display_view.js';
import { midi_monitor_section_build } from '../frame/midi_monitor.js';
import { calibration_view_build } from './calibration_view.js';
import { files_view_build } from './files_view.js';

// Parts of other areas, handed in by main.js: "firmware" (the update view's firmware part).
const slots = { firmware: null };
export function register_device_slot(name, build) {
  slots[name] = build;
}

const FLAG_BOOTSEL = 32;
const FLAG_CONFIRM = 32768;

const cfg = () => page_state.config ?? {};
const muted = (text) => element('span', { class: 'muted', text });

export function device_page_title() {
  const row = selectedDevice();
  if (!row) return page_text('page.device');
  if (row.row?.name) return row.row.name;
  if (row.id === 'virtual' || row.row?.simulated) return virtualName();
  return row.name || row.serial || page_text('page.device');
}

function ensure(c, key) {
  if (!c[key] || typeof c[key] !== 'object') c[key] = {};
  return c[key];
}

function set_key(section_key, key, value) {
  return config_edit((c) => {
    ensure(c, section_key)[key] = value;
  });
}

function remove_key(section_key, key) {
  return config_edit((c) => {
    if (c[section_key]) delete c[section_key][key];
  });
}

// ---- general ----

function rename_offer_line() {
  const serial = page_state.connection?.version?.serial;
  const sharing = serial ? unitsSharingUsbName(serial) : null;
  const tag = connectedDevices().find((r) => r.selected)?.tag ?? null;
  const offer = usb_rename_offer(cfg().usb?.name, sharing, tag, usbNamesOnBus());
  if (!offer) return null;
  return element('div', { class: 'caution-row' }, [
    element('span', { class: 'caution-text', text: page_text('device.usb.shared', { n: offer.count, name: offer.name }) }),
    action_button(page_text('device.usb.rename', { name: offer.proposed }), () => set_key('usb', 'name', offer.proposed)),
  ]);
}

function channel_caution() {
  const n = page_state.editingPreset;
  const faders = fader_count(page_state.connection);
  const pots = pot_count(page_state.connection);
  const count = own_channel_count(page_state.config, n, faders, pots);
  if (count === 0) return null;
  return element('div', { class: 'caution-row' }, [
    element('span', { class: 'caution-text', text: page_text('device.ownChannels', { n: count, p: n }) }),
    action_button(page_text('device.ownChannels.fix', { p: n }), () => config_edit((c) => preset_set_channel(c, n, 0, faders, pots))),
  ]);
}

function general_pane(pane) {
  const c = cfg();
  const firmware = page_state.connection?.version?.firmware;
  const keyboard = c.usb?.keyboard_enabled === true;
  const common = pickup_common(c, fader_count(page_state.connection), pot_count(page_state.connection));
  const pickups = [['jump', page_text('pickup.jump')], ['pickup', page_text('pickup.pickup')], ['scale', page_text('pickup.scale')]];
  pane.append(
    section('identity', page_text('device.identity'), (body) => {
      body.append(
        field_row(page_text('presets.name'), validated_text_field(c.device?.name ?? '', (v) => set_key('device', 'name', v), { placeholder: 'ORVANE', maxLength: 16 })),
        field_row(page_text('device.usb.nameField'), validated_text_field(c.usb?.name ?? '', (v) => {
          const change = usb_name_change(v);
          if (change.kind === 'remove') remove_key('usb', 'name');
          else if (change.kind === 'set') set_key('usb', 'name', change.value);
        }, { placeholder: 'ORVANE', maxLength: 24, validate: (t) => (usb_name_change(t).kind === 'refuse' ? page_text('valid.usbName') : null) })),
        rename_offer_line() ?? '',
        field_row(page_text('presets.midiChannel'), int_field(c.device?.midi_channel ?? 1, 1, 16, (v) => set_key('device', 'midi_channel', v))),
        channel_caution() ?? '',
      );
    }),
    section('usb', page_text('device.usb'), (body) => {
      body.append(field_row(page_text('device.usb.keyboardField'), [
        toggle(null, keyboard, (on) => set_key('usb', 'keyboard_enabled', on)),
        muted(page_text('device.usb.keyboardNote')),
      ]));
      if (keyboard && version_at_least(firmware, [0, 11, 3]) === true) {
        body.append(field_row(page_text('device.usb.layout'), layer_switch(c.usb?.keyboard_layout ?? 'us', [['us', 'US'], ['jis', 'JIS']], (v) => {
          if (v === 'us') remove_key('usb', 'keyboard_layout');
          else set_key('usb', 'keyboard_layout', v);
        })));
      }
    }),
    section('page-change', page_text('device.pageChange'), (body) => {
      body.append(
        field_row(page_text('device.held'), layer_switch(c.device?.held_keys ?? 'keep', [['keep', page_text('device.held.keep')], ['follow', page_text('device.held.follow')]], (v) => set_key('device', 'held_keys', v))),
        field_row(page_text('device.latched'), layer_switch(c.device?.latched_toggles ?? 'keep', [['keep', page_text('device.latched.keep')], ['off', page_text('device.latched.off')]], (v) => set_key('device', 'latched_toggles', v))),
        field_row(page_text('device.presetPickup'), [
          layer_switch(common === MIXED ? null : common, pickups, (v) => config_edit((x) => pickup_set_all(x, v, fader_count(page_state.connection), pot_count(page_state.connection)))),
          common === MIXED ? muted(page_text('device.presetPickup.mixed')) : '',
        ]),
        field_row(page_text('device.shiftPickup'), layer_switch(c.device?.shift_pickup ?? 'control', [['control', page_text('device.shiftPickup.control')], ...pickups], (v) => {
          if (v === 'control') remove_key('device', 'shift_pickup');
          else set_key('device', 'shift_pickup', v);
        })),
      );
    }),
  );
}

// ---- lights ----

const ms_field = (value, max, handler) => unit_int_field(value, 0, max, page_text('unit.ms'), handler);

function palette_editor(led) {
  const base = palette_base_shown(led);
  const choices = [['rgb', page_text('leds.palette.rgb')], ['apc', page_text('leds.palette.apc')]];
  if (base === 'orvane') choices.push(['orvane', page_text('leds.palette.orvane')]);
  const rows = [field_row(page_text('leds.palette'), layer_switch(base, choices, (v) => {
    if (v === 'orvane') remove_key('led', 'palette_base');
    else set_key('led', 'palette_base', v);
  }))];
  const fields = palette_fields(base);
  fields.forEach(([label, first, last], i) => {
    const cells = [];
    for (let index = first; index <= last; index += 1) {
      const input = element('input', {
        type: 'color',
        class: palette_cell_written(led, index) ? 'palette-cell written' : 'palette-cell',
        value: palette_colour(led, index).toLowerCase(),
        title: String(index),
        'aria-label': page_text('leds.palette.cell', { n: index }),
      });
      input.addEventListener('change', () => config_edit((c) => palette_cell_write(ensure(c, 'led'), index, input.value)));
      cells.push(base === 'orvane' ? element('span', { class: 'palette-numbered' }, [input, element('span', { class: 'palette-number', text: String(index) })]) : input);
    }
    const grid = element('div', { class: base === 'orvane' ? 'palette-grid palette-few' : 'palette-grid' }, cells);
    const last_field = i === fields.length - 1;
    const reset = last_field && palette_reset_offered(led)
      ? element('button', { type: 'button', class: 'text-button', text: page_text('leds.palette.reset'), onclick: () => set_key('led', 'palette', []) })
      : '';
    rows.push(field_row(label ? page_text(label) : '', [grid, reset]));
  });
  return rows;
}

function current_rows(led) {
  const c = page_state.connection;
  const budget = c?.led_budget ?? null;
  const configured = led.current_budget_ma ?? 350;
  const hint = led_cap_hint(budget, configured, led_supply_tier);
  const limit = budget?.effective_ma ?? configured;
  const preset = preset_or_default(page_state.config?.preset, page_state.editingPreset);
  const idle = key_ids.map((id) => key_or_default(preset, id).led?.idle ?? '#0A0A0A');
  const estimate = led_current_estimate(led_frame_prepare(idle, led.brightness ?? 60), limit);
  return [
    field_row(page_text('leds.budget'), unit_int_field(configured, 100, 800, page_text('unit.mA'), (v) => set_key('led', 'current_budget_ma', v))),
    field_row(page_text('leds.effective'), [
      element('span', { class: 'field-value', text: budget?.effective_ma !== undefined && budget?.effective_ma !== null ? page_text('leds.mA', { n: budget.effective_ma }) : page_text('leds.effective.unknown') }),
      hint ? muted(page_text(hint[0], hint[1])) : '',
    ]),
    field_row(page_text('leds.estimate'), [
      element('span', { class: 'field-value', text: page_text('leds.mA', { n: estimate.before }) }),
      estimate.dimmed ? element('span', { class: 'field-error', text: page_text('leds.dimmed', { after: estimate.after }) }) : '',
    ]),
  ];
}

function lights_pane(pane) {
  const led = cfg().led ?? {};
  const channel_on = (led.light_channel ?? 0) !== 0;
  const feedback = led.midi_feedback !== false;
  const host = led.host_control !== false;
  const local = led.local_press ?? 'flash';
  pane.append(
    section('leds', page_text('leds.section'), (body) => {
      body.append(
        field_row(page_text('leds.brightness'), unit_int_field(led.brightness ?? 60, 0, 100, '%', (v) => config_edit((c) => {
          const l = ensure(c, 'led');
          l.brightness = v;
          l.idle_brightness = v;
        }))),
        field_row(page_text('leds.demo'), layer_switch(led.demo ? 'on' : 'off', [['off', page_text('widget.off')], ['on', page_text('widget.on')]], (v) => {
          if (v === 'on') set_key('led', 'demo', true);
          else remove_key('led', 'demo');
        })),
        field_row(page_text('leds.lightChannel'), [
          toggle(null, channel_on, (on) => set_key('led', 'light_channel', on ? 16 : 0)),
          fields_group(!channel_on, [
            element('span', { class: 'inline-label', text: page_text('leds.channel') }),
            int_field(channel_on ? led.light_channel : 16, 1, 16, (v) => set_key('led', 'light_channel', v)),
          ]),
        ]),
      );
    }),
    section('light-control', page_text('leds.control'), (body) => {
      body.append(
        element('h4', { class: 'sub-heading', text: page_text('leds.fromMidi') }),
        field_row(page_text('leds.feedback.on'), toggle(null, feedback, (on) => set_key('led', 'midi_feedback', on))),
        field_row(page_text('leds.returnAfter'), [
          fields_group(!feedback, [ms_field(led.feedback_timeout_ms ?? 0, 60000, (v) => set_key('led', 'feedback_timeout_ms', v))]),
          (led.feedback_timeout_ms ?? 0) === 0 ? muted(page_text('leds.never')) : '',
        ]),
        field_row(page_text('leds.localPress'), [
          layer_switch(local, [['flash', page_text('leds.localPress.flash')], ['hold', page_text('leds.localPress.hold')], ['off', page_text('leds.localPress.off')]], (v) => set_key('led', 'local_press', v)),
          fields_group(local !== 'flash', [ms_field(led.local_press_ms ?? 120, 5000, (v) => set_key('led', 'local_press_ms', v))]),
        ]),
        ...palette_editor(led),
        element('h4', { class: 'sub-heading', text: page_text('leds.fromApps') }),
        field_row(page_text('leds.feedback.on'), toggle(null, host, (on) => set_key('led', 'host_control', on))),
        field_row(page_text('leds.returnAfter'), [
          fields_group(!host, [ms_field(led.host_timeout_ms ?? 2000, 60000, (v) => set_key('led', 'host_timeout_ms', v))]),
          (led.host_timeout_ms ?? 2000) === 0 ? muted(page_text('leds.never')) : '',
        ]),
      );
    }),
    section('led-power', page_text('leds.power'), (body) => body.append(...current_rows(led))),
  );
}

// ---- MIDI ----

function routing_section() {
  const r = routing_of(cfg());
  const box = (key, label) => {
    const input = element('input', { type: 'checkbox', checked: r[key], 'aria-label': page_text(label) });
    input.addEventListener('change', () => config_edit((c) => routing_write(c, key, input.checked)));
    return input;
  };
  const caution = routing_caution(r);
  return section('routing', page_text('device.routing'), (body) => {
    body.append(
      element('table', { class: 'routing-table' }, [
        element('thead', {}, element('tr', {}, ['device.routing.from', 'device.routing.toComputer', 'device.routing.toTrs'].map((k) => element('th', { text: page_text(k) })))),
        element('tbody', {}, [
          element('tr', {}, [element('th', { text: page_text('device.routing.computer') }), element('td'), element('td', {}, box('usb_to_trs', 'device.routing.usbToTrs'))]),
          element('tr', {}, [element('th', { text: page_text('device.routing.trsIn') }), element('td', {}, box('trs_to_usb', 'device.routing.trsToUsb')), element('td', {}, box('trs_thru', 'device.routing.trsThru'))]),
        ]),
      ]),
      caution ? element('p', { class: 'caution-text', text: page_text(caution) }) : '',
    );
  });
}

function midi_pane(pane) {
  pane.append(routing_section(), section('midi-monitor', page_text('device.midi'), (body) => midi_monitor_section_build(body)));
}

// ---- firmware and identity ----

function facts(rows) {
  return element('dl', { class: 'facts' }, rows.filter(([, v]) => v !== null && v !== undefined && v !== '').flatMap(([k, v]) => [element('dt', { text: k }), element('dd', { text: String(v) })]));
}

async function reboot(bootsel) {
  if (!(await confirm_discard('all', page_text(bootsel ? 'device.rebootBootsel' : 'device.reboot')))) return;
  const asks = bootsel && ((page_state.connection?.capabilities?.flags ?? 0) & FLAG_CONFIRM) !== 0;
  if (asks) unit_ask_show();
  try {
    await backend.reboot(bootsel);
  } finally {
    if (asks) unit_ask_hide();
  }
  connection_clear();
  if (bootsel) show_notice('info', page_text('device.rebootedBootsel'));
  request_redraw();
}

function identity_section() {
  const c = page_state.connection;
  const caps = c.capabilities ?? {};
  const simulated = Boolean(c.description?.simulated);
  const lock = lock_text(c.status?.lock_owner);
  return section('identity-card', page_text('device.identityCard'), (body) => {
    body.append(
      element('div', { class: 'facts-pair' }, [
        facts([
          [page_text('description.product'), simulated ? null : c.description?.product],
          [page_text('version.firmware'), c.version?.firmware],
          [page_text('version.serial'), c.version?.serial],
          [page_text('device.hardwareRev'), hardware_revision_text(c.version?.hardware_revision)],
        ]),
        facts([
          [page_text('device.transport'), transport_text(c.description)],
          [page_text('device.protocol'), c.version?.protocol_version],
          [page_text('capabilities.adc_max'), caps.adc_max],
          [page_text('device.layout'), page_text('device.layout.value', { faders: caps.faders ?? 4, pots: caps.pots ?? 4, keys: caps.keys ?? 24, presets: caps.presets ?? 8 })],
          [page_text('device.state'), state_text(c.status?.state)],
          [page_text('device.lockedBy'), lock],
        ]),
      ]),
    );
    if (inside_application || !simulated) {
      body.append(element('div', { class: 'button-row' }, [
        action_button(page_text('device.reboot'), () => run_busy(() => reboot(false))),
        (caps.flags ?? 0) & FLAG_BOOTSEL ? action_button(page_text('device.rebootBootsel'), () => run_busy(() => reboot(true))) : '',
      ]));
    }
  });
}

// The firmware view decides itself when it has something to show (a real unit, outdated
// firmware, an update's status).
function firmware_pane(pane) {
  if (slots.firmware) {
    const part = slots.firmware();
    if (part) pane.append(part);
  }
  pane.append(identity_section());
}

// ---- the page ----

export function device_page_build(container) {
  if (!page_state.connection || !page_state.config) return;
  container.append(
    element('h2', { class: 'editor-title device-title', text: device_page_title() }),
    category_list('device', [
      { id: 'general', label: page_text('device.category.general'), build: general_pane },
      { id: 'lights', label: page_text('device.category.lights'), build: lights_pane },
      { id: 'display', label: page_text('device.category.display'), build: (pane) => pane.append(section('display', page_text('oled.display'), (body) => display_section_build(body))) },
      { id: 'midi', label: page_text('device.category.midi'), build: midi_pane },
      { id: 'calibration', label: page_text('device.category.calibration'), build: (pane) => pane.append(section('calibration', page_text('cal.title'), (body) => calibration_view_build(body))) },
      { id: 'firmware', label: page_text('device.category.firmware'), build: firmware_pane },
      { id: 'file', label: page_text('device.category.file'), build: (pane) => files_view_build(pane) },
    ], () => request_redraw()),
  );
}

register_page_view('device', () => {
  const page = element('div', { class: 'edit-view device-page', 'data-editor': 'device' });
  device_page_build(page);
  return page;
});

