// The page's frame: header, notice line and the area of the shown page. The views of the Edit,
// Device and OSC pages and the sheets register their builders here; until a view is registered
// its page shows the foundation's own overview of the same data.
import { page_state } from './state.js';
import { backend } from './backend.js';
import { page_text } from './texts.js';
import { run_busy, run_queued } from './busy.js';
import { config_edit, undo_redo } from './edits.js';
import { can_redo, can_undo } from './history.js';
import { config_state_apply, usb_restart_pending } from './connection.js';
import { dismiss_notice } from './notices.js';
import { show_page } from './navigation.js';
import { select_control } from './selection.js';
import { fader_count, key_number, panel_key_ids, pot_count } from './keys.js';
import { theme_preference, theme_set } from './theme.js';
import {
  action_button,
  category_list,
  dropdown,
  element,
  field_row,
  icon,
  int_field,
  menu_button,
  parts_line,
  section,
  validated_text_field,
} from './widgets.js';

const page_views = new Map();
const sheet_views = new Map();

export function register_page_view(page, build) {
  page_views.set(page, build);
}

export function register_sheet_view(name, build) {
  sheet_views.set(name, build);
}

// The Edit page's editor, once a view provides it (the gate stays the frame's).
let editor_view = null;
export function register_editor_view(build) {
  editor_view = build;
}

// Data the foundation's own views read once and keep.
export const layout_data = { library: null };


function unit_name() {
  const c = page_state.connection;
  if (!c) return page_text('device.none');
  return page_state.config?.device?.name || c.description?.product || c.version?.model || page_text('device.label');
}

function header() {
  const tabs = element('nav', { class: 'page-tabs', 'aria-label': page_text('app.title') });
  for (const page of ['edit', 'device', 'osc']) {
    tabs.append(
      element('button', {
        type: 'button',
        class: 'page-tab',
        'aria-current': page_state.page === page ? 'page' : null,
        text: page_text(`page.${page}`),
        onclick: () => show_page(page),
      }),
    );
  }
  const c = page_state.connection;
  const unit = element('div', { class: 'unit-chip', 'data-state': c ? 'connected' : 'none' }, [
    element('span', { class: 'unit-dot', 'aria-hidden': 'true' }),
    element('span', { class: 'unit-name', text: unit_name() }),
    c?.description?.simulated ? element('span', { class: 'unit-tag', text: page_text('header.simulator') }) : null,
  ]);
  const status = [];
  if (page_state.dirty) {
    const list = [...page_state.changedPresets.map((n) => String(n)), page_state.changedGlobal ? page_text('header.unwritten.global') : null].filter(Boolean);
    status.push(
      element('span', {
        class: 'unwritten',
        title: list.length ? page_text('header.unwritten', { list: list.join(', ') }) : null,
        text: page_text('header.unwritten.short'),
      }),
    );
  }
  if (usb_restart_pending()) status.push(element('span', { class: 'restart-marker', text: page_text('device.usb.restart') }));
  const undo = element('button', {
    type: 'button',
    class: 'icon-button',
    'aria-label': page_text('header.undo'),
    title: page_text('header.undo'),
    disabled: !can_undo(),
    onclick: () => undo_redo('undo'),
  }, icon('undo'));
  const redo = element('button', {
    type: 'button',
    class: 'icon-button',
    'aria-label': page_text('header.redo'),
    title: page_text('header.redo'),
    disabled: !can_redo(),
    onclick: () => undo_redo('redo'),
  }, icon('redo'));
  const pref = theme_preference();
  const settings = menu_button(icon('gear'), () =>
    ['system', 'light', 'dark'].map((t, i) => ({
      label: page_text(`theme.${t}`),
      current: pref === t,
      separator: false,
      detail: i === 0 ? page_text('header.theme') : null,
      onSelect: () => {
        theme_set(t);
      },
    })),
    { className: 'icon-button settings-button' },
  );
  settings.setAttribute('aria-label', page_text('page.preferences'));
  return element('header', { class: 'app-header' }, [
    element('div', { class: 'brand' }, [element('span', { class: 'brand-mark', 'aria-hidden': 'true' }), element('span', { class: 'brand-name', text: page_text('app.title') })]),
    tabs,
    element('div', { class: 'header-spacer' }),
    ...status,
    unit,
    element('div', { class: 'header-tools' }, [undo, redo, settings]),
  ]);
}

