// The OSC page: whether the unit's configuration turns OSC on, where messages go, the built-in
// addresses, the output options, what the program accepts from the network, the feedback rules,
// the list of every message and the mapping file. The unit's `[osc]` section changes through
// config_edit, the OSC mapping through mapping_edit; the page keeps only which row is open and
// which feedback rule is learning.
import '../../styles/osc.css';
import { page_state } from '../base/state.js';
import { backend, inside_application } from '../base/backend.js';
import { page_text } from '../base/texts.js';
import { request_redraw } from '../base/redraw.js';
import { run_busy } from '../base/busy.js';
import { open_file_action, save_file_action } from '../base/browser_files.js';
import { config_edit, mapping_edit } from '../base/edits.js';
import { mapping_state_apply } from '../base/connection.js';
import { confirm_yes } from '../base/dialogs.js';
import { show_page } from '../base/navigation.js';
import { select_control } from '../base/selection.js';
import { fader_count, key_number, pot_count } from '../base/keys.js';
import { register_page_view } from '../frame/layout.js';
import { selectedDevice } from '../frame/units.js';
import {
  action_button,
  category_list,
  colour_field,
  dropdown,
  dropdown_named,
  element,
  field_row,
  int_field,
  number_field,
  on_off_switch,
  text_field,
  toggle,
  unit_int_field,
  validated_text_field,
} from '../base/widgets.js';
import {
  binding_groups,
  binding_source_label,
  builtin_rows,
  destination_add,
  destination_entry,
  destination_label,
  destination_options,
  destination_send_line,
  destination_state,
  event_label,
  feedback_line_shown,
  feedback_rule_new,
  frame_timeout_shown,
  keys_by_number,
  learned_address,
  listen_options,
  listen_remark,
  main_host_check,
  mismatch_lines,
  osc_host_parse,
  osc_issue_place,
  osc_issues_by_item,
  osc_passcode_check,
  osc_port_check,
  osc_port_value,
  osc_status_text,
  passcode_set,
  prefix_check,
  prefix_of,
  qlab_passcode_missing,
  receive_problem,
  source_parts,
  target_delete_message,
  target_host_set,
  target_name_check,
  target_rename,
  target_users,
  template_address_check,
  template_arg_form,
  template_form_set,
  value_format_retire,
} from './osc_model.js';
import { control_osc_label, osc_table_rows } from './osc_messages_model.js';
import { bridge_log_poll_start, learn_listeners, monitor_category, osc_lines_poll_start } from './osc_monitor.js';
import { mapping_passcodes, passcode_mask } from './osc_monitor_model.js';

// View state, kept across redraws.
const view = {
  open_destination: -1,
  learning: { rule: null, listener: null },
  listen: { addresses: [], answered: false },
  passcode_shown: new Set(),
};

function osc_on() {
  return Boolean(page_state.config?.osc?.enabled);
}

function osc_section_edit(change) {
  return config_edit((c) => {
    c.osc = c.osc ?? {};
    change(c.osc);
  });
}

function mapping_part(m, part) {
  if (!m[part] || typeof m[part] !== 'object') m[part] = {};
  return m[part];
}

function mask(text) {
  return passcode_mask(text, mapping_passcodes(page_state.mapping));
}

function issues_of(key) {
  const text = osc_issues_by_item(page_state.mappingReport?.errors)[key];
  return text ? element('div', { class: 'field-error', text: mask(text) }) : null;
}

export function osc_switch(value, change) {
  return on_off_switch(value, change, [page_text('widget.off'), page_text('widget.on')]);
}

function port_field(value, handler, extra) {
  return validated_text_field(value === undefined || value === null ? '' : String(value), (t) => handler(osc_port_value(t)), {
    validate: (t) => osc_port_check(t) ?? extra?.(osc_port_value(t)) ?? null,
    maxLength: 5,
    size: 6,
  });
}

function heading(id, title, children) {
  return element('section', { class: 'section', 'data-section': id }, [
    element('h3', { class: 'section-title', text: title }),
    element('div', { class: 'section-body' }, children),
  ]);
}

function fixed_text(text) {
  return element('span', { class: 'fixed-text', text });
}

// Destinations.
async function send_test(name) {
  try {
    await backend.oscTestTarget(name);
  } catch {
    // the outcome shows in the send line and the monitor
  }
  const refresh = async () => {
    try {
      page_state.osc = await backend.oscState();
      request_redraw();
    } catch {
      // the next state poll brings it
    }
  };
  await refresh();
  setTimeout(refresh, 400);
}

