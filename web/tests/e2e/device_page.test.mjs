// The Device page on the program's own built-in simulator: the display test pattern on the
// panel's display, the calibration guide to its end, presets kept in files and in the user's
// library, and the MIDI monitor over the program's in-memory loopback port. File dialogs answer
// the path the test writes into the answer file.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { intercept_commands, start_browser, start_program, wait_in_page } from './harness.mjs';
import { TEST_PATTERN, frame_new, frame_runs, frame_text } from '../../src/device/display_model.js';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

describe('the Device page on the built-in simulator', () => {
  let program;
  let chrome;
  let page;
  let ipc;
  let files;
  const answers = () => join(files, 'dialog-answer');
  const answer = (path) => writeFileSync(answers(), path);

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    files = mkdtempSync(join(tmpdir(), 'orvane-files-'));
    program = await start_program({ args: ['--test-dialog-answers', answers(), '--test-midi-loopback'] });
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1440, height: 1000 } });
    // Only while the program lacks the mapping commands: an empty mapping without a notice.
    const osc = { running: false, port: null, error: null };
    const stand_ins = { mapping_get: () => ({ mapping: { schema_version: 1, output: {}, receive: {}, template: [], binding: [] }, toml: '', report: { errors: [], warnings: [] }, path: null, notice: null, osc }) };
    ipc = await intercept_commands(page, { stand_ins });
    await page.goto(program.address.href);
    await page.waitForSelector('.unit-menu[data-state="connected"]');
    await show('Device');
    await page.waitForSelector('.device-page');
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
    if (files) rmSync(files, { recursive: true, force: true });
  });

  // A page busy with an action takes no input: wait until it is free, then press.
  const press = async (name, exact = false) => {
    await free();
    await page.getByRole('button', { name, exact }).click();
  };
  const free = () => page.waitForFunction(() => !document.getElementById('app')?.inert);
  const show = async (name) => {
    await free();
    await page.locator('.page-tab', { hasText: name }).click();
  };
  const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__ORVANE_SHELL__.invoke(n, a), [name, args]);
  const category = async (name) => {
    await free();
    await page.locator('.category-list[data-list="device"] .category-tab', { hasText: name }).click();
  };
  const notice = async (text) => {
    try {
      await page.waitForFunction((t) => document.querySelector('.notice-text')?.textContent === t, text, { timeout: 15000 });
    } catch (failure) {
      await page.screenshot({ path: `${ARTIFACTS}device-failed.png` });
      const shown = await page.locator('.notice-text').allTextContents();
      const quiet = new Set(['poll_events', 'device_display', 'osc_state', 'devices_list', 'hid_list', 'device_watch', 'midi_poll', 'calibration_poll']);
      const calls = ipc.calls.filter((c) => !quiet.has(c[0])).slice(-8).map((c) => c[0]).join(' ');
      throw new Error(`waited for the notice "${text}", the page shows ${JSON.stringify(shown)} after ${calls}`, { cause: failure });
    }
  };

  it('shows the device-wide settings in categories', async () => {
    const tabs = await page.locator('.category-list[data-list="device"] .category-tab').allTextContents();
    assert.deepEqual(tabs, ['General', 'Lights', 'Display', 'MIDI', 'Calibration', 'Firmware', 'Files']);
    await category('General');
    await page.waitForSelector('[data-section="usb"]');
    // A toggle without a label of its own is named by its row.
    assert.equal(await page.locator('[data-section="usb"] button.toggle-bare').getAttribute('aria-label'), 'USB keyboard');
    const usb = page.locator('[data-section="identity"] input[aria-label="MIDI port name"]');
    await usb.fill('ORVANE TRS IN');
    assert.equal(await page.locator('[data-section="identity"] .field-error:not(:empty)').first().textContent(), 'Starts with ORVANE; letters, digits, space . _ -');
    await usb.fill('ORVANE Stage');
    await usb.press('Tab');
    await wait_in_page(page, async () => (await window.__ORVANE_SHELL__.invoke('config_get', {})).config.usb?.name ?? null, { until: (n) => n === 'ORVANE Stage', what: 'the program\'s MIDI port name' });
    await page.screenshot({ path: `${ARTIFACTS}device-general.png` });
    await category('Lights');
    await page.waitForSelector('[data-section="led-power"]');
    await page.screenshot({ path: `${ARTIFACTS}device-lights.png`, fullPage: true });
  });

  it('puts the display test pattern on the panel drawing\'s display', async () => {
    await category('Display');
    await press('Show test pattern');
    // The first text line of the pattern, as the unit's font draws it, painted on the panel.
    const want = frame_runs(frame_text(frame_new(), 0, 0, TEST_PATTERN[0][2])).filter(([, y]) => y < 8);
    await page.waitForFunction((runs) => {
      const d = document.querySelector('.top-panel .panel-oled-image path')?.getAttribute('d') ?? '';
      const drawn = [...d.matchAll(/M(\d+) (\d+)h(\d+)/g)].map((m) => m.slice(1).map(Number)).filter(([, y]) => y < 8);
      return JSON.stringify(drawn) === JSON.stringify(runs);
    }, want);
    await page.screenshot({ path: `${ARTIFACTS}device-display.png` });
    // The unit takes its display back after the pattern; the page is free for the next action.
    while (ipc.count('oled_release') === 0) await page.waitForTimeout(50);
  });

  it('runs the calibration guide to the end with the simulator\'s values', async (t) => {
    const missing = await invoke('calibration_poll').then(() => false, (e) => String(e?.message ?? e).includes('not found'));
    if (missing) {
      t.skip('this build of the program has no calibration commands');
      return;
    }
    // The simulator sweeps unplaced controls from end to end, one step per poll. The test counts
    // the polls, and for the knobs' centre holds the page's polling still at a poll whose
    // readings all lie in the middle, so the centres the page takes are that poll's.
    const polls = { 0: 0, 1: 0 };
    const centre = { wanted: false, hold: null, release: null, waiting: false };
    const hold = async () => {
      if (centre.hold) {
        centre.waiting = true;
        await centre.hold;
        centre.waiting = false;
      }
    };
    const count = (body) => {
      if (body) {
        polls[body.target] += 1;
        const middle = (body.raw ?? []).slice(0, 4).every((r) => r > 900 && r < 3200);
        if (centre.wanted && body.target === 1 && middle) {
          centre.wanted = false;
          centre.hold = new Promise((r) => {
            centre.release = r;
          });
        }
      }
      return body;
    };
    // The page polls calibration only while it calibrates: the routing is left in place after.
    await intercept_commands(page, { every: false, before: { calibration_poll: hold }, after: { calibration_poll: count } });
    const until = async (test, what) => {
      for (let i = 0; i < 600 && !test(); i += 1) await page.waitForTimeout(50);
      if (!test()) {
        await page.screenshot({ path: `${ARTIFACTS}device-failed.png` });
        assert.fail(`${what} did not happen (polls ${JSON.stringify(polls)}, calls ${ipc.calls.slice(-5).map((c) => c[0]).join(' ')})`);
      }
    };
    const polled = (target, n) => until(() => polls[target] >= n, `${n} polls of target ${target}`);
    const next = async (step) => {
      await page.waitForSelector(`.cal-guide[data-step="${step}"]`);
      await press('Next');
    };

    await category('Calibration');
    await press('Start calibration');
    await polled(0, 45);
    await next('fader_min');
    await next('fader_max');
    await page.waitForSelector('.cal-guide[data-step="pot_min"]');
    await polled(1, 45);
    await next('pot_min');
    // The knobs are put at their click for the centre and at their end for the maximum, as a
    // person would turn them; the simulator's sweep never has all four in the middle at once.
    const place_knobs = async (raw) => {
      for (let index = 1; index <= 4; index += 1) await invoke('inspect_place', { target: 1, index, raw });
      await polled(1, polls[1] + 3);
    };
    await page.waitForSelector('.cal-guide[data-step="pot_center"]');
    await place_knobs(2048);
    await page.screenshot({ path: `${ARTIFACTS}device-calibration-guide.png` });
    await next('pot_center');
    await page.waitForSelector('.cal-guide[data-step="pot_max"]');
    await place_knobs(4075);
    await next('pot_max');
    await press('Save calibration');
    await notice('Calibration saved.');
    const cal = (await invoke('config_get')).config.calibration;
    for (const f of cal.fader) assert.ok(f.raw_min < 100 && f.raw_max > 4000, JSON.stringify(f));
    for (const p of cal.pot) assert.ok(p.raw_center > 1100 && p.raw_center < 3000, JSON.stringify(p));
    assert.equal(cal.pot.length, 4);
    await page.screenshot({ path: `${ARTIFACTS}device-calibration.png` });
  });

  it('saves preset 1 to a file, loads it into preset 2, and keeps both in the library', async () => {
    await show('Edit');
    await page.locator('.presets-bar input[aria-label="Name"]').fill('Drums');
    await page.locator('.presets-bar input[aria-label="Name"]').press('Tab');
    await wait_in_page(page, async () => (await window.__ORVANE_SHELL__.invoke('config_get', {})).config.preset[0].name, { until: (n) => n === 'Drums', what: 'the program\'s name of preset 1' });
    await show('Device');
    await category('Files');
    // The library list is read when the category is first drawn; its buttons wake up after.
    await page.waitForSelector('button:text-is("Add preset 1 to Your presets"):not([disabled])');
    const file = join(files, 'Drums.toml');
    answer(file);
    // The page redraws while live previews come and go; a press that a redraw swallowed is
    // pressed again until the program is asked for the file.
    for (let i = 0; i < 5 && ipc.count('file_pick_save') === 0; i += 1) {
      await press('Save preset 1 to a file…');
      for (let j = 0; j < 20 && ipc.count('file_pick_save') === 0; j += 1) await page.waitForTimeout(50);
    }
    await notice(`Saved ${file} with OSC.`);
    assert.match(readFileSync(file, 'utf8'), /name = "Drums"/);

    await show('Edit');
    await page.locator('.preset-slot').nth(1).click();
    await show('Device');
    await press('Load a file into preset 2…');
    await notice(`Loaded ${file}.`);
    assert.equal((await invoke('config_get')).config.preset[1].name, 'Drums');

    await press('Add preset 2 to Your presets');
    await notice('Drums added to Your presets.');
    await press('Add preset 2 to Your presets');
    await page.getByRole('button', { name: 'Keep both' }).click();
    await wait_in_page(page, async () => JSON.parse(await window.__ORVANE_SHELL__.invoke('user_data_get', { key: 'presets' })).length, { until: (n) => n === 2, what: 'the number of Your presets' });
    const list = JSON.parse(await invoke('user_data_get', { key: 'presets' }));
    assert.deepEqual(list.map((e) => e.name), ['Drums', 'Drums']);
    assert.notEqual(list[0].id, list[1].id);
    await page.screenshot({ path: `${ARTIFACTS}device-files.png` });
  });

  it('shows a monitor row for a message sent through the loopback port', async () => {
    await category('MIDI');
    const input = page.getByRole('checkbox', { name: 'Loopback' });
    await input.waitFor({ timeout: 10000 }).catch(async (failure) => {
      await page.screenshot({ path: `${ARTIFACTS}device-failed.png` });
      throw failure;
    });
    await input.check();
    await wait_in_page(page, () => window.__ORVANE_SHELL__.invoke('midi_opened', {}), { until: (ports) => ports.includes('Loopback'), what: 'the MIDI ports the program opened' });
    await press('CC', true);
    await press('Send', true);
    await page.waitForSelector('.midi-row:not(.sent) .midi-text:text-is("Ch 1  CC 36 = 127")');
    assert.equal(await page.locator('.midi-row.sent .midi-port').first().textContent(), 'to Loopback');
    assert.equal(await page.locator('.midi-row:not(.sent) .midi-port').first().textContent(), 'Loopback');
    assert.ok(ipc.calls.some(([n, a]) => n === 'midi_send' && JSON.stringify(a.bytes) === '[176,36,127]'));
    // Send takes the channel as typed, whether or not the field was left first.
    const channel = page.locator('[data-section="midi-monitor"] [role="group"]:has(> .field-label:text-is("Channel")) input');
    await channel.fill('3');
    await press('Send', true);
    await page.waitForSelector('.midi-row:not(.sent) .midi-text:text-is("Ch 3  CC 36 = 127")');
    await channel.fill('9');
    await channel.press('Tab');
    await press('Send', true);
    await page.waitForSelector('.midi-row:not(.sent) .midi-text:text-is("Ch 9  CC 36 = 127")');
    await page.screenshot({ path: `${ARTIFACTS}device-midi.png`, fullPage: true });
  });
  it('learns a fader\'s CC and channel from a message played into the loopback port', async () => {
    await show('Edit');
    await page.locator('.top-panel [data-control="fader:1"]').click();
    await page.locator('.learn-button').click();
    await page.waitForSelector('.learn-box');
    assert.equal(await page.locator('.learn-text').textContent(), 'Move a control in your software');
    await invoke('midi_send', { port: 'Loopback', bytes: [0xb2, 7, 64] });
    await notice('CC 7 on channel 3');
    await wait_in_page(page, async () => (await window.__ORVANE_SHELL__.invoke('config_get', {})).config.preset[1].fader.find((x) => x.index === 1) ?? null, {
      until: (f) => f?.cc === 7 && f?.channel === 3,
      what: 'fader 1 of preset 2 in the program',
    });
    await page.screenshot({ path: `${ARTIFACTS}device-learn.png` });
  });
});
