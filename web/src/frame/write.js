// Writing the working configuration to the unit: the one guard every write passes (the Write
// button, Ctrl+S, "Write all (N)", "Write to all devices"), the write itself, writing every
// changed unit, and the check before the window closes. Each of them first takes the text of the
// field typed in and waits for every edit on its way, so it writes what the page shows.
import { page_meta, page_state } from '../base/state.js';
import { backend } from '../base/backend.js';
import { run_busy, run_queued } from '../base/busy.js';
import { config_state_apply, connection_clear, writes_blocked_by_outdated } from '../base/connection.js';
import { error_notice } from '../base/notices.js';
import { edits_settled, edits_waiting } from '../base/edits.js';
import { request_redraw } from '../base/redraw.js';
import { page_text } from '../base/texts.js';
import { focused_field_commit, refused_values_pending, refused_waiting_where, typing_pending } from '../base/page_redraw.js';
import { confirm_yes } from '../base/dialogs.js';
import {
  connectedDevices,
  refreshDevices,
  restartedUnitConnect,
  selectedUnitId,
  selectedUnplugged,
  unitlessSettingsExist,
  writeAnswerAwaited,
  writeAnswerLeaveSeen,
} from './units.js';
import { is_stale } from './units_model.js';
import { write_all_text, write_button, write_command, write_refusal, write_refusal_text, write_scope as scope_of } from '../base/write_model.js';

export function write_scope() {
  return scope_of(page_state, page_state.editingPreset, typing_pending());
}

function invalid_in_sight() {
  return globalThis.document?.querySelector('#app .invalid, #app [aria-invalid="true"]') != null;
}

// A refused value, in sight or waiting in a view not shown: null when there is none, else
// {where}, the words that lead back to one waiting out of sight (null when one is in sight).
export function refused_value_waiting() {
  const in_sight = invalid_in_sight();
  if (!in_sight && !refused_values_pending()) return null;
  return { where: in_sight ? null : refused_waiting_where() };
}

// The guard of every path that writes to a unit: answers true to go on, else tells the user why
// (as the Write button does) and answers false. `path` is "unit" or "devices" (see
// `write_refusal`).
export function write_guard(path = 'unit') {
  const refused = refused_value_waiting();
  const refusal = write_refusal({
    path,
    unplugged: selectedUnplugged(),
    blocked: path === 'devices' ? writes_blocked_by_outdated(units_now()) : writes_blocked_by_outdated(),
    invalid_field: refused !== null,
  });
  if (!refusal) return true;
  // "Reconnect the device to write" is true only while the unit is away: it goes when it is back.
  page_state.notice = { tone: 'error', text: write_refusal_text(refusal, refused?.where ?? null), while_unplugged: refusal === 'device.unplugged.write' };
  request_redraw();
  return false;
}

// The state the Write button is drawn from.
export function write_button_view(typing = false) {
  return write_button(page_state, page_state.editingPreset, {
    connected: page_state.connection !== null,
    blocked: writes_blocked_by_outdated(),
    unplugged: selectedUnplugged(),
    errors: page_state.report?.errors?.length ?? 0,
    typing,
  });
}

// The focused field's text committed (a refused one stays, and the guard names it), and every
// edit on its way answered.
async function edits_taken() {
  focused_field_commit();
  await edits_settled();
}

export async function write_request(scope) {
  await edits_taken();
  if (!write_guard('unit')) return;
  await write_run(scope);
}

let writing = false;

export async function write_run(scope) {
  if (writing || !page_state.connection) return;
  writing = true;
  const epoch = page_meta.connection_epoch;
  const preset = page_state.editingPreset;
  try {
    await run_queued(async () => {
      if (!page_state.connection || epoch !== page_meta.connection_epoch) return;
      // The unit written, by its id: a built-in simulated unit that restarts is connected again by it.
      if (selectedUnitId() === null) await refreshDevices().catch(() => {});
      const written = selectedUnitId();
      if (writes_blocked_by_outdated()) {
        page_state.notice = { tone: 'error', text: page_text('device.write.outdated') };
        return;
      }
      if ((page_state.report?.errors?.length ?? 0) > 0) {
        page_state.notice = { tone: 'error', text: page_text('device.write.blocked') };
        return;
      }
      const command = write_command(scope, preset, page_state);
      if (!command) return;
      let answer;
      let left = false;
      writeAnswerAwaited(true);
      try {
        answer = command === 'slot' ? await backend.configCommitSlot(preset) : await backend.configCommit();
      } catch (failure) {
        page_state.notice = { ...error_notice(failure), aboutDraft: true };
        // The unit said it restarts, and the write failed: it is taken up again when it is back.
        if (writeAnswerLeaveSeen()) connection_clear();
        return;
      } finally {
        left = writeAnswerLeaveSeen();
        writeAnswerAwaited(false);
      }
      if (left && !answer?.reenumerating) {
        connection_clear();
        page_state.notice = { tone: 'info', text: page_text('notice.reenumerating') };
        return;
      }
      if (answer?.reenumerating) {
        const simulated = Boolean(page_state.connection?.description?.simulated);
        connection_clear();
        page_state.notice = { tone: 'info', text: page_text('device.written.reenumerating'), until_back: true };
        // The unit written comes back with what was written, under its own id. Not awaited: the
        // selection queues behind this task.
        if (simulated) restartedUnitConnect(written ?? 'virtual');
        return;
      }
      const after = await backend.configGet();
      config_state_apply(after);
      let budget = null;
      try {
        budget = await backend.ledBudget();
      } catch {
        budget = null;
      }
      if (page_state.connection) page_state.connection = { ...page_state.connection, led_budget: budget ?? null };
      // "Written" only when the unit holds what was written.
      const left_over = command === 'slot' ? (after.changed_presets ?? []).includes(preset) || Boolean(after.changed_global) : Boolean(after.dirty);
      page_state.notice = left_over ? { tone: 'error', text: page_text('device.write.incomplete') } : { tone: 'info', text: page_text('device.written') };
    });
  } finally {
    writing = false;
  }
}

