// A number the field refused, on the built-in simulator at the default and the smallest window:
// it goes away once the user types a good one, and it survives a visit to another preset.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_on_simulator, wait_in_page } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

for (const size of WINDOW_SIZES) {
  describe(`refused numbers at ${size.width} × ${size.height}`, () => {
    let opened;
    let page;
    let osc_fails = false;
    // While set, the program's answers to edits wait for it.
    let edits_held = null;
    // What the page last told the program of edits it holds and has not handed in.
    let pending_said = null;

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      // Once `osc_fails` is set, the bridge reports a failure: the page redraws on its next poll.
      opened = await open_on_simulator(size, {
        before: {
          config_set: () => edits_held,
          edit_pending: ({ pending }) => {
            pending_said = pending;
          },
        },
        after: { osc_state: (r) => (osc_fails ? { ...r, error: 'port in use' } : r) },
      });
      page = opened.page;
    });

    after(async () => {
      await opened?.stop();
    });

    // The Edit page opens on fader 1; its CC field stands for any number field.
    const cc = () => page.locator('input.int-field[aria-label="Sends"]');
    const stored_cc = async () => {
      const state = await page.evaluate(() => window.__ORVANE_SHELL__.invoke('config_get', {}));
      return state.config.preset[0].fader?.find((f) => f.index === 1)?.cc ?? null;
    };
    const type_and_leave = async (text) => {
      await cc().fill(text);
      await cc().press('Tab');
    };
    const slot = (n) => page.locator('.preset-slot', { hasText: String(n) }).first();

    it('forgets a refused value once the same good value is typed again', async () => {
      await type_and_leave('21');
      await wait_in_page(page, async () => (await window.__ORVANE_SHELL__.invoke('config_get', {})).config.preset[0].fader?.find((f) => f.index === 1)?.cc ?? null, { until: (cc) => cc === 21, what: 'fader 1\'s CC in the program' });
      // The page has drawn the edit's answer (the preset now differs from the unit's): typing
      // before that can land in the field the answer's redraw replaces.
      await page.waitForSelector('.unwritten');
      await type_and_leave('200');
      assert.equal(await page.locator('.number-refused').textContent(), '0–127');
      await type_and_leave('21');
      await page.waitForTimeout(300);
      assert.equal(await cc().inputValue(), '21');
      assert.equal(await page.locator('.number-refused').count(), 0);
      assert.equal(await cc().getAttribute('aria-invalid'), null);
      assert.equal(await stored_cc(), 21);
      // A later redraw does not bring it back either.
      await slot(2).click();
      await slot(1).click();
      await page.waitForTimeout(300);
      assert.equal(await cc().inputValue(), '21');
      assert.equal(await page.locator('.number-refused').count(), 0);
    });

    // The window closes without asking the page when the program knows of nothing unwritten: a
    // refused value waiting, left or still in its field, is something unwritten.
    it('tells the program while a refused value waits', async () => {
      // The page tells it with the redraw after the commit: the bound is that redraw on a slow page.
      const said = async (value) => {
        for (let i = 0; i < 100 && pending_said !== value; i += 1) await page.waitForTimeout(20);
        assert.equal(pending_said, value);
      };
      await type_and_leave('250');
      await said(true);
      // Typed again and refused by Ctrl+S, the field keeping the focus.
      await cc().fill('260');
      await page.keyboard.press('Control+s');
      await page.waitForFunction(() => document.querySelector('.notice-text')?.textContent === 'Fix the invalid field to write');
      await said(true);
      await type_and_leave('21');
      await said(false);
    });

    it('keeps a refused value with its refusal across another preset and back', async () => {
      await type_and_leave('300');
      assert.equal(await page.locator('.number-refused').textContent(), '0–127');
      await slot(2).click();
      await page.waitForSelector('.preset-slot[aria-selected="true"]:text-is("2")');
      await slot(1).click();
      await page.waitForSelector('.preset-slot[aria-selected="true"]:text-is("1")');
      await page.waitForTimeout(300);
      await page.screenshot({ path: `${ARTIFACTS}refused-kept-${size.width}.png` });
      assert.equal(await cc().inputValue(), '300');
      assert.equal(await page.locator('.number-refused').textContent(), '0–127');
      assert.equal(await stored_cc(), 21);
    });

    // An edit answered slowly is drawn busy; answered while the user types in another field, or
    // while a menu is open, the page no longer says it is busy, though it waits with its redraw
    // until the typing ends or the menu closes.
    const name = () => page.locator('.presets-bar input[aria-label="Name"]');
    for (const [meanwhile, cc, start, stays, end] of [
      ['a menu is open', 24, async () => {
        await page.locator('.presets-menu').click();
        await page.waitForSelector('.menu [role=menuitem]');
      }, async () => {
        assert.equal(await page.locator('.menu [role=menuitem]').first().isVisible(), true, 'the menu stays open');
      }, () => page.keyboard.press('Escape')],
      ['the user types', 23, async () => {
        await name().click();
        await page.keyboard.press('End');
        await page.keyboard.type('x');
      }, async () => {
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Name');
        assert.match(await name().inputValue(), /x$/);
      }, () => name().press('Escape')],
    ]) {
      it(`takes the busy mark away when an edit is answered while ${meanwhile}`, async () => {
        let release = () => {};
        edits_held = new Promise((r) => {
          release = r;
        });
        try {
          await type_and_leave(String(cc));
          await page.waitForSelector('.app-shell[aria-busy="true"]');
          await start();
        } finally {
          release();
          edits_held = null;
        }
        // The edit's answer: a round trip and the page's handling of it, on a slow machine.
        await page.waitForSelector('.app-shell:not([aria-busy])', { timeout: 5000 });
        await stays();
        await end();
        assert.equal(await stored_cc(), cc);
        await type_and_leave('21');
      });
    }

    it('keeps what is being typed on the Device page through a redraw', async () => {
      await page.locator('.page-tab', { hasText: 'Device' }).click();
      const name = page.locator('input[aria-label="Device name"]');
      await name.click();
      await page.keyboard.press('End');
      await page.keyboard.type(' Stage');
      const polls = opened.ipc.calls.filter((c) => c[0] === 'osc_state').length;
      osc_fails = true;
      try {
        // Two polls answered with the failure: the page has had its chance to redraw.
        while (opened.ipc.calls.filter((c) => c[0] === 'osc_state').length < polls + 2) await page.waitForTimeout(50);
        await page.waitForTimeout(200);
        assert.equal(await name.inputValue(), 'ORVANE Stage');
        await page.keyboard.press('Tab');
        await page.waitForFunction(() => document.querySelector('.unwritten')?.title.includes('device settings'));
        assert.equal((await page.evaluate(() => window.__ORVANE_SHELL__.invoke('config_get', {}))).config.device.name, 'ORVANE Stage');
      } finally {
        osc_fails = false;
        await page.screenshot({ path: `${ARTIFACTS}typing-device-${size.width}.png` });
      }
    });
  });
}
