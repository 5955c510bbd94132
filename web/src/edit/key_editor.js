// The editor of the selected keys of the edited preset: their function and what it sends, their
// behaviour, colours, press effect and how incoming MIDI lights them. Every input is one
// configuration edit applied to each selected key.
import { midi_learn_control } from '../frame/midi_monitor.js';
import { page_state } from '../base/state.js';
import { config_edit } from '../base/edits.js';
import { show_notice } from '../base/notices.js';
import { clear_selection, select_control } from '../base/selection.js';
import { request_redraw } from '../base/redraw.js';
import { show_page } from '../base/navigation.js';
import { page_text, page_hint } from '../base/texts.js';
import { key_number } from '../base/keys.js';
import { key_for_edit, key_or_default, preset_or_default, shift_keys_reaching } from '../base/assignments.js';
import { device_channel, key_summary_long } from '../base/panel_model.js';
import { cc_meaning, number_up } from './controls_model.js';
import { channel_options } from './control_editor.js';
import { edit_view_state } from './edit_view_state.js';
import { led_drag_end, led_drag_move } from './led_drag.js';
import { colour_state } from '../base/light_model.js';
import {
  EXTRA_MAX,
  KEY_SHOWN_DEFAULTS,
  band_state,
  LED_DEFAULTS,
  feedback_with_defaults,
  function_set,
  key_function,
  key_messages,
  message_add,
  message_can_add,
  message_remove,
  message_type_set,
  note_name,
  shift_bits_set,
  shift_chips,
  shift_reach_counts,
  shift_reach_summary,
  sysex_parse,
  typed_choice,
  typed_choice_set,
  bit_on,
  mask_of,
} from './key_model.js';
import {
  MACRO_MAX,
  TEXT_MAX,
  KEYSTROKE_MAX,
  keystroke_problem,
  macro_problem,
  macro_valid,
  modifier_key_code,
  risky_shortcut_find,
  shortcut_from_key_event,
  typed_text_problem,
} from './kbd_model.js';
import {
  MIXED,
  action_button,
  category_list,
  colour_field,
  common_value,
  dropdown_mixed,
  element,
  field_row,
  fields_group,
  int_field_mixed,
  layer_switch,
  validated_text_field,
} from '../base/widgets.js';

const unset = (v) => v === null || v === undefined;

function keys_of(ids) {
  const preset = preset_or_default(page_state.config?.preset, page_state.editingPreset);
  return ids.map((id) => key_or_default(preset, id));
}

function edit_keys(ids, change) {
  config_edit((c) => {
    ids.forEach((id, i) => change(key_for_edit(c, page_state.editingPreset, id), i, c));
  });
}

const common = (records, f) => common_value(records.map((r) => f(r) ?? null));

// ---- recording a shortcut ----

const recording = { slot: null, ids: null, preset: null, deliver: null, button: null, notice: null };

function record_stop() {
  if (!recording.slot) return;
  recording.slot = null;
  recording.deliver = null;
  window.removeEventListener('keydown', on_record_key, true);
  window.removeEventListener('pointerdown', on_record_pointer, true);
  window.removeEventListener('blur', record_stop);
  request_redraw();
}

function record_still_valid() {
  const sel = page_state.selection;
  return sel?.kind === 'key' && page_state.editingPreset === recording.preset && JSON.stringify(sel.ids) === JSON.stringify(recording.ids);
}

function on_record_key(e) {
  e.preventDefault();
  e.stopPropagation();
  if (e.key === 'Escape' && !e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey) {
    record_stop();
    return;
  }
  if (modifier_key_code(e.code)) return;
  const text = shortcut_from_key_event(e);
  if (text === null) {
    const button = document.querySelector('[data-recording]');
    if (button) {
      button.textContent = page_text('keys.record.unnamed');
      clearTimeout(recording.notice);
      recording.notice = setTimeout(() => {
        if (button.isConnected && recording.slot) button.textContent = page_text('keys.recording');
      }, 1200);
    }
    return;
  }
  const deliver = recording.deliver;
  const valid = record_still_valid();
  record_stop();
  if (valid) deliver(text);
}

