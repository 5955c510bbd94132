// The widgets every view is built from. Plain functions that create DOM elements; every text
// reaches the document as a text node or an attribute, never as markup.
import { page_text } from './texts.js';
import {
  MIXED,
  categories_read,
  category_chosen,
  colour_normalise,
  int_field_change,
  int_field_step,
  menu_key_target,
  menu_place,
  number_field_change,
  numeric_filter_at,
} from './widgets_model.js';

export { MIXED, common_value } from './widgets_model.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

function set_attributes(node, attributes, svg) {
  for (const [name, value] of Object.entries(attributes ?? {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name === 'class') node.setAttribute('class', value);
    else if (name === 'text') node.textContent = String(value);
    else if (name.startsWith('on') && typeof value === 'function') node.addEventListener(name.slice(2).toLowerCase(), value);
    else if (!svg && (name === 'value' || name === 'checked')) node[name] = value;
    else if (value === true) node.setAttribute(name, '');
    else node.setAttribute(name, String(value));
  }
}

// Children nest in arrays at any depth; null, undefined and false stand for nothing. Walked in
// place rather than flattened first: every element of every redraw comes through here.
function append_children(node, children) {
  if (children === null || children === undefined || children === false) return;
  if (Array.isArray(children)) {
    for (const child of children) append_children(node, child);
    return;
  }
  node.append(typeof children === 'object' ? children : document.createTextNode(String(children)));
}

export function element(tag, attributes = {}, children = []) {
  const node = document.createElement(tag);
  set_attributes(node, attributes, false);
  append_children(node, children);
  return node;
}

export function svg_element(tag, attributes = {}, children = []) {
  const node = document.createElementNS(SVG_NS, tag);
  set_attributes(node, attributes, true);
  append_children(node, children);
  return node;
}

// Line icons in the text colour: header icons on a 24-unit grid, small ones on 16.
const ICONS = {
  gear: [24, 15, 1.75, ['M12 15.2a3.2 3.2 0 1 0 0-6.4 3.2 3.2 0 0 0 0 6.4Z', 'M19.4 13.5l1.6 1.2-1.8 3.1-1.9-.7a7.6 7.6 0 0 1-2 1.2l-.3 2H9l-.3-2a7.6 7.6 0 0 1-2-1.2l-1.9.7L3 14.7l1.6-1.2a7.7 7.7 0 0 1 0-3L3 9.3l1.8-3.1 1.9.7a7.6 7.6 0 0 1 2-1.2L9 3.7h3.6l.3 2a7.6 7.6 0 0 1 2 1.2l1.9-.7 1.8 3.1-1.6 1.2a7.7 7.7 0 0 1 0 3Z']],
  undo: [24, 15, 1.75, ['M9 14 4 9l5-5', 'M4 9h10.5a5.5 5.5 0 0 1 0 11H11']],
  redo: [24, 15, 1.75, ['m15 14 5-5-5-5', 'M20 9H9.5a5.5 5.5 0 0 0 0 11H13']],
  chevron: [24, 15, 1.75, ['m9 6 6 6-6 6']],
  arrow: [16, 14, 1.5, ['M3 8h10', 'm9 4 4 4-4 4']],
  alert: [16, 14, 1.5, ['M8 2 1.5 13.5h13L8 2Z', 'M8 6.5v3', 'M8 11.6v.1']],
  check: [16, 14, 1.5, ['m3 8.5 3 3 7-7']],
  cross: [16, 14, 1.5, ['m4 4 8 8', 'm12 4-8 8']],
  menu_chevron: [8, 8, 1.25, ['m1.5 3 2.5 2.5L6.5 3']],
  tick: [10, 10, 1.5, ['m1.5 5.2 2.3 2.3 4.7-4.8']],
};

// Each icon is drawn once per class and copied after: copying is cheaper than building, and
// redraws draw the same few icons again and again.
const icons_drawn = new Map();

export function icon(name, className = 'icon') {
  const key = `${name}|${className}`;
  let drawn = icons_drawn.get(key);
  if (!drawn) {
    drawn = icon_draw(name, className);
    icons_drawn.set(key, drawn);
  }
  return drawn.cloneNode(true);
}

function icon_draw(name, className) {
  const [grid, size, stroke, paths] = ICONS[name];
  return svg_element(
    'svg',
    {
      class: `${className} icon-${name}`,
      viewBox: `0 0 ${grid} ${grid}`,
      width: size,
      height: size,
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': stroke,
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      'aria-hidden': 'true',
      focusable: 'false',
    },
    paths.map((d) => svg_element('path', { d })),
  );
}

let next_id = 0;
function fresh_id(prefix) {
  next_id += 1;
  return `${prefix}-${next_id}`;
}

export function field_row(label, children, hint) {
  const row = element('div', { class: 'field-controls' }, children);
  const field = element('div', { class: 'field' });
  if (label) {
    const id = fresh_id('field');
    field.setAttribute('role', 'group');
    field.setAttribute('aria-labelledby', id);
    field.append(element('div', { class: 'field-label', id, text: label }));
    const unnamed = (e) => !e.hasAttribute('aria-label') && !e.hasAttribute('aria-labelledby') && !e.labels?.length;
    for (const input of row.querySelectorAll('input, textarea')) {
      if (unnamed(input)) input.setAttribute('aria-label', label);
    }
    // A dropdown's face is the value chosen: it reads as the row's label, then that value.
    [...row.querySelectorAll('button.dropdown')].filter(unnamed).forEach((button, k) => {
      button.id = `${id}-${k}`;
      button.setAttribute('aria-labelledby', `${id} ${button.id}`);
    });
    for (const button of row.querySelectorAll('button.toggle-bare')) {
      if (button.getAttribute('aria-label') === page_text('widget.toggle')) button.setAttribute('aria-label', label);
    }
  }
  field.append(row);
  if (hint) field.append(element('div', { class: 'field-hint', text: hint }));
  return field;
}

export function fields_group(off, children) {
  return element('div', { class: off ? 'fields-group off' : 'fields-group', inert: Boolean(off) }, children);
}

export function action_button(label, handler, { primary = false, disabled = false } = {}) {
  return element('button', {
    type: 'button',
    class: primary ? 'action primary' : 'action',
    disabled,
    onclick: handler,
    text: label,
  });
}

// A toggle without a visible label is named by `name`, else by the field row it stands in.
export function toggle(label, value, handler, name) {
  const on = value === true;
  const button = element('button', {
    type: 'button',
    class: label ? 'toggle' : 'toggle toggle-bare',
    'aria-pressed': on ? 'true' : 'false',
    'aria-label': label ? null : name ?? page_text('widget.toggle'),
    onclick: () => handler(!on),
  });
  button.append(element('span', { class: 'toggle-box' }, on ? icon('check', 'icon toggle-check') : null));
  if (label) button.append(element('span', { class: 'toggle-label', text: label }));
  return button;
}

export function toggle_mixed(label, value, handler) {
  if (value !== MIXED) return toggle(label, value, handler);
  const button = toggle(label, false, () => handler(true));
  button.classList.add('mixed');
  button.setAttribute('aria-pressed', 'mixed');
  return button;
}

export function layer_switch(value, options, handler) {
  const current = options.find((o) => o[0] === value);
  const group = element('div', { class: 'layer-switch', role: 'group' });
  for (const [v, label, title] of options) {
    group.append(
      element('button', {
        type: 'button',
        class: 'layer',
        'aria-pressed': v === value ? 'true' : 'false',
        title: title ?? null,
        text: label,
        onclick: () => {
          if (v !== value) handler(v);
        },
      }),
    );
  }
  const hint = current?.[2];
  return hint ? element('div', { class: 'layer-switch-row' }, [group, element('span', { class: 'layer-hint', text: hint })]) : group;
}

export function on_off_switch(value, handler, labels) {
  const [off, on] = labels ?? [page_text('widget.off'), page_text('widget.on')];
  const v = value === MIXED ? null : value ? 'on' : 'off';
  return layer_switch(v, [['off', off], ['on', on]], (x) => handler(x === 'on'));
}

export function text_field(value, handler) {
  return element('input', { type: 'text', class: 'text-field', value: value ?? '', spellcheck: 'false', onchange: (e) => handler(e.target.value) });
}

export function validated_text_field(value, handler, { validate, counter, mono, placeholder, maxLength, size } = {}) {
  const input = element('input', {
    type: 'text',
    class: mono ? 'text-field mono' : 'text-field',
    value: value ?? '',
    spellcheck: 'false',
    placeholder: placeholder ?? null,
    maxlength: maxLength ?? null,
    size: size ?? null,
  });
  const error = element('div', { class: 'field-error', role: 'alert' });
  const count = counter ? element('span', { class: 'field-counter' }) : null;
  const check = () => {
    const message = validate ? validate(input.value) : null;
    error.textContent = message ?? '';
    error.hidden = !message;
    set_invalid(input, Boolean(message));
    if (count) count.textContent = page_text('keys.left', { n: Math.max(0, counter - input.value.length) });
    return !message;
  };
  input.addEventListener('input', check);
  input.addEventListener('change', () => {
    if (check()) handler(input.value);
  });
  check();
  return element('span', { class: 'validated-field' }, [element('span', { class: 'validated-row' }, [input, count]), error]);
}

function set_invalid(input, invalid) {
  input.classList.toggle('invalid', invalid);
  if (invalid) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
}

// Filters typing on every input and at the end of a composition.
function numeric_input(input, options) {
  input.dataset.numeric = '';
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.inputMode = options.decimal ? 'decimal' : options.negative ? 'text' : 'numeric';
  const filter = (e) => {
    if (e.isComposing) return;
    const caret = input.selectionStart ?? input.value.length;
    const out = numeric_filter_at(input.value, caret, options);
    if (out.value !== input.value) {
      input.value = out.value;
      input.setSelectionRange(out.caret, out.caret);
    }
  };
  input.addEventListener('input', filter);
  input.addEventListener('compositionend', filter);
}

// Escape puts the remembered text back and reports no change.
function escape_reverts(input, last_good, after) {
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.isComposing) return;
    input.value = last_good();
    after?.();
    input.dispatchEvent(new Event('field-reverted', { bubbles: true }));
  });
}

