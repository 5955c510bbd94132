// What the page shows where: the header over two areas (the panel column with the drawing of
// the unit, and the editor column), the gate screen while no unit is edited, the messages box
// with the issues and the notice, and the sheets that slide over the page.
//
// The areas' views stand on the frame, so they fill it by registering when they load:
// - register_page_view(page, build): the content of a page's editor column ("edit": the editor
//   under the presets bar, from edit/; "device", "osc", "measure": the wide column, from device/,
//   osc/ and bench/'s ADC view; "inspect": the whole area, from bench/'s inspection).
// - register_panel_drawing(build): the drawing of the unit, build({page, labels, interactive}),
//   from the Edit page.
// - register_issues_list(fn): fn(container, which, filter) appends an issues list, from the Edit
//   page.
// - register_sheet_view(name, build): the content of a sheet ("preferences", "licenses"), from
//   prefs/.
// - register_firmware_gate(build): the firmware gate, or null when none is due, from updates/.
import { page_state } from '../base/state.js';
import { backend, inside_application } from '../base/backend.js';
import { page_text } from '../base/texts.js';
import { run_busy } from '../base/busy.js';
import { config_state_apply } from '../base/connection.js';
import { dismiss_notice } from '../base/notices.js';
import { open_sheet } from '../base/navigation.js';
import { focus_place_of, focus_restore, keep_frame, keep_if_same } from '../base/page_redraw.js';
import { action_button, element, icon, layer_switch, svg_element, tab_keep_inside } from '../base/widgets.js';
import { header_build, presets_bar_build } from './header.js';
import { connectError, disappearanceExpected, reconnect, selectDevice } from './units.js';
import { touch_select_on, touch_select_set } from './polling.js';
import { code_lines, excerpt_lines, issue_about_selection, named_line, selection_marks } from './layout_model.js';

const page_views = new Map();
const sheet_views = new Map();
const hooks = {
  drawing: null,
  issues_list: null,
  firmware_gate: () => null,
};

export function register_page_view(page, build) {
  page_views.set(page, build);
}

export function register_sheet_view(name, build) {
  sheet_views.set(name, build);
}

export function register_panel_drawing(build) {
  hooks.drawing = build;
}

export function register_issues_list(fn) {
  hooks.issues_list = fn;
}

export function register_firmware_gate(build) {
  hooks.firmware_gate = build;
}

// The address of the maker's product page, shown under the drawing.
export const MAKER_URL = 'https://brisel-ware.example/orvane';

// Issues.
export function issues_about_selection(issue) {
  return issue_about_selection(issue, selection_marks(page_state.selection, page_state.config, page_state.editingPreset));
}

function issues_list(container, which, filter) {
  hooks.issues_list?.(container, which, filter);
}

// The notice box.
function code_block(lines, className) {
  return element(
    'pre',
    { class: `code-view ${className}` },
    lines.map((l) => element('span', { class: l.marked ? 'code-line marked' : 'code-line' }, [element('span', { class: 'code-number', text: l.number }), element('span', { class: 'code-text', text: l.text })])),
  );
}

export function code_excerpt(text, line) {
  const lines = excerpt_lines(text, line);
  return lines.length ? code_block(lines, 'code-excerpt') : null;
}

export function code_view(text, line) {
  return code_block(code_lines(text, line), 'code-full');
}

function draft_line() {
  const n = page_state.notice;
  if (!n || n.tone !== 'error' || !n.aboutDraft || !page_state.toml) return null;
  return named_line(n.text);
}

export function notice_build(container) {
  const n = page_state.notice;
  if (!n) return;
  const main = element('div', { class: 'notice-main' }, [
    element('span', { class: 'notice-icon' }, icon(n.tone === 'error' ? 'alert' : 'check')),
    element('span', { class: 'notice-text', text: n.text }),
    n.action ? action_button(n.action.label, () => run_busy(async () => n.action.run())) : null,
    element('button', { type: 'button', class: 'text-button notice-dismiss', text: page_text('notice.dismiss'), onclick: dismiss_notice }),
  ]);
  const line = draft_line();
  container.append(
    element('div', { class: `notice notice-${n.tone}`, role: n.tone === 'error' ? 'alert' : 'status' }, [
      main,
      line !== null ? code_excerpt(page_state.toml, line) : null,
      n.detail ? element('details', { class: 'notice-detail' }, [element('summary', { text: page_text('notice.detail') }), element('pre', { class: 'mono', text: n.detail })]) : null,
    ]),
  );
}