function destination_summary(which, name, host_port) {
  const { state, lit } = destination_state(page_state.osc, name);
  const open = view.open_destination === which;
  return element('button', {
    type: 'button',
    class: 'destination-summary',
    'aria-expanded': open ? 'true' : 'false',
    onclick: () => {
      view.open_destination = open ? null : which;
      request_redraw();
    },
  }, [
    element('span', { class: lit ? 'dot dot-filled' : 'dot', 'data-state': state, 'aria-hidden': 'true' }),
    element('span', { class: 'destination-name', text: which === -1 ? page_text('osc.main') : name }),
    element('span', { class: 'destination-where mono muted', text: host_port }),
    osc_on() ? null : element('span', { class: 'muted', text: page_text('osc.status.off') }),
  ]);
}

function send_line(name, test_name) {
  const parts = destination_send_line(destination_entry(page_state.osc, name));
  return element('div', { class: 'destination-send' }, [
    ...parts.map((p) => element('span', { class: p.error ? 'field-error' : 'muted', text: mask(p.text) })),
    element('button', {
      type: 'button',
      class: 'text-button',
      disabled: !page_state.osc?.running,
      text: page_text('osc.sendTest'),
      onclick: () => send_test(test_name),
    }),
  ]);
}

function main_destination() {
  const o = page_state.config.osc ?? {};
  const host = o.host ?? '127.0.0.1';
  const send = o.send_port ?? 9000;
  const recv = o.recv_port ?? 9001;
  const row = element('div', { class: 'destination', 'data-destination': '' }, [
    destination_summary(-1, '', `${host}:${send}`),
    send_line('', null),
  ]);
  if (view.open_destination === -1) {
    row.append(element('div', { class: 'destination-fields' }, [
      field_row(page_text('osc.host'), validated_text_field(host, (t) => {
        const p = osc_host_parse(t);
        osc_section_edit((s) => {
          s.host = p.host;
          if (p.port !== null && p.port !== recv) s.send_port = p.port;
        });
      }, { validate: (t) => main_host_check(t, recv), placeholder: '127.0.0.1', maxLength: 63 })),
      field_row(page_text('osc.port'), port_field(send, (v) => osc_section_edit((s) => {
        s.send_port = v;
      }), (v) => (v === recv ? page_text('osc.check.differRecv') : null))),
      field_row(page_text('osc.protocol'), fixed_text('UDP')),
    ]));
  }
  return row;
}

function passcode_field(target, i) {
  const shown = view.passcode_shown.has(i);
  const field = validated_text_field(target.passcode ?? '', (t) => mapping_edit((m) => passcode_set(m.target[i], t)), {
    validate: osc_passcode_check,
    placeholder: page_text('osc.passcode.none'),
    maxLength: 8,
    size: 10,
  });
  const input = field.querySelector('input');
  input.type = shown ? 'text' : 'password';
  input.autocomplete = 'off';
  input.classList.add('passcode-field');
  const show = element('button', {
    type: 'button',
    class: 'text-button',
    'aria-pressed': shown ? 'true' : 'false',
    text: shown ? page_text('osc.passcode.hide') : page_text('osc.passcode.show'),
    onclick: (e) => {
      if (view.passcode_shown.has(i)) view.passcode_shown.delete(i);
      else view.passcode_shown.add(i);
      const now = view.passcode_shown.has(i);
      input.type = now ? 'text' : 'password';
      e.currentTarget.textContent = now ? page_text('osc.passcode.hide') : page_text('osc.passcode.show');
      e.currentTarget.setAttribute('aria-pressed', now ? 'true' : 'false');
    },
  });
  field.querySelector('.validated-row').append(show);
  return field;
}

async function target_delete(i) {
  const m = page_state.mapping;
  const name = m.target[i].name;
  const n = target_users(m, name);
  if (n > 0 && !(await confirm_yes(target_delete_message(name, n), page_text('osc.delete')))) return;
  if (page_state.mapping.target?.[i]?.name !== name) return;
  view.open_destination = null;
  view.passcode_shown.clear();
  mapping_edit((draft) => {
    draft.target.splice(i, 1);
  });
}

