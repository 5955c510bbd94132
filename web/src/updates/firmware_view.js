// The firmware update as the page shows it: the firmware category of the Device page, the
// progress and result of an update, the firmware block of the gate screen, the offer after a unit
// is connected, and the 300 ms poll of `firmware_status`.
import { page_state } from '../base/state.js';
import { backend, invoke_command } from '../base/backend.js';
import { run_busy, run_queued, set_update_running_test } from '../base/busy.js';
import { config_state_apply, connection_set, set_firmware_offer_hook, set_firmware_view_opener } from '../base/connection.js';
import { confirm_discard, unit_ask_hide, unit_ask_show, unit_ask_shown } from '../base/dialogs.js';
import { dismiss_notice, show_notice } from '../base/notices.js';
import { open_sheet, show_page } from '../base/navigation.js';
import { request_redraw } from '../base/redraw.js';
import { page_text } from '../base/texts.js';
import { firmware_outdated } from '../base/records.js';
import { selectedDevice, setDisappearanceExpected } from '../frame/units.js';
import { register_firmware_gate } from '../frame/layout.js';
import { action_button, element, field_row, icon } from '../base/widgets.js';
import { browser_bytes_read, browser_file_pick, files_in_browser } from '../base/browser_files.js';
import { firmware_gate_due, firmware_method, firmware_progress, offer_method, unit_is_builtin_simulator, unit_is_real } from './firmware_model.js';
import { version_compare, version_is_newer } from './release_model.js';
import { FirmwareDownloadError, best_firmware_for, firmware_image_fetch, firmware_offered_once, offer_present, set_firmware_offer } from './release.js';

const POLL_MS = 300;
const fw = { last: null, timer: null, reading: false };

export function firmware_status_last() {
  return fw.last;
}

export function firmware_update_running() {
  return fw.last?.running === true;
}

// Units this page may update: units on USB, and a built-in simulator taken up on its own (it
// installs any image, the built-in stand-in included). The Virtual unit runs this build's own
// firmware and is not updated.
function may_update(connection) {
  if (unit_is_real(connection)) return true;
  return unit_is_builtin_simulator(connection) && (selectedDevice()?.id ?? '').startsWith('sim:');
}

export function best_firmware_release_for(connection) {
  return best_firmware_for(unit_is_builtin_simulator(connection));
}

export function firmware_offer_for(connection) {
  if (!may_update(connection)) return null;
  const best = best_firmware_release_for(connection);
  const unit = connection?.version?.firmware;
  if (!best || !unit) return null;
  return version_compare(unit, best.version) === 'behind' ? best : null;
}

// The firmware part of the Device page's firmware category, or null when it has nothing to show.
export function firmware_part() {
  const box = element('div');
  firmware_category_build(box);
  return box.firstElementChild;
}

function is_mac() {
  return /Mac/.test(globalThis.navigator?.userAgent ?? '');
}

export function firmware_progress_build(status) {
  const p = firmware_progress(status, { mac: is_mac() });
  const text = page_text(p.line.key);
  const block = element('div', { class: 'fw-progress', 'data-phase': status.phase ?? '' });
  if (p.asking) {
    block.append(element('p', { class: 'fw-ask strong', role: 'status', text }));
  } else {
    const bar = element('div', { class: 'progress-bar', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': String(p.percent) }, [
      element('div', { class: 'progress-fill', style: `width: ${p.percent}%` }),
    ]);
    block.append(field_row(page_text('fw.progress'), [bar, element('span', { class: 'fw-percent num', text: `${p.percent}%` })], text));
  }
  if (p.allow) block.append(element('p', { class: 'hint', text: page_text('fw.allow') }));
  if (p.result) {
    const value = p.result.ok
      ? element('span', { class: 'fw-versions' }, [element('span', { class: 'mono', text: p.result.before }), icon('arrow'), element('span', { class: 'mono', text: p.result.after })])
      : element('span', { class: 'fw-failure', role: 'alert' }, [icon('alert'), element('span', { text: p.result.message ?? page_text('fw.result.failed') })]);
    block.append(field_row(page_text('fw.result'), [value]));
    if (p.replug) block.append(element('p', { class: 'hint warn', text: page_text('fw.replug', { before: status.version_before ?? '' }) }));
  }
  return block;
}

