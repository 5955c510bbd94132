// The top of every page: wordmarks, page tabs and the status line (unit menu, live chip,
// unwritten marker, undo, redo, Write, preferences); and, on the Edit page, the presets bar.
import { page_state } from '../base/state.js';
import { backend } from '../base/backend.js';
import { run_busy } from '../base/busy.js';
import { config_replace, config_edit, undo_redo } from '../base/edits.js';
import { can_redo, can_undo } from '../base/history.js';
import { config_state_apply, usb_restart_pending } from '../base/connection.js';
import { show_page, open_sheet } from '../base/navigation.js';
import { request_redraw } from '../base/redraw.js';
import { page_text } from '../base/texts.js';
import { element, icon, menu_button, menu_close, svg_element, validated_text_field } from '../base/widgets.js';
import { keep_frame, keep_if_same } from '../base/page_redraw.js';
import { confirm_discard, confirm_yes } from '../base/dialogs.js';
import { fader_count, pot_count } from '../base/keys.js';
import { preset_set_channel, presets_for_edit } from '../base/assignments.js';
import { factory_preset_build } from '../base/defaults.js';
import { connectedDevices, devices, failureOf, selectDevice, selectedDevice } from './units.js';
import { live_mode_toggle } from './polling.js';
import { starting_points_menu, starting_points_request } from './starting_points.js';
import { live_chip } from './live_model.js';
import { unwritten_text } from '../base/write_model.js';
import { write_all_enabled, write_all_units, write_button_view, write_click } from './write.js';
import {
  preset_name_outside_ascii,
  preset_name_problem,
  preset_name_value,
  preset_nav_target,
  preset_slot_texts,
  undo_titles,
  unit_menu_detail,
  unit_menu_face,
} from './header_model.js';

const ORVANE_MARK_WIDTH = 80;
const YARRO_MARK_WIDTH = 26;

function wordmark(text, width, className) {
  return svg_element('svg', { class: `wordmark ${className}`, viewBox: `0 0 ${width} 14`, width, height: 14, 'aria-hidden': 'true', focusable: 'false' }, [
    svg_element('text', { x: 0, y: 12, textLength: width, lengthAdjust: 'spacingAndGlyphs', fill: 'currentColor', text }),
  ]);
}

function title_mark() {
  return element('div', { class: 'brand', role: 'img', 'aria-label': page_text('app.title') }, [
    wordmark('ORVANE', ORVANE_MARK_WIDTH, 'wordmark-product'),
    wordmark('Yarro', YARRO_MARK_WIDTH, 'wordmark-app'),
  ]);
}

function tabs() {
  return element(
    'nav',
    { class: 'page-tabs', 'aria-label': page_text('app.title') },
    ['edit', 'device', 'osc'].map((p) =>
      element('button', {
        type: 'button',
        class: 'page-tab',
        'aria-current': page_state.page === p ? 'true' : null,
        text: page_text(`page.${p}`),
        onclick: () => show_page(p),
      }),
    ),
  );
}

function dot(filled, label = null) {
  return element('span', { class: filled ? 'dot dot-filled' : 'dot', role: label ? 'img' : null, 'aria-label': label, 'aria-hidden': label ? null : 'true' });
}

// The menu's items are read when it opens: the header outlives redraws that leave it the same.
function unit_menu() {
  const face = unit_menu_face(selectedDevice(), page_state.connection !== null, connectedDevices());
  const content = [dot(face.filled), element('span', { class: 'unit-name', text: face.name })];
  if (face.count) content.push(element('span', { class: 'unit-count muted', text: String(face.count) }));
  const button = menu_button(content, () => {
    const selected = selectedDevice();
    return devices().map((u) => {
      const d = unit_menu_detail(u, failureOf(u.id));
      return {
        label: u.name,
        current: u.id === selected.id,
        disabled: u.unplugged && u.id !== selected.id,
        detail: [
          dot(d.filled),
          d.state ? element('span', { text: d.state }) : null,
          d.unwritten ? dot(true, page_text('presets.notWritten')) : null,
          d.serial ? element('span', { class: 'mono', text: d.serial }) : null,
        ],
        onSelect: () => selectDevice(u.id),
      };
    });
  }, { className: 'unit-menu' });
  button.dataset.state = face.filled ? 'connected' : 'none';
  button.setAttribute('aria-label', `${page_text('device.label')}: ${face.name}`);
  return button;
}

function chip() {
  const view = live_chip(page_state.liveMode, page_state.preview);
  return element('button', {
    type: 'button',
    class: 'live-chip',
    'data-look': view.look,
    'aria-pressed': page_state.liveMode ? 'true' : 'false',
    title: view.title,
    'aria-description': view.title,
    onclick: live_mode_toggle,
  }, [element('span', { class: 'live-dot', 'aria-hidden': 'true' }), element('span', { text: page_text('live.chip.on') })]);
}