// The connected units, the edited one as the program's last answer has it: the list is polled,
// and right after an edit (or a write) it still tells the unit's state before. Text typed, an
// edit on its way or a refused value waiting is an edit of the edited unit: a write takes it first
// (or says why it cannot), whether or not the poll has come since the last write.
function units_now() {
  const edited = page_state.dirty || typing_pending() || edits_waiting() || refused_value_waiting() !== null;
  return connectedDevices().map((u) => (u.selected && page_state.connection ? { ...u, dirty: edited } : u));
}

// Whether "Write to all devices" can run: some unit is dirty and none of the dirty ones runs
// outdated firmware.
export function write_all_enabled() {
  const units = units_now();
  return units.some((u) => u.dirty) && !writes_blocked_by_outdated(units);
}

export async function write_all_units() {
  await edits_taken();
  if (!write_guard('devices')) return;
  await run_busy(async () => {
    const written = await backend.commitAll();
    config_state_apply(await backend.configGet());
    const rows = await refreshDevices();
    const waiting = rows.filter((r) => is_stale(r.id) && r.dirty).length;
    page_state.notice = { tone: 'info', text: write_all_text(Array.isArray(written) ? written.length : 0, waiting) };
  });
}

// Whether closing now would lose anything.
export async function unwritten_edits_exist() {
  const committed = focused_field_commit();
  await edits_settled();
  await run_queued(async () => {});
  let rows = connectedDevices();
  try {
    rows = await refreshDevices();
  } catch {
    // the last known list
  }
  return !committed || refused_value_waiting() !== null || page_state.dirty || rows.some((r) => r.dirty) || (await unitlessSettingsExist());
}

// The Write button's scope as it was when the pointer went down on it: that pointer-down may
// commit a field and change the scope before the click arrives.
let captured_scope = null;

export function write_scope_capture(on_write_button) {
  captured_scope = on_write_button ? write_scope() : null;
}

export function write_scope_forget() {
  captured_scope = null;
}

export function write_click() {
  const scope = captured_scope ?? write_scope();
  captured_scope = null;
  return write_request(scope);
}

// Ctrl+S or Cmd+S.
export function write_shortcut(event) {
  if (event?.repeat || !page_state.connection || page_state.sheet || page_state.page === 'inspect') return;
  return write_request(write_scope());
}

// While the user types in the editor or the presets bar the full redraw waits; the Write button
// is made ready on the spot, so a click right after typing writes the typed value. When the
// typing is taken back (Escape), the button goes back to what the working configuration says.
export function write_typing_hook(typing = true) {
  const button = globalThis.document?.querySelector('.write-button');
  if (!button) return;
  const view = write_button_view(typing);
  // Only what changed: the hook runs on every keystroke, and a button whose text is set again
  // is laid out and drawn again with the field, far away in the window.
  if (button.disabled === view.enabled) button.disabled = !view.enabled;
  if (button.textContent !== view.label) button.textContent = view.label;
  if (view.title) button.setAttribute('title', view.title);
  else button.removeAttribute('title');
}

// The answer to the program's "quit-requested": quit at once when nothing would be lost, else ask.
let quit_handling = false;

export async function quit_request_handle() {
  if (quit_handling) return;
  quit_handling = true;
  try {
    const lost = await unwritten_edits_exist();
    if (!lost || (await confirm_yes(page_text('quit.lost'), page_text('quit.action')))) await backend.quitConfirmed();
    else {
      // A close asked while the answer is on its way asks again: it is the user's next close.
      quit_handling = false;
      await backend.quitCancelled();
    }
  } catch {
    // the next close asks again
  } finally {
    quit_handling = false;
  }
}