function target_destination(target, i) {
  const targets = page_state.mapping.target ?? [];
  const row = element('div', { class: 'destination', 'data-destination': target.name }, [
    destination_summary(i, target.name, `${target.host ?? '127.0.0.1'}:${target.port ?? ''}`),
    send_line(target.name, target.name),
    issues_of(`target[${i}]`),
    qlab_passcode_missing(target, osc_on()) ? element('div', { class: 'field-error', text: page_text('osc.passcode.qlab') }) : null,
  ]);
  if (view.open_destination !== i) return row;
  row.append(element('div', { class: 'destination-fields' }, [
    field_row(page_text('osc.name'), validated_text_field(target.name, (t) => mapping_edit((m) => target_rename(m, i, t)), {
      validate: (t) => target_name_check(t, targets, i),
      placeholder: 'resolume',
      maxLength: 32,
    })),
    field_row(page_text('osc.host'), validated_text_field(target.host ?? '127.0.0.1', (t) => mapping_edit((m) => {
      target_host_set(m.target[i], t);
    }), { validate: (t) => osc_host_parse(t).error, placeholder: '127.0.0.1', maxLength: 253 })),
    field_row(page_text('osc.port'), port_field(target.port, (v) => mapping_edit((m) => {
      m.target[i].port = v;
    }))),
    field_row(page_text('osc.protocol'), fixed_text('UDP')),
    field_row(page_text('osc.bundle'), osc_switch(Boolean(target.bundle), (v) => mapping_edit((m) => {
      m.target[i].bundle = v;
    }))),
    field_row(page_text('osc.passcode'), passcode_field(target, i), page_text('osc.passcode.hint')),
    element('div', { class: 'destination-actions' }, action_button(page_text('osc.delete'), () => target_delete(i))),
  ]));
  return row;
}

export function destination_add_open() {
  return mapping_edit((m) => {
    view.open_destination = destination_add(m);
  });
}

// Built-in addresses.
function template_edit(index, change) {
  return mapping_edit((m) => {
    value_format_retire(m);
    change(m.template[index], m);
  });
}

const FORMS = [
  ['float', 'osc.form.float'],
  ['int', 'osc.form.int'],
  ['int7', 'osc.form.int7'],
  ['raw14', 'osc.form.raw14'],
  ['raw', 'osc.form.raw'],
  ['bool', 'osc.form.bool'],
  ['string', 'osc.form.string'],
  ['none', 'osc.form.none'],
];

function builtin_table() {
  const m = page_state.mapping;
  const format = m.output?.value_format ?? 'float';
  const body = element('tbody');
  for (const { kind, index, template } of builtin_rows(m)) {
    const form = template_arg_form(template, format);
    const dim = template.enabled ? null : 'off';
    // The fields of a row are named by its event: "Fader address", "Knob range from".
    const what = event_label(kind);
    const named = (field, key) => {
      (field.matches('input, button') ? field : field.querySelector('input')).setAttribute('aria-label', page_text(key, { what }));
      return field;
    };
    body.append(element('tr', { class: dim, 'data-kind': kind }, [
      element('td', {}, toggle(null, Boolean(template.enabled), (v) => template_edit(index, (t) => {
        t.enabled = v;
      }), what)),
      element('td', { class: 'event', text: what }),
      element('td', {}, named(validated_text_field(template.address ?? '', (t) => template_edit(index, (x) => {
        x.address = t.trim();
      }), { validate: template_address_check, mono: true, placeholder: '{prefix}/fader/{n}', maxLength: 255 }), 'osc.field.address')),
      element('td', {}, dropdown_named(dropdown(form, FORMS.map(([v, k]) => [v, page_text(k)]), (v) => template_edit(index, (t) => template_form_set(t, v)), false), page_text('osc.field.value', { what }))),
      element('td', {}, dropdown_named(dropdown(template.target ?? '', destination_options(m.target, template.target ?? ''), (v) => template_edit(index, (t) => {
        t.target = v;
      }), false), page_text('osc.field.destination', { what }))),
    ]));
    if ((kind === 'fader' || kind === 'pot') && (form === 'float' || form === 'int')) {
      body.append(element('tr', { class: dim ? 'range-row off' : 'range-row' }, [
        element('td'),
        element('td', { class: 'muted', text: page_text('osc.range') }),
        element('td', { colspan: 3 }, element('span', { class: 'range-fields' }, [
          named(number_field(template.min ?? 0, (v) => template_edit(index, (t) => {
            t.min = v;
          })), 'osc.field.from'),
          element('span', { text: '–' }),
          named(number_field(template.max ?? 1, (v) => template_edit(index, (t) => {
            t.max = v;
          })), 'osc.field.to'),
          named(toggle(page_text('osc.invert'), Boolean(template.invert), (v) => template_edit(index, (t) => {
            t.invert = v;
          })), 'osc.field.invert'),
        ])),
      ]));
    }
    const issues = issues_of(`template[${index}]`);
    if (issues) body.append(element('tr', {}, [element('td'), element('td', { colspan: 4 }, issues)]));
  }
  const head = element('tr', {}, [
    element('th', { scope: 'col', 'aria-label': page_text('osc.col.on') }),
    ...['osc.col.event', 'osc.col.address', 'osc.col.value', 'osc.col.destination'].map((k) => element('th', { scope: 'col', text: page_text(k) })),
  ]);
  return element('div', { class: 'builtin' }, [
    element('table', { class: 'osc-table builtin-table' }, [element('thead', {}, head), body]),
    element('div', { class: 'placeholder-hint' }, [
      element('span', { class: 'muted', text: page_text('osc.placeholders') }),
      ...['{prefix}', '{device}', '{n}', '{row}', '{col}'].map((p) => element('code', { class: 'chip', text: p })),
    ]),
  ]);
}