function on_record_pointer(e) {
  if (!e.target.closest?.('[data-record-slot]')) record_stop();
}

function record_button(slot, label, ids, deliver, disabled = false) {
  const active = recording.slot === slot;
  const button = action_button(active ? page_text('keys.recording') : label, () => {
    if (recording.slot === slot) {
      record_stop();
      return;
    }
    record_stop();
    Object.assign(recording, { slot, ids: [...ids], preset: page_state.editingPreset, deliver });
    window.addEventListener('keydown', on_record_key, true);
    window.addEventListener('pointerdown', on_record_pointer, true);
    window.addEventListener('blur', record_stop);
    request_redraw();
  }, { primary: active, disabled });
  button.setAttribute('data-record-slot', slot);
  if (active) button.setAttribute('data-recording', '');
  return button;
}

// ---- rows ----

function number_with_unit(kind, value) {
  if (value === MIXED || unset(value)) return null;
  if (kind === 'note') return element('span', { class: 'unit', text: note_name(value) });
  if (kind === 'program') return element('span', { class: 'unit', title: page_text('program.shown.title', { n: value + 1 }), text: page_text('program.shown', { n: value + 1 }) });
  const m = cc_meaning(value);
  return m ? element('span', { class: 'cc-meaning', text: page_text(`cc.${m}`) }) : null;
}

function sends_rows(body, ids, records, with_own) {
  const device = device_channel(page_state.config);
  const lists = records.map((r) => key_messages(r, with_own));
  const count = common_value(lists.map((l) => l.length));
  if (count === MIXED) {
    body.append(field_row(page_text('keys.sends'), [element('span', { class: 'muted', text: page_text('keys.messages.mixed') })]));
    return;
  }
  for (let place = 0; place < count; place += 1) {
    const label = count > 1 ? `${page_text('keys.sends')} ${place + 1}` : page_text('keys.sends');
    const fields = lists.map((l) => l[place].fields);
    const on_place = (change) => edit_keys(ids, (k, i) => {
      const list = key_messages(k, with_own);
      if (list[place]) change(list[place].fields, i, k);
    });
    const mode = common_value(fields.map((f) => f.mode));
    const number_field = mode === 'note' ? 'note' : mode === 'cc' ? 'cc' : mode === 'program' ? 'program' : null;
    const number = number_field ? common_value(fields.map((f) => f[number_field] ?? KEY_SHOWN_DEFAULTS[number_field])) : null;
    const controls = [
      dropdown_mixed(mode, [['note', page_text('mode.note')], ['cc', page_text('mode.cc')], ['program', page_text('mode.program')]], (v) => on_place((f, i) => message_type_set(f, v, i))),
    ];
    if (number_field) {
      controls.push(int_field_mixed(number, 0, 127, (v) => on_place((f) => {
        f[number_field] = v;
      })));
      const unit = number_with_unit(number_field, number);
      if (unit) controls.push(unit);
      if (ids.length > 1 && number_field !== 'program' && number !== MIXED) {
        controls.push(action_button(page_text('element.sequence'), () => {
          const values = number_up(number, ids.length, 127);
          on_place((f, i) => {
            f[number_field] = values[i];
          });
        }));
      }
    }
    if (place === 0 && ids.length === 1) controls.push(midi_learn_control('key', ids[0]));
    controls.push(action_button(page_text('keys.messages.remove'), () => edit_keys(ids, (k) => message_remove(k, place, with_own))));
    body.append(field_row(label, controls));
    body.append(field_row(page_text('faders.channel'), [
      dropdown_mixed(common_value(fields.map((f) => f.channel ?? 0)), channel_options(device), (v) => on_place((f) => {
        f.channel = v;
      })),
    ]));
    if (mode === 'note') {
      body.append(field_row(page_text('keys.velocity'), [int_field_mixed(common_value(fields.map((f) => f.velocity ?? 127)), 1, 127, (v) => on_place((f) => {
        f.velocity = v;
      }))]));
    } else if (mode === 'cc') {
      body.append(field_row(page_text('keys.off'), [
        int_field_mixed(common_value(fields.map((f) => f.cc_off ?? 0)), 0, 127, (v) => on_place((f) => {
          f.cc_off = v;
        })),
        element('span', { class: 'inline-label', text: page_text('keys.on') }),
        int_field_mixed(common_value(fields.map((f) => f.cc_on ?? 127)), 0, 127, (v) => on_place((f) => {
          f.cc_on = v;
        })),
      ]));
    }
  }
  if (records.every((r) => message_can_add(r, with_own))) {
    const add = action_button(page_text('keys.messages.add'), () => edit_keys(ids, (k) => message_add(k, with_own)));
    body.append(count === 0 ? field_row(page_text('keys.sends'), [add]) : element('div', { class: 'field-actions' }, [add]));
  }
}

