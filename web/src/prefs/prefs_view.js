// The Preferences sheet (theme, update checks, the virtual unit's MIDI output, the hidden bench
// switch and its pages, About) and the Licenses sheet.
import { page_state } from '../base/state.js';
import { backend, inside_application } from '../base/backend.js';
import { run_busy } from '../base/busy.js';
import { show_notice } from '../base/notices.js';
import { open_sheet, show_page } from '../base/navigation.js';
import { request_redraw } from '../base/redraw.js';
import { page_text } from '../base/texts.js';
import { theme_preference, theme_set } from '../base/theme.js';
import { register_sheet_view } from '../frame/layout.js';
import { category_list, dropdown, element, field_row, layer_switch, section } from '../base/widgets.js';
import { bench_enabled, page_pref_read, page_pref_write } from '../base/prefs_store.js';
import { selectedDevice } from '../frame/units.js';
import {
  copyright_shown,
  licence_packages_merge,
  licence_search_match,
  licence_text_names,
  licence_text_parse,
} from './licence_model.js';
import licences_url from '../../generated/host-licenses.txt?url';

const SIMULATOR_KEY = 'orvane-yarro.simulator-socket';
const SIMULATOR_DEFAULT = '127.0.0.1:52490';

// The application's version and its update checks and offer, handed in by the update module.
const updates = { version: '', checks_enabled: () => false, checks_set: () => {}, offer: () => null, action: () => null };
export function set_prefs_updates(part) {
  Object.assign(updates, part);
}

const prefs = { midi_state: null, midi_ports: [], midi_reading: false, licences: null, fetching: false, search: '' };

function midi_out_read() {
  if (prefs.midi_reading) return;
  prefs.midi_reading = true;
  Promise.all([backend.midiOutState(), backend.midiOutPorts()])
    .then(([state, ports]) => {
      prefs.midi_state = state;
      prefs.midi_ports = Array.isArray(ports) ? ports : [];
      request_redraw();
    })
    .catch(() => {})
    .finally(() => {
      prefs.midi_reading = false;
    });
}

function simulator_field() {
  const input = element('input', { type: 'text', class: 'text-input mono', maxlength: 253, size: 24, placeholder: SIMULATOR_DEFAULT, value: page_pref_read(SIMULATOR_KEY) ?? SIMULATOR_DEFAULT });
  input.addEventListener('change', () => page_pref_write(SIMULATOR_KEY, input.value.trim()));
  return input;
}

function midi_part(body) {
  const st = prefs.midi_state;
  if (st && st.plays_midi === false) return;
  const virtual_ok = !st || st.virtual_supported !== false;
  const first = virtual_ok ? page_text('prefs.midiOut.virtual') : page_text('prefs.midiOut.none');
  const options = [['', first], ...prefs.midi_ports.map((p) => [p, p])];
  const menu = dropdown(st?.choice ?? '', options, (port) => run_busy(async () => {
    await backend.midiOutSelect(port === '' ? null : port);
    prefs.midi_state = await backend.midiOutState();
    const ports = await backend.midiOutPorts();
    prefs.midi_ports = Array.isArray(ports) ? ports : [];
  }), false);
  body.append(section('midi-out', page_text('prefs.midiOut.title'), (b) => {
    if (!virtual_ok) b.append(element('p', { class: 'hint', text: page_text('prefs.midiOut.hint') }));
    b.append(field_row(page_text('prefs.midiOut.output'), [menu, st?.open ? element('span', { class: 'muted', text: page_text('prefs.midiOut.open', { name: st.open }) }) : null]));
  }));
}

export function preferences_sheet(body) {
  if (inside_application && prefs.midi_state === null) midi_out_read();
  body.append(element('h2', { class: 'sheet-title', text: page_text('prefs.title') }));
  body.append(section('appearance', page_text('prefs.appearance'), (b) => {
    const menu = dropdown(theme_preference(), ['system', 'light', 'dark'].map((t) => [t, page_text(`prefs.theme.${t}`)]), (t) => {
      theme_set(t);
      request_redraw();
    }, false);
    b.append(field_row(page_text('prefs.theme'), [menu]));
  }));
  if (inside_application) {
    if (bench_enabled()) body.append(section('connection', page_text('prefs.connection'), (b) => b.append(field_row(page_text('prefs.simulator'), [simulator_field()]))));
    body.append(section('updates', page_text('prefs.updates'), (b) => {
      b.append(field_row(page_text('prefs.updates.check'), [layer_switch(updates.checks_enabled() ? 'on' : 'off', [['off', page_text('widget.off')], ['on', page_text('widget.on')]], (v) => updates.checks_set(v === 'on'))]));
    }));
    midi_part(body);
    if (bench_enabled()) {
      body.append(section('bench', page_text('prefs.bench'), (b) => {
        b.append(element('div', { class: 'actions-row' }, [
          element('button', { type: 'button', class: 'action', text: page_text('prefs.bench.inspect'), onclick: () => bench_open('inspect') }),
          element('button', { type: 'button', class: 'action', text: page_text('prefs.bench.measure'), onclick: () => bench_open('measure') }),
        ]));
      }));
    }
  }
  body.append(about_section());
}