function prefix_row() {
  const prefix = prefix_of(page_state.config);
  return field_row(page_text('osc.prefix'), [
    validated_text_field(prefix, (t) => osc_section_edit((s) => {
      s.prefix = t.trim();
    }), { validate: prefix_check, placeholder: page_text('osc.prefix.none'), maxLength: 32, mono: true }),
    element('span', { class: 'mono muted example', text: `${prefix}/fader/1` }),
  ]);
}

function send_category(pane) {
  const o = page_state.config.osc ?? {};
  const m = page_state.mapping;
  const out = m.output ?? {};
  const device = selectedDevice()?.name ?? 'ORVANE';
  pane.append(
    heading('bridge', page_text('osc.cat.send'), [
      field_row(page_text('osc.row'), [
        osc_switch(Boolean(o.enabled), (v) => osc_section_edit((s) => {
          s.enabled = v;
        })),
        o.enabled ? element('span', { class: 'muted osc-status', text: mask(osc_status_text(page_state.config, m, page_state.osc, device)) }) : null,
      ]),
      page_state.osc?.error ? element('div', { class: 'field-error', text: mask(page_state.osc.error) }) : null,
    ]),
    heading('destinations', page_text('osc.destinations'), [
      main_destination(),
      ...(m.target ?? []).map((t, i) => target_destination(t, i)),
      element('button', { type: 'button', class: 'text-button', text: page_text('osc.destination.add'), onclick: () => destination_add_open() }),
    ]),
    heading('builtin', page_text('osc.builtin'), [prefix_row(), builtin_table()]),
    heading('every', page_text('osc.every'), [
      field_row(page_text('osc.rate'), unit_int_field(out.rate_hz ?? 60, 1, 200, 'Hz', (v) => mapping_edit((x) => {
        mapping_part(x, 'output').rate_hz = v;
      }))),
      field_row(page_text('osc.bundle'), osc_switch(Boolean(out.bundle), (v) => mapping_edit((x) => {
        mapping_part(x, 'output').bundle = v;
      }))),
      field_row(page_text('osc.sendRelease'), osc_switch(out.send_release !== false, (v) => mapping_edit((x) => {
        mapping_part(x, 'output').send_release = v;
      }))),
    ]),
  );
}

// Receive.
function listen_ask() {
  Promise.resolve()
    .then(() => backend.oscListenAddresses())
    .then((answer) => {
      const next = { addresses: Array.isArray(answer) ? answer : [], answered: answer !== null && answer !== undefined };
      if (JSON.stringify(next) === JSON.stringify({ addresses: view.listen.addresses, answered: view.listen.answered })) return;
      view.listen.addresses = next.addresses;
      view.listen.answered = next.answered;
      request_redraw();
    })
    .catch(() => {});
}

