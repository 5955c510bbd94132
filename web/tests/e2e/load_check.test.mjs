// A load that would throw unwritten edits away reads the file first, on the built-in simulator at
// the default and the smallest window, both with the program's file dialogs and with the
// browser's chooser: a file the load refuses (a whole configuration into a preset, a preset as the
// whole configuration, too many presets, a firmware file that is no image) is refused at once,
// without the question about the edits, and the edits stay; a good file still asks, then loads.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, intercept_commands, start_browser, start_program, wait_in_page } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

const WHOLE = 'This is a file of the whole configuration. Load it under Whole configuration.';
const LOADS = ['preset_load_file', 'preset_load_text', 'presets_load_file', 'config_load_file', 'config_load_text'];

// Counts every question the page puts up, before its own scripts run.
const QUESTIONS_COUNTED = () => {
  window.__questions = 0;
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n instanceof Element && (n.matches('.confirm-dialog') || n.querySelector('.confirm-dialog'))) window.__questions += 1;
      }
    }
  }).observe(document, { childList: true, subtree: true });
};

for (const size of WINDOW_SIZES) {
  for (const dialogs of [true, false]) {
    const how = dialogs ? 'the program\'s file dialogs' : 'the browser\'s chooser';
    describe(`a file is read before edits are in question, with ${how} at ${size.width} × ${size.height}`, () => {
      let program;
      let chrome;
      let page;
      let ipc;
      let files;
      let texts;

      before(async () => {
        mkdirSync(ARTIFACTS, { recursive: true });
        files = mkdtempSync(join(tmpdir(), 'orvane-load-check-'));
        program = await start_program({ args: dialogs ? ['--test-dialog-answers', join(files, 'answer')] : [] });
        chrome = await start_browser();
        page = await chrome.browser.newPage({ viewport: size });
        await page.addInitScript(QUESTIONS_COUNTED);
        ipc = await intercept_commands(page);
        await page.goto(program.address.href);
        await page.waitForSelector('.unit-menu[data-state="connected"]');
        await page.waitForSelector('.preset-slot');
        const whole = (await invoke('config_get')).toml;
        const one = await invoke('preset_save_text', { n: 1, withOsc: false });
        let nine = 'schema_version = 1\n';
        for (let i = 1; i <= 9; i += 1) nine += `[[preset]]\nname = "P${i}"\n`;
        texts = { whole, one, three: `${one}\n[[preset]]\nname = "Second"\n[[preset]]\nname = "Third"\n`, nine };
        assert.match(whole, /\[\[preset\]\]/);
        // Your presets holds a whole configuration, as a list kept before imports were checked
        // may; the page reads the list again when it starts.
        const entry = { id: 'whole1', name: 'Everything', saved: '2026-01-02T03:04:05.000Z', toml: whole };
        await invoke('user_data_set', { key: 'presets', value: JSON.stringify([entry]) });
        await page.reload();
        await page.waitForSelector('.unit-menu[data-state="connected"]');
        await page.waitForSelector('.preset-slot');
      });

      after(async () => {
        await chrome?.stop();
        await program?.stop();
        if (files) rmSync(files, { recursive: true, force: true });
      });

      const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__ORVANE_SHELL__.invoke(n, a), [name, args]);
      const free = () => page.waitForFunction(() => !document.getElementById('app')?.inert);
      const show = async (name) => {
        await free();
        await page.locator('.page-tab', { hasText: name }).click();
      };
      const notice = (text) => page.waitForFunction((t) => document.querySelector('.notice-text')?.textContent === t, text, { timeout: 15000 }).catch(async (failure) => {
        throw new Error(`waited for "${text}", the page shows ${JSON.stringify(await page.locator('.notice-text').allTextContents())}`, { cause: failure });
      });
      const questions = () => page.evaluate(() => window.__questions);
      const loads = () => LOADS.reduce((n, name) => n + ipc.count(name), 0);
      // Presses the button and gives it the file: through the program's dialog (the path it
      // answers) or the browser's chooser.
      const load = async (button, name, text) => {
        await free();
        const pressed = page.getByRole('button', { name: button });
        if (dialogs) {
          const path = join(files, name);
          writeFileSync(path, text);
          writeFileSync(join(files, 'answer'), path);
          await pressed.click();
          return path;
        }
        const [chooser] = await Promise.all([page.waitForEvent('filechooser'), pressed.click()]);
        await chooser.setFiles({ name, mimeType: 'application/toml', buffer: Buffer.from(text) });
        return name;
      };
      // Preset 3 edited and not written.
      const unwritten_edit = async () => {
        await show('Edit');
        await page.locator('.preset-slot', { hasText: '3' }).first().click();
        await page.waitForSelector('.preset-slot[aria-selected="true"]:text-is("3")');
        const name = page.locator('.presets-bar input[aria-label="Name"]');
        // The page shows the unit taken up last (a `connect` behind its back is followed within a
        // poll): typing the name it already shows would be no edit.
        await page.waitForFunction(() => document.querySelector('.presets-bar input[aria-label="Name"]')?.value !== 'Unwritten');
        await name.fill('Unwritten');
        await name.press('Tab');
        await wait_in_page(page, async () => (await window.__ORVANE_SHELL__.invoke('config_get', {})).changed_presets, { until: (changed) => changed.includes(3), what: 'the presets the program has changed' });
        await page.waitForSelector('.unwritten');
      };
      const files_category = async () => {
        await show('Device');
        await free();
        await page.locator('.category-list[data-list="device"] .category-tab', { hasText: 'Files' }).click();
        await page.waitForSelector('.files-buttons');
      };
      // The library list of the preset box, with the whole configuration kept in it.
      const library = async () => {
        await show('Edit');
        await page.keyboard.press('Escape');
        await free();
        await page.locator('.category-list[data-list="preset"] .category-tab', { hasText: 'Your presets' }).click();
        await page.waitForSelector('.mine-entry .mine-name:text-is("Everything")');
      };

      const refusals = [
        ['a whole configuration into a preset', true, files_category, 'Load a file into preset 3…', 'whole', WHOLE],
        ['several presets into a preset', true, files_category, 'Load a file into preset 3…', 'three', 'This file holds 3 presets. Load it under All presets.'],
        ['a preset as the whole configuration', true, files_category, 'Load everything from a file…', 'one', 'This is a preset file. Load it under Preset.'],
        ['nine presets as all presets', dialogs, files_category, 'Load 8 presets from a file…', 'nine', 'This file holds 9 presets. Yarro loads 1 to 8.'],
        ['a whole configuration from the library into a preset', true, library, 'Load into preset 3', null, WHOLE],
      ];

      it('has an unwritten edit in preset 3', unwritten_edit);

      for (const [what, offered, place, button, kind, refusal] of refusals) {
        if (!offered) continue;
        it(`refuses ${what} before asking about the edits`, async () => {
          await place();
          const asked = await questions();
          const loaded = loads();
          if (kind) await load(button, `${kind}.toml`, texts[kind]);
          else {
            await free();
            await page.getByRole('button', { name: button }).first().click();
          }
          await notice(refusal);
          await page.screenshot({ path: `${ARTIFACTS}load-check-${what.replace(/\W+/g, '-')}-${dialogs ? 'dialogs' : 'browser'}-${size.width}.png` });
          assert.equal(await questions(), asked, 'no question about the edits');
          assert.equal(loads(), loaded, 'no load was sent');
          const state = await invoke('config_get');
          assert.equal(state.config.preset[2].name, 'Unwritten');
          assert.ok(state.changed_presets.includes(3));
        });
      }

      it('keeps no whole configuration in Your presets', async () => {
        await library();
        const kept = await invoke('user_data_get', { key: 'presets' });
        await load('Import a file…', 'everything.toml', texts.whole);
        await notice(WHOLE);
        assert.equal(await invoke('user_data_get', { key: 'presets' }), kept);
        assert.equal(await page.locator('.mine-entry').count(), 1);
      });

      // The built-in simulator taken up on its own takes images; the served program's own
      // dialogs give no firmware file, so only the browser's chooser is tried.
      it('refuses a firmware image the update would refuse before asking about the edits', { skip: dialogs }, async () => {
        await invoke('connect', { target: 'simulator' });
        await unwritten_edit();
        await show('Device');
        await free();
        await page.locator('.category-list[data-list="device"] .category-tab', { hasText: 'Firmware' }).click();
        await page.waitForSelector('button:text-is("Update from a file…"):not([disabled])', { timeout: 15000 });
        const asked = await questions();
        const starts = ipc.count('firmware_start_image');
        await load('Update from a file…', 'junk.uf2', 'not an image at all');
        await notice('junk.uf2 is not a UF2 image');
        await page.screenshot({ path: `${ARTIFACTS}load-check-firmware-browser-${size.width}.png` });
        assert.equal(await questions(), asked, 'no question about the edits');
        assert.equal(ipc.count('firmware_start_image'), starts);
        assert.equal((await invoke('firmware_status')).running, false);
        assert.ok((await invoke('config_get')).changed_presets.includes(3));
      });

      it('asks about the edits for a good file, then loads it', async () => {
        await files_category();
        const asked = await questions();
        const shown = await load('Load a file into preset 3…', 'Pads.toml', texts.one.replace(/name = "[^"]*"/, 'name = "Pads"'));
        await page.waitForSelector('.confirm-dialog');
        assert.equal(await questions(), asked + 1);
        assert.equal(await page.locator('.confirm-title').textContent(), 'Unwritten edits to preset 3 will be lost.');
        await page.locator('.confirm-dialog button', { hasText: 'Load' }).click();
        await notice(`Loaded ${shown}.`);
        assert.equal((await invoke('config_get')).config.preset[2].name, 'Pads');
      });
    });
  }
}