function risky_note(text, is_macro) {
  const combo = text ? risky_shortcut_find(text, is_macro) : null;
  return combo ? element('div', { class: 'field-caution', role: 'note', text: page_text('keys.risky', { combo }) }) : null;
}

function keyboard_rows(body, ids, records) {
  const choice = common_value(records.map(typed_choice));
  body.append(field_row(page_text('keys.typed'), [
    layer_switch(choice === MIXED ? null : choice, [
      ['keystroke', page_text('keys.typed.keystroke'), page_hint('keys.typed.keystroke')],
      ['text', page_text('keys.typed.text'), page_hint('keys.typed.text')],
      ['macro', page_text('keys.typed.macro'), page_hint('keys.typed.macro')],
    ], (v) => edit_keys(ids, (k) => typed_choice_set(k, v))),
  ]));
  if (choice === 'keystroke') {
    const value = common(records, (r) => r.keystroke);
    const shown = value === MIXED ? '' : value ?? '';
    const field = validated_text_field(shown, (text) => {
      if (keystroke_problem(text) !== null) return;
      edit_keys(ids, (k) => {
        k.keystroke = text.trim();
      });
    }, { validate: keystroke_problem, placeholder: 'ctrl+shift+a', maxLength: KEYSTROKE_MAX, mono: true });
    body.append(field_row(page_text('keys.keystroke'), [
      field,
      record_button('keystroke', page_text('keys.record'), ids, (text) => edit_keys(ids, (k) => {
        k.keystroke = text;
      })),
    ]));
    const risky = risky_note(shown, false);
    if (risky) body.append(risky);
  } else if (choice === 'text') {
    const value = common(records, (r) => r.text);
    body.append(field_row(page_text('keys.text'), [
      validated_text_field(value === MIXED ? '' : value ?? '', (text) => {
        if (typed_text_problem(text) !== null) return;
        edit_keys(ids, (k) => {
          k.text = text;
        });
      }, { validate: typed_text_problem, counter: TEXT_MAX, placeholder: 'hello' }),
    ]));
  } else if (choice === 'macro') {
    const value = common(records, (r) => r.macro);
    const shown = value === MIXED ? '' : value ?? '';
    const room = Math.min(...records.map((r) => MACRO_MAX - (r.macro ?? '').length));
    const append = (step) => {
      if (step.length > room) {
        show_notice('error', page_text('keys.noRoom', { n: room }));
        return;
      }
      edit_keys(ids, (k) => {
        const next = (k.macro ?? '') + step;
        if (next.length <= MACRO_MAX && macro_valid(next)) k.macro = next;
      });
    };
    body.append(field_row(page_text('keys.macro'), [
      validated_text_field(shown, (text) => {
        if (text !== '' && macro_problem(text) !== null) return;
        edit_keys(ids, (k) => {
          k.macro = text;
        });
      }, { validate: macro_problem, counter: MACRO_MAX, mono: true, placeholder: '{ctrl+a}{wait 100}hello{enter}' }),
    ]));
    const risky = risky_note(shown, true);
    if (risky) body.append(risky);
    body.append(element('div', { class: 'field-actions' }, [
      record_button('macro', page_text('keys.macro.addShortcut'), ids, (text) => append(`{${text}}`), room < 3),
      action_button(page_text('keys.macro.addPause'), () => append('{wait 200}'), { disabled: room < 10 }),
    ]));
    body.append(element('div', { class: 'field-hint', text: page_text('keys.macro.help') }));
  }
  if (page_state.config?.usb?.keyboard_enabled === false) {
    body.append(action_button(page_text('keys.keyboardOn'), () => config_edit((c) => {
      c.usb = { ...(c.usb ?? {}), keyboard_enabled: true };
    })));
  }
}