function listen_row() {
  const listen = page_state.mapping.receive?.listen ?? 'all';
  if (inside_application) listen_ask();
  const remark = listen_remark(listen, page_state.config, page_state.mapping.target);
  return field_row(page_text('osc.listen'), [
    dropdown(listen, listen_options(listen, view.listen.addresses, view.listen.answered), (v) => mapping_edit((m) => {
      mapping_part(m, 'receive').listen = v;
    }), false),
    remark?.error ? element('span', { class: 'field-error', text: remark.error }) : null,
    remark?.note ? element('span', { class: 'muted', text: remark.note }) : null,
  ]);
}

function learning_end() {
  if (view.learning.listener) learn_listeners.delete(view.learning.listener);
  view.learning = { rule: null, listener: null };
}

export function feedback_learn(i) {
  learning_end();
  const listener = (lines) => {
    const address = learned_address(lines);
    if (address === null || view.learning.rule !== i) return;
    learning_end();
    request_redraw();
    mapping_edit((m) => {
      m.feedback[i].address = address;
    });
  };
  view.learning = { rule: i, listener };
  learn_listeners.add(listener);
  request_redraw();
}

function feedback_edit(i, change) {
  return mapping_edit((m) => change(m.feedback[i]));
}

const ACTIONS = [['led', 'osc.fb.led'], ['oled_line', 'osc.fb.line'], ['oled_softkey', 'osc.fb.softkey']];

function feedback_rule(rule, i) {
  const learning = view.learning.rule === i;
  const rows = [
    field_row(page_text('osc.fb.address'), [
      text_field(rule.address ?? '', (v) => feedback_edit(i, (r) => {
        r.address = v;
      })),
      element('button', {
        type: 'button',
        class: learning ? 'text-button learning' : 'text-button',
        text: learning ? page_text('osc.fb.cancel') : page_text('osc.fb.learn'),
        onclick: () => {
          if (learning) {
            learning_end();
            request_redraw();
          } else feedback_learn(i);
        },
      }),
      toggle(page_text('widget.on'), rule.enabled !== false, (v) => feedback_edit(i, (r) => {
        r.enabled = v;
      })),
      learning ? element('span', { class: 'muted learning-hint', text: page_text('osc.fb.waiting') }) : null,
    ]),
    field_row(page_text('osc.fb.action'), dropdown(rule.action ?? 'led', ACTIONS.map(([v, k]) => [v, page_text(k)]), (v) => feedback_edit(i, (r) => {
      r.action = v;
    }), false)),
  ];
  if ((rule.action ?? 'led') === 'led') {
    const keys = keys_by_number().map((id) => [id, page_text('keys.describe.key', { n: key_number(id) })]);
    const colour = (field, fallback, label) => colour_field(rule[field] ?? fallback, (c) => feedback_edit(i, (r) => {
      r[field] = c;
    }), { label, onPick: (c) => feedback_edit(i, (r) => {
      r[field] = c;
    }) });
    rows.push(field_row(page_text('osc.fb.key'), [
      dropdown(rule.key ?? 'pad:1:1', keys, (v) => feedback_edit(i, (r) => {
        r.key = v;
      }), false),
      colour('color', '#00FF60', page_text('osc.fb.on')),
      element('span', { class: 'muted', text: page_text('osc.fb.on') }),
      colour('off_color', '#000000', page_text('osc.fb.off')),
      element('span', { class: 'muted', text: page_text('osc.fb.off') }),
    ]));
  } else {
    rows.push(field_row(page_text(rule.action === 'oled_softkey' ? 'osc.fb.softkeyNumber' : 'osc.fb.lineNumber'), int_field(feedback_line_shown(rule), 0, 7, (v) => feedback_edit(i, (r) => {
      r.line = v;
    }))));
  }
  rows.push(issues_of(`feedback[${i}]`));
  return element('div', { class: rule.enabled === false ? 'feedback-rule off' : 'feedback-rule', 'data-rule': String(i) }, [
    ...rows,
    element('div', { class: 'destination-actions' }, action_button(page_text('osc.delete'), () => {
      if (view.learning.rule !== null) learning_end();
      mapping_edit((m) => {
        m.feedback.splice(i, 1);
      });
    })),
  ]);
}

