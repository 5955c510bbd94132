// The maker's release manifest and what the page offers from it: parsing the manifest, picking
// release notes, comparing versions, checking a firmware image, the once-only offer lists, and the
// texts of an application update's progress. Network, storage and the program are passed in, so
// every rule here runs without a browser.
import { version_compare } from '../base/records.js';

export { version_compare };

// The application's own version (the program reports the same).
export const APP_VERSION = '1.2.3';

export const MANIFEST_URL = 'https://release.brisel-ware.com/orvane/latest.json';
export const MAKER_SITE = 'brisel-ware.com';

export const VERSION_PATTERN = /^\d+\.\d+\.\d+$/;

const SHA256_PATTERN = /^[0-9a-f]{64}$/;
const NOTES_MAX = 8;
const NOTE_LENGTH_MAX = 240;
const SIGNATURE_MAX = 1024;
export const TOLD_KEEP = 20;
export const FIRMWARE_OFFERED_KEEP = 50;

export function is_version(v) {
  return typeof v === 'string' && VERSION_PATTERN.test(v);
}

// Whether `latest` is set and `current` is behind it.
export function version_is_newer(latest, current) {
  return Boolean(latest) && version_compare(current, latest) === 'behind';
}

function note_line(v) {
  if (typeof v !== 'string' || v.trim() === '' || v.length > NOTE_LENGTH_MAX || /[\r\n]/.test(v)) return null;
  return v.trim();
}

// The note lines of an entry: the first 8 good lines of `items`, else the single `notes` text,
// else none (null).
export function notes_pick(entry, items_key = 'items', notes_key = 'notes') {
  if (!entry || typeof entry !== 'object') return null;
  const items = entry[items_key];
  if (Array.isArray(items)) {
    const lines = items.slice(0, NOTES_MAX).map(note_line).filter((l) => l !== null);
    if (lines.length) return lines;
  }
  const one = note_line(entry[notes_key]);
  return one === null ? null : [one];
}

// A firmware entry is taken only when its version, file and digest agree with each other.
function firmware_entry(entry, address) {
  if (!entry || typeof entry !== 'object' || Array.isArray(entry)) return null;
  const { version, sha256, file } = entry;
  if (!is_version(version) || typeof sha256 !== 'string' || !SHA256_PATTERN.test(sha256)) return null;
  if (file !== `firmware/ORVANE-firmware-${version}.uf2`) return null;
  return {
    version,
    name: file.slice('firmware/'.length),
    url: new URL(file, address).href,
    sha256,
    notes: notes_pick(entry),
    notesJa: notes_pick(entry, 'items_ja', 'notes_ja'),
    signature: typeof entry.signature === 'string' && entry.signature.length <= SIGNATURE_MAX ? entry.signature : null,
  };
}

function release_part(entry) {
  const version = entry && typeof entry === 'object' && is_version(entry.version) ? entry.version : null;
  return {
    version,
    notes: version ? notes_pick(entry) : null,
    notesJa: version ? notes_pick(entry, 'items_ja', 'notes_ja') : null,
  };
}

// The manifest as the page keeps it (`LatestRelease`).
export function manifest_parse(json, address = MANIFEST_URL) {
  const m = json && typeof json === 'object' && !Array.isArray(json) ? json : {};
  const app = release_part(m.app);
  const web = release_part(m.web);
  return {
    app: app.version,
    appNotes: app.notes,
    appNotesJa: app.notesJa,
    firmware: firmware_entry(m.firmware, address),
    web: web.version,
    webNotes: web.notes,
    webNotesJa: web.notesJa,
  };
}

// Reads the manifest: null when checks are off or anything fails. `trusted(version, file, sha256,
// signature)` is the program's signature check; a firmware entry it does not accept is dropped.
export async function release_manifest_read({ enabled, fetch_fn, trusted, address = MANIFEST_URL }) {
  if (!enabled) return null;
  let json;
  try {
    const response = await fetch_fn(address, { cache: 'no-store', credentials: 'omit' });
    if (!response.ok) return null;
    json = await response.json();
  } catch {
    return null;
  }
  const latest = manifest_parse(json, address);
  if (latest.firmware) {
    const fw = latest.firmware;
    let ok = false;
    try {
      ok = (await trusted(fw.version, `firmware/${fw.name}`, fw.sha256, fw.signature)) === true;
    } catch {
      ok = false;
    }
    if (!ok) latest.firmware = null;
  }
  if (latest.firmware) delete latest.firmware.signature;
  return latest;
}

