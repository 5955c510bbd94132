// The assignments table under OSC labels, on the built-in simulator at the default and the
// smallest window: what every control sends over OSC, and rows that select their control.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

for (const size of WINDOW_SIZES) {
  describe(`the OSC assignments table at ${size.width} × ${size.height}`, () => {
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

    const cells = (row) => row.locator('td').allTextContents();

    // What sticks out of the editor column: the table past the column's inner edge, a sideways
    // scroll of the table's box or of the column, a header cut by the box.
    const outside_column = () => page.evaluate(() => {
      const out = [];
      const column = document.querySelector('.editor-column');
      const box = document.querySelector('table.controls-osc').parentElement;
      const table = box.firstElementChild;
      const inner = column.getBoundingClientRect().right - parseFloat(getComputedStyle(column.querySelector('.editor')).paddingRight);
      const right = table.getBoundingClientRect().right;
      if (right > inner + 0.5) out.push(`table ends ${Math.round(right - inner)} px past the column`);
      if (box.scrollWidth > box.clientWidth) out.push(`table scrolls sideways by ${box.scrollWidth - box.clientWidth} px`);
      if (column.scrollWidth > column.clientWidth) out.push(`column scrolls sideways by ${column.scrollWidth - column.clientWidth} px`);
      const visible = box.getBoundingClientRect();
      for (const th of table.querySelectorAll('th')) {
        const r = th.getBoundingClientRect();
        if (r.left < visible.left - 0.5 || r.right > visible.right + 0.5) out.push(`${th.textContent} cut`);
      }
      return out;
    });

    it('shows the OSC columns once OSC labels are chosen', async () => {
      await page.keyboard.press('Escape');
      await page.waitForSelector('table.controls');
      assert.equal(await page.locator('table.controls th').first().textContent(), 'Control');
      await page.locator('.presets-menu').click();
      await page.getByRole('menuitem', { name: 'OSC labels' }).click();
      await page.waitForSelector('table.controls-osc');
      assert.deepEqual(await page.locator('table.controls th').allTextContents(), ['Control', 'On', 'Address', 'Destination', 'Type / range', 'Send']);
      const rows = page.locator('table.controls tbody tr');
      assert.ok(await rows.count() >= 32);
      const fader = await cells(page.locator('tr[data-row="fader:1"]').first());
      assert.equal(fader[0], 'Fader 1');
      assert.ok(['On', 'Off', '—'].includes(fader[1]), fader[1]);
      assert.equal(fader.at(-1), 'Change');
      const key = await cells(page.locator('tr[data-row="key:pad:1:1"]').first());
      assert.equal(key.at(-1), 'Press and release');
      assert.deepEqual(await outside_column(), []);
      await page.screenshot({ path: `${ARTIFACTS}assignments-osc-${size.width}.png` });
    });

    it('lists a control\'s own messages, one row each, and a row click selects the control', async () => {
      await page.evaluate(async () => {
        const shell = window.__ORVANE_SHELL__;
        const state = await shell.invoke('mapping_get', {});
        const mapping = state.mapping ?? state;
        mapping.binding = [
          ...(mapping.binding ?? []),
          { source: 'fader:2', address: '/mixer/channel/strip/two/volume/level/main', trigger: 'settle', min: 0, max: 10, curve: 'log', quantize: 5 },
          { source: 'fader:2', address: '/b', target: '', enabled: false },
        ];
        await shell.invoke('mapping_set', { mapping });
      });
      // The page reads the mapping when it starts.
      await page.reload();
      await page.waitForSelector('.unit-menu[data-state="connected"]');
      await page.waitForSelector('.preset-slot');
      await page.keyboard.press('Escape');
      await page.locator('.presets-menu').click();
      await page.getByRole('menuitem', { name: 'OSC labels' }).click();
      const rows = page.locator('tr[data-row="fader:2"]');
      await rows.nth(1).waitFor({ timeout: 5000 });
      const first = await cells(rows.nth(0));
      assert.equal(first[2], '/mixer/channel/stri…wo/volume/level/main');
      assert.equal(await rows.nth(0).locator('.cell-address').getAttribute('title'), '/mixer/channel/strip/two/volume/level/main');
      assert.equal(first[4], 'float 0–10, log, 5 steps');
      assert.equal(first[5], 'Settle');
      assert.equal((await cells(rows.nth(1)))[1], 'Off');
      // The long address breaks at its slashes rather than widen the table.
      assert.deepEqual(await outside_column(), []);
      await rows.nth(0).scrollIntoViewIfNeeded();
      await page.screenshot({ path: `${ARTIFACTS}assignments-osc-bindings-${size.width}.png` });
      await rows.nth(1).click();
      await page.waitForSelector('input.int-field[aria-label="Sends"]');
      assert.equal(await page.locator('input.int-field[aria-label="Sends"]').inputValue(), '17');
    });
  });
}
