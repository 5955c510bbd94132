// The page under a keyboard-only user, on the built-in simulator at the default and the smallest
// window: the focus is never dropped to the document (after undo and redo, whose busy hold makes
// the page inert for a moment, after choosing a category, a menu item or a page with the keys it
// is on the control pressed or on the natural place of what it opened), and typing taken back
// with Escape leaves the Write button as the working configuration has it.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_on_simulator, wait_in_page } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

for (const size of WINDOW_SIZES) {
  describe(`a keyboard-only user at ${size.width} × ${size.height}`, () => {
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

    const cc = () => page.locator('input.int-field[aria-label="Sends"]');
    // The focused element as the user would name it, once the page has settled: no hold, no
    // redraw waiting.
    // A hold that began during the wait (the program slow to answer on a busy machine) is waited
    // out as well: the page parks the focus while it takes no input.
    const focused = async () => {
      await page.waitForFunction(() => !document.querySelector('#app[inert]'));
      await page.waitForTimeout(250);
      const name = await page.waitForFunction(() => {
        if (document.querySelector('#app[inert]')) return null;
        const a = document.activeElement;
        if (!a || a === document.body) return 'body';
        return `${a.tagName.toLowerCase()}.${[...a.classList].join('.')} ${a.getAttribute('aria-label') ?? a.textContent.trim()}`;
      });
      return name.jsonValue();
    };
    const shot = (name) => page.screenshot({ path: `${ARTIFACTS}focus-${name}-${size.width}.png` });
    const set_cc = async (text) => {
      await cc().fill(text);
      await cc().press('Tab');
      await page.waitForFunction((t) => document.querySelector('input.int-field[aria-label="Sends"]')?.value === t && !document.querySelector('#app[inert]'), text);
    };
    const undo_button = (which) => page.locator(`.header-tools .icon-button[aria-label="${which}"]`);
    const write = () => page.evaluate(() => {
      const b = document.querySelector('.write-button');
      return { disabled: b.disabled, label: b.textContent };
    });

    // On a clean unit, before any edit: a number field (its Escape puts the last good number
    // back) and the preset's name in the presets bar (its own Escape puts the stored name back).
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

    // Enter on Undo or Redo keeps the focus there; once one has nothing left to do, the focus
    // goes on to the next control that can be used.
    it('keeps the focus on Undo and Redo pressed with Enter', async () => {
      const first = await cc().inputValue();
      await set_cc('21');
      // Edits this close together would be undone as one.
      await page.waitForTimeout(600);
      await set_cc('22');
      const steps = [
        ['Undo', '21', 'button.icon-button Undo'],
        ['Undo', first, 'button.icon-button Redo'],
        ['Redo', '21', 'button.icon-button Redo'],
        ['Redo', '22', 'button.action.primary.write-button Write'],
      ];
      for (const [which, value, focus] of steps) {
        await undo_button(which).focus();
        await page.keyboard.press('Enter');
        await page.waitForFunction((v) => document.querySelector('input.int-field[aria-label="Sends"]')?.value === v, value);
        assert.equal(await focused(), focus, `Enter on ${which} to ${value}`);
        if (which === 'Undo' && value === '21') await shot('undo');
      }
    });

    it('keeps the focus on a layer button through Ctrl+Z', async () => {
      const category = page.locator('.category-tab', { hasText: 'Response' });
      await category.click();
      const scale = page.locator('.layer-switch .layer', { hasText: 'Scale' }).first();
      await scale.focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('.layer-switch .layer[aria-pressed="true"]:text-is("Scale")');
      assert.equal(await focused(), 'button.layer Scale');
      await page.keyboard.press('Control+z');
      await page.waitForSelector('.layer-switch .layer[aria-pressed="true"]:text-is("Scale")', { state: 'detached' });
      await shot('layer-undo');
      assert.equal(await focused(), 'button.layer Scale');
    });

    // The curve slider snaps to 0 near it; its arrow keys still step out of that zone both ways,
    // and the program takes each value stepped to.
    it('steps the Curve slider out of its snapping zone with the arrow keys', async () => {
      await page.locator('.category-tab', { hasText: 'Response' }).click();
      const slider = page.locator('.editor-column [role="group"]:has(> .field-label:text-is("Curve")) input[type=range]').first();
      await slider.focus();
      for (const [key, value] of [['ArrowRight', 4], ['ArrowLeft', 0], ['ArrowLeft', -4], ['ArrowRight', 0]]) {
        await page.keyboard.press(key);
        // The program holds the value, and the slider shows it once the answers are drawn.
        await wait_in_page(page, async () => {
          const state = await window.__ORVANE_SHELL__.invoke('config_get', {});
          const n = Number(document.querySelector('.preset-slot[aria-selected="true"]')?.textContent) || 1;
          const shown = document.querySelector('.editor-column [role="group"] input.curve-slider')?.value;
          return { held: state.config.preset[n - 1].fader[0].curve ?? 0, shown };
        }, { until: ({ held, shown }) => held === value && shown === String(value), what: `the Curve ${key} to ${value}, held and shown` });
        assert.equal(await slider.inputValue(), String(value), `${key} to ${value}`);
        assert.equal(await focused(), 'input.slider.curve-slider Curve');
      }
    });

    // The category list of the editor and of the Device page: the tab chosen with the keys keeps
    // the focus.
    for (const [where, open, from, to] of [
      ['the fader editor', async () => {}, 'Response', 'More messages'],
      ['the Device page', async () => page.locator('.page-tab', { hasText: 'Device' }).click(), 'General', 'Lights'],
    ]) {
      it(`keeps the focus on a category chosen with ArrowDown and Enter in ${where}`, async () => {
        await open();
        const tab = (name) => page.locator('.category-tab', { hasText: name });
        await tab(from).click();
        await page.waitForSelector(`.category-tab[aria-selected="true"]:text-is("${from}")`);
        await tab(from).focus();
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        await page.waitForSelector(`.category-tab[aria-selected="true"]:text-is("${to}")`);
        assert.equal(await focused(), `button.category-tab ${to}`);
        await shot(`category-${where.split(' ').at(-1).toLowerCase()}`);
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('Enter');
        await page.waitForSelector(`.category-tab[aria-selected="true"]:text-is("${from}")`);
        assert.equal(await focused(), `button.category-tab ${from}`);
      });
    }

    it('keeps the focus on a page tab pressed with Enter', async () => {
      for (const name of ['OSC', 'Edit', 'Device', 'Edit']) {
        const tab = page.locator('.page-tab', { hasText: name });
        await tab.focus();
        await page.keyboard.press('Enter');
        await page.waitForSelector(`.page-tab[aria-current="true"]:text-is("${name}")`);
        assert.equal(await focused(), `button.page-tab ${name}`);
      }
    });

    it('gives the focus back to the presets menu after an item chosen with Enter', async () => {
      await page.locator('.page-tab', { hasText: 'Edit' }).click();
      const trigger = page.locator('.presets-menu');
      for (const item of ['OSC labels', 'MIDI labels']) {
        await trigger.focus();
        await page.keyboard.press('Enter');
        await page.waitForSelector('.menu');
        const items = await page.locator('.menu [role=menuitem] .menu-label').allTextContents();
        // From the item with the focus down to the one wanted.
        const from = await page.evaluate(() => [...document.querySelectorAll('.menu [role=menuitem]')].indexOf(document.activeElement));
        for (let i = from; i < items.indexOf(item); i += 1) await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        await page.waitForSelector('.menu', { state: 'detached' });
        assert.match(await focused(), /^button\.menu-button\.presets-menu /);
      }
      await shot('presets-menu');
    });
  });
}