function refusal_anchor(input) {
  return input.closest('.unit-field') ?? input;
}

function show_refusal(input, text) {
  const anchor = refusal_anchor(input);
  let note = anchor.nextElementSibling;
  if (!note?.classList.contains('number-refused')) {
    note = element('span', { class: 'field-error number-refused', role: 'alert' });
    anchor.after(note);
  }
  note.textContent = text;
}

function clear_refusal(input) {
  const note = refusal_anchor(input).nextElementSibling;
  if (note?.classList.contains('number-refused')) note.remove();
}

export function int_field(value, min, max, handler, placeholder) {
  const mixed = value === MIXED;
  const input = element('input', {
    type: 'text',
    class: 'int-field',
    value: mixed || value === null || value === undefined ? '' : String(value),
    placeholder: mixed ? placeholder ?? page_text('element.mixed') : placeholder ?? null,
    min,
    max,
  });
  numeric_input(input, { negative: min < 0 });
  let last_good = input.value;
  const accept = (n) => {
    input.value = String(n);
    last_good = input.value;
    set_invalid(input, false);
    clear_refusal(input);
    handler(n);
  };
  input.addEventListener('focus', () => {
    if (!input.classList.contains('invalid')) last_good = input.value;
  });
  input.addEventListener('change', () => {
    if (input.value === last_good && !input.classList.contains('invalid')) return;
    const out = int_field_change(input.value, min, max);
    if (out.kind === 'revert') {
      input.value = last_good;
      set_invalid(input, false);
      clear_refusal(input);
    } else if (out.kind === 'refuse') {
      set_invalid(input, true);
      show_refusal(input, page_text('valid.range', out.refusal));
    } else {
      accept(out.value);
    }
  });
  input.addEventListener('keydown', (e) => {
    if ((e.key !== 'ArrowUp' && e.key !== 'ArrowDown') || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    accept(int_field_step(input.value, min, max, e.key === 'ArrowUp', e.shiftKey));
  });
  escape_reverts(input, () => last_good, () => {
    set_invalid(input, false);
    clear_refusal(input);
  });
  return input;
}

export function int_field_mixed(value, min, max, handler, placeholder) {
  return int_field(value, min, max, handler, value === MIXED ? placeholder ?? page_text('element.mixed') : undefined);
}

export function unit_int_field(value, min, max, unit, handler, placeholder) {
  const input = int_field_mixed(value, min, max, handler, placeholder);
  const widest = Math.max(String(min).length, String(max).length, value === MIXED ? (placeholder ?? page_text('element.mixed')).length : 0);
  input.style.width = `${widest + 1}ch`;
  const unit_word = element('span', { class: 'unit', text: unit });
  unit_word.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    input.focus();
  });
  return element('span', { class: 'unit-field' }, [input, unit_word]);
}

