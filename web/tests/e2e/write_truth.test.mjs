// The Write button tells what the program answers, on the built-in simulator at the default and
// the smallest window: typing in a field that ends where it began, a dropdown choice of the value
// it holds and a switch turned and turned back leave the button, the "not written" marker and Undo
// as they were, on a clean unit (Write off) and on one with an edit in another preset ("Write
// all").
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

for (const size of WINDOW_SIZES) {
  describe(`Write tells the truth at ${size.width} × ${size.height}`, () => {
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

    const row = (label) => page.locator(`.editor-column [role="group"]:has(> .field-label:text-is("${label}"))`).first();
    const sends = () => row('Sends').locator('input.int-field').first();
    const show_preset = async (n) => {
      await page.locator('.preset-slot', { hasText: String(n) }).first().click();
      await page.waitForSelector(`.preset-slot[aria-selected="true"]:text-is("${n}")`);
    };
    const select = async (control, title) => {
      await page.locator(`.top-panel [data-control="${control}"]`).click();
      await page.waitForFunction((t) => document.querySelector('.editor-column .editor-title')?.textContent === t, title);
    };
    // What the header tells: the Write button, the marker of unwritten edits, Undo.
    const header = () => page.evaluate(() => {
      const write = document.querySelector('.write-button');
      return {
        write: write ? `${write.textContent}${write.disabled ? ' (off)' : ''}` : null,
        unwritten: document.querySelector('.unwritten')?.textContent ?? null,
        undo: document.querySelector('.header-tools button[aria-label="Undo"]')?.disabled === false,
      };
    });
    // The header settles on `want` (the program's answer may take a moment), or the test fails
    // with what it shows.
    const header_settles = async (want) => {
      await page
        .waitForFunction((w) => {
          const write = document.querySelector('.write-button');
          const now = {
            write: write ? `${write.textContent}${write.disabled ? ' (off)' : ''}` : null,
            unwritten: document.querySelector('.unwritten')?.textContent ?? null,
            undo: document.querySelector('.header-tools button[aria-label="Undo"]')?.disabled === false,
          };
          return JSON.stringify(now) === JSON.stringify(w);
        }, want, { timeout: 5000 })
        .catch(() => {});
      assert.deepEqual(await header(), want);
    };
    // A digit typed at the end of a text field, taken back with Backspace, then Tab.
    const typed_and_taken_back = (field) => async () => {
      await field().click();
      await page.keyboard.press('End');
      await page.keyboard.type('5');
      await page.waitForSelector('.write-button:not([disabled])');
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Tab');
    };

    // Each kind of field, and whether its action leaves an undo step (a switch turned and turned
    // back makes two).
    const kinds = [
      ['a number field', typed_and_taken_back(sends), false],
      ['a text field', typed_and_taken_back(() => page.locator('.presets-bar input[aria-label="Name"]')), false],
      ['a dropdown', async () => {
        await row('Channel').locator('button.dropdown').click();
        await page.locator('.menu [role=option][aria-selected="true"]').click();
        await page.waitForSelector('.menu', { state: 'detached' });
      }, false],
      ['a switch', async () => {
        const sends_midi = (label) => row('Sends MIDI').locator('button', { hasText: label });
        const marker = await page.evaluate(() => document.querySelector('.unwritten')?.getAttribute('title') ?? null);
        await sends_midi('Off').click();
        await page.waitForFunction((m) => (document.querySelector('.unwritten')?.getAttribute('title') ?? null) !== m, marker);
        await sends_midi('On').click();
      }, true],
    ];

    const units = [
      ['a clean unit', async () => {}],
      ['a unit with an edit in preset 3', async () => {
        await show_preset(3);
        await select('fader:1', 'Fader 1');
        await sends().fill('30');
        await sends().press('Tab');
        await page.waitForSelector('.unwritten');
      }],
    ];

    for (const [unit, prepare] of units) {
      it(`keeps the header of ${unit}`, async () => {
        await prepare();
        await show_preset(4);
        await select('fader:1', 'Fader 1');
        for (const [kind, act, undo_step] of kinds) {
          const was = await header();
          await act();
          await header_settles({ ...was, undo: was.undo || undo_step });
          await page.screenshot({ path: `${ARTIFACTS}write-truth-${unit.replace(/\W+/g, '-')}-${kind.replace(/\W+/g, '-')}-${size.width}.png` });
        }
      });
    }
  });
}