function notes_lists(release) {
  const lists = [];
  if (release?.notes?.length) lists.push(element('ul', { class: 'fw-notes', lang: 'en' }, release.notes.map((l) => element('li', { text: l }))));
  if (release?.notesJa?.length) lists.push(element('ul', { class: 'fw-notes', lang: 'ja' }, release.notesJa.map((l) => element('li', { text: l }))));
  return lists;
}

export function firmware_section_build(container, flags, offer, connection) {
  if (!may_update(connection)) {
    if (fw.last) container.append(firmware_progress_build(fw.last));
    return;
  }
  const method = firmware_method(flags);
  const running = firmware_update_running();
  if (!method) container.append(field_row(page_text('fw.method'), [element('span', { class: 'muted', text: page_text('fw.method.none') })]));
  const disabled = !method || running;
  const buttons = [];
  if (offer) {
    const label = page_text('fw.update', { latest: offer.version });
    buttons.push(action_button(label, () => run_busy(async () => {
      if (await confirm_discard('all', label)) await firmware_update_from_release(offer, method);
    }), { primary: true, disabled }));
  }
  // Where the program shows no file dialog, the browser's chooser gives the image's bytes.
  const from_browser = () => browser_file_pick('.uf2').then((file) => file && run_busy(async () => {
    const image = await browser_bytes_read(file);
    // An image the update would refuse is refused before unwritten edits are in question.
    await backend.firmwareCheckImage(file.name, image);
    if (await confirm_discard('all', page_text('fw.choose'))) await firmware_update_from_image(file.name, image, method);
  }));
  buttons.push(action_button(page_text('fw.chooseFile'), () => (files_in_browser() ? from_browser() : run_busy(async () => {
    const path = await invoke_command('plugin:dialog|open', {
      title: page_text('fw.dialog'),
      multiple: false,
      directory: false,
      filters: [{ name: 'UF2', extensions: ['uf2'] }],
    });
    if (typeof path !== 'string' || path === '') return;
    await backend.firmwareCheck(path);
    if (await confirm_discard('all', page_text('fw.choose'))) await firmware_update_from_file(path, method);
  })), { disabled }));
  container.append(element('div', { class: 'actions-row' }, buttons));
  if (method && !running) container.append(element('p', { class: 'hint', text: page_text('fw.keep') }));
  if (fw.last) container.append(firmware_progress_build(fw.last));
}

// The firmware category of the Device page.
export function firmware_category_build(container) {
  const c = page_state.connection;
  const outdated = firmware_outdated(c?.version);
  if (!may_update(c) && !outdated && !fw.last) return;
  const body = element('div', { class: 'section-body' });
  const offer = firmware_offer_for(c);
  const firmware = c?.version?.firmware ?? '';
  if (outdated) {
    body.append(element('p', { class: 'field-error icon-line', role: 'alert' }, [icon('alert'), element('span', { text: page_text('device.firmwareOutdated', { firmware }) })]));
  } else if (may_update(c)) {
    const best = best_firmware_release_for(c);
    let line = null;
    if (offer) line = page_text('fw.behind', { firmware, latest: offer.version });
    else if (best && version_compare(firmware, best.version) === 'current') line = page_text('fw.current', { firmware });
    if (line) body.append(element('p', { class: offer ? 'fw-standing behind' : 'fw-standing' }, [offer ? null : icon('check'), element('span', { text: line })]));
    body.append(...notes_lists(offer));
  }
  firmware_section_build(body, c?.capabilities?.flags ?? 0, offer, c);
  container.append(element('section', { class: 'section firmware-section', 'data-section': 'firmware' }, [element('h3', { class: 'section-title', text: page_text('fw.title') }), body]));
}

export async function firmware_update_from_file(path, method) {
  await backend.firmwareStart(path, method);
  await firmware_status_refresh();
}

export async function firmware_update_from_image(name, image, method) {
  await backend.firmwareStartImage(name, image, method);
  await firmware_status_refresh();
}