export function number_field(value, handler, placeholder) {
  const input = element('input', {
    type: 'text',
    class: 'number-field',
    value: value === null || value === undefined || value === MIXED ? '' : String(value),
    placeholder: placeholder ?? null,
  });
  numeric_input(input, { negative: true, decimal: true });
  let remembered = input.value;
  input.addEventListener('focus', () => {
    remembered = input.value;
  });
  input.addEventListener('change', () => {
    const n = number_field_change(input.value);
    if (n === null) {
      input.value = remembered;
      return;
    }
    remembered = input.value;
    handler(n);
  });
  escape_reverts(input, () => remembered);
  return input;
}

export function colour_field(value, handler, { mixed = false, label, onPick, onPickEnd, placeholder } = {}) {
  const norm = mixed ? null : colour_normalise(value);
  const swatch = element('input', {
    type: 'color',
    class: 'colour-swatch',
    value: (norm ?? '#000000').toLowerCase(),
    'aria-label': label ?? null,
  });
  const text = element('input', {
    type: 'text',
    class: 'colour-text mono',
    value: norm ?? '',
    maxlength: 7,
    size: 8,
    spellcheck: 'false',
    placeholder: mixed ? placeholder ?? page_text('element.mixed') : null,
    'aria-label': label ? page_text('widget.colourCode', { label }) : null,
  });
  text.addEventListener('input', () => set_invalid(text, text.value.trim() !== '' && colour_normalise(text.value) === null));
  text.addEventListener('change', () => {
    const c = colour_normalise(text.value);
    if (c === null) return;
    text.value = c;
    set_invalid(text, false);
    swatch.value = c.toLowerCase();
    handler(c);
  });
  swatch.addEventListener('input', () => {
    text.value = swatch.value.toUpperCase();
    set_invalid(text, false);
    onPick?.(text.value);
  });
  swatch.addEventListener('change', () => {
    const c = swatch.value.toUpperCase();
    text.value = c;
    onPickEnd?.(c);
    handler(c);
  });
  return element('span', { class: 'colour-field' }, [swatch, text]);
}

