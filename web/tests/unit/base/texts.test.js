import { describe, expect, it } from 'vitest';
import { page_hint, page_text, texts } from '../../../src/base/texts.js';
import { error_text } from '../../../src/base/backend.js';

describe('page_text', () => {
  it('fills every occurrence of every placeholder', () => {
    texts['test.twice'] = '{a} and {a}, then {b}';
    expect(page_text('test.twice', { a: 2, b: 'x' })).toBe('2 and 2, then x');
    delete texts['test.twice'];
  });

  it('fills the copy-done sentence', () => {
    expect(page_text('presets.copy.done', { from: 2, to: 5 })).toBe('Copied preset 2 to 5.');
  });

  it('answers the key itself when the table has no such key', () => {
    expect(page_text('no.such.key', { a: 1 })).toBe('no.such.key');
  });

  it('leaves a placeholder whose parameter is missing as written', () => {
    expect(page_text('error.device_refused_line', {})).toBe('The unit refused the settings at line {line}.');
  });

  it('gives the hint written for a field, and nothing for a field without one', () => {
    texts['test.field'] = 'Label';
    texts['test.field.hint'] = 'Help';
    texts['test.bare'] = 'Bare';
    expect(page_hint('test.field')).toBe('Help');
    // Neither the field's own text nor the key stands in for a missing hint.
    expect(page_hint('test.bare')).toBeUndefined();
    expect(page_hint('error.invalid')).toBeUndefined();
    expect(page_hint('no.such.field')).toBeUndefined();
    delete texts['test.field'];
    delete texts['test.field.hint'];
    delete texts['test.bare'];
  });
});

// Every error code the program sends and the sentence the page shows for it.
describe('error texts', () => {
  it.each([
    ['not_connected', {}, 'No unit is connected.'],
    ['no_such_device', {}, 'That unit is not connected any more.'],
    ['device_not_found', {}, 'No ORVANE found on USB.'],
    ['device_timeout', {}, 'The unit did not answer. Check the cable and try again.'],
    ['device_in_use', {}, 'Another app has this unit open. Close it there and Yarro takes it up.'],
    ['device_denied', {}, 'This computer does not let Yarro open the unit.'],
    ['device_lost', {}, 'Lost contact with the unit. Plug it in again.'],
    ['device_busy', {}, 'The unit is busy with another transfer. Try again in a moment.'],
    ['device_flash', {}, 'The unit could not save. Try again, and restart the unit if it keeps failing.'],
    ['device_refused_line', { line: '12' }, 'The unit refused the settings at line 12.'],
    ['device_refused', {}, 'The unit refused the settings.'],
    ['device_garbled', {}, 'The settings arrived damaged. Try again.'],
    ['device_unexpected', {}, 'The unit answered unexpectedly. Try again.'],
    ['toml_syntax', { line: '3', column: '7' }, 'The file has a mistake at line 3, column 7.'],
    ['toml_unknown_key', { key: 'led.glow' }, 'The file has a setting Yarro does not know: led.glow.'],
    ['toml_missing', { key: 'schema_version' }, 'The file is missing schema_version.'],
    ['toml_wrong_value', { key: 'device.midi_channel' }, 'device.midi_channel has a value Yarro cannot use.'],
    ['toml_unreadable', {}, 'The file could not be read as settings.'],
    ['file_newer', {}, 'This file is from a newer Yarro. Update Yarro to load it.'],
    ['file_not_settings', {}, 'This is not an ORVANE settings file.'],
    ['device_out_of_range', {}, 'The unit refused a value as out of range.'],
    ['bad_address', { address: '127.0.0.1:99999' }, 'the record message'],
    ['file_missing', {}, 'The file is not there any more.'],
    ['file_read_denied', { name: 'a.toml' }, 'Yarro is not allowed to read a.toml.'],
    ['file_write_denied', {}, 'Yarro is not allowed to write there. Choose another folder.'],
    ['file_is_folder', {}, 'That is a folder, not a file.'],
    ['file_not_text', { name: 'a.toml' }, 'a.toml is not a text file.'],
    ['disk_full', {}, 'The disk is full.'],
    ['file_unreadable', { name: 'a.toml' }, 'a.toml could not be read.'],
    ['file_unwritable', { name: 'a.toml' }, 'a.toml could not be written.'],
    ['file_not_chosen', {}, 'Choose the file again.'],
    ['file_type', {}, 'Yarro opens and saves .toml files.'],
    ['settings_is_preset', {}, 'This is a preset file. Load it under Preset.'],
    ['settings_is_presets', {}, 'This is a presets file. Load it under All presets.'],
    ['preset_file_many', { count: '3' }, 'This file holds 3 presets. Load it under All presets.'],
    ['preset_file_whole', {}, 'This is a file of the whole configuration. Load it under Whole configuration.'],
    ['presets_file_count', { count: '9', max: '8' }, 'This file holds 9 presets. Yarro loads 1 to 8.'],
    ['settings_unwritable', {}, 'Yarro could not write these settings out.'],
    ['invalid', { count: '2' }, 'The settings have 2 errors. Fix them before writing.'],
    ['midi_input_missing', { port: 'IAC' }, 'The MIDI input IAC is not there any more.'],
    ['midi_output_missing', { port: 'IAC' }, 'The MIDI output IAC is not there any more.'],
    ['midi_busy', {}, 'The MIDI port could not be opened. Close the app holding it, or pick another.'],
    ['midi_unavailable', {}, 'MIDI could not be started on this computer.'],
    ['reveal_refused', {}, 'Yarro shows only the files it saved.'],
    ['reveal_failed', {}, 'The folder could not be shown.'],
    ['browser_failed', { url: 'https://x' }, 'The browser could not be opened. The page is https://x.'],
    ['library_broken', { file: 'mine.json.broken' }, 'The list could not be read. It was kept as mine.json.broken and starts empty.'],
    ['library_unreadable', {}, 'The list could not be read.'],
  ])('%s shows the page text', (code, params, text) => {
    expect(error_text(code, params, 'the record message')).toBe(text);
  });

  it.each(['device_not_confirmed', 'too_large', 'no_inspection', 'selection_moved', 'failed', 'osc', 'midi_message'])(
    '%s shows the record message',
    (code) => {
      expect(error_text(code, {}, 'the record message')).toBe('the record message');
    },
  );
});