export async function firmware_update_from_release(rel, method) {
  let bytes;
  try {
    bytes = await firmware_image_fetch(rel);
  } catch (failure) {
    const fallback = failure instanceof FirmwareDownloadError ? failure.fallback : null;
    if (fallback && version_is_newer(fallback.version, page_state.connection?.version?.firmware)) {
      show_notice('error', failure.message, {
        action: {
          label: page_text('fw.update', { latest: fallback.version }),
          run: () => {
            dismiss_notice();
            return firmware_update_from_release(fallback, method);
          },
        },
      });
      return;
    }
    throw failure;
  }
  await backend.firmwareStartImage(rel.name, bytes, method);
  await firmware_status_refresh();
}

export async function firmware_status_refresh() {
  if (page_state.notice?.action?.label === page_text('fw.choose.open')) page_state.notice = null;
  fw.last = await backend.firmwareStatus();
  firmware_status_poll_start();
  request_redraw();
}

export function firmware_status_poll_stop() {
  clearInterval(fw.timer);
  fw.timer = null;
}

async function poll_once() {
  if (fw.reading) return;
  fw.reading = true;
  try {
    let status;
    try {
      status = await backend.firmwareStatus();
    } catch {
      firmware_status_poll_stop();
      return;
    }
    fw.last = status;
    if (status.running && status.phase === 'confirm') unit_ask_show();
    else if (unit_ask_shown()) unit_ask_hide();
    if (!status.running) {
      firmware_status_poll_stop();
      if (status.ok) {
        try {
          connection_set(await backend.connectionGet());
          config_state_apply(await backend.configGet());
        } catch {
          // the unit list takes the unit up when it comes back later
        }
      }
    }
    request_redraw();
  } finally {
    fw.reading = false;
  }
}

export function firmware_status_poll_start() {
  firmware_status_poll_stop();
  fw.timer = setInterval(poll_once, POLL_MS);
}

// The gate screen's firmware block, or null.
export function firmware_gate_build() {
  if (!firmware_gate_due(fw.last)) return null;
  return element('div', { class: 'gate-card gate-firmware' }, [element('h2', { class: 'gate-title', text: page_text('fw.title') }), firmware_progress_build(fw.last)]);
}

function firmware_category_open() {
  if (page_state.sheet) open_sheet(null);
  try {
    const stored = JSON.parse(globalThis.localStorage?.getItem('orvane.categories') ?? '{}') ?? {};
    globalThis.localStorage?.setItem('orvane.categories', JSON.stringify({ ...stored, device: 'firmware' }));
  } catch {
    // the Device page opens on its default category
  }
  show_page('device');
}

// Offered once per unit serial and version, right after a real unit was connected. `connection`
// null means the current one.
export function firmware_offer_show(connection) {
  const c = connection ?? page_state.connection;
  if (!c || !unit_is_real(c) || firmware_outdated(c.version)) return;
  const offer = firmware_offer_for(c);
  const serial = c.version?.serial ?? '';
  if (!offer || !firmware_offered_once(serial, offer.version)) return;
  const label = page_text('fw.update', { latest: offer.version });
  offer_present({
    title: page_text('fw.available', { latest: offer.version }),
    notes: offer.notes,
    notesJa: offer.notesJa,
    label,
    run: () => {
      firmware_category_open();
      return firmware_update_offer_run(offer, serial);
    },
  });
}

export function firmware_update_offer_run(rel, serial) {
  const method_now = () => offer_method(page_state.connection, serial, rel.version, firmware_update_running(), unit_is_real);
  return run_queued(async () => {
    if (!method_now()) return;
    if (!(await confirm_discard('all', page_text('fw.update', { latest: rel.version })))) return;
    const method = method_now();
    if (!method) return;
    await firmware_update_from_release(rel, method);
  });
}

// Wiring into the frame.
set_update_running_test(firmware_update_running);
setDisappearanceExpected(firmware_update_running);
register_firmware_gate(firmware_gate_build);
set_firmware_view_opener(firmware_category_open);
set_firmware_offer_hook(firmware_offer_show);
set_firmware_offer(firmware_offer_show);