function receive_category(pane) {
  const o = page_state.config.osc ?? {};
  const m = page_state.mapping;
  const r = m.receive ?? {};
  const send = o.send_port ?? 9000;
  const recv = o.recv_port ?? 9001;
  const prefix = prefix_of(page_state.config);
  const timeout = frame_timeout_shown(r.frame_timeout_ms);
  const problem = receive_problem(page_state.osc);
  const timeout_field = unit_int_field(timeout.value, 100, 60000, 'ms', (v) => mapping_edit((x) => {
    mapping_part(x, 'receive').frame_timeout_ms = v;
  }));
  if (!timeout.on) timeout_field.querySelector('input').disabled = true;
  pane.append(
    heading('receive', page_text('osc.cat.receive'), [
      field_row(page_text('osc.recvPort'), [
        port_field(recv, (v) => osc_section_edit((s) => {
          s.recv_port = v;
        }), (v) => (v === send ? page_text('osc.check.differSend') : null)),
        recv === send ? element('span', { class: 'field-error', text: page_text('osc.check.differSend') }) : null,
      ]),
      problem ? element('div', { class: 'field-error', text: mask(problem) }) : null,
      listen_row(),
      ...mismatch_lines(page_state.osc, page_state.config).map((t) => element('div', { class: 'field-error', text: t })),
      field_row(page_text('osc.fixedMap'), osc_switch(r.fixed_map !== false, (v) => mapping_edit((x) => {
        mapping_part(x, 'receive').fixed_map = v;
      })), ['/led', '/oled', '/preset', '/brightness'].map((s) => prefix + s).join(' ')),
      field_row(page_text('osc.frameTimeout'), [
        osc_switch(timeout.on, (v) => mapping_edit((x) => {
          mapping_part(x, 'receive').frame_timeout_ms = v ? 1000 : 0;
        })),
        timeout_field,
      ], `${prefix}/led/frame`),
      issues_of('receive.frame_timeout_ms'),
    ]),
    heading('feedback', page_text('osc.feedback'), [
      ...(m.feedback ?? []).map((rule, i) => feedback_rule(rule, i)),
      element('button', { type: 'button', class: 'text-button', text: page_text('osc.fb.add'), onclick: () => mapping_edit((x) => {
        if (!Array.isArray(x.feedback)) x.feedback = [];
        x.feedback.push(feedback_rule_new());
      }) }),
    ]),
  );
}

// Every message.
export function osc_turn_on() {
  if (page_state.config && !page_state.config.osc?.enabled) osc_section_edit((s) => {
    s.enabled = true;
  });
}

function binding_row(binding, index) {
  const { kind, id } = source_parts(binding.source);
  const label = binding_source_label(binding.source);
  const address = String(binding.address ?? '').trim();
  const source = kind === 'fader' || kind === 'pot' || kind === 'key'
    ? element('button', {
      type: 'button',
      class: 'text-button source-link',
      title: page_text('osc.list.open'),
      text: label,
      onclick: () => {
        select_control(kind, id);
        show_page('edit');
      },
    })
    : element('span', { class: 'source-text', text: label });
  return element('div', { class: 'binding-item', 'data-binding': String(index) }, [
    element('div', { class: 'binding-line' }, [
      toggle(null, osc_on() && binding.enabled !== false, (v) => {
        mapping_edit((m) => {
          m.binding[index].enabled = v;
        });
        if (v) osc_turn_on();
      }, label),
      source,
      address ? element('span', { class: 'mono binding-address', text: address }) : element('span', { class: 'muted', text: page_text('osc.msg.noAddress') }),
      binding.name ? element('span', { class: 'binding-name', text: binding.name }) : null,
      element('span', { class: 'muted', text: destination_label(page_state.mapping.target, binding.target ?? '') }),
      element('button', { type: 'button', class: 'text-button delete', text: page_text('osc.delete'), onclick: () => mapping_edit((m) => {
        m.binding.splice(index, 1);
      }) }),
    ]),
    issues_of(`binding[${index}]`),
  ]);
}

export function osc_gate(text, label, run) {
  return element('div', { class: 'osc-gate' }, [element('span', { text }), action_button(label, run, { primary: true })]);
}

function messages_category(pane) {
  const m = page_state.mapping;
  const list = m.binding ?? [];
  const body = [];
  if (list.length === 0) body.push(element('p', { class: 'muted', text: page_text('osc.none') }));
  else {
    if (!osc_on() && list.some((b) => b.enabled !== false)) body.push(osc_gate(page_text('osc.gate.off'), page_text('osc.turnOn'), osc_turn_on));
    const counts = { faders: fader_count(page_state.connection), pots: pot_count(page_state.connection) };
    for (const group of binding_groups(m, page_state.config, counts)) {
      if (group.heading) body.push(element('h4', { class: 'group-title', text: group.heading }));
      body.push(element('div', { class: 'binding-group' }, group.rows.map((r) => binding_row(r.binding, r.index))));
    }
  }
  pane.append(heading('messages', page_text('osc.cat.messages'), body));
}