// The release to offer a unit on `unit_version`: the manifest's firmware when it is newer than the
// built-in one, else the built-in one; only when the unit is behind it. `built_in` is null where the
// built-in image may not go (a stand-in image and a real unit).
export function best_firmware_release(latest, built_in) {
  const fw = latest?.firmware ?? null;
  if (fw && (!built_in || version_is_newer(fw.version, built_in.version))) return fw;
  return built_in;
}

export function firmware_offer_pick(unit_version, best) {
  if (!best || !unit_version) return null;
  return version_compare(unit_version, best.version) === 'behind' ? best : null;
}

// A list kept in storage as JSON: answers the list with `item` added (the newest `keep`) and
// whether it was new.
export function once_list_add(stored_text, item, keep) {
  let list = [];
  try {
    const parsed = JSON.parse(stored_text ?? '[]');
    if (Array.isArray(parsed)) list = parsed.filter((x) => typeof x === 'string');
  } catch {
    list = [];
  }
  if (list.includes(item)) return { fresh: false, list };
  return { fresh: true, list: [...list, item].slice(-keep) };
}

// Whether the bytes are UF2 blocks whose joined payloads hold the version text and a zero byte.
export function image_contains_version(bytes, version) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes ?? []);
  if (b.length === 0 || b.length % 512 !== 0) return false;
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const parts = [];
  let total = 0;
  for (let at = 0; at < b.length; at += 512) {
    if (view.getUint32(at, true) !== 0x0a324655 || view.getUint32(at + 4, true) !== 0x9e5d5157 || view.getUint32(at + 508, true) !== 0x0ab16f30) return false;
    const size = Math.min(view.getUint32(at + 16, true), 476);
    parts.push(b.subarray(at + 32, at + 32 + size));
    total += size;
  }
  const payload = new Uint8Array(total);
  let o = 0;
  for (const p of parts) {
    payload.set(p, o);
    o += p.length;
  }
  const needle = [...new TextEncoder().encode(version), 0];
  outer: for (let i = 0; i + needle.length <= payload.length; i += 1) {
    for (let j = 0; j < needle.length; j += 1) if (payload[i + j] !== needle[j]) continue outer;
    return true;
  }
  return false;
}

export function hex_of(buffer) {
  return [...new Uint8Array(buffer)].map((x) => x.toString(16).padStart(2, '0')).join('');
}

// A download that failed; `fallback` is the built-in release to try instead, or null.
export class FirmwareDownloadError extends Error {
  constructor(message, fallback) {
    super(message);
    this.name = 'FirmwareDownloadError';
    this.fallback = fallback;
  }
}

// Fetches a release's image and, for a downloaded one, checks its digest and version. `digest`
// answers the SHA-256 of the bytes as lower-case hex.
export async function firmware_image_read(release, { fetch_fn, digest, built_in }) {
  const downloaded = typeof release.sha256 === 'string';
  const fallback = downloaded && built_in && built_in.version !== release.version ? built_in : null;
  let response;
  try {
    response = await fetch_fn(release.url, downloaded ? { cache: 'no-store', credentials: 'omit' } : {});
  } catch {
    response = null;
  }
  if (!response || !response.ok) {
    if (!downloaded) throw new Error(`Firmware ${release.version} could not be read from Yarro.`);
    const status = response ? ` (${response.status})` : '';
    throw new FirmwareDownloadError(`Firmware ${release.version} could not be downloaded from ${MAKER_SITE}${status}.`, fallback);
  }
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (downloaded) {
    const hash = await digest(bytes);
    if (hash !== release.sha256 || !image_contains_version(bytes, release.version)) {
      throw new Error(`Firmware ${release.version} did not download intact. Try again.`);
    }
  }
  return bytes;
}

// The notice text of one progress message of an application update: {key, params}.
export function update_progress_text(version, message) {
  if (message?.event === 'installing') return { key: 'yarro.update.installing', params: { latest: version } };
  const received = Number(message?.received ?? 0);
  const total = message?.total;
  if (typeof total === 'number' && total > 0) {
    return { key: 'yarro.update.downloading', params: { latest: version, percent: Math.min(100, Math.floor((received / total) * 100)) } };
  }
  return { key: 'yarro.update.downloadingSize', params: { latest: version, mb: (received / 1_000_000).toFixed(1) } };
}

// What the start of the page does about "what changed": whether to store the application version
// as the opened one, and the version to announce (or null).
export function opened_version_decide({ stored, version, used_before, told }) {
  const store = !stored || !version_is_newer(stored, version);
  const update = stored ? version_is_newer(version, stored) : used_before;
  const announce = update && !(told ?? []).includes(`yarro ${version}`) ? version : null;
  return { store, announce };
}
