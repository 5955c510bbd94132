import { describe, expect, it, vi } from 'vitest';
import { camel, error_text, invoke_command, make_desktop_backend, set_selection_moved_handler } from '../../../src/base/backend.js';

function recorder() {
  const calls = [];
  const backend = make_desktop_backend(async (name, args) => {
    calls.push([name, args]);
    return null;
  });
  return { calls, backend };
}

describe('desktop_backend', () => {
  it('calls each command under its lower-camel method name with its keys in order', async () => {
    const { calls, backend } = recorder();
    await backend.configGet();
    await backend.presetSaveFile(2, '/tmp/p.toml', true);
    await backend.oledText(1, 2, 0, 'hi');
    await backend.presetLibraryList();
    expect(calls).toEqual([
      ['config_get', {}],
      ['preset_save_file', { n: 2, path: '/tmp/p.toml', withOsc: true }],
      ['oled_text', { line: 1, col: 2, flags: 0, text: 'hi' }],
      ['preset_library_list', {}],
    ]);
  });

  it('has the two renamed methods', async () => {
    const { calls, backend } = recorder();
    await backend.ledBudget();
    await backend.midiSendPorts();
    await backend.midiOutPorts();
    expect(calls.map((c) => c[0])).toEqual(['led_budget_get', 'midi_out_ports', 'midi_out_ports']);
    expect(backend.ledBudgetGet).toBeUndefined();
  });

  it('sends null for an absent text-or-null argument', async () => {
    const { calls, backend } = recorder();
    await backend.disconnect();
    await backend.inspectHistory('SN1');
    await backend.midiClose();
    await backend.oscTestTarget();
    expect(calls).toEqual([
      ['disconnect', { id: null }],
      ['inspect_history', { serial: 'SN1' }],
      ['midi_close', { port: null }],
      ['osc_test_target', { name: null }],
    ]);
  });

  it('sends the empty text, never null, for no MIDI output', async () => {
    const { calls, backend } = recorder();
    await backend.midiOutSelect();
    await backend.midiOutSelect(null);
    await backend.midiOutSelect('');
    await backend.midiOutSelect('Port A');
    expect(calls.map((c) => c[1])).toEqual([{ port: '' }, { port: '' }, { port: '' }, { port: 'Port A' }]);
  });

  it('turns firmware image bytes into a plain list', async () => {
    const { calls, backend } = recorder();
    await backend.firmwareStartImage('fw.uf2', new Uint8Array([1, 2, 255]), 'hid');
    expect(calls[0][1]).toEqual({ name: 'fw.uf2', image: [1, 2, 255], method: 'hid' });
    expect(Array.isArray(calls[0][1].image)).toBe(true);
  });

  it('names methods as the command in lower camel case', () => {
    expect(camel('config_commit_slot')).toBe('configCommitSlot');
    expect(camel('oled_bitmap')).toBe('oledBitmap');
  });

  it('gives every command one method of its own, which calls that command', async () => {
    const { calls, backend } = recorder();
    const methods = Object.keys(backend);
    for (const method of methods) await backend[method]();
    const commands = calls.map((c) => c[0]);
    // The method name rebuilt word by word from the command it called.
    const lower_camel = (name) => name.split('_').map((w, i) => (i === 0 ? w : w[0].toUpperCase() + w.slice(1))).join('');
    const aliases = { ledBudget: 'led_budget_get', midiSendPorts: 'midi_out_ports' };
    methods.forEach((method, i) => {
      if (aliases[method]) expect(commands[i]).toBe(aliases[method]);
      else expect(method).toBe(lower_camel(commands[i]));
      expect(method).toMatch(/^[a-z][A-Za-z0-9]*$/);
    });
    // No two methods share a command but the one alias.
    expect(new Set(commands).size).toBe(methods.length - 1);
  });
});

describe('invoke_command', () => {
  const failing = (value) => ({ invoke: () => Promise.reject(value) });

  it('uses the page text of an error code with its params', async () => {
    const record = { code: 'toml_syntax', message: 'x', params: { line: '3', column: '7' }, detail: 'd' };
    await expect(invoke_command('config_load_text', {}, failing(record))).rejects.toMatchObject({
      message: 'The file has a mistake at line 3, column 7.',
      code: 'toml_syntax',
      detail: 'd',
    });
  });

  it('uses the command\'s own text where a code reads differently there', async () => {
    const record = { code: 'toml_unreadable', message: 'x', params: {}, detail: 'a string holds a NUL' };
    await expect(invoke_command('config_set', {}, failing(record))).rejects.toMatchObject({
      message: 'These settings hold a text Yarro cannot keep.',
      code: 'toml_unreadable',
    });
    await expect(invoke_command('config_load_text', {}, failing(record))).rejects.toMatchObject({
      message: 'The file could not be read as settings.',
    });
  });

  it('shows the record message for a code without page text', async () => {
    const record = { code: 'too_large', message: 'The settings are too large.', params: {}, detail: null };
    await expect(invoke_command('config_commit', {}, failing(record))).rejects.toMatchObject({
      message: 'The settings are too large.',
      code: 'too_large',
    });
    expect(error_text('too_large', {}, 'own')).toBe('own');
  });

  it('runs the selection-moved handler for the code and for the plain text', async () => {
    const handler = vi.fn();
    set_selection_moved_handler(handler);
    const record = { code: 'selection_moved', message: 'Another device was selected; nothing was changed', params: {} };
    await expect(invoke_command('config_commit', {}, failing(record))).rejects.toMatchObject({ code: 'selection_moved' });
    await expect(
      invoke_command('config_commit', {}, failing('Another device was selected; nothing was changed')),
    ).rejects.toMatchObject({ code: 'failed', message: 'Another device was selected; nothing was changed', detail: null });
    expect(handler).toHaveBeenCalledTimes(2);
    set_selection_moved_handler(() => {});
  });

  it('answers the result of a successful call', async () => {
    const shell = { invoke: (name, args) => Promise.resolve({ name, args }) };
    await expect(invoke_command('connect', { target: 'simulator' }, shell)).resolves.toEqual({
      name: 'connect',
      args: { target: 'simulator' },
    });
  });
});

describe('ShellChannel', () => {
  it('delivers in index order and unregisters after the end', async () => {
    const { ShellChannel } = await import('../../../src/base/backend.js');
    const callbacks = new Map();
    const shell = {
      transformCallback: (fn) => {
        callbacks.set(9, fn);
        return 9;
      },
      unregisterCallback: (id) => callbacks.delete(id),
    };
    const seen = [];
    const channel = new ShellChannel((m) => seen.push(m), shell);
    expect(JSON.stringify({ onEvent: channel })).toBe('{"onEvent":"__CHANNEL__:9"}');
    const deliver = callbacks.get(9);
    deliver({ index: 1, message: 'b' });
    expect(seen).toEqual([]);
    deliver({ index: 3, end: true });
    deliver({ index: 0, message: 'a' });
    expect(seen).toEqual(['a', 'b']);
    expect(callbacks.has(9)).toBe(true);
    deliver({ index: 2, message: 'c' });
    expect(seen).toEqual(['a', 'b', 'c']);
    expect(callbacks.has(9)).toBe(false);
  });
});