// The mapping file.
function file_category(pane) {
  const path = page_state.mappingPath;
  pane.append(heading('file', page_text('osc.cat.file'), [
    path ? field_row(page_text('osc.file'), [
      element('span', { class: 'mono muted file-path', text: path }),
      element('button', { type: 'button', class: 'text-button', text: page_text('osc.file.show'), onclick: () => run_busy(() => backend.revealPath(path)) }),
    ]) : null,
    element('div', { class: 'file-actions' }, [
      action_button(page_text('osc.file.load'), open_file_action(
        page_text('osc.file.loadTitle'),
        async (chosen) => {
          mapping_state_apply(await backend.mappingLoadFile(chosen));
          page_state.notice = { tone: 'info', text: page_text('osc.file.loaded', { path: chosen }) };
        },
        async (text, file) => {
          mapping_state_apply(await backend.mappingSetToml(text));
          page_state.notice = { tone: 'info', text: page_text('osc.file.loaded', { path: file }) };
        },
      )),
      action_button(page_text('osc.file.save'), save_file_action(
        page_text('osc.file.saveTitle'),
        'osc-mapping.toml',
        async (chosen) => {
          mapping_state_apply(await backend.mappingSaveFile(chosen));
          page_state.notice = { tone: 'info', text: page_text('osc.file.saved', { path: chosen }) };
        },
        async () => (await backend.mappingGet()).toml,
        (name) => {
          page_state.notice = { tone: 'info', text: page_text('files.downloaded', { name }) };
        },
      )),
    ]),
  ]));
}

export function osc_page() {
  if (inside_application) {
    bridge_log_poll_start();
    if (page_state.config) osc_lines_poll_start();
  }
  const errors = page_state.mappingReport?.errors ?? [];
  const categories = [
    { id: 'bridge', label: page_text('osc.cat.send'), build: send_category },
    { id: 'messages', label: page_text('osc.cat.messages'), build: messages_category },
    { id: 'receive', label: page_text('osc.cat.receive'), build: receive_category },
  ];
  if (inside_application) categories.push({ id: 'monitor', label: page_text('osc.cat.monitor'), build: monitor_category });
  categories.push({ id: 'file', label: page_text('osc.cat.file'), build: file_category });
  // Typing here holds the page's redraws back like on the Edit page: the monitor's polls redraw
  // often and must not wipe a field being typed in.
  return element('div', { class: 'edit-view osc-page', 'data-editor': 'osc', 'data-typing': '' }, [
    element('h2', { class: 'editor-title', text: page_text('osc.bridge') }),
    errors.length
      ? element('ul', { class: 'issues osc-issues' }, errors.map((e) => element('li', { class: 'issue error' }, [
        element('span', { class: 'issue-text', text: mask(`${osc_issue_place(e.path, page_state.mapping)}: ${e.message}`) }),
      ])))
      : null,
    category_list('osc', categories, () => request_redraw()),
  ]);
}

register_page_view('osc', osc_page);

// The drawing's OSC labels: what each control sends, short.
export function osc_labels(preset) {
  const out = {};
  const m = page_state.mapping;
  const prefix = prefix_of(page_state.config);
  const serial = page_state.connection?.version?.serial ?? null;
  const c = page_state.connection;
  const sources = [
    ...Array.from({ length: fader_count(c) }, (_, i) => `fader:${i + 1}`),
    ...Array.from({ length: pot_count(c) }, (_, i) => `pot:${i + 1}`),
    ...keys_by_number().map((id) => `key:${id}`),
  ];
  for (const s of sources) out[s] = control_osc_label(m, s, preset, serial, prefix);
  return out;
}

// The assignments table's OSC rows of one control.
export function osc_table_rows_of(preset, source) {
  return osc_table_rows(page_state.mapping, source, {
    preset,
    serial: page_state.connection?.version?.serial ?? null,
    prefix: prefix_of(page_state.config),
    osc_on: osc_on(),
  });
}