function sysex_rows(body, ids, records) {
  const value = common(records, (r) => r.sysex);
  body.append(field_row(page_text('keys.sysex'), [
    validated_text_field(value === MIXED ? '' : value ?? '', (text) => {
      const t = text.trim();
      if (t !== '' && sysex_parse(t) === null) return;
      edit_keys(ids, (k) => {
        k.sysex = t === '' ? null : t;
      });
    }, { validate: (t) => (t.trim() === '' || sysex_parse(t) ? null : page_text('keys.sysex.bad')), placeholder: 'F0 7D 01 F7', maxLength: 96, mono: true }),
  ]));
}

function preset_name(n) {
  const name = page_state.config?.preset?.[n - 1]?.name ?? '';
  const only = page_text('device.caption.presetOnly', { n });
  return name === '' || name === only ? only : page_text('keys.shiftPresetName', { n, name });
}

const chip_memory = { last: null, state: null };

function shift_rows(body, ids, records) {
  const own = page_state.editingPreset;
  const borrowed = common(records, (r) => r.shift_preset ?? KEY_SHOWN_DEFAULTS.shift_preset);
  const presets = element('div', { class: 'layer-switch', role: 'group' });
  for (let n = 1; n <= 8; n += 1) {
    presets.append(element('button', {
      type: 'button',
      class: 'layer',
      'aria-pressed': borrowed === n ? 'true' : 'false',
      disabled: n === own,
      text: String(n),
      onclick: () => edit_keys(ids, (k) => {
        k.shift_preset = n;
      }),
    }));
  }
  const row = [presets];
  if (borrowed !== MIXED) {
    row.push(element('span', { class: 'muted', text: preset_name(borrowed) }));
    row.push(action_button(page_text('keys.shiftOpen', { n: borrowed }), () => {
      show_page('edit', borrowed);
    }));
  }
  body.append(field_row(page_text('keys.shiftPreset'), row));
  body.append(field_row(page_text('keys.shiftBehavior'), [behavior_switch(ids, records)]));
  if (ids.length === 1) {
    const showing = edit_view_state.shiftPreview === ids[0];
    body.append(element('div', { class: 'field-actions' }, [action_button(page_text(showing ? 'keys.shiftPreview.stop' : 'keys.shiftPreview.show'), () => {
      edit_view_state.shiftPreview = showing ? null : ids[0];
      request_redraw();
    })]));
  }
  const chips = shift_chips();
  const enabled = chips.filter((c) => !(c.kind === 'key' && ids.includes(c.id)));
  const set_chips = (list, on) => edit_keys(ids, (k) => shift_bits_set([k], list, on, ids));
  body.append(field_row(page_text('keys.shiftTargets'), [
    action_button(page_text('keys.shiftAll'), () => set_chips(enabled, true)),
    action_button(page_text('keys.shiftNone'), () => set_chips(enabled, false)),
  ]));
  const is_on = (c) => records.every((r) => bit_on(mask_of(r, c.kind), c.bit));
  const grid = element('div', { class: 'shift-grid' });
  const groups = [['pots', 'keys.group.pots'], ['pads1', 'keys.group.pads'], ['pads2', null], ['pads3', null], ['pads4', null], ['fn', 'keys.group.fn'], ['faders', 'keys.group.faders'], ['ch', 'keys.group.ch']];
  for (const [group, label_key] of groups) {
    const row_chips = chips.filter((c) => c.group === group);
    const label_chips = group === 'pads1' ? chips.filter((c) => c.group.startsWith('pads')) : row_chips;
    const usable = label_chips.filter((c) => enabled.includes(c));
    const label = label_key
      ? element('button', { type: 'button', class: 'shift-row-label', text: page_text(label_key), onclick: () => set_chips(usable, !usable.every(is_on)) })
      : element('span', { class: 'shift-row-label' });
    const row_el = element('div', { class: 'shift-row' }, [label]);
    for (const c of row_chips) {
      const self = !enabled.includes(c);
      const on = !self && is_on(c);
      row_el.append(element('button', {
        type: 'button',
        class: 'shift-chip',
        'aria-pressed': on ? 'true' : 'false',
        disabled: self,
        title: self ? page_text('keys.shiftSelf') : null,
        text: c.label,
        'data-chip': String(chips.indexOf(c)),
        onclick: (e) => {
          if (grid.dataset.banded) {
            delete grid.dataset.banded;
            return;
          }
          const index = chips.indexOf(c);
          if (e.shiftKey && chip_memory.last !== null) {
            const [a, b] = [Math.min(chip_memory.last, index), Math.max(chip_memory.last, index)];
            set_chips(chips.slice(a, b + 1).filter((x) => enabled.includes(x)), chip_memory.state);
          } else {
            chip_memory.state = !on;
            set_chips([c], !on);
          }
          chip_memory.last = index;
        },
      }));
    }
    grid.append(row_el);
  }
  band_setup(grid, (pick, e, start_chip) => {
    const picked = enabled.filter((c) => pick(chips.indexOf(c)));
    if (picked.length === 0) return;
    const start = start_chip ? chips[Number(start_chip.dataset.chip)] : null;
    set_chips(picked, band_state({ alt: e.altKey, start_on: start ? is_on(start) : null, picked_on: picked.map(is_on) }));
  });
  body.append(grid);
  if (ids.length === 1) {
    body.append(field_row(page_text('keys.shiftReaches'), [element('span', { class: 'shift-reach', text: shift_reach_summary(shift_reach_counts(records[0])) })]));
  }
  const pickup = page_state.config?.device?.shift_pickup ?? 'control';
  body.append(field_row(page_text('device.shiftPickup'), [
    layer_switch(pickup, [['control', page_text('device.shiftPickup.control')], ['jump', page_text('pickup.jump')], ['pickup', page_text('pickup.pickup')], ['scale', page_text('pickup.scale')]], (v) => config_edit((c) => {
      c.device = { ...(c.device ?? {}) };
      if (v === 'control') delete c.device.shift_pickup;
      else c.device.shift_pickup = v;
    })),
  ]));
}

