// The starting points at the end of the presets menu, on the built-in simulator at the default and
// the smallest window: a list the program could not give at first arrives by itself a few seconds
// later, and loading one asks before it replaces unwritten edits and reads the mapping back.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

// The program's own list; the first answer is a failure, as when the program was busy.
const STARTING_POINTS = [
  { id: 'learn', name: 'Numbered CCs', description: '' },
  { id: 'chromatic', name: 'Chromatic pads', description: '' },
  { id: 'osc-only', name: 'OSC only', description: '' },
  { id: 'banks', name: 'Four banks', description: '' },
  { id: 'sequencer', name: 'Sequencer', description: '' },
];

for (const size of WINDOW_SIZES) {
  describe(`the presets menu's starting points at ${size.width} × ${size.height}`, () => {
    let opened;
    let page;
    let asked = 0;

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      opened = await open_on_simulator(size, {
        fakes: {
          preset_library_list: () => {
            asked += 1;
            if (asked === 1) throw { code: 'failed', message: 'The program is busy.', params: {}, detail: null };
            return STARTING_POINTS;
          },
        },
      });
      page = opened.page;
      await page.keyboard.press('Escape');
    });

    after(async () => {
      await opened?.stop();
    });

    const menu_labels = async () => {
      await page.locator('.presets-menu').click();
      await page.waitForSelector('.menu');
      const labels = await page.locator('.menu [role=menuitem] .menu-label').allTextContents();
      await page.keyboard.press('Escape');
      await page.waitForSelector('.menu', { state: 'detached' });
      return labels.filter((l) => l.startsWith('Load '));
    };

    it('offers no starting points while the list is missing, and all of them once it arrived by itself', async () => {
      const started = Date.now();
      const waited = () => assert.ok(Date.now() - started < 15000, 'the list was not asked for again');
      while (asked < 1) {
        waited();
        await new Promise((r) => setTimeout(r, 50));
      }
      if (asked === 1) assert.deepEqual(await menu_labels(), []);
      // Nothing is drawn meanwhile that would ask again: the page tries again on its own.
      while (asked < 2) {
        waited();
        await new Promise((r) => setTimeout(r, 200));
      }
      await page.waitForTimeout(300);
      assert.deepEqual(await menu_labels(), STARTING_POINTS.map((p) => `Load ${p.name}`));
      assert.equal(asked, 2);
    });

    it('asks with "Replace" before a starting point replaces unwritten edits, then loads it and reads the mapping', async () => {
      const name = page.locator('.presets-bar input[aria-label="Name"]');
      await name.fill('Drums');
      await name.press('Tab');
      await page.waitForFunction(() => document.querySelector('.preset-slot[aria-selected="true"]')?.title.startsWith('Drums'));
      // A redraw brought by a poll closes an open menu; open it again then.
      for (let attempt = 0; ; attempt += 1) {
        await page.locator('.presets-menu').click();
        try {
          await page.getByRole('menuitem', { name: 'Load OSC only' }).click({ timeout: 2000 });
          break;
        } catch (failure) {
          if (attempt === 3) throw failure;
        }
      }
      await page.waitForSelector('.confirm-dialog');
      assert.equal(await page.locator('.confirm-title').textContent(), 'Unwritten edits to preset 1 will be lost.');
      await page.screenshot({ path: `${ARTIFACTS}presets-menu-starting-point-${size.width}.png` });
      const before_load = opened.ipc.calls.length;
      await page.locator('.confirm-dialog button', { hasText: 'Replace' }).click();
      await page.waitForSelector('.notice-text:text-is("OSC only loaded into preset 1.")');
      const names = opened.ipc.calls.slice(before_load).map((c) => c[0]);
      const loaded = names.indexOf('preset_library_load');
      assert.ok(loaded >= 0, names.join(' '));
      assert.ok(names.indexOf('mapping_get', loaded) > loaded, names.join(' '));
      assert.deepEqual(opened.ipc.calls.find((c) => c[0] === 'preset_library_load')[1], { n: 1, id: 'osc-only' });
      await page.waitForFunction(() => document.querySelector('.preset-slot[aria-selected="true"]')?.title.startsWith('OSC only'));
      await page.screenshot({ path: `${ARTIFACTS}presets-menu-loaded-${size.width}.png` });
    });
  });
}
