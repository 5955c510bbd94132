// Every path that writes to a unit stops at a refused value waiting out of sight, on the built-in
// simulator at the default and the smallest window: the Write button, Ctrl+S, "Write all (N)" and
// the presets menu's "Write to all devices" send nothing and say where the value waits, as the
// Write button does; once it is taken back, each of them writes.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, menu_pick, open_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));
const REFUSAL = 'Fix the invalid field to write: Preset 2, Fader 2, Sends';
const WRITES = ['config_commit', 'config_commit_slot', 'commit_all'];

for (const size of WINDOW_SIZES) {
  describe(`every write stops at a waiting refused value at ${size.width} × ${size.height}`, () => {
    let opened;
    let page;

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      opened = await open_on_simulator(size);
      page = opened.page;
    });

    after(async () => {
      await opened?.stop();
    });

    const sends = () => page.locator('.editor-column [role="group"]:has(> .field-label:text-is("Sends")) input.int-field').first();
    const show_preset = async (n) => {
      await page.locator('.preset-slot', { hasText: String(n) }).first().click();
      await page.waitForSelector(`.preset-slot[aria-selected="true"]:text-is("${n}")`);
    };
    const select = async (control, title) => {
      await page.locator(`.top-panel [data-control="${control}"]`).click();
      await page.waitForFunction((t) => document.querySelector('.editor-column .editor-title')?.textContent === t, title);
    };
    const type = async (text) => {
      await sends().fill(text);
      await sends().press('Tab');
    };
    const writes = () => WRITES.reduce((n, name) => n + opened.ipc.count(name), 0);
    const notice_is = (text) => page.waitForFunction((t) => document.querySelector('.notice-text')?.textContent === t, text);
    // The notice shown last is wiped, so that the one the next action brings can be seen coming.
    const notice_wipe = () => page.evaluate(() => {
      const n = document.querySelector('.notice-text');
      if (n) n.textContent = '';
    });

    // Each path, on the preset it is offered from: preset 3 holds an edit; preset 4 holds none,
    // so its Write button offers "Write all".
    const paths = [
      ['the Write button', 3, async () => {
        assert.equal(await page.locator('.write-button').textContent(), 'Write');
        await page.locator('.write-button').click();
      }],
      ['Ctrl+S', 3, async () => {
        await page.locator('.write-button').focus();
        await page.keyboard.press('Control+s');
      }],
      ['"Write all"', 4, async () => {
        assert.match(await page.locator('.write-button').textContent(), /^Write all/);
        await page.locator('.write-button').click();
      }],
      ['"Write to all devices" in the presets menu', 3, () => menu_pick(page, '.presets-menu', 'Write to all devices')],
    ];

    it('has a refused value waiting in preset 2 and an edit in preset 3', async () => {
      await show_preset(2);
      await select('fader:2', 'Fader 2');
      await type('999');
      assert.equal(await page.locator('.number-refused').textContent(), '0–127');
      await show_preset(3);
      await select('fader:1', 'Fader 1');
      await type('30');
      await page.waitForSelector('.unwritten');
      await page.waitForSelector('.write-button:not([disabled])');
    });

    for (const [what, preset, act] of paths) {
      it(`refuses ${what} and sends nothing`, async () => {
        await show_preset(preset);
        await page.waitForSelector('.write-button:not([disabled])');
        await notice_wipe();
        const before_writes = writes();
        await act();
        await notice_is(REFUSAL);
        await page.screenshot({ path: `${ARTIFACTS}write-guard-${preset}-${what.replace(/\W+/g, '-')}-${size.width}.png` });
        assert.equal(writes(), before_writes, 'no write was sent');
        assert.match(await page.locator('.unwritten').textContent(), /Preset 3/);
      });
    }

    it('writes through the presets menu once the refused value is taken back', async () => {
      await show_preset(2);
      await select('fader:2', 'Fader 2');
      await sends().focus();
      await sends().press('Escape');
      await page.waitForSelector('.number-refused', { state: 'detached' });
      await show_preset(3);
      const before_writes = opened.ipc.count('commit_all');
      await menu_pick(page, '.presets-menu', 'Write to all devices');
      await notice_is('Written to 1 devices.');
      assert.equal(opened.ipc.count('commit_all'), before_writes + 1);
      await page.waitForSelector('.unwritten', { state: 'detached' });
    });
  });
}