// Dragging over the grid with the primary button draws a band once it spans 6 pixels; on
// release the chips whose centres lie in it are set together.
function band_setup(grid, apply) {
  grid.addEventListener('pointerdown', (down) => {
    if (down.button !== 0 || down.shiftKey) return;
    const start_chip = down.target.closest?.('.shift-chip:not([disabled])') ?? null;
    const origin = grid.getBoundingClientRect();
    let band = null;
    const rect = (e) => ({ left: Math.min(down.clientX, e.clientX), right: Math.max(down.clientX, e.clientX), top: Math.min(down.clientY, e.clientY), bottom: Math.max(down.clientY, e.clientY) });
    const move = (e) => {
      const r = rect(e);
      if (!band && r.right - r.left < 6 && r.bottom - r.top < 6) return;
      if (!band) {
        band = element('div', { class: 'shift-band', 'aria-hidden': 'true' });
        grid.append(band);
      }
      Object.assign(band.style, { left: `${r.left - origin.left}px`, top: `${r.top - origin.top}px`, width: `${r.right - r.left}px`, height: `${r.bottom - r.top}px` });
    };
    const up = (e) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      if (!band) return;
      band.remove();
      grid.dataset.banded = '1';
      setTimeout(() => delete grid.dataset.banded, 0);
      const r = rect(e);
      const inside = (chip) => {
        const b = chip.getBoundingClientRect();
        const x = (b.left + b.right) / 2;
        const y = (b.top + b.bottom) / 2;
        return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
      };
      const by_index = new Map([...grid.querySelectorAll('.shift-chip')].map((el) => [Number(el.dataset.chip), el]));
      apply((i) => {
        const el = by_index.get(i);
        return el ? inside(el) : false;
      }, e, start_chip);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });
}

