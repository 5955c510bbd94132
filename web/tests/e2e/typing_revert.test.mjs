// Typing taken back with Escape leaves the Write button as the working configuration has it, on
// the built-in simulator at the default and the smallest window: on a clean unit it goes back to
// disabled, as after a commit.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

for (const size of WINDOW_SIZES) {
  describe(`typing taken back at ${size.width} × ${size.height}`, () => {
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

    const write = () => page.evaluate(() => {
      const b = document.querySelector('.write-button');
      return { disabled: b.disabled, label: b.textContent };
    });

    // A number field (its Escape puts the last good number back) and the preset's name in the
    // presets bar (its own Escape puts the stored name back).
    for (const [what, selector] of [
      ['the CC field', 'input.int-field[aria-label="Sends"]'],
      ['the preset name', '.presets-bar input[aria-label="Name"]'],
    ]) {
      it(`disables Write again after one character typed into ${what} and Escape`, async () => {
        assert.equal(await page.locator('.unwritten').count(), 0);
        assert.deepEqual(await write(), { disabled: true, label: 'Write' });
        const field = page.locator(selector);
        const before_text = await field.inputValue();
        await field.click();
        await field.press('End');
        await page.keyboard.type('7');
        await page.waitForSelector('.write-button:not([disabled])');
        await page.keyboard.press('Escape');
        await page.waitForSelector('.write-button[disabled]', { timeout: 3000 }).catch(() => {});
        await page.screenshot({ path: `${ARTIFACTS}typing-revert-${what.split(' ').at(-1)}-${size.width}.png` });
        assert.deepEqual(await write(), { disabled: true, label: 'Write' });
        assert.equal(await field.inputValue(), before_text);
        assert.equal(await page.locator('.unwritten').count(), 0);
      });
    }
  });
}