function unwritten_marker() {
  if (!page_state.connection) return null;
  const text = unwritten_text(page_state);
  if (!text) return null;
  return element('span', { class: 'unwritten', role: 'status', title: text, 'aria-label': text }, [
    dot(true),
    element('span', { class: 'unwritten-full marker-text', text }),
    element('span', { class: 'unwritten-short marker-text', text: page_text('header.unwritten.short') }),
  ]);
}

// A narrow header wraps the marker onto a second line; the tooltip keeps the whole text.
function restart_marker() {
  const text = page_text('device.usb.restart');
  return element('span', { class: 'restart-marker', role: 'status', title: text }, element('span', { class: 'marker-text', text }));
}

function undo_buttons() {
  const titles = undo_titles(globalThis.navigator?.platform ?? '');
  const button = (which, enabled) =>
    element('button', {
      type: 'button',
      class: 'icon-button',
      'aria-label': page_text(which),
      title: titles[which],
      disabled: !enabled,
      onclick: () => undo_redo(which),
    }, icon(which));
  return [button('undo', can_undo()), button('redo', can_redo())];
}

function write_button() {
  const view = write_button_view(false);
  return element('button', {
    type: 'button',
    class: 'action primary write-button',
    disabled: !view.enabled,
    title: view.title || null,
    text: view.label,
    onclick: () => write_click(),
  });
}

export function header_build() {
  const connected = page_state.connection !== null;
  const status = element('div', { class: 'header-status' }, [
    element('span', { class: 'header-label', text: page_text('device.label') }),
    unit_menu(),
    connected && page_state.config ? chip() : null,
    unwritten_marker(),
    connected && usb_restart_pending() ? restart_marker() : null,
    connected ? element('div', { class: 'header-tools' }, [...undo_buttons(), write_button()]) : null,
    element('button', {
      type: 'button',
      class: 'icon-button prefs-button',
      'aria-label': page_text('page.preferences'),
      title: page_text('page.preferences'),
      onclick: () => open_sheet('preferences'),
    }, icon('gear')),
  ]);
  // Kept through a redraw that builds it the same: every listener in it reads the state when it
  // runs.
  return keep_if_same(element('header', { class: 'app-header' }, [title_mark(), tabs(), status]));
}

// The presets bar.
let strip_focus_wanted = false;

function edit_preset(n, focus) {
  strip_focus_wanted = focus;
  show_page('edit', n);
}

function preset_strip(config) {
  const t = page_state.editingPreset;
  const strip = element('div', { class: 'presets-strip', role: 'tablist', 'aria-label': page_text('presets.title') });
  for (let n = 1; n <= 8; n += 1) {
    const changed = page_state.changedPresets.includes(n);
    const texts = preset_slot_texts(n, config.preset?.[n - 1]?.name ?? '', { changed, startup: config.device?.active_preset === n });
    const button = element('button', {
      type: 'button',
      role: 'tab',
      class: 'preset-slot',
      'aria-selected': n === t ? 'true' : 'false',
      tabindex: n === t ? '0' : '-1',
      title: texts.title,
      'aria-label': texts.label,
      'data-changed': changed && !page_state.liveMode ? '' : null,
      'data-wants-focus': n === t && strip_focus_wanted ? '' : null,
      text: String(n),
      onclick: () => edit_preset(n, false),
    });
    strip.append(button);
  }
  strip_focus_wanted = false;
  strip.addEventListener('keydown', (e) => {
    const to = preset_nav_target(t, e.key);
    if (to === null) return;
    e.preventDefault();
    e.stopPropagation();
    if (to === t) strip.querySelector('[aria-selected="true"]')?.focus();
    else edit_preset(to, true);
  });
  return strip;
}

function edit_presets(mutator) {
  return config_edit((c) => {
    presets_for_edit(c);
    mutator(c);
  });
}

function copy_to(from, to) {
  return run_busy(async () => {
    if (!(await confirm_discard([to], page_text('confirm.replace')))) return;
    await config_replace((c) => {
      presets_for_edit(c);
      const name = c.preset[to - 1]?.name || `${page_text('presets.slot')} ${to}`;
      c.preset[to - 1] = { ...structuredClone(c.preset[from - 1]), name };
    });
    page_state.notice = { tone: 'info', text: page_text('presets.copy.done', { from, to }) };
  });
}

function set_channel(t, ch) {
  edit_presets((c) => preset_set_channel(c, t, ch, fader_count(page_state.connection), pot_count(page_state.connection))).then(() => {
    page_state.notice = { tone: 'info', text: page_text('presets.setChannel.done', { p: t, ch: ch === 0 ? page_text('channel.device') : ch }) };
    request_redraw();
  }, () => {});
}

function reset_preset(t) {
  return run_busy(async () => {
    if (!(await confirm_discard([t], page_text('confirm.reset')))) return;
    const factory = factory_preset_build(t);
    if (!factory) return;
    await config_replace((c) => {
      presets_for_edit(c);
      c.preset[t - 1] = factory;
    });
  });
}