function behavior_switch(ids, records) {
  const value = common(records, (r) => r.behavior ?? 'momentary');
  return layer_switch(value === MIXED ? null : value, [['momentary', page_text('behavior.momentary')], ['toggle', page_text('behavior.toggle')]], (v) => edit_keys(ids, (k) => {
    k.behavior = v;
  }));
}

function colour_rows(body, ids, records) {
  const row = [];
  for (const [state, label_key] of [['idle', 'leds.idle'], ['pressed', 'leds.pressed'], ['host', 'leds.lit']]) {
    const value = common(records, (r) => r.led?.[state] ?? LED_DEFAULTS[state]);
    const label = page_text(label_key);
    const st = value === MIXED ? null : colour_state(value);
    const shown = st ? page_text('leds.withState', { label, state: page_text(`leds.state.${st}`) }) : label;
    row.push(element('span', { class: 'colour-with-label', 'data-led': state }, [
      element('span', { class: 'inline-label', text: shown }),
      colour_field(value === MIXED ? null : value, (c) => edit_keys(ids, (k) => {
        k.led = { ...(k.led ?? {}), [state]: c };
      }), { mixed: value === MIXED, label, onPick: (c) => led_drag_move(state, ids, c), onPickEnd: () => led_drag_end() }),
    ]));
  }
  body.append(field_row(page_text('element.color'), row));
}

function light_section(pane, ids, records) {
  const press = common(records, (r) => r.led?.press ?? 'preset');
  pane.append(field_row(page_text('effect.title'), [
    dropdown_mixed(press, [['preset', page_text('keys.press.preset')], ['none', page_text('light.off')], ['ripple', page_text('effect.kind.ripple')], ['cross', page_text('effect.kind.cross')], ['afterglow', page_text('effect.kind.afterglow')]], (v) => edit_keys(ids, (k) => {
      k.led = { ...(k.led ?? {}), press: v === 'preset' ? null : v };
    })),
    action_button(page_text('element.presetLight.edit'), () => {
      try {
        const stored = JSON.parse(globalThis.localStorage?.getItem('orvane.categories') ?? '{}');
        globalThis.localStorage?.setItem('orvane.categories', JSON.stringify({ ...stored, preset: 'light' }));
      } catch {
        // the preset box then opens on its last category
      }
      clear_selection();
    }),
  ]));
  pane.append(field_row(page_text('leds.preview'), [
    layer_switch(edit_view_state.ledPreview, [['idle', page_text('leds.preview.idle')], ['pressed', page_text('leds.preview.pressed')], ['host', page_text('leds.preview.host')]], (v) => {
      edit_view_state.ledPreview = v;
      request_redraw();
    }),
  ]));
  feedback_rows(pane, ids, records);
}

