// The page's one way to the program: `backend`, the desktop command adapter, over the shell's
// bridge object. The page is inside the application exactly when that object exists at start.
import { page_text, texts } from './texts.js';

const SHELL_NAME = '__ORVANE_SHELL__';

export class PageError extends Error {
  constructor(message, code, detail = null) {
    super(message);
    this.name = 'PageError';
    this.code = code;
    this.detail = detail;
  }
}

// The page's own text for an error code (the command's own, when a code reads differently there),
// else the record's message.
export function error_text(code, params, message, command = null) {
  for (const key of [command ? `error.${command}.${code}` : null, `error.${code}`]) {
    if (key && Object.hasOwn(texts, key)) return page_text(key, params ?? {});
  }
  return message;
}

// Set by the unit list: what follows a command refused because the unit selection moved.
let selectionMovedHandler = () => {};
export function set_selection_moved_handler(fn) {
  selectionMovedHandler = fn;
}

function is_error_record(value) {
  return value !== null && typeof value === 'object' && typeof value.code === 'string' && typeof value.message === 'string';
}

// Calls one program command; answers its result or fails with a PageError.
export async function invoke_command(name, args = {}, shell = globalThis.window?.[SHELL_NAME]) {
  try {
    return await shell.invoke(name, args);
  } catch (failure) {
    if (is_error_record(failure)) {
      if (failure.code === 'selection_moved') selectionMovedHandler();
      throw new PageError(error_text(failure.code, failure.params, failure.message, name), failure.code, failure.detail ?? null);
    }
    const text = typeof failure === 'string' ? failure : String(failure?.message ?? failure);
    if (text.startsWith('Another device was selected')) selectionMovedHandler();
    throw new PageError(text, 'failed', null);
  }
}

// Commands the page calls without arguments.
const NO_ARGS = [
  'hid_list', 'open_manual', 'open_community', 'open_product', 'open_download', 'devices_list', 'device_watch',
  'commit_all', 'midi_out_ports', 'midi_out_state', 'connection_get', 'quit_confirmed', 'quit_cancelled',
  'device_rescan', 'device_status', 'poll_events', 'config_get', 'preview_stop', 'config_reload',
  'config_follow_stored', 'config_commit', 'preset_library_list', 'config_factory_default', 'calibration_poll',
  'led_release', 'oled_release', 'device_display', 'led_budget_get', 'midi_ports', 'midi_opened', 'midi_poll',
  'osc_state', 'osc_poll', 'osc_stats', 'osc_stats_reset', 'osc_listen_addresses', 'mapping_get', 'bridge_log',
  'firmware_status', 'inspect_begin', 'inspect_keys', 'inspect_controls_poll', 'inspect_dir_get',
  'file_access_get', 'config_revision', 'mapping_revision',
];

// Commands with arguments: their keys in order; a key ending in "?" is text or null (null when not given),
// one ending in "~" is text that is empty when not given.
const WITH_ARGS = {
  connect: ['target'], disconnect: ['id?'], device_select: ['id'], device_rename: ['serial', 'name'],
  device_unplugged: ['id'], reveal_path: ['path'], file_pick_open: ['title'], file_pick_save: ['title', 'name'],
  edit_pending: ['pending'], reboot: ['bootsel'], config_set: ['config', 'base?'], config_set_toml: ['toml'],
  config_commit_slot: ['n'], config_read_slot: ['n'], config_save_file: ['path'], config_load_file: ['path'],
  config_load_text: ['toml'], preview_push: ['preset'], preset_apply_all: ['n'],
  preset_save_file: ['n', 'path', 'withOsc'], preset_save_text: ['n', 'withOsc'], preset_load_file: ['n', 'path'],
  preset_load_text: ['n', 'text', 'name'], preset_library_load: ['n', 'id'], load_check: ['kind', 'path?', 'text?'],
  presets_save_file: ['path', 'withDevice', 'withOsc'], presets_load_file: ['path'], text_file_read: ['path'],
  text_file_write: ['path', 'text'], user_data_get: ['key'], user_data_set: ['key', 'value'],
  calibration_start: ['target', 'mask'], calibration_stop: ['save'], adc_capture: ['count'], led_set: ['leds'],
  oled_text: ['line', 'col', 'flags', 'text'], oled_softkey: ['index', 'text'], oled_bitmap: ['frame'],
  midi_open: ['port'], midi_close: ['port?'], midi_out_select: ['port~'], midi_send: ['port', 'bytes'],
  osc_test_target: ['name?'], mapping_set: ['mapping', 'base?'], mapping_set_toml: ['toml'], mapping_load_file: ['path'],
  mapping_save_file: ['path'], simulate_control: ['kind', 'index', 'value'], firmware_start: ['path', 'method'],
  firmware_check: ['path'], firmware_check_image: ['name', 'image'],
  firmware_start_image: ['name', 'image', 'method'], inspect_end: ['saveCalibration'],
  inspect_controls_open: ['target', 'mask'], inspect_controls_mark: ['point'], inspect_controls_close: ['save'],
  inspect_place: ['target', 'index', 'raw'], inspect_save: ['record'], inspect_history: ['serial?'],
};

