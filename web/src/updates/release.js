// Newer releases: the maker's manifest read at start, the application's own update (offered once
// per version, installed through the release plugin with its progress shown), the firmware image
// carried in the program, and "what changed" after an update.
import { backend, inside_application, invoke_command, ShellChannel } from '../base/backend.js';
import { confirm_dialog, confirm_yes } from '../base/dialogs.js';
import { dismiss_notice, show_notice } from '../base/notices.js';
import { request_redraw } from '../base/redraw.js';
import { page_text } from '../base/texts.js';
import { notes_of } from './release_notes.js';
import { page_pref_keys, page_pref_read, page_pref_write } from '../base/prefs_store.js';
import {
  APP_VERSION,
  FIRMWARE_OFFERED_KEEP,
  FirmwareDownloadError,
  MANIFEST_URL,
  TOLD_KEEP,
  best_firmware_release,
  firmware_image_read,
  hex_of,
  once_list_add,
  opened_version_decide,
  release_manifest_read,
  update_progress_text,
  version_is_newer,
} from './release_model.js';
import { unwritten_edits_exist } from '../frame/write.js';

export { FirmwareDownloadError };

const PLUGIN = 'plugin:orvane-release|';

export const release_plugin_client = {
  state: () => invoke_command(`${PLUGIN}state`, {}),
  firmware_trusted: (version, file, sha256, signature) => invoke_command(`${PLUGIN}firmware_trusted`, { version, file, sha256, signature }),
  update_install: (version, on_message) => invoke_command(`${PLUGIN}update_install`, { version, onProgress: new ShellChannel(on_message) }),
  restart: () => invoke_command(`${PLUGIN}restart`, {}),
};

const release = { latest: null, updates_itself: false, app_update_running: false };

// What offers newer firmware to the selected unit once a manifest has arrived; set by the firmware
// view, which stands on this module.
let firmware_offer_show = () => {};
export function set_firmware_offer(fn) {
  firmware_offer_show = fn;
}

// This build carries a generated stand-in image unless the build was told it embeds the real one;
// a stand-in goes only to the built-in simulator.
export const BUILT_IN_STAND_IN = import.meta.env?.VITE_FIRMWARE_IMAGE !== 'real';

export function built_in_firmware() {
  const notes = notes_of('firmware', '1.4.1');
  const base = globalThis.location?.href ?? 'http://localhost/';
  return {
    version: '1.4.1',
    name: 'ORVANE-firmware-1.4.1.uf2',
    url: new URL('firmware/ORVANE-firmware-1.4.1.uf2', base).href,
    notes: notes?.en ?? null,
    notesJa: notes?.ja ?? null,
  };
}

export function latest_release() {
  return release.latest;
}

// For tests: put a manifest in place.
export function latest_release_set(latest) {
  release.latest = latest;
}

export function update_checks_enabled() {
  return page_pref_read('orvane-yarro.updates') !== 'false';
}

export async function release_manifest_fetch(address = MANIFEST_URL) {
  const latest = await release_manifest_read({
    enabled: update_checks_enabled(),
    fetch_fn: (url, init) => fetch(url, init),
    trusted: release_plugin_client.firmware_trusted,
    address,
  });
  if (latest) release.latest = latest;
  return latest;
}

export function update_checks_set(on) {
  page_pref_write('orvane-yarro.updates', on ? 'true' : 'false');
  if (!on) {
    release.latest = null;
    request_redraw();
    return;
  }
  request_redraw();
  // A build without the release key asks the release site nothing (see `release_start`).
  if (!release.updates_itself) return;
  release_manifest_fetch()
    .then(() => firmware_offer_show(null))
    .catch(() => {})
    .finally(request_redraw);
}

// The newest firmware this build may put on a unit: the built-in image only where it may go.
export function best_firmware_for(stand_in_allowed) {
  const built_in = !BUILT_IN_STAND_IN || stand_in_allowed ? built_in_firmware() : null;
  return best_firmware_release(release.latest, built_in);
}

// True (and the pair recorded) the first time a unit's serial is offered a version.
export function firmware_offered_once(serial, version) {
  try {
    const key = 'orvane.firmwareOffered';
    const { fresh, list } = once_list_add(globalThis.localStorage.getItem(key), `${serial} ${version}`, FIRMWARE_OFFERED_KEEP);
    if (fresh) globalThis.localStorage.setItem(key, JSON.stringify(list));
    return fresh;
  } catch {
    return true;
  }
}

async function sha256_hex(bytes) {
  return hex_of(await globalThis.crypto.subtle.digest('SHA-256', bytes));
}