function bench_open(page) {
  open_sheet(null);
  show_page(page);
}

function link(label, run) {
  return element('button', { type: 'button', class: 'text-button about-link', text: label, onclick: run });
}

export function about_section() {
  const offer = updates.offer();
  const version = element('span', {
    class: 'about-version',
    text: offer ? page_text('about.yarro.newer', { version: updates.version, latest: offer.version }) : updates.version,
    onclick: (e) => {
      if (!e.altKey) return;
      page_pref_write('orvane-yarro.bench', bench_enabled() ? '0' : '1');
      request_redraw();
    },
  });
  const action = offer ? updates.action(offer.version) : null;
  const c = page_state.connection;
  const rows = [
    [page_text('about.yarro'), [version, action ? element('button', { type: 'button', class: 'action', text: action.label, onclick: () => action.run() }) : null]],
    [page_text('about.firmware'), [element('span', { text: c?.version?.firmware ?? page_text('about.notConnected') })]],
  ];
  const selected_virtual = inside_application && c && selectedDevice()?.id === 'virtual';
  if (selected_virtual) {
    rows.push([page_text('about.virtual'), [element('span', { text: page_text(c.description?.simulated ? 'about.virtual.builtIn' : 'about.virtual.external') })]]);
  }
  const open = (fn) => () => {
    if (!inside_application) return;
    fn().catch((failure) => show_notice('error', String(failure?.message ?? failure)));
  };
  return section('about', page_text('about.title'), (b) => {
    b.append(
      element('dl', { class: 'facts about-facts' }, rows.flatMap(([k, v]) => [element('dt', { text: k }), element('dd', {}, v)])),
      element('div', { class: 'about-links' }, [
        link(page_text('about.manual'), open(() => backend.openManual())),
        link(page_text('about.discord'), open(() => backend.openCommunity())),
        link(page_text('about.licenses'), () => open_sheet('licenses')),
      ]),
    );
  });
}

// Licences.
function licences_fetch() {
  if (prefs.fetching) return;
  prefs.fetching = true;
  fetch(licences_url)
    .then((r) => (r.ok ? r.text() : Promise.reject(new Error(String(r.status)))))
    .then((text) => {
      prefs.licences = licence_text_parse(text);
      request_redraw();
    })
    .catch(() => {})
    .finally(() => {
      prefs.fetching = false;
    });
}

function licence_pane(licence, pane) {
  const merged = licence_packages_merge(licence);
  pane.append(element('table', { class: 'licence-table' }, [
    element('thead', {}, element('tr', {}, ['licenses.package', 'licenses.version', 'licenses.copyright'].map((k) => element('th', { text: page_text(k) })))),
    element('tbody', {}, merged.map((p) => element('tr', { 'data-package': p.name.toLowerCase() }, [
      element('td', { text: p.name }),
      element('td', { class: 'muted', text: p.versions.join(', ') }),
      element('td', {}, p.copyrights.map((c) => element('div', { text: copyright_shown(c) }))),
    ]))),
  ]));
  licence.texts.forEach((t, i) => {
    pane.append(
      element('h4', { class: 'licence-text-title', text: i === 0 ? page_text('licenses.text') : page_text('licenses.textOf', { names: licence_text_names(t.packages) }) }),
      element('pre', { class: 'licence-text', text: t.text }),
    );
  });
}

function licence_search_apply(root) {
  const s = prefs.search;
  const names = new Map((prefs.licences ?? []).map((l) => [l.licence, licence_packages_merge(l).map((p) => p.name)]));
  for (const tab of root.querySelectorAll('.category-tab')) {
    const list = names.get(tab.dataset.licence) ?? [];
    tab.hidden = !list.some((n) => licence_search_match(n, s));
  }
  for (const row of root.querySelectorAll('.licence-table tbody tr')) row.hidden = !licence_search_match(row.dataset.package ?? '', s);
}

export function licences_sheet(body) {
  body.append(element('h2', { class: 'sheet-title', text: page_text('licenses.title') }), element('p', { class: 'muted', text: page_text('licenses.intro') }));
  if (!prefs.licences) {
    licences_fetch();
    body.append(element('p', { class: 'muted', text: page_text('licenses.loading') }));
    return;
  }
  const root = element('div', { class: 'licences' });
  const search = element('input', { type: 'search', class: 'text-input', placeholder: page_text('licenses.search'), 'aria-label': page_text('licenses.search'), value: prefs.search });
  search.addEventListener('input', () => {
    prefs.search = search.value;
    licence_search_apply(root);
  });
  const categories = prefs.licences.map((l) => ({
    id: l.licence,
    label: `${l.licence} (${licence_packages_merge(l).length})`,
    build: (pane) => licence_pane(l, pane),
  }));
  const list = category_list('licences', categories, () => request_redraw());
  const ids = prefs.licences.map((l) => l.licence);
  list.querySelectorAll('.category-tab').forEach((tab, i) => {
    tab.dataset.licence = ids[i];
  });
  root.append(search, list);
  body.append(root);
  licence_search_apply(root);
}

register_sheet_view('preferences', preferences_sheet);
register_sheet_view('licenses', licences_sheet);
