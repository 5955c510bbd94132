// The page's modal confirmations, and the dialog shown while the unit asks the user to confirm
// on its own buttons. Both live outside the page's element, so holding the page's input does
// not hold them.
import { page_state } from './state.js';
import { page_text } from './texts.js';
import { element, input_hold, svg_element, tab_keep_inside } from './widgets.js';
import { dialog_key, make_dialog_queue } from './dialog_queue.js';
import { discard_text } from './write_model.js';

let next_id = 0;

function open_confirm(request, close) {
  const { title, actions, options } = request;
  const notes = options?.details ?? [];
  const remembered = document.activeElement;
  input_hold('confirm', true);
  next_id += 1;
  const title_id = `confirm-title-${next_id}`;
  const finish = (answer) => {
    scrim.remove();
    input_hold('confirm', false);
    if (remembered instanceof HTMLElement && remembered.isConnected) remembered.focus({ preventScroll: true });
    close(answer);
  };
  const cancel = element('button', { type: 'button', class: 'action', text: options?.cancel ?? page_text('confirm.cancel'), onclick: () => finish(null) });
  const buttons = [
    cancel,
    ...actions.map((a) =>
      element('button', { type: 'button', class: a.primary ? 'action primary' : 'action', 'data-value': String(a.value), text: a.label, onclick: () => finish(a.value) }),
    ),
  ];
  const dialog = element('div', { class: 'confirm-dialog', role: 'alertdialog', 'aria-modal': 'true', 'aria-labelledby': title_id }, [
    element('p', { class: notes.length ? 'confirm-title strong' : 'confirm-title', id: title_id, text: title }),
    ...notes.map((list) => element('ul', { class: 'confirm-notes', lang: list.lang ?? null }, (list.lines ?? []).map((line) => element('li', { text: line })))),
    element('div', { class: 'confirm-buttons' }, buttons),
  ]);
  const scrim = element('div', { class: 'scrim confirm-scrim' }, dialog);
  scrim.addEventListener('pointerdown', (e) => {
    if (!dialog.contains(e.target)) finish(null);
  });
  scrim.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (tab_keep_inside(dialog, e)) return;
    if (dialog_key(e.key) === 'cancel') {
      e.preventDefault();
      finish(null);
    }
  });
  document.body.append(scrim);
  cancel.focus({ preventScroll: true });
}

const queue = make_dialog_queue(open_confirm);

// Answers the value of the chosen action, or null when cancelled.
export function confirm_dialog(title, actions, options = {}) {
  return queue.ask({ title, actions, options });
}

export async function confirm_yes(text, label) {
  return (await confirm_dialog(text, [{ value: 'yes', label, primary: true }])) === 'yes';
}

// Asks before an action replaces unwritten edits; true at once when nothing would be lost.
// `scope`: "all", "presets" or a list of preset numbers.
export async function confirm_discard(scope, label) {
  const text = discard_text(scope, page_state);
  if (text === null) return true;
  return confirm_yes(text, label);
}

export function confirm_shown() {
  return queue.shown();
}

// The unit-ask dialog: shown while the unit waits for its right button, hidden by the unit's
// answer or after 32 s without news.
const UNIT_ASK_MS = 32000;
const unit_ask = { scrim: null, timer: null };

function unit_drawing() {
  return svg_element('svg', { class: 'unit-ask-drawing', viewBox: '0 0 220 90', width: 220, height: 90, 'aria-hidden': 'true', focusable: 'false' }, [
    svg_element('rect', { class: 'unit-ask-plate', x: 1, y: 1, width: 218, height: 88, rx: 6 }),
    svg_element('circle', { class: 'unit-ask-button', cx: 34, cy: 45, r: 9 }),
    svg_element('circle', { class: 'unit-ask-ring', cx: 70, cy: 45, r: 17 }),
    svg_element('circle', { class: 'unit-ask-button unit-ask-right', cx: 70, cy: 45, r: 9 }),
    svg_element('rect', { class: 'unit-ask-screen', x: 104, y: 20, width: 96, height: 50, rx: 3 }),
  ]);
}

export function unit_ask_show() {
  clearTimeout(unit_ask.timer);
  unit_ask.timer = setTimeout(unit_ask_hide, UNIT_ASK_MS);
  if (unit_ask.scrim) return;
  next_id += 1;
  const id = `unit-ask-${next_id}`;
  unit_ask.scrim = element('div', { class: 'scrim unit-ask-scrim' }, [
    element('div', { class: 'unit-ask', role: 'alertdialog', 'aria-modal': 'true', 'aria-labelledby': id }, [
      unit_drawing(),
      element('p', { class: 'unit-ask-line strong', id, text: page_text('unitAsk.hold') }),
      element('p', { class: 'unit-ask-line muted', text: page_text('unitAsk.cancel') }),
    ]),
  ]);
  document.body.append(unit_ask.scrim);
}

export function unit_ask_hide() {
  clearTimeout(unit_ask.timer);
  unit_ask.timer = null;
  unit_ask.scrim?.remove();
  unit_ask.scrim = null;
}

export function unit_ask_shown() {
  return unit_ask.scrim !== null;
}
