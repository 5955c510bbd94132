// A preset switch in Live mode on the built-in simulator, at the default and the smallest window:
// the page is drawn once, at the switch; the preview upload's answer, which changes nothing
// shown, draws nothing more.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

for (const size of WINDOW_SIZES) {
  describe(`a preset switch in Live mode at ${size.width} × ${size.height}`, () => {
    let opened;
    let page;
    // The preview upload's answers, as the page gets them.
    const answers = [];

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      opened = await open_on_simulator(size, { after: { preview_push: (r) => (answers.push(r), r) } });
      page = opened.page;
      await page.waitForSelector('.live-chip[aria-pressed="true"][data-look="on"]');
      // Full redraws, counted as they land: each puts a new view into the editor, which stays.
      await page.evaluate(() => {
        const count = { redraws: 0 };
        new MutationObserver((records) => {
          for (const r of records) {
            const added = [...r.addedNodes].filter((n) => n instanceof Element);
            if (r.target.matches?.('.editor') ? added.length > 0 : added.some((n) => n.matches('.editor') || n.querySelector('.editor'))) count.redraws += 1;
          }
        }).observe(document.getElementById('app'), { childList: true, subtree: true });
        window.__REDRAWS__ = count;
      });
    });

    after(async () => {
      await opened?.stop();
    });

    const settle = () => page.evaluate(() => new Promise((r) => setTimeout(r, 400)));

    it('draws the page once per switch, the preview playing the preset switched to', async () => {
      await settle();
      for (const n of [2, 3, 1]) {
        const answered = answers.length;
        const before_switch = await page.evaluate(() => window.__REDRAWS__.redraws);
        await page.locator('.preset-slot', { hasText: String(n) }).first().click();
        await page.waitForSelector(`.preset-slot[aria-selected="true"]:text-is("${n}")`);
        while (answers.length === answered) await page.waitForTimeout(20);
        await settle();
        assert.deepEqual(answers.slice(answered).map((a) => [a.status, a.preset]), [['live', n]]);
        const redraws = (await page.evaluate(() => window.__REDRAWS__.redraws)) - before_switch;
        assert.equal(redraws, 1, `preset ${n}: ${redraws} full redraws`);
        assert.equal(await page.locator('.live-chip').getAttribute('data-look'), 'on');
      }
      await page.screenshot({ path: `${ARTIFACTS}live-switch-${size.width}.png` });
    });
  });
}