function feedback_rows(pane, ids, records) {
  const title = element('h4', { class: 'subsection-title', text: page_text('light.fromApp') });
  pane.append(title);
  if (page_state.config?.led?.midi_feedback === false) {
    pane.append(action_button(page_text('element.feedback.turnOn'), () => config_edit((c) => {
      c.led = { ...(c.led ?? {}), midi_feedback: true };
    })));
  }
  const fbs = records.map((r) => feedback_with_defaults(r.feedback));
  const set = (change) => edit_keys(ids, (k) => {
    const fb = feedback_with_defaults(k.feedback);
    change(fb, k);
    k.feedback = fb;
  });
  const source = common_value(fbs.map((f) => f.source));
  pane.append(field_row(page_text('element.feedback.source'), [
    dropdown_mixed(source, [['auto', page_text('keys.fb.auto')], ['note', page_text('mode.note')], ['cc', page_text('keys.fb.cc')], ['program', page_text('keys.fb.program')], ['none', page_text('keys.fb.none')]], (v) => set((f) => {
      f.source = v;
    })),
  ]));
  const explicit = ['note', 'cc', 'program'].includes(source);
  const device = device_channel(page_state.config);
  const omni = common_value(fbs.map((f) => f.omni));
  const channel = explicit ? common_value(fbs.map((f) => f.channel)) : common_value(records.map((r) => r.channel ?? 0));
  pane.append(fields_group(!explicit, [field_row(page_text('element.feedback.channel'), [
    layer_switch(omni === MIXED ? null : omni ? 'any' : 'one', [['one', page_text('keys.fb.one')], ['any', page_text('keys.fb.any')]], (v) => set((f) => {
      f.omni = v === 'any';
    })),
    fields_group(omni === true, [dropdown_mixed(channel, channel_options(device), (v) => set((f) => {
      f.channel = v;
    }))]),
  ])]));
  const kind_of = (r) => (r.mode === 'cc' || r.mode === 'program' ? r.mode : 'note');
  const kind = explicit ? source : common_value(records.map(kind_of));
  const nkind = kind === MIXED ? 'note' : kind;
  const number = explicit
    ? common_value(fbs.map((f) => f[nkind] ?? 0))
    : common_value(records.map((r) => r[kind_of(r)] ?? KEY_SHOWN_DEFAULTS[kind_of(r)]));
  const num_row = [int_field_mixed(number, 0, 127, (v) => set((f) => {
    f[nkind] = v;
  }))];
  const unit = number_with_unit(nkind, number);
  if (unit) num_row.push(unit);
  pane.append(fields_group(!explicit, [field_row(page_text(`element.feedback.${nkind}`), num_row)]));
  const map = common_value(fbs.map((f) => f.map));
  const listens = source !== 'none' && source !== MIXED;
  pane.append(fields_group(!listens, [field_row(page_text('element.feedback.map'), [
    layer_switch(map === MIXED ? null : map, [['fixed', page_text('keys.fb.fixed')], ['brightness', page_text('keys.fb.brightness')], ['palette', page_text('keys.fb.palette')]], (v) => set((f) => {
      f.map = v;
    })),
  ])]));
  pane.append(fields_group(map !== 'fixed', [field_row(page_text('element.feedback.threshold'), [
    int_field_mixed(common_value(fbs.map((f) => f.threshold)), 1, 127, (v) => set((f) => {
      f.threshold = v;
    })),
  ])]));
  const own = common_value(fbs.map((f) => !unset(f.color)));
  const colour = common_value(fbs.map((f, i) => f.color ?? records[i].led?.host ?? LED_DEFAULTS.host));
  pane.append(fields_group(!listens || map === 'palette', [field_row(page_text('element.feedback.color'), [
    layer_switch(own === MIXED ? null : own ? 'own' : 'lit', [['lit', page_text('keys.fb.lit')], ['own', page_text('keys.fb.own')]], (v) => set((f, k) => {
      f.color = v === 'own' ? k.led?.host ?? LED_DEFAULTS.host : null;
    })),
    fields_group(own !== true, [colour_field(colour === MIXED ? null : colour, (c) => set((f) => {
      f.color = c;
    }), { mixed: colour === MIXED, label: page_text('element.feedback.color') })]),
  ])]));
}

