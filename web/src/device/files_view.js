// Keeping, sharing and restoring whole presets: the user's own library ("Your presets" in the
// preset box) and the Files category of the Device page (one preset, all presets, copies to the
// other units, the whole configuration, factory settings). The program does all file work; the
// page keeps only its library list, through the user-list commands. Where the program shows no
// file dialogs, a file is taken from the browser's chooser and saved as a download.
import { page_state } from '../base/state.js';
import { backend } from '../base/backend.js';
import { page_text } from '../base/texts.js';
import { run_busy } from '../base/busy.js';
import { config_state_apply, loaded_state_apply } from '../base/connection.js';
import { request_redraw } from '../base/redraw.js';
import { confirm_dialog, confirm_discard, confirm_yes } from '../base/dialogs.js';
import { open_sheet } from '../base/navigation.js';
import { connectedDevices, refreshDevices } from '../frame/units.js';
import { action_button, element, section } from '../base/widgets.js';
import { files_in_browser, open_file_action, save_file_action } from '../base/browser_files.js';
import {
  factory_cc_filled,
  file_stem,
  is_preset_text,
  library_id,
  library_parse,
  library_with,
  library_without,
  preset_file_name,
  preset_name_from_text,
  units_with_edits,
} from './library_model.js';

const LIST_KEY = 'presets';

// The list: null (not loaded), 'loading', an array, or 'unavailable'.
const library = { list: null };

const info = (text) => {
  page_state.notice = { tone: 'info', text };
};

export function library_list_load() {
  if (library.list !== null) return;
  library.list = 'loading';
  (async () => {
    try {
      const list = library_parse(await backend.userDataGet(LIST_KEY));
      if (list === null) {
        library.list = 'unavailable';
        retry_notice(page_text('error.library_unreadable'));
      } else {
        library.list = list;
      }
    } catch (failure) {
      if (failure?.code === 'library_broken') {
        library.list = [];
        page_state.notice = { tone: 'error', text: failure.message };
      } else {
        library.list = 'unavailable';
        retry_notice(failure?.message ?? String(failure));
      }
    } finally {
      request_redraw();
    }
  })();
}

function retry_notice(text) {
  page_state.notice = {
    tone: 'error',
    text,
    action: {
      label: page_text('mine.retry'),
      run: () => {
        page_state.notice = null;
        library.list = null;
        library_list_load();
      },
    },
  };
}

const available = () => Array.isArray(library.list);

export async function library_entry_save(name, toml, id = null) {
  if (!available()) throw new Error(page_text('error.library_unreadable'));
  const entry = { id: id ?? library_id(), name, saved: new Date().toISOString(), toml };
  const list = library_with(library.list, entry);
  await backend.userDataSet(LIST_KEY, JSON.stringify(list));
  library.list = list;
  request_redraw();
}

export async function library_entry_remove(id) {
  if (!available()) throw new Error(page_text('error.library_unreadable'));
  const list = library_without(library.list, id);
  await backend.userDataSet(LIST_KEY, JSON.stringify(list));
  library.list = list;
  request_redraw();
}

const edited_name = () => {
  const n = page_state.editingPreset;
  return page_state.config?.preset?.[n - 1]?.name || page_text('edit.presetTitle', { n });
};

// Keeps the edited preset in the library (as one busy action).
export function library_add_preset() {
  return run_busy(async () => {
    const n = page_state.editingPreset;
    const name = edited_name();
    const same = available() ? library.list.find((e) => e.name === name) : null;
    let id = null;
    if (same) {
      const choice = await confirm_dialog(page_text('mine.exists', { name }), [
        { value: 'both', label: page_text('mine.keepBoth') },
        { value: 'replace', label: page_text('mine.replace'), primary: true },
      ]);
      if (choice === null) return;
      if (choice === 'replace') id = same.id;
    }
    const text = await backend.presetSaveText(n, true);
    await library_entry_save(name, text, id);
    info(page_text('mine.kept', { name }));
  });
}

// Before a load asks to throw edits away, the program reads the file as the load will
// ("preset", "presets", "configuration"; a text, or the file at `name` when `text` is null): a
// file the load would refuse is refused at once, and the edits are never in question. Answers
// whether the load goes on.
async function load_confirmed(kind, name, text, scope, action) {
  await backend.loadCheck(kind, name, text);
  return confirm_discard(scope, page_text(action));
}