// Method names are the command names in lower camel case, with two exceptions.
const RENAMED = { led_budget_get: 'ledBudget' };

export function camel(name) {
  return name.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
}

export function make_desktop_backend(invoke = invoke_command) {
  const backend = {};
  for (const name of NO_ARGS) backend[RENAMED[name] ?? camel(name)] = () => invoke(name, {});
  for (const [name, keys] of Object.entries(WITH_ARGS)) {
    backend[RENAMED[name] ?? camel(name)] = (...values) => {
      const args = {};
      keys.forEach((k, i) => {
        const mark = k.at(-1);
        const optional = mark === '?' || mark === '~';
        const key = optional ? k.slice(0, -1) : k;
        const v = values[i];
        if (mark === '~') args[key] = v ?? '';
        else args[key] = optional && v === undefined ? null : v;
      });
      if ((name === 'firmware_start_image' || name === 'firmware_check_image') && args.image != null) args.image = Array.from(args.image);
      return invoke(name, args);
    };
  }
  backend.midiSendPorts = () => invoke('midi_out_ports', {});
  return backend;
}

// Decided once, when the script starts.
export const inside_application = typeof window !== 'undefined' && Boolean(window[SHELL_NAME]);

// Whether the page is the program's own window rather than a browser's page on the served door:
// the window's bridge says so.
export const inside_window = inside_application && window[SHELL_NAME].door === 'window';

export const desktop_backend = make_desktop_backend();

// Outside the application there is no program to call: every method fails with one message.
const browser_backend = new Proxy({}, {
  get: () => () => Promise.reject(new PageError('This page needs the ORVANE Yarro application.', 'failed')),
});

export let backend = inside_application ? desktop_backend : browser_backend;

// Puts another backend in place (the model tests run the page against a fake program).
export function set_backend(b) {
  backend = b;
}

// The shell's event subscription; answers a function that unsubscribes.
export async function listen(event, handler, shell = globalThis.window?.[SHELL_NAME]) {
  const callback = shell.transformCallback((message) => handler(message));
  const eventId = await shell.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callback });
  return async () => {
    shell.unregisterCallback(callback);
    await shell.invoke('plugin:event|unlisten', { event, eventId });
  };
}

// A progress channel handed to a command: passed as "__CHANNEL__:" and its callback id. Messages
// reach `onmessage` strictly in index order; one with `end` at index n closes the channel once
// every message before n was delivered.
export class ShellChannel {
  constructor(onmessage = () => {}, shell = globalThis.window?.[SHELL_NAME]) {
    this.onmessage = onmessage;
    this.next = 0;
    this.held = new Map();
    this.endAt = null;
    this.shell = shell;
    this.id = shell.transformCallback((m) => this.receive(m));
  }

  receive(m) {
    if ('end' in m) this.endAt = m.index;
    else this.held.set(m.index, m.message);
    while (this.held.has(this.next)) {
      const message = this.held.get(this.next);
      this.held.delete(this.next);
      this.next += 1;
      this.onmessage(message);
    }
    if (this.endAt !== null && this.next >= this.endAt) this.shell.unregisterCallback(this.id);
  }

  toJSON() {
    return `__CHANNEL__:${this.id}`;
  }
}
