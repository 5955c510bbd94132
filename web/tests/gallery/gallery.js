// Every widget of the page on one sheet, for the screenshots the browser tests take in both
// themes. Served by Vite's development server; never part of the built page.
import '@fontsource-variable/instrument-sans/wdth.css';
import '../../styles/main.css';
import {
  MIXED,
  action_button,
  category_list,
  colour_field,
  dropdown,
  dropdown_mixed,
  element,
  field_row,
  fields_group,
  icon,
  install_widget_listeners,
  int_field,
  layer_switch,
  menu_button,
  number_field,
  on_off_switch,
  parts_line,
  section,
  text_field,
  toggle,
  toggle_mixed,
  unit_int_field,
  validated_text_field,
} from '../../src/base/widgets.js';
import { theme_apply } from '../../src/base/theme.js';

const params = new URLSearchParams(location.search);
theme_apply(params.get('theme') ?? 'dark');
install_widget_listeners();

const noop = () => {};
const curve = [
  ['linear', 'Linear', 'Even response over the whole travel'],
  ['log', 'Logarithmic', 'Fine control at the low end'],
  ['exp', 'Exponential', 'Fine control at the high end'],
];

function fields(body) {
  body.append(
    field_row('Name', text_field('Drums', noop)),
    field_row('Macro', validated_text_field('{ctrl+c', noop, { validate: (t) => (t.includes('{') && !t.includes('}') ? 'A { is not closed; {{ types a brace' : null), counter: 128, mono: true }), 'Text is typed as written.'),
    field_row('CC', [int_field(74, 0, 127, noop), element('span', { class: 'muted', text: 'Sends CC 74 on channel 1' })]),
    field_row('Channel', int_field(MIXED, 1, 16, noop, 'mixed')),
    field_row('Velocity', int_field(100, 0, 127, noop)),
    field_row('Return to idle after', unit_int_field(2000, 0, 60000, 'ms', noop)),
    field_row('Scale', number_field(0.75, noop)),
    field_row('Color', colour_field('#4FB3D2', noop, { label: 'Color' })),
    field_row('Pressed', colour_field('', noop, { mixed: true, label: 'Pressed', placeholder: 'mixed' })),
  );
}

function choices(body) {
  body.append(
    field_row('Curve', dropdown('log', curve, noop)),
    field_row('Response', dropdown_mixed(MIXED, curve, noop, 'mixed')),
    field_row('Behavior', layer_switch('momentary', [['momentary', 'Momentary', 'Sends on press and release'], ['toggle', 'Toggle', 'Alternates on each press']], noop)),
    field_row('Light', on_off_switch(true, noop)),
    field_row('Options', [toggle('Invert', true, noop), toggle('Center snap', false, noop), toggle_mixed('14-bit', MIXED, noop), toggle(null, true, noop)]),
    field_row('Dead zones', fields_group(true, [unit_int_field(2, 0, 100, '%', noop), unit_int_field(98, 0, 100, '%', noop)]), 'Off while the fader sends 14-bit values'),
    field_row('Actions', [action_button('Write', noop, { primary: true }), action_button('Read from device', noop), action_button('Reset', noop, { disabled: true })]),
    field_row('Menu', menu_button('Preset 3, Pads', () => [
      { label: 'Copy to', detail: 'another preset' },
      { label: 'Reset', current: true },
      { label: 'Set channel', disabled: true },
      { label: 'Load factory settings', separator: true },
    ])),
    parts_line(['Fader 1', 'CC 7', 'Channel 1', '7-bit']),
  );
}

function notices(body) {
  body.append(
    element('div', { class: 'notice notice-info', role: 'status' }, [
      element('div', { class: 'notice-main' }, [element('span', { class: 'notice-icon' }, icon('check')), element('span', { class: 'notice-text', text: 'Written to the device.' })]),
    ]),
    element('div', { class: 'notice notice-error', role: 'alert' }, [
      element('div', { class: 'notice-main' }, [
        element('span', { class: 'notice-icon' }, icon('alert')),
        element('span', { class: 'notice-text', text: 'The unit did not answer. Check the cable and try again.' }),
        action_button('Reconnect', noop),
        element('button', { type: 'button', class: 'icon-button notice-dismiss', 'aria-label': 'Dismiss' }, icon('cross')),
      ]),
      element('details', { class: 'notice-detail', open: true }, [element('summary', { text: 'Details' }), element('pre', { class: 'mono', text: 'the device did not answer in time' })]),
    ]),
    element('div', { class: 'parts-line muted' }, ['gear', 'undo', 'redo', 'chevron', 'arrow', 'alert', 'check', 'cross'].map((n) => element('span', { class: 'icon-sample' }, icon(n)))),
  );
}

const app = document.getElementById('app');
app.append(
  element('div', { class: 'app-shell' }, [
    element('header', { class: 'app-header' }, [
      element('div', { class: 'brand' }, [element('span', { class: 'brand-mark' }), element('span', { text: 'ORVANE Yarro' })]),
      element('nav', { class: 'page-tabs' }, [
        element('button', { class: 'page-tab', 'aria-current': 'page', text: 'Edit' }),
        element('button', { class: 'page-tab', text: 'Device' }),
        element('button', { class: 'page-tab', text: 'OSC' }),
      ]),
      element('div', { class: 'header-spacer' }),
      element('span', { class: 'unwritten', text: 'Not written' }),
      element('div', { class: 'unit-chip', 'data-state': 'connected' }, [element('span', { class: 'unit-dot' }), element('span', { text: 'ORVANE' }), element('span', { class: 'unit-tag', text: 'Simulator' })]),
      element('div', { class: 'header-tools' }, [
        element('button', { class: 'icon-button', 'aria-label': 'Undo' }, icon('undo')),
        element('button', { class: 'icon-button', 'aria-label': 'Redo', disabled: true }, icon('redo')),
        element('button', { class: 'icon-button', 'aria-label': 'Preferences' }, icon('gear')),
      ]),
    ]),
    element('div', { class: 'page-area' }, [
      element('main', { class: 'editor-column' }, [
        element('div', { class: 'editor' }, [
          category_list('gallery', [
            { id: 'fields', label: 'Fields', build: (pane) => pane.append(section('fields', 'Fields', fields), section('choices', 'Choices', choices), section('notices', 'Notices and icons', notices)) },
            { id: 'more', label: 'Second category', build: noop },
            { id: 'third', label: 'Third category', build: noop },
          ], noop),
        ]),
      ]),
    ]),
  ]),
);

// Show the refusal of the out-of-range field, and open the curve menu for the picture.
const velocity = document.querySelector('input[aria-label="Velocity"]');
velocity.value = '300';
velocity.dispatchEvent(new Event('change', { bubbles: true }));
document.querySelector('.dropdown').click();
document.body.dataset.ready = 'true';