export function library_entry_load(entry) {
  return run_busy(async () => {
    const n = page_state.editingPreset;
    if (!(await load_confirmed('preset', entry.name, entry.toml, [n], 'confirm.replace'))) return;
    await loaded_state_apply(await backend.presetLoadText(n, entry.toml, entry.name), page_text('library.loaded', { name: entry.name, n }));
  });
}

export function library_entry_export(entry) {
  return save_file_action(
    page_text('presets.dialog.savePreset'),
    preset_file_name(entry.name),
    async (path) => {
      await backend.textFileWrite(path, entry.toml);
      info(page_text('presets.exportedWithOsc', { path }));
    },
    async () => entry.toml,
    (name) => info(page_text('files.downloadedWithOsc', { name })),
  )();
}

export function library_entry_forget(entry) {
  return run_busy(async () => {
    if (!(await confirm_yes(page_text('mine.forget.confirm', { name: entry.name }), page_text('mine.forget')))) return;
    await library_entry_remove(entry.id);
  });
}

// `source` names the file: its path, or its name when it came through the browser.
async function library_import_text(text, source) {
  if (!is_preset_text(text)) {
    page_state.notice = { tone: 'error', text: page_text('mine.notPreset', { path: source }) };
    return;
  }
  // Kept only when it would load into a preset: a whole configuration has presets too.
  await backend.loadCheck('preset', source, text);
  const name = preset_name_from_text(text) ?? file_stem(source);
  await library_entry_save(name, text);
  info(page_text('mine.kept', { name }));
}

export function library_import_file() {
  return open_file_action(
    page_text('presets.dialog.loadPreset'),
    async (path) => library_import_text(await backend.textFileRead(path), path),
    library_import_text,
  )();
}

function saved_text(iso) {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? String(iso ?? '') : d.toLocaleString();
}

// The "Your presets" tab of the preset box.
export function library_tab_build(container) {
  library_list_load();
  const n = page_state.editingPreset;
  const list = available() ? library.list : [];
  container.append(
    section('mine', page_text('mine.title'), (body) => {
      body.append(element('div', { class: 'button-row' }, [
        action_button(page_text('mine.add', { n }), library_add_preset, { disabled: !available() }),
        action_button(page_text('mine.import'), library_import_file, { disabled: !available() }),
      ]));
      if (library.list === 'loading') body.append(element('p', { class: 'muted', text: page_text('mine.loading') }));
      else if (available() && list.length === 0) body.append(element('p', { class: 'muted', text: page_text('mine.empty') }));
      if (list.length) {
        body.append(element('ul', { class: 'library-list mine-list' }, list.map((entry) => element('li', { class: 'library-item mine-entry', 'data-id': entry.id }, [
          element('div', { class: 'library-text' }, [
            element('strong', { class: 'mine-name', text: entry.name }),
            element('span', { class: 'muted', text: page_text('mine.savedAt', { when: saved_text(entry.saved) }) }),
          ]),
          element('div', { class: 'button-row' }, [
            action_button(page_text('library.use', { n }), () => library_entry_load(entry)),
            action_button(page_text('mine.export'), () => library_entry_export(entry)),
            action_button(page_text('mine.forget'), () => library_entry_forget(entry)),
          ]),
        ]))));
      }
    }),
  );
}

// ---- the Files category ----

export async function factory_settings_load() {
  const first = await backend.configFactoryDefault();
  const filled = factory_cc_filled(first.config);
  return filled ? backend.configSet(filled) : first;
}

export function presets_copy_to_devices(numbers) {
  return run_busy(async () => {
    const rows = await refreshDevices();
    const names = units_with_edits(rows, numbers);
    if (names.length > 0) {
      const text = page_text('confirm.applyAll', { n: numbers.join(', '), list: names.join(', ') });
      if (!(await confirm_yes(text, page_text('confirm.replace')))) return;
    }
    let count = 0;
    for (const n of numbers) count = await backend.presetApplyAll(n);
    await refreshDevices();
    info(page_text('files.devices.done', { n: numbers.length, count }));
  });
}

// One file action: the dialog's path (nothing when cancelled), then the work with it.
const with_path = (pick, work) => () => run_busy(async () => {
  const path = await pick();
  if (!path) return;
  await work(path);
});