export function messages_build(container, filter = issues_about_selection) {
  const box = element('div', { class: 'messages' });
  issues_list(box, 'both', filter);
  notice_build(box);
  if (box.childElementCount) container.append(box);
}

// The gate screen, in place of a view while no unit or configuration is known.
export function gate_build() {
  const firmware = hooks.firmware_gate();
  const update_running = disappearanceExpected();
  const failure = connectError();
  return element('div', { class: 'gate' }, [
    firmware,
    element('div', { class: 'gate-card' }, [
      gate_drawing(),
      element('h2', { class: 'gate-title', text: page_text('gate.desktop') }),
      failure && !firmware
        ? element('div', { class: 'gate-failed', role: 'alert' }, [
          element('div', { class: 'gate-failed-title' }, [icon('alert'), element('strong', { text: page_text('gate.failed') })]),
          element('p', { class: 'gate-failed-text', text: failure }),
        ])
        : null,
      element('div', { class: 'gate-buttons' }, [
        action_button(page_text('gate.useVirtual'), () => selectDevice('virtual'), { primary: !update_running && !firmware }),
        failure ? action_button(page_text('gate.retry'), () => reconnect()) : null,
      ]),
    ]),
  ]);
}

// A plug: the unit's USB cable, drawn in the text colour.
function gate_drawing() {
  return svg_element('svg', { class: 'gate-drawing', viewBox: '0 0 120 48', width: 120, height: 48, fill: 'none', stroke: 'currentColor', 'stroke-width': 1.5, 'stroke-linecap': 'round', 'aria-hidden': 'true' }, [
    svg_element('rect', { x: 58, y: 8, width: 60, height: 32, rx: 3 }),
    svg_element('path', { d: 'M58 20h-8v8h8' }),
    svg_element('path', { d: 'M50 24H30c-8 0-10 8-18 8H2' }),
    svg_element('circle', { cx: 70, cy: 24, r: 4 }),
    svg_element('path', { d: 'M82 18v12M90 14v20M98 18v12M106 22v4' }),
  ]);
}

function hint_line() {
  const c = page_state.connection;
  if (page_state.page === 'edit' && c && !c.description?.simulated) {
    return keep_if_same(element('div', { class: 'hint-line' }, [
      element('span', { class: 'muted', text: page_text('live.touchSelect') }),
      layer_switch(touch_select_on() ? 'on' : 'off', [['off', page_text('widget.off')], ['on', page_text('widget.on')]], (v) => touch_select_set(v === 'on')),
    ]));
  }
  if (!c) return keep_if_same(element('div', { class: 'hint-line muted', text: page_text('live.offline', { n: page_state.editingPreset }) }));
  return null;
}

function maker_mark() {
  return svg_element('svg', { class: 'maker-mark', viewBox: '0 0 88 14', width: 88, height: 14, role: 'img', 'aria-label': 'brisel-ware' }, [
    svg_element('path', { d: 'M2 2h6l4 5-4 5H2z', fill: 'currentColor' }),
    svg_element('text', { x: 16, y: 11, fill: 'currentColor', textLength: 70, lengthAdjust: 'spacingAndGlyphs', text: 'brisel-ware' }),
  ]);
}

