// Every user text of the page, by key. `{name}` placeholders are filled by page_text.
export const texts = {
  'app.title': 'ORVANE Yarro',
  'library.title': 'Starting points',
  'library.loading': 'Loading the starting points…',
  'library.failed': 'The starting points could not be read.',
  'error.not_connected': 'No unit is connected.',
  'error.no_such_device': 'That unit is not connected any more.',
  'error.device_not_found': 'No ORVANE found on USB.',
  'error.device_timeout': 'The unit did not answer. Check the cable and try again.',
  'error.device_in_use': 'Another app has this unit open. Close it there and Yarro takes it up.',
  'error.device_denied': 'This computer does not let Yarro open the unit.',
  'error.device_lost': 'Lost contact with the unit. Plug it in again.',
  'error.device_busy': 'The unit is busy with another transfer. Try again in a moment.',
  'error.device_flash': 'The unit could not save. Try again, and restart the unit if it keeps failing.',
  'error.device_refused_line': 'The unit refused the settings at line {line}.',
  'error.device_refused': 'The unit refused the settings.',
  'error.device_garbled': 'The settings arrived damaged. Try again.',
  'error.device_unexpected': 'The unit answered unexpectedly. Try again.',
  'error.toml_syntax': 'The file has a mistake at line {line}, column {column}.',
  'error.toml_unknown_key': 'The file has a setting Yarro does not know: {key}.',
  'error.toml_missing': 'The file is missing {key}.',
  'error.toml_wrong_value': '{key} has a value Yarro cannot use.',
  'error.toml_unreadable': 'The file could not be read as settings.',
  'error.file_newer': 'This file is from a newer Yarro. Update Yarro to load it.',
  'error.file_not_settings': 'This is not a ORVANE settings file.',
  'error.file_missing': 'The file is not there any more.',
  'error.file_read_denied': 'Yarro is not allowed to read {name}.',
  'error.file_write_denied': 'Yarro is not allowed to write there. Choose another folder.',
  'error.file_is_folder': 'That is a folder, not a file.',
  'error.file_not_text': '{name} is not a text file.',
  'error.disk_full': 'The disk is full.',
  'error.file_unreadable': '{name} could not be read.',
  'error.file_unwritable': '{name} could not be written.',
  'error.file_not_chosen': 'Choose the file again.',
  'error.file_type': 'Yarro opens and saves .toml files.',
  'error.settings_is_preset': 'This is a preset file. Load it under Preset.',
  'error.settings_is_presets': 'This is a presets file. Load it under All presets.',
  'error.preset_file_many': 'This file holds {count} presets. Load it under All presets.',
  'error.preset_file_whole': 'This is a file of the whole configuration. Load it under Whole configuration.',
  'error.presets_file_count': 'This file holds {count} presets. Yarro loads 1 to {max}.',
  'error.settings_unwritable': 'Yarro could not write these settings out.',
  'error.invalid': 'The settings have {count} errors. Fix them before writing.',
  'error.midi_input_missing': 'The MIDI input {port} is not there any more.',
  'error.midi_output_missing': 'The MIDI output {port} is not there any more.',
  'error.midi_busy': 'The MIDI port could not be opened. Close the app holding it, or pick another.',
  'error.midi_unavailable': 'MIDI could not be started on this computer.',
  'error.reveal_refused': 'Yarro shows only the files it saved.',
  'error.reveal_failed': 'The folder could not be shown.',
  'error.browser_failed': 'The browser could not be opened. The page is {url}.',
  'error.library_broken': 'The list could not be read. It was kept as {file} and starts empty.',
  'error.library_unreadable': 'The list could not be read.',
};

// The text of a key with every `{name}` replaced by its parameter; the key itself when unknown.
export function page_text(key, params = {}) {
  let text = Object.hasOwn(texts, key) ? texts[key] : key;
  for (const [name, value] of Object.entries(params ?? {})) {
    text = text.split(`{${name}}`).join(String(value));
  }
  return text;
}

// The hint line of a field, or nothing.
export function page_hint(key) {
  const k = `${key}.hint`;
  return Object.hasOwn(texts, k) ? texts[k] : undefined;
}