function notice_line() {
  const n = page_state.notice;
  if (!n) return null;
  const parts = [
    element('span', { class: 'notice-icon' }, icon(n.tone === 'error' ? 'alert' : 'check')),
    element('span', { class: 'notice-text', text: n.text }),
  ];
  if (n.action) {
    parts.push(action_button(n.action.label, () => run_busy(async () => n.action.run())));
  }
  parts.push(
    element('button', { type: 'button', class: 'icon-button notice-dismiss', 'aria-label': page_text('notice.dismiss'), title: page_text('notice.dismiss'), onclick: dismiss_notice }, icon('cross')),
  );
  const box = element('div', { class: `notice notice-${n.tone}`, role: n.tone === 'error' ? 'alert' : 'status' }, [element('div', { class: 'notice-main' }, parts)]);
  if (n.detail) {
    box.append(element('details', { class: 'notice-detail' }, [element('summary', { text: page_text('notice.detail') }), element('pre', { class: 'mono', text: n.detail })]));
  }
  return box;
}

export function presets_bar() {
  const presets = page_state.config?.preset ?? [];
  const strip = element('div', { class: 'presets-strip', role: 'group', 'aria-label': page_text('presets.title') });
  for (let n = 1; n <= 8; n += 1) {
    const name = presets[n - 1]?.name ?? '';
    strip.append(
      element('button', {
        type: 'button',
        class: 'preset-slot',
        'aria-pressed': page_state.editingPreset === n ? 'true' : 'false',
        'data-changed': page_state.changedPresets.includes(n) ? '' : null,
        'data-active': page_state.connection?.status?.active_preset === n ? '' : null,
        onclick: () => show_page('edit', n),
      }, [element('span', { class: 'preset-number', text: String(n) }), element('span', { class: 'preset-name', text: name })]),
    );
  }
  return element('div', { class: 'presets-bar', 'data-typing': '' }, [element('span', { class: 'bar-label', text: page_text('presets.title') }), strip]);
}

function control_list() {
  const c = page_state.connection;
  const sel = page_state.selection;
  const group = (title, kind, ids, label) =>
    element('div', { class: 'control-group' }, [
      element('div', { class: 'control-group-title', text: title }),
      element(
        'div',
        { class: 'control-grid' },
        ids.map((id) =>
          element('button', {
            type: 'button',
            class: 'control-chip',
            'data-drawing-control': id,
            'aria-pressed': sel?.kind === kind && sel.ids.includes(id) ? 'true' : 'false',
            text: label(id),
            onclick: (e) => select_control(kind, id, { range: e.shiftKey, toggle: e.ctrlKey || e.metaKey }),
          }),
        ),
      ),
    ]);
  const nums = (n) => Array.from({ length: n }, (_, i) => String(i + 1));
  const keys = panel_key_ids;
  return element('aside', { class: 'panel-column' }, [
    group(page_text('keys.group.faders'), 'fader', nums(fader_count(c)), (id) => page_text('faders.fader', { n: id })),
    group(page_text('keys.group.pots'), 'pot', nums(pot_count(c)), (id) => page_text('faders.pot', { n: id })),
    group(page_text('keys.group.pads'), 'key', keys.slice(0, 16), (id) => page_text('keys.describe.key', { n: key_number(id) })),
    group(page_text('keys.group.ch'), 'key', keys.slice(16, 20), (id) => page_text('keys.describe.key', { n: key_number(id) })),
    group(page_text('keys.group.fn'), 'key', keys.slice(20), (id) => page_text('keys.describe.key', { n: key_number(id) })),
  ]);
}

function preset_name_problem(text) {
  if (text.length === 0) return page_text('presets.nameEmpty');
  if (!/^[\x20-\x7e]*$/.test(text)) return page_text('presets.nameAscii');
  if (text.length > 12) return page_text('presets.nameTooLong');
  return null;
}

function general_pane(pane) {
  const cfg = page_state.config;
  const n = page_state.editingPreset;
  const preset = cfg?.preset?.[n - 1];
  pane.append(
    section('preset', page_text('edit.presetTitle', { n }), (body) => {
      body.append(
        field_row(
          page_text('presets.nameField'),
          preset
            ? validated_text_field(preset.name ?? '', (v) => config_edit((c) => {
              c.preset[page_state.editingPreset - 1].name = v;
            }), { validate: preset_name_problem, counter: 12, maxLength: 24 })
            : element('span', { class: 'muted', text: page_text('summary.none') }),
        ),
      );
    }),
    section('device', page_text('edit.deviceWide'), (body) => {
      body.append(
        field_row(page_text('device.name'), validated_text_field(cfg.device?.name ?? '', (v) => config_edit((c) => {
          c.device.name = v;
        }), { validate: (t) => (t.length > 12 ? page_text('presets.nameTooLong') : null), counter: 12 })),
        field_row(page_text('device.midi_channel'), int_field(cfg.device?.midi_channel ?? 1, 1, 16, (v) => config_edit((c) => {
          c.device.midi_channel = v;
        }))),
        field_row(page_text('presets.activate'), dropdown(cfg.device?.active_preset ?? 1, Array.from({ length: 8 }, (_, i) => [i + 1, page_text('files.preset', { n: i + 1, name: cfg.preset?.[i]?.name ?? '' })]), (v) => config_edit((c) => {
          c.device.active_preset = v;
        }), false)),
      );
    }),
  );
}