// When shifted: what the key sends in the preset each shift key reaching it borrows from.
function shifted_section(ids) {
  if (ids.length !== 1) return null;
  const preset = preset_or_default(page_state.config?.preset, page_state.editingPreset);
  const reaching = shift_keys_reaching(preset, 'key', ids[0]);
  if (reaching.length === 0) return null;
  const device = device_channel(page_state.config);
  return (pane) => {
    const list = element('div', { class: 'shifted-list' });
    for (const { id, record } of reaching) {
      const borrowed = record.shift_preset ?? KEY_SHOWN_DEFAULTS.shift_preset;
      const there = key_or_default(preset_or_default(page_state.config?.preset, borrowed), ids[0]);
      list.append(element('div', { class: 'shifted-row' }, [
        element('button', { type: 'button', class: 'text-button', text: page_text('keys.describe.key', { n: key_number(id) }), onclick: () => select_control('key', id) }),
        element('span', { class: 'muted', text: page_text('shift.under.sends', { n: borrowed }) }),
        element('span', { class: 'shifted-label', text: key_summary_long(there, device) }),
      ]));
    }
    pane.append(list);
  };
}

// Sections of other areas, handed in by main.js (the OSC page's messages of the keys):
// id -> {label_key, build(pane, sources)}.
const extra_sections = new Map();
export function register_key_section(id, label_key, build) {
  extra_sections.set(id, { label_key, build });
}

export function key_editor(ids) {
  const records = keys_of(ids);
  const title = ids.length === 1
    ? page_text('keys.describe.key', { n: key_number(ids[0]) })
    : page_text('element.count', { n: ids.length, kind: page_text('element.kind.key') });
  const editor = element('div', { class: 'edit-view key-editor', 'data-editor': 'key' }, [
    element('h2', { class: 'editor-title', title: ids.length === 1 ? ids[0] : null, text: title }),
  ]);
  const fn = common_value(records.map((r) => key_function(r.mode)));
  editor.append(field_row(page_text('keys.action'), [
    dropdown_mixed(fn, [
      ['midi', page_text('keys.function.midi')],
      ['keyboard', page_text('mode.keyboard')],
      ['preset', page_text('mode.preset')],
      ['shift', page_text('mode.shift'), page_hint('mode.shift')],
      ['sysex', page_text('mode.sysex')],
      ['osc', page_text('mode.osc')],
    ], (v) => edit_keys(ids, (k) => function_set(k, v))),
  ]));
  if (fn === 'midi') sends_rows(editor, ids, records, true);
  else if (fn === 'keyboard') keyboard_rows(editor, ids, records);
  else if (fn === 'preset') {
    editor.append(field_row(page_text('keys.presetTarget'), [int_field_mixed(common(records, (r) => r.preset ?? 1), 1, 8, (v) => edit_keys(ids, (k) => {
      k.preset = v;
    }))]));
  } else if (fn === 'sysex') sysex_rows(editor, ids, records);
  else if (fn === 'shift') shift_rows(editor, ids, records);
  if (fn !== 'shift' && fn !== 'keyboard') editor.append(field_row(page_text('keys.behavior'), [behavior_switch(ids, records)]));
  colour_rows(editor, ids, records);
  const categories = [{ id: 'light', label: page_text('element.light'), build: (pane) => light_section(pane, ids, records) }];
  if (fn === 'keyboard' || fn === 'preset' || fn === 'sysex' || fn === 'osc') {
    categories.push({ id: 'more', label: page_text('element.moreMessages'), build: (pane) => sends_rows(pane, ids, records, false) });
  }
  for (const [id, s] of extra_sections) categories.push({ id, label: page_text(s.label_key), build: (pane) => s.build(pane, ids.map((x) => `key:${x}`)) });
  const shifted = shifted_section(ids);
  if (shifted) categories.push({ id: 'shifted', label: page_text('shift.under'), build: shifted });
  editor.append(category_list('key', categories, () => request_redraw()));
  return editor;
}

// Stop a recording when the edited preset or the selection changes under it.
export function key_editor_check() {
  if (recording.slot && !record_still_valid()) record_stop();
}

export { EXTRA_MAX };