function read_preset(t) {
  return run_busy(async () => {
    if (page_state.changedPresets.includes(t) && !(await confirm_yes(page_text('presets.read.confirm', { n: t }), page_text('confirm.replace')))) return;
    config_state_apply(await backend.configReadSlot(t));
    page_state.notice = { tone: 'info', text: page_text('presets.read.done', { n: t }) };
  });
}

function number_row(numbers, label_of, disabled_of, choose, className) {
  return element(
    'div',
    { class: className },
    numbers.map((n) =>
      element('button', {
        type: 'button',
        class: 'menu-cell',
        disabled: disabled_of(n),
        text: label_of(n),
        onclick: () => choose(n),
      }),
    ),
  );
}

function presets_menu() {
  const t = page_state.editingPreset;
  const config = page_state.config;
  const close_then = (fn) => (n) => {
    menu_close();
    fn(n);
  };
  const heading = (key) => ({ content: element('div', { class: 'menu-heading', text: page_text(key) }) });
  const items = () => [
    { label: page_text('labels.midi'), current: page_state.labels === 'midi', onSelect: () => { page_state.labels = 'midi'; request_redraw(); } },
    { label: page_text('labels.osc'), current: page_state.labels === 'osc', onSelect: () => { page_state.labels = 'osc'; request_redraw(); } },
    { separator: true, ...heading('presets.copyTo') },
    { content: number_row([1, 2, 3, 4, 5, 6, 7, 8], String, (n) => n === t, close_then((n) => copy_to(t, n)), 'menu-cells') },
    heading('presets.setChannel'),
    {
      content: [
        number_row([0], () => `${page_text('channel.device')} (${config?.device?.midi_channel ?? 1})`, () => false, close_then((n) => set_channel(t, n)), 'menu-cells'),
        number_row([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16], String, () => false, close_then((n) => set_channel(t, n)), 'menu-cells menu-cells-grid'),
      ],
    },
    { label: page_text('presets.reset'), disabled: !factory_preset_build(t), onSelect: () => reset_preset(t) },
    {
      label: page_text('presets.activate'),
      current: config?.device?.active_preset === t,
      onSelect: () => {
        if (config?.device?.active_preset !== t) config_edit((c) => { c.device.active_preset = t; });
      },
    },
    { separator: true, label: page_text('presets.read'), onSelect: () => read_preset(t) },
    { label: page_text('device.writeAll'), disabled: !write_all_enabled(), onSelect: () => write_all_units() },
    { separator: true, label: page_text('presets.files'), onSelect: () => files_open() },
    ...starting_points_menu(),
  ];
  // Drawing the menu asks for its starting points while they are not here.
  starting_points_request();
  const button = menu_button(element('span', { text: '…' }), items, { className: 'presets-menu' });
  button.setAttribute('aria-label', page_text('presets.menu'));
  return button;
}

function files_open() {
  try {
    const stored = JSON.parse(globalThis.localStorage?.getItem('orvane.categories') ?? '{}') ?? {};
    globalThis.localStorage?.setItem('orvane.categories', JSON.stringify({ ...stored, device: 'files' }));
  } catch {
    // the Device page opens on its default category
  }
  show_page('device');
}

function name_field(config) {
  const t = page_state.editingPreset;
  const stored = config.preset?.[t - 1]?.name ?? '';
  const field = validated_text_field(stored, (text) => {
    const value = preset_name_value(text);
    edit_presets((c) => {
      const p = c.preset[page_state.editingPreset - 1];
      if (value === null) delete p.name;
      else p.name = value;
    });
  }, { validate: preset_name_problem, placeholder: `${page_text('presets.slot')} ${t}`, maxLength: 12, size: 14 });
  const input = field.querySelector('input');
  input.setAttribute('aria-label', page_text('presets.nameField'));
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.isComposing) return;
    input.value = stored;
    input.classList.remove('invalid');
    input.removeAttribute('aria-invalid');
    input.dispatchEvent(new Event('field-reverted', { bubbles: true }));
    input.dispatchEvent(new Event('input'));
  });
  return element('label', { class: 'preset-name-field' }, [
    element('span', { class: 'bar-label', text: page_text('presets.nameField') }),
    field,
    preset_name_outside_ascii(stored) ? element('span', { class: 'muted small', text: page_text('presets.nameAscii') }) : null,
  ]);
}

export function presets_bar_build() {
  const config = page_state.config;
  if (!page_state.connection || !config || page_state.page !== 'edit') return null;
  return keep_frame(element('div', { class: 'presets-bar', 'data-typing': '' }, [
    element('span', { class: 'bar-label', text: page_text('presets.slot') }),
    preset_strip(config),
    presets_menu(),
    name_field(config),
  ]));
}
