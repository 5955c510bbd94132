// A refused number waits with its own view (preset, control, category) while other views are
// used, on the built-in simulator at the default and the smallest window: only an action in its
// own view forgets or replaces it, and while it waits out of sight it stops a write and a quit
// as a refusal in sight does, with a notice that names where it waits.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

for (const size of WINDOW_SIZES) {
  describe(`refused numbers in views not shown at ${size.width} × ${size.height}`, () => {
    let opened;
    let page;

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      // Quitting is answered here: the program must stay up for the next tests.
      opened = await open_on_simulator(size, { fakes: { quit_confirmed: () => null, quit_cancelled: () => null } });
      page = opened.page;
    });

    after(async () => {
      await opened?.stop();
    });

    // The "Sends" number of the control shown: a fader's or knob's CC, a key's note.
    const sends = () => page.locator('.editor-column [role="group"]:has(> .field-label:text-is("Sends")) input.int-field').first();
    const slot = (n) => page.locator('.preset-slot', { hasText: String(n) }).first();
    const heading = () => page.locator('.editor-column .editor-title').first();
    const show_preset = async (n) => {
      await slot(n).click();
      await page.waitForSelector(`.preset-slot[aria-selected="true"]:text-is("${n}")`);
    };
    const select = async (control, title) => {
      await page.locator(`.top-panel [data-control="${control}"]`).click();
      await page.waitForFunction((t) => document.querySelector('.editor-column .editor-title')?.textContent === t, title);
    };
    const type = async (text, key = 'Tab') => {
      await sends().fill(text);
      await sends().press(key);
    };
    const notice = () => page.evaluate(() => document.querySelector('.notice-text')?.textContent ?? '');
    const settle = () => page.waitForTimeout(300);
    // Fader 2 of preset 1 with 300 refused in its CC field.
    const refuse_on_fader_2 = async (text = '300') => {
      await show_preset(1);
      await select('fader:2', 'Fader 2');
      await type(text);
      assert.equal(await page.locator('.number-refused').textContent(), '0–127');
    };
    const back_on_fader_2 = async (text = '300') => {
      await show_preset(1);
      await select('fader:2', 'Fader 2');
      await settle();
      assert.equal(await sends().inputValue(), text);
      assert.equal(await page.locator('.number-refused').textContent(), '0–127');
      assert.notEqual(await notice(), 'Invalid value discarded');
    };
    // Escape takes the refused text back in its own view.
    const take_back = async () => {
      await sends().focus();
      await sends().press('Escape');
      await page.waitForSelector('.number-refused', { state: 'detached' });
    };

    it('asks before quitting while a refused value waits in another preset', async () => {
      assert.equal(await page.locator('.unwritten').count(), 0);
      await refuse_on_fader_2('555');
      await show_preset(3);
      const listen = opened.ipc.calls.find((c) => c[0] === 'plugin:event|listen' && c[1].event === 'quit-requested');
      assert.ok(listen, 'the page listens to "quit-requested"');
      await page.evaluate((id) => window.__ORVANE_SHELL__.deliver(id, { event: 'quit-requested', id: 1, payload: null }), listen[1].handler);
      await page.waitForSelector('.confirm-dialog');
      assert.equal(await page.locator('.confirm-dialog .confirm-title').textContent(), 'Unwritten edits will be lost.');
      await page.locator('.confirm-dialog button', { hasText: 'Cancel' }).click();
      while (opened.ipc.count('quit_cancelled') < 1) await page.waitForTimeout(50);
      assert.equal(opened.ipc.count('quit_confirmed'), 0);
    });

    it('refuses to write while a refused value waits in another preset, and names where', async () => {
      const writes = () => opened.ipc.count('config_commit') + opened.ipc.count('config_commit_slot');
      const before_writes = writes();
      // Preset 3 has an edit of its own; the refused 555 still waits on preset 1's fader 2.
      await select('fader:1', 'Fader 1');
      await type('30');
      await page.waitForSelector('.write-button:not([disabled])');
      const refusal = 'Fix the invalid field to write: Preset 1, Fader 2, Sends';
      await page.locator('.write-button').click();
      await page.waitForFunction((t) => document.querySelector('.notice-text')?.textContent === t, refusal, { timeout: 3000 }).catch(async () => assert.equal(await notice(), refusal));
      await page.screenshot({ path: `${ARTIFACTS}refused-write-${size.width}.png` });
      await page.evaluate(() => {
        document.querySelector('.notice-text').textContent = '';
      });
      await page.keyboard.press('Control+s');
      await page.waitForFunction((t) => document.querySelector('.notice-text')?.textContent === t, refusal);
      await settle();
      assert.equal(writes(), before_writes);
      // It is still there, and once taken back the write goes ahead.
      await back_on_fader_2('555');
      await take_back();
      assert.equal(await heading().textContent(), 'Fader 2');
      await page.locator('.write-button').click();
      await page.waitForFunction(() => document.querySelector('.notice-text')?.textContent === 'Written to the device.');
      assert.equal(writes(), before_writes + 1);
    });

    // What the user does in another view, and what tidies it up afterwards.
    const elsewhere = [
      ['a good CC on fader 3', async () => {
        await select('fader:3', 'Fader 3');
        await type('40');
      }],
      ['a good CC on fader 2 of preset 2', async () => {
        await show_preset(2);
        await select('fader:2', 'Fader 2');
        await type('41');
      }],
      ['a number refused on knob 1', async () => {
        await select('pot:1', 'Knob 1');
        await type('200');
      }, async () => {
        await select('pot:1', 'Knob 1');
        await take_back();
      }],
      ['Escape in the CC field of fader 3', async () => {
        await select('fader:3', 'Fader 3');
        await sends().fill('42');
        await sends().press('Escape');
      }],
      ['a note on key 1', async () => {
        await select('key:pad:4:1', 'Key 1');
        await type('50');
      }],
    ];

    for (const [what, act, tidy] of elsewhere) {
      it(`keeps fader 2's refused value through ${what}`, async () => {
        await refuse_on_fader_2();
        await act();
        await back_on_fader_2();
        await take_back();
        if (tidy) await tidy();
      });
    }

    it('keeps a refused value of a category while another category is shown', async () => {
      await page.locator('.page-tab', { hasText: 'Device' }).click();
      const category = (name) => page.locator('.category-tab', { hasText: name });
      const limit = () => page.locator('input.int-field[aria-label="Current limit"]');
      await category('Lights').click();
      await limit().fill('900');
      await limit().press('Tab');
      assert.equal(await page.locator('.number-refused').textContent(), '100–800');
      await category('General').click();
      await page.waitForSelector('.category-tab[aria-selected="true"]:text-is("General")');
      await category('Lights').click();
      await page.waitForSelector('.category-tab[aria-selected="true"]:text-is("Lights")');
      await settle();
      await page.screenshot({ path: `${ARTIFACTS}refused-category-${size.width}.png` });
      assert.equal(await limit().inputValue(), '900');
      assert.equal(await page.locator('.number-refused').textContent(), '100–800');
      await limit().focus();
      await limit().press('Escape');
      await page.waitForSelector('.number-refused', { state: 'detached' });
      await page.locator('.page-tab', { hasText: 'Edit' }).click();
    });
  });
}
