// The user's files when the program has no file dialogs to show (the page served to a browser):
// a file is opened with the browser's own chooser and its text or bytes go to the program, and a
// file is saved as a download of the text the program would have written. The program says at
// start which way its door works; in the window the program's own dialogs stay.
import { backend, PageError, error_text } from './backend.js';
import { run_busy } from './busy.js';
import { element } from './widgets.js';
import { file_refusal, file_text_decode, save_name_suggest } from './file_model.js';

// Until the program has answered, its dialogs are taken to be there.
const access = { dialogs: true, max_bytes: Infinity };

// Asks the program once, at start, how its door reaches the user's files.
export async function file_access_load() {
  try {
    const report = await backend.fileAccessGet();
    access.dialogs = report?.dialogs !== false;
    if (Number.isFinite(report?.max_bytes)) access.max_bytes = report.max_bytes;
  } catch {
    // a program without the report shows its own dialogs
  }
}

// For tests: put a report in place.
export function file_access_set(report) {
  Object.assign(access, report);
}

export function files_in_browser() {
  return !access.dialogs;
}

// The browser's chooser for one file of the given kinds; the file, or null when none was chosen.
// The input lives outside the page's views, so a redraw while the chooser is open keeps it.
export function browser_file_pick(accept) {
  return new Promise((resolve) => {
    const input = element('input', { type: 'file', accept, class: 'visually-hidden browser-file', tabindex: '-1', 'aria-hidden': 'true' });
    const finish = (file) => {
      input.remove();
      resolve(file);
    };
    input.addEventListener('change', () => finish(input.files?.[0] ?? null), { once: true });
    input.addEventListener('cancel', () => finish(null), { once: true });
    document.body.append(input);
    input.click();
  });
}

function refuse(file, options) {
  const r = file_refusal(file, { max_bytes: access.max_bytes, ...options });
  if (r) throw new PageError(error_text(r.code, r.params, r.code), r.code);
}

// A chosen file's text, under the program's own checks: its extension, its size, and its
// encoding (UTF-8, or UTF-16 with a byte-order mark).
export async function browser_text_read(file) {
  refuse(file, { text: true });
  const text = file_text_decode(new Uint8Array(await file.arrayBuffer()));
  if (text === null) throw new PageError(error_text('file_not_text', { name: file.name }, 'file_not_text'), 'file_not_text');
  return text;
}

// A chosen file's bytes (a firmware image), under the program's size limit.
export async function browser_bytes_read(file) {
  refuse(file, { text: false });
  return new Uint8Array(await file.arrayBuffer());
}

// Offers the text as a download, named as the program's save dialog would propose; answers the name.
export function text_download(name, text) {
  const file = save_name_suggest(name);
  const url = URL.createObjectURL(new Blob([text], { type: 'application/toml' }));
  const link = element('a', { href: url, download: file, class: 'visually-hidden' });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  return file;
}

// One action on a file the user opens: with the program's dialog `by_path` gets the chosen path;
// with the browser's chooser `by_text` gets the file's text and name. Either runs as a busy action;
// the chooser itself is open before it, so closing it leaves the page as it was.
export function open_file_action(title, by_path, by_text) {
  return () => {
    if (!files_in_browser()) {
      return run_busy(async () => {
        const path = await backend.filePickOpen(title);
        if (path) await by_path(path);
      });
    }
    return browser_file_pick('.toml,.json').then((file) => file && run_busy(async () => by_text(await browser_text_read(file), file.name)));
  };
}

// One action on a file the user saves: with the program's dialog `by_path` writes the chosen path;
// otherwise the text from `text()` is downloaded and `downloaded` gets the file's name.
export function save_file_action(title, name, by_path, text, downloaded) {
  return () => run_busy(async () => {
    const proposed = typeof name === 'function' ? name() : name;
    if (!files_in_browser()) {
      const path = await backend.filePickSave(title, proposed);
      if (path) await by_path(path);
      return;
    }
    downloaded(text_download(proposed, await text()));
  });
}