export function files_view_build(container) {
  library_list_load();
  const n = page_state.editingPreset;
  const name = edited_name();
  const plain = name === page_text('edit.presetTitle', { n });
  const others = connectedDevices().filter((r) => !r.selected);
  const count = page_state.config?.preset?.length || 8;
  const buttons = (list) => element('div', { class: 'button-row files-buttons' }, list);
  const in_browser = files_in_browser();
  container.append(
    section('files-preset', plain ? name : page_text('files.preset', { n, name }), (body) => body.append(buttons([
      action_button(page_text('files.savePreset', { n }), save_file_action(
        page_text('presets.dialog.savePreset'),
        preset_file_name(name),
        async (path) => {
          await backend.presetSaveFile(n, path, true);
          info(page_text('presets.exportedWithOsc', { path }));
        },
        () => backend.presetSaveText(n, true),
        (file) => info(page_text('files.downloadedWithOsc', { name: file })),
      )),
      action_button(page_text('files.loadPreset', { n }), open_file_action(
        page_text('presets.dialog.loadPreset'),
        async (path) => {
          if (!(await load_confirmed('preset', path, null, [n], 'confirm.load'))) return;
          await loaded_state_apply(await backend.presetLoadFile(n, path), page_text('presets.imported', { path }));
        },
        async (text, file) => {
          if (!(await load_confirmed('preset', file, text, [n], 'confirm.load'))) return;
          await loaded_state_apply(await backend.presetLoadText(n, text, file), page_text('presets.imported', { path: file }));
        },
      )),
      action_button(page_text('mine.keep', { n }), library_add_preset, { disabled: !available() }),
    ]))),
    // Files of all presets have no text command: they need the program's own dialogs.
    section('files-all', page_text('files.all'), (body) => body.append(buttons([
      action_button(page_text('files.saveAll'), with_path(
        () => backend.filePickSave(page_text('presets.dialog.saveAll'), 'presets.toml'),
        async (path) => {
          await backend.presetsSaveFile(path, false, true);
          info(page_text('presets.exported', { path }));
        },
      ), { disabled: in_browser }),
      action_button(page_text('files.loadAll'), with_path(
        () => backend.filePickOpen(page_text('presets.dialog.loadAll')),
        async (path) => {
          if (!(await load_confirmed('presets', path, null, 'presets', 'confirm.load'))) return;
          await loaded_state_apply(await backend.presetsLoadFile(path), page_text('presets.imported', { path }));
        },
      ), { disabled: in_browser }),
    ]), in_browser ? element('div', { class: 'field-hint', text: page_text('files.all.window') }) : null)),
    section('files-devices', page_text('files.devices'), (body) => body.append(
      element('div', { class: 'field' }, [
        element('div', { class: 'field-label', text: page_text('files.devices.copy') }),
        element('div', { class: 'field-controls' }, [
          action_button(page_text('files.devices.thisPreset', { n }), () => presets_copy_to_devices([n]), { disabled: others.length === 0 }),
          action_button(page_text('files.devices.allPresets'), () => presets_copy_to_devices(Array.from({ length: count }, (_, i) => i + 1)), { disabled: others.length === 0 }),
        ]),
        element('div', { class: 'field-hint', text: others.length === 0 ? page_text('files.devices.none') : others.map((r) => r.name || r.serial).join(', ') }),
      ]),
    )),
    section('files-config', page_text('files.config'), (body) => body.append(
      buttons([
        action_button(page_text('files.saveConfig'), save_file_action(
          page_text('presets.dialog.export'),
          'config.toml',
          async (path) => {
            await backend.configSaveFile(path);
            info(page_text('presets.exported', { path }));
          },
          async () => (await backend.configGet()).toml,
          (file) => info(page_text('files.downloaded', { name: file })),
        )),
        action_button(page_text('files.loadConfig'), open_file_action(
          page_text('presets.dialog.import'),
          async (path) => {
            if (!(await load_confirmed('configuration', path, null, 'all', 'confirm.load'))) return;
            config_state_apply(await backend.configLoadFile(path));
            info(page_text('presets.imported', { path }));
          },
          async (text, file) => {
            if (!(await load_confirmed('configuration', file, text, 'all', 'confirm.load'))) return;
            config_state_apply(await backend.configLoadText(text));
            info(page_text('presets.imported', { path: file }));
          },
        )),
        action_button(page_text('presets.factory'), () => run_busy(async () => {
          if (!(await confirm_yes(page_text('confirm.factory'), page_text('confirm.factory.action')))) return;
          config_state_apply(await factory_settings_load());
          info(page_text('presets.factoryDone'));
        })),
      ]),
      element('button', { type: 'button', class: 'text-button', text: page_text('prefs.showRaw'), onclick: () => open_sheet('raw') }),
    )),
  );
}