export function dropdown(value, options, handler, show_hint = true) {
  const current = options.find((o) => o[0] === value);
  const label = current ? current[1] : value === null || value === undefined ? '' : String(value);
  const button = element('button', {
    type: 'button',
    class: 'dropdown',
    'aria-haspopup': 'listbox',
    'aria-expanded': 'false',
    title: current?.[2] ?? null,
  });
  button.append(element('span', { class: 'dropdown-label', text: label }), icon('menu_chevron', 'icon chevron'));
  button.addEventListener('click', () => {
    if (menu_state.trigger === button) {
      menu_close();
      return;
    }
    const list = element('div', { class: 'menu listbox', role: 'listbox' });
    for (const [v, l, h] of options) {
      const option = element(
        'button',
        {
          type: 'button',
          class: 'menu-item',
          role: 'option',
          'aria-selected': v === value ? 'true' : 'false',
          'data-current': v === value ? '' : null,
          onclick: () => {
            menu_close();
            if (v !== value) handler(v);
          },
        },
        [
          element('span', { class: 'menu-tick' }, v === value ? icon('tick', 'icon tick') : null),
          element('span', { class: 'menu-text' }, [element('span', { class: 'menu-label', text: l }), h ? element('span', { class: 'menu-detail', text: h }) : null]),
        ],
      );
      list.append(option);
    }
    menu_open(button, list);
  });
  if (!show_hint || !current?.[2]) return button;
  return element('span', { class: 'dropdown-row' }, [button, element('span', { class: 'dropdown-hint', text: current[2] })]);
}