export function firmware_image_fetch(rel) {
  return firmware_image_read(rel, { fetch_fn: (url, init) => fetch(url, init), digest: sha256_hex, built_in: built_in_firmware() });
}

// The offer dialog: the notes in English and Japanese, one action and "Later".
export async function offer_present(offer) {
  const details = [];
  if (offer.notes?.length) details.push({ lang: 'en', lines: offer.notes });
  if (offer.notesJa?.length) details.push({ lang: 'ja', lines: offer.notesJa });
  const answer = await confirm_dialog(offer.title, offer.label ? [{ value: 'go', label: offer.label, primary: true }] : [], {
    details,
    cancel: offer.cancel ?? page_text('update.later'),
  });
  if (answer === 'go') await offer.run();
}

export function app_update_offer() {
  const l = release.latest;
  if (!l?.app || !version_is_newer(l.app, APP_VERSION)) return null;
  return { version: l.app, notes: l.appNotes, notesJa: l.appNotesJa };
}

function download_open() {
  dismiss_notice();
  return backend.openDownload().catch((failure) => show_notice('error', String(failure?.message ?? failure)));
}

export function app_update_action(version) {
  if (release.updates_itself) return { label: page_text('yarro.update'), run: () => app_update_run(version) };
  return { label: page_text('yarro.download'), run: download_open };
}

function progress_notice(version, message) {
  const { key, params } = update_progress_text(version, message);
  show_notice('info', page_text(key, params));
}

export async function app_update_run(version) {
  if (release.app_update_running) return;
  release.app_update_running = true;
  try {
    if ((await unwritten_edits_exist()) && !(await confirm_yes(page_text('yarro.update.confirm'), page_text('yarro.update.confirm.action')))) return;
    progress_notice(version, { event: 'progress', received: 0, total: null });
    await release_plugin_client.update_install(version, (m) => progress_notice(version, m));
    await backend.quitConfirmed().catch(() => {});
    await release_plugin_client.restart();
  } catch (failure) {
    show_notice('error', page_text('yarro.update.failed', { reason: String(failure?.message ?? failure) }), {
      action: { label: page_text('yarro.download'), run: download_open },
    });
  } finally {
    release.app_update_running = false;
  }
}

function told_once(version) {
  try {
    const key = 'orvane-yarro.updates-told';
    const { fresh, list } = once_list_add(globalThis.localStorage.getItem(key), `yarro ${version}`, TOLD_KEEP);
    if (fresh) globalThis.localStorage.setItem(key, JSON.stringify(list));
    return fresh;
  } catch {
    return true;
  }
}

export async function manifest_offers_apply(latest) {
  if (!latest) return;
  const offer = app_update_offer();
  if (offer && told_once(offer.version)) {
    const action = app_update_action(offer.version);
    offer_present({ title: page_text('yarro.available', { latest: offer.version }), notes: offer.notes, notesJa: offer.notesJa, label: action.label, run: action.run });
  }
  firmware_offer_show(null);
  request_redraw();
}

// Once at start: "what changed" after the application was updated.
export function opened_version_check() {
  const keys = page_pref_keys();
  if (keys === null) return;
  let told = [];
  try {
    told = JSON.parse(page_pref_read('orvane-yarro.updates-told') ?? '[]');
  } catch {
    told = [];
  }
  const stored = page_pref_read('orvane-yarro.opened-version');
  const used_before = keys.some((k) => k !== 'orvane-yarro.opened-version' && k?.startsWith('orvane'));
  const { store, announce } = opened_version_decide({ stored, version: APP_VERSION, used_before, told: Array.isArray(told) ? told : [] });
  if (store) page_pref_write('orvane-yarro.opened-version', APP_VERSION);
  const notes = announce ? notes_of('app', announce) : null;
  if (!notes) return;
  offer_present({ title: page_text('yarro.updated', { version: announce }), notes: notes.en, notesJa: notes.ja, label: null, cancel: page_text('yarro.updated.close'), run: () => {} });
}

// Start of the page inside the application: the plugin's state, then the manifest. A build
// without the release key trusts no firmware entry and cannot update itself, so it asks the
// release site nothing.
export function release_start() {
  if (!inside_application) return;
  opened_version_check();
  release_plugin_client
    .state()
    .then((s) => s?.updatesItself === true)
    .catch(() => false)
    .then((keyed) => {
      release.updates_itself = keyed;
      if (!keyed) return;
      release_manifest_fetch()
        .catch(() => null)
        .then((latest) => manifest_offers_apply(latest));
    });
}