function maker_link() {
  return keep_if_same(element('a', {
    class: 'maker-link',
    href: MAKER_URL,
    target: '_blank',
    rel: 'noopener',
    title: MAKER_URL.replace(/^[a-z]+:\/\//, ''),
    onclick: (e) => {
      if (!inside_application) return;
      e.preventDefault();
      backend.openProduct().catch((failure) => {
        page_state.notice = { tone: 'error', text: String(failure?.message ?? failure) };
      });
    },
  }, maker_mark()));
}

// Built as shown now, so that a redraw keeps it; `drawing_more_update` settles it after.
function more_button() {
  const shown = document.querySelector('.panel-column .drawing-more');
  return keep_if_same(element('button', {
    type: 'button',
    class: 'drawing-more icon-button',
    tabindex: '-1',
    'aria-label': page_text('drawing.more'),
    title: page_text('drawing.more'),
    hidden: shown ? shown.hidden : true,
    onclick: (e) => {
      const column = e.currentTarget.closest('.panel-column');
      column?.scrollTo({ top: column.scrollHeight, behavior: 'smooth' });
    },
  }, icon('chevron')));
}

// After a redraw, in the next frame: read at once, the column's sizes would have the browser lay
// out the whole new page in the redraw itself, and once more for the frame if anything changed.
let more_frame = null;

function drawing_more_soon() {
  if (more_frame !== null || typeof requestAnimationFrame !== 'function') return;
  more_frame = requestAnimationFrame(() => {
    more_frame = null;
    drawing_more_update();
  });
}

// Shows the "rest of the panel" button while more than 16 px of the column lie out of view.
export function drawing_more_update() {
  const column = document.querySelector('.panel-column');
  const button = column?.querySelector('.drawing-more');
  if (!button) return;
  // Set only when it changes: setting the same value is still a change to the page.
  const hidden = column.scrollHeight - column.scrollTop - column.clientHeight <= 16;
  if (button.hidden !== hidden) button.hidden = hidden;
}

function panel_column() {
  const labels = page_state.page === 'measure' || !page_state.connection ? null : page_state.page === 'osc' ? 'osc' : page_state.labels;
  const interactive = page_state.page === 'edit' && page_state.connection !== null;
  const column = keep_frame(element('aside', { class: 'panel-column', 'aria-label': page_text('device.label') }, [
    hooks.drawing ? hooks.drawing({ page: page_state.page, labels, interactive }) : element('div', { class: 'drawing drawing-empty' }),
    hint_line(),
    maker_link(),
    more_button(),
  ]));
  column.addEventListener('scroll', drawing_more_update, { passive: true });
  return column;
}

function view_of(page) {
  const build = page_views.get(page);
  return build ? build() : null;
}

// The editor of the Edit page alone (rebuilt by itself while a control is dragged).
export function build_editor() {
  if (!page_state.connection || !page_state.config) return keep_frame(element('div', { class: 'editor' }, gate_build()));
  return keep_frame(element('div', { class: 'editor' }, view_of('edit')));
}

function edit_column() {
  const column = keep_frame(element('main', { class: 'editor-column', 'data-typing': '' }, [presets_bar_build(), build_editor()]));
  if (page_state.connection && page_state.config) issues_list(column, 'warnings', (w) => !issues_about_selection(w));
  messages_build(column);
  return column;
}

function wide_column(page) {
  const needs_unit = page !== 'measure' ? !page_state.connection || !page_state.config : !page_state.connection;
  // Typing in the Device page's settings holds redraws back as it does in the editor.
  const column = keep_frame(element('main', { class: 'editor-column wide-column', 'data-typing': '' }, [needs_unit ? gate_build() : view_of(page)]));
  if (page !== 'measure' && !needs_unit) issues_list(column, 'warnings');
  messages_build(column);
  return column;
}

export function areas_build() {
  const page = page_state.page;
  if (page === 'inspect') {
    const area = keep_frame(element('div', { class: 'areas areas-whole', 'data-scope': page }, view_of('inspect')));
    messages_build(area);
    return area;
  }
  return keep_frame(element('div', { class: 'areas', 'data-scope': page }, [panel_column(), page === 'edit' ? edit_column() : wide_column(page)]));
}

// Sheets.
const raw = { copy: null };

export function raw_sheet_build(body, line) {
  body.append(element('h2', { class: 'sheet-title', text: page_text('prefs.rawTitle') }));
  if (raw.copy === null) {
    body.append(
      element('div', { class: 'sheet-actions' }, action_button(page_text('raw.edit'), () => {
        raw.copy = page_state.toml ?? '';
        open_sheet('raw');
      })),
      code_view(page_state.toml ?? '', line),
    );
    return;
  }
  const area = element('textarea', { class: 'raw-text mono', rows: 30, spellcheck: 'false', 'aria-label': page_text('prefs.rawTitle'), value: raw.copy });
  area.addEventListener('input', () => {
    raw.copy = area.value;
  });
  body.append(
    element('div', { class: 'sheet-actions' }, [
      action_button(page_text('raw.apply'), () => run_busy(async () => {
        config_state_apply(await backend.configLoadText(raw.copy));
        raw.copy = null;
      }), { primary: true }),
      action_button(page_text('learn.cancel'), () => {
        raw.copy = null;
        open_sheet('raw');
      }),
    ]),
    area,
  );
}

export function sheet_build() {
  const name = page_state.sheet;
  if (!name) return null;
  const body = element('div', { class: 'sheet-body' });
  notice_build(body);
  if (name === 'raw') raw_sheet_build(body, draft_line());
  else sheet_views.get(name)?.(body);
  // The sheet and its scrim stay the same elements while the sheet is open: one drawn anew would
  // slide and fade in again with every redraw, and its Close would move under the pointer. Their
  // listeners read nothing but the sheet itself.
  const sheet = keep_frame(element('div', { class: name === 'licenses' ? 'sheet sheet-centred' : 'sheet', role: 'dialog', 'aria-modal': 'true', 'aria-label': name === 'raw' ? page_text('prefs.rawTitle') : null, 'data-sheet': name }, [
    element('div', { class: 'sheet-top' }, element('button', { type: 'button', class: 'action sheet-close', text: page_text('sheet.close'), onclick: () => open_sheet(null) })),
    body,
  ]));
  const scrim = keep_frame(element('div', { class: 'scrim sheet-scrim' }, sheet));
  // A press outside the sheet closes it, and the focus goes back to what opened it: the press
  // itself would take the focus to the document (as on anything that takes none) once the sheet
  // gave it back, so its default is stopped.
  scrim.addEventListener('mousedown', (e) => {
    if (sheet.contains(e.target)) return;
    e.preventDefault();
    open_sheet(null);
  });
  scrim.addEventListener('keydown', (e) => tab_keep_inside(sheet, e));
  return scrim;
}

// After every full redraw: the page behind an open sheet takes no input, and the focus moves
// into a sheet that opened and back to where it was when the sheet closes.
const sheet_focus = { open: null, place: null };

export function sheet_focus_update() {
  const root = document.getElementById('app');
  if (!root) return;
  const open = page_state.sheet;
  for (const el of root.querySelectorAll('.app-header, .areas')) el.inert = Boolean(open);
  if (open && sheet_focus.open !== open) {
    const active = document.activeElement;
    if (sheet_focus.open === null) sheet_focus.place = active && active !== document.body && !active.closest('.sheet') ? focus_place_of(active) : null;
    const body = root.querySelector('.sheet-body');
    const first = body?.querySelector('input, select, textarea, button:not([disabled])') ?? root.querySelector('.sheet-close');
    first?.focus({ preventScroll: true });
  } else if (!open && sheet_focus.open !== null) {
    const place = sheet_focus.place;
    sheet_focus.place = null;
    if (document.activeElement?.closest?.('.sheet')) document.activeElement.blur();
    focus_restore(place);
  }
  sheet_focus.open = open;
  drawing_more_soon();
}

// The messages box stays at the bottom of its column, over the fields that scroll under it: the
// focused control is scrolled clear of it when a notice comes up over it, and when the keys bring
// the focus under it (the browser scrolls a control into the column, not clear of the box). Looked
// at before the next frame, which lays the page out anyway.
const MESSAGES_GAP = 8;
let clear_asked = false;

function focus_clear_of_messages() {
  const a = document.activeElement;
  const column = a?.closest?.('.editor-column');
  const box = column?.querySelector(':scope > .messages');
  if (!box || box.contains(a)) return;
  // With the refusal under it, when there is room for both.
  const top = box.getBoundingClientRect().top;
  const whole = a.closest('.validated-field, .field-controls')?.getBoundingClientRect();
  const own = a.getBoundingClientRect();
  const bottom = whole && whole.bottom - own.top < top - column.getBoundingClientRect().top ? whole.bottom : own.bottom;
  if (bottom > top) column.scrollTop += bottom - top + MESSAGES_GAP;
}

export function focus_clear_of_messages_soon() {
  if (clear_asked) return;
  clear_asked = true;
  requestAnimationFrame(() => {
    clear_asked = false;
    focus_clear_of_messages();
  });
}

export function build_shell() {
  return keep_frame(element('div', { class: 'app-shell', 'data-page': page_state.page, 'aria-busy': page_state.busy ? 'true' : null }, [header_build(), areas_build(), sheet_build()]));
}