// A dropdown that stands without a field row reads as `name`, then the value chosen: it names
// itself, then its face. The value stays out of its aria-label, by which the focus finds it again
// after a choice.
export function dropdown_named(node, name) {
  const button = node.matches('button.dropdown') ? node : node.querySelector('button.dropdown');
  const face = button.querySelector('.dropdown-label');
  button.id = fresh_id('dropdown');
  face.id = `${button.id}-value`;
  button.setAttribute('aria-label', name);
  button.setAttribute('aria-labelledby', `${button.id} ${face.id}`);
  return node;
}

export function dropdown_mixed(value, options, handler, placeholder, show_hint = true) {
  if (value !== MIXED) return dropdown(value, options, handler, show_hint);
  const first = ['', placeholder ?? page_text('element.mixed')];
  return dropdown('', [first, ...options], (v) => {
    if (v !== '') handler(v);
  }, show_hint);
}

export function section(id, title, build) {
  const body = element('div', { class: 'section-body' });
  build(body);
  return element('section', { class: 'section', 'data-section': id }, [element('h3', { class: 'section-title', text: title }), body]);
}

const CATEGORY_KEY = 'orvane.categories';

function categories_stored() {
  try {
    return categories_read(globalThis.localStorage?.getItem(CATEGORY_KEY));
  } catch {
    return {};
  }
}