function library_pane(pane) {
  pane.append(
    section('library', page_text('library.title'), (body) => {
      const lib = layout_data.library;
      if (lib === null) body.append(element('p', { class: 'muted', text: page_text('library.loading') }));
      else if (lib instanceof Error) body.append(element('p', { class: 'error-text', text: lib.message }));
      else {
        body.append(
          element(
            'ul',
            { class: 'library-list' },
            lib.map((t) =>
              element('li', { class: 'library-item', 'data-id': t.id }, [
                element('div', { class: 'library-text' }, [element('strong', { text: t.name }), element('span', { class: 'muted', text: t.description })]),
                page_state.config
                  ? action_button(page_text('library.use', { n: page_state.editingPreset }), () => run_queued(async () => {
                    config_state_apply(await backend.presetLibraryLoad(page_state.editingPreset, t.id));
                  }))
                  : null,
              ]),
            ),
          ),
        );
      }
    }),
  );
}

// The editor of the Edit page (built alone while a control is dragged).
export function build_editor() {
  if (!page_state.config) {
    // Until a unit is edited, the starting points show what can be loaded into it.
    const gate = element('div', { class: 'editor gate' }, [
      element('h2', { text: page_state.connection ? page_text('device.connecting') : page_text('gate.desktop') }),
    ]);
    const list = element('div', { class: 'gate-library' });
    library_pane(list);
    gate.append(list);
    return gate;
  }
  if (editor_view) return editor_view();
  return element('div', { class: 'editor' }, [
    category_list('foundation-edit', [
      { id: 'general', label: page_text('edit.general'), build: general_pane },
      { id: 'library', label: page_text('library.title'), build: library_pane },
    ], () => run_busy(async () => {})),
  ]);
}

function edit_page() {
  return element('div', { class: 'page-edit' }, [
    presets_bar(),
    element('div', { class: 'columns' }, [control_list(), element('main', { class: 'editor-column', 'data-typing': '' }, build_editor())]),
  ]);
}

function facts(rows) {
  return element('dl', { class: 'facts' }, rows.filter(([, v]) => v !== null && v !== undefined && v !== '').flatMap(([k, v]) => [element('dt', { text: k }), element('dd', { text: String(v) })]));
}

function device_page() {
  const c = page_state.connection;
  if (!c) return element('div', { class: 'page-device gate' }, [element('h2', { text: page_text('device.none') })]);
  const caps = c.capabilities ?? {};
  return element('div', { class: 'page-device page-body' }, [
    section('identity', page_text('device.identityCard'), (body) => {
      body.append(
        facts([
          [page_text('device.product'), c.description?.product],
          [page_text('device.connection'), c.description?.transport],
          [page_text('device.serial'), c.version?.serial],
          [page_text('device.model'), c.version?.model],
          [page_text('device.firmware'), c.version ? `${c.version.firmware} (protocol ${c.version.protocol_version})` : null],
          [page_text('device.hardware'), c.version ? (c.version.hardware_revision === 0 ? page_text('device.hardware.proto') : c.version.hardware_revision) : null],
          [page_text('device.layout'), page_text('device.layout.value', { faders: caps.faders ?? 4, pots: caps.pots ?? 4, keys: caps.keys ?? 24, presets: caps.presets ?? 8 })],
        ]),
      );
    }),
  ]);
}

function osc_page() {
  const o = page_state.osc;
  const m = page_state.mapping;
  return element('div', { class: 'page-osc page-body' }, [
    section('bridge', page_text('osc.bridge'), (body) => {
      body.append(
        facts([
          [page_text('osc.bridge'), o.running ? page_text('osc.bridge.on', { port: o.port ?? '' }) : o.error ? page_text('osc.bridge.error', { error: o.error }) : page_text('osc.bridge.off')],
          [page_text('osc.mapping.file'), page_state.mappingPath ?? page_text('osc.mapping.none')],
        ]),
        parts_line([page_text('osc.mapping.counts', { targets: (m.target ?? []).length, bindings: (m.binding ?? []).length, feedback: (m.feedback ?? []).length })]),
      );
    }),
  ]);
}

const FOUNDATION_PAGES = { edit: edit_page, device: device_page, osc: osc_page };

export function build_shell() {
  const view = page_views.get(page_state.page) ?? FOUNDATION_PAGES[page_state.page] ?? edit_page;
  const sheet = page_state.sheet ? sheet_views.get(page_state.sheet) : null;
  return element('div', { class: 'app-shell', 'data-page': page_state.page }, [
    header(),
    notice_line(),
    element('div', { class: 'page-area', 'data-scope': page_state.page }, view()),
    sheet ? sheet() : null,
  ]);
}