export function category_list(list_id, categories, on_change) {
  const stored = categories_stored();
  const chosen = category_chosen(stored, list_id, categories);
  const tabs = element('div', { class: 'category-tabs', role: 'tablist', 'aria-orientation': 'vertical' });
  const pane = element('div', { class: 'category-pane', role: 'tabpanel' });
  const buttons = categories.map((c) =>
    element('button', {
      type: 'button',
      role: 'tab',
      class: 'category-tab',
      'aria-selected': c.id === chosen ? 'true' : 'false',
      tabindex: c.id === chosen ? '0' : '-1',
      text: c.label,
      onclick: () => {
        if (c.id === chosen) return;
        try {
          globalThis.localStorage?.setItem(CATEGORY_KEY, JSON.stringify({ ...categories_stored(), [list_id]: c.id }));
        } catch {
          // best effort: the choice simply is not kept
        }
        on_change(c.id);
      },
    }),
  );
  tabs.addEventListener('keydown', (e) => {
    const i = buttons.indexOf(document.activeElement);
    if (i < 0) return;
    const n = buttons.length;
    const to = { ArrowDown: (i + 1) % n, ArrowUp: (i + n - 1) % n, Home: 0, End: n - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    buttons[to].focus();
  });
  tabs.append(...buttons);
  const category = categories.find((c) => c.id === chosen);
  if (category) {
    category.build(pane);
    const heading = pane.firstElementChild?.matches?.('section') ? pane.firstElementChild.querySelector(':scope > .section-title') : null;
    if (heading && heading.textContent === category.label) heading.remove();
  }
  return element('div', { class: 'category-list', 'data-list': list_id, 'data-category': chosen ?? null }, [tabs, pane]);
}

export function parts_line(texts, className = 'muted') {
  const parts = texts.filter((t) => t !== null && t !== undefined && t !== '');
  if (parts.length === 0) return null;
  return element('div', { class: `parts-line ${className}` }, parts.map((t) => element('span', { text: t })));
}

// A modal dialog keeps Tab and Shift+Tab inside itself: from its last control to its first and
// back. Answers whether it took the key.
export function tab_keep_inside(container, e) {
  if (e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey) return false;
  const order = [...container.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')].filter(
    (x) => x.getAttribute('tabindex') !== '-1' && !x.disabled && !x.closest('[inert], [hidden]') && x.getClientRects().length > 0,
  );
  if (order.length === 0) {
    e.preventDefault();
    return true;
  }
  const at = order.indexOf(document.activeElement);
  const to = at < 0 ? (e.shiftKey ? order.length - 1 : 0) : e.shiftKey ? (at === 0 ? order.length - 1 : null) : at === order.length - 1 ? 0 : null;
  if (to === null) return false;
  e.preventDefault();
  order[to].focus({ preventScroll: true });
  return true;
}

// Menus: at most one is open, with the element that opened it.
// A context menu opens at a point (its `anchor`, which takes no focus) and gives the focus back to
// the control it was opened on (`origin`).
const menu_state = { menu: null, trigger: null, anchor: null, origin: null };

export function open_menu_trigger() {
  return menu_state.trigger;
}

export function menu_is_open() {
  return menu_state.menu !== null;
}

// Called once after a menu closed (a redraw that waited for it).
const menu_closed_hooks = [];
export function on_menu_closed(fn) {
  menu_closed_hooks.push(fn);
}

// The element a closed menu gives the focus back to: its trigger, or the control a context menu
// was opened on, found again by its drawing id if a redraw replaced it meanwhile.
function menu_return_target({ trigger, anchor, origin }) {
  if (!anchor) return trigger?.isConnected ? trigger : null;
  if (!origin) return null;
  if (origin.isConnected) return origin;
  const id = origin.getAttribute?.('data-drawing-control');
  return id ? document.querySelector(`[data-drawing-control="${CSS.escape(id)}"]`) : null;
}

export function menu_close() {
  const { menu, trigger, anchor } = menu_state;
  const had_focus = menu?.contains(document.activeElement) ?? false;
  const back = menu_return_target(menu_state);
  menu_state.menu = null;
  menu_state.trigger = null;
  menu_state.anchor = null;
  menu_state.origin = null;
  menu?.remove();
  anchor?.remove();
  trigger?.setAttribute?.('aria-expanded', 'false');
  // A menu left with the focus in it (an item chosen, Escape) hands the focus back to what opened
  // it, not to the document.
  if (had_focus) back?.focus?.({ preventScroll: true });
  if (menu) for (const fn of menu_closed_hooks) setTimeout(fn, 0);
}

function menu_items(menu) {
  return [...menu.querySelectorAll('.menu-item')];
}

function menu_position(menu, trigger) {
  const rect = trigger.getBoundingClientRect();
  menu.style.maxHeight = '';
  const view = { width: window.innerWidth, height: window.innerHeight };
  const place = menu_place(rect, { width: menu.offsetWidth, height: menu.scrollHeight }, view);
  menu.style.left = `${place.left}px`;
  menu.style.top = place.above ? '' : `${place.top}px`;
  menu.style.bottom = place.above ? `${place.bottom}px` : '';
  menu.style.maxHeight = `${place.maxHeight}px`;
  menu.dataset.side = place.above ? 'above' : 'below';
}

export function menu_open(trigger, menu) {
  menu_close();
  menu.classList.add('menu-open');
  menu.style.position = 'fixed';
  document.body.append(menu);
  menu_state.menu = menu;
  menu_state.trigger = trigger;
  trigger.setAttribute('aria-expanded', 'true');
  menu_position(menu, trigger);
  menu.addEventListener('keydown', (e) => {
    const items = menu_items(menu);
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      menu_close();
      return;
    }
    // Tab leaves an open menu as from what opened it: the focus goes back there and on.
    if (e.key === 'Tab') {
      e.stopPropagation();
      menu_close();
      return;
    }
    if (!['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key)) return;
    e.preventDefault();
    e.stopPropagation();
    const to = menu_key_target(items.map((i) => !i.disabled), items.indexOf(document.activeElement), e.key);
    if (to >= 0) items[to].focus({ preventScroll: true });
  });
  const items = menu_items(menu);
  const current = items.find((i) => i.hasAttribute('data-current') || i.getAttribute('aria-selected') === 'true');
  const target = current ?? items.find((i) => !i.disabled);
  target?.focus({ preventScroll: true });
  if (current) menu.scrollTop = current.offsetTop - (menu.clientHeight - current.offsetHeight) / 2;
}

export function menu_build(items) {
  const menu = element('div', { class: 'menu', role: 'menu' });
  for (const item of items) {
    if (item.separator) menu.append(element('div', { class: 'menu-separator', role: 'separator' }));
    if (item.content) {
      menu.append(element('div', { class: 'menu-row' }, item.content));
      continue;
    }
    if (!item.label && item.separator) continue;
    menu.append(
      element(
        'button',
        {
          type: 'button',
          class: 'menu-item',
          role: 'menuitem',
          disabled: Boolean(item.disabled),
          'data-current': item.current ? '' : null,
          onclick: () => {
            menu_close();
            item.onSelect?.();
          },
        },
        [
          element('span', { class: 'menu-tick' }, item.current ? icon('tick', 'icon tick') : null),
          element('span', { class: 'menu-label', text: item.label }),
          item.detail ? element('span', { class: 'menu-detail' }, item.detail) : null,
        ],
      ),
    );
  }
  return menu;
}

export function menu_button(face, items_fn, { className } = {}) {
  const button = element('button', {
    type: 'button',
    class: className ? `menu-button ${className}` : 'menu-button',
    'aria-haspopup': 'menu',
    'aria-expanded': 'false',
    'data-menu-trigger': '',
  });
  button.append(element('span', { class: 'menu-face' }, face), icon('menu_chevron', 'icon chevron'));
  button.addEventListener('click', () => {
    if (menu_state.trigger === button) menu_close();
    else menu_open(button, menu_build(items_fn()));
  });
  return button;
}

export function context_menu_open(event, items) {
  event.preventDefault();
  menu_close();
  if (!items || items.length === 0) return;
  // The control the menu is about: the one focused (a right-click focuses what it hits, the keys
  // open the menu of the focused control), else the one the event came from.
  const focused = document.activeElement;
  const source = event.currentTarget instanceof Element ? event.currentTarget : null;
  const origin = focused && focused !== document.body && !focused.closest('.menu') ? focused : source;
  let x = event.clientX;
  let y = event.clientY;
  if (!x && !y) {
    const r = (event.currentTarget ?? event.target).getBoundingClientRect();
    x = r.left;
    y = r.bottom;
  }
  const anchor = element('div', { class: 'menu-anchor', 'aria-hidden': 'true' });
  Object.assign(anchor.style, { position: 'fixed', left: `${x}px`, top: `${y}px`, width: '0', height: '0' });
  document.body.append(anchor);
  menu_open(anchor, menu_build(items));
  menu_state.anchor = anchor;
  menu_state.origin = origin;
}

// Global listeners: menus close on a pointer-down outside, on resize, and on scrolls that take
// their trigger away; ranges with a reset value jump back on a double-click.
export function install_widget_listeners() {
  document.addEventListener(
    'pointerdown',
    (e) => {
      const { menu, trigger } = menu_state;
      if (menu && !menu.contains(e.target) && !trigger?.contains?.(e.target)) menu_close();
    },
    true,
  );
  window.addEventListener('resize', () => menu_close());
  document.addEventListener(
    'scroll',
    (e) => {
      const { menu, trigger } = menu_state;
      if (!menu || menu.contains(e.target)) return;
      const r = trigger?.getBoundingClientRect?.();
      const gone = !trigger?.isConnected || !r || r.bottom < 0 || r.top > window.innerHeight;
      if (gone) menu_close();
      else menu_position(menu, trigger);
    },
    true,
  );
  document.addEventListener('dblclick', (e) => {
    const t = e.target;
    if (!(t instanceof HTMLInputElement) || t.type !== 'range' || !t.hasAttribute('data-reset') || t.disabled) return;
    t.value = t.dataset.reset;
    t.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

// The input hold: while any reason is held the page takes no input.
// Making the page inert takes the focus away: `on_start` runs just before, so the focus can be
// put back when the hold ends (`on_end`).
const hold = { reasons: new Set(), root: null, on_end: () => {}, on_start: () => {} };

export function input_hold_setup(root, on_end, on_start = () => {}) {
  hold.root = root;
  hold.on_end = on_end;
  hold.on_start = on_start;
}

export function input_hold(reason, on) {
  const before = hold.reasons.size > 0;
  if (on) hold.reasons.add(reason);
  else hold.reasons.delete(reason);
  const now = hold.reasons.size > 0;
  if (!before && now) hold.on_start();
  if (hold.root) hold.root.inert = now;
  document.body.classList.toggle('hold-busy', hold.reasons.has('busy'));
  if (before && !now) hold.on_end();
}

export function input_held() {
  return hold.reasons.size > 0;
}
