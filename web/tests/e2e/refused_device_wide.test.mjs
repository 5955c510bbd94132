// A value refused in a device-wide field (the Device and OSC pages) belongs to the device, not to
// the preset shown when it was typed: after a switch of preset it is still in its field with its
// mark, and a write is refused naming its place without a preset. On the built-in simulator.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { open_pages_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));
const SIZE = { width: 1180, height: 780 };

describe('a refused device-wide value across a switch of preset', () => {
  let opened;
  let page;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    opened = await open_pages_on_simulator(SIZE);
    page = opened.page;
  });

  after(async () => {
    await opened?.stop();
  });

  const show = async (tab, category = null) => {
    await page.locator('.page-tab', { hasText: tab }).click();
    if (category) await page.locator('.category-tab', { hasText: new RegExp(`^${category}$`) }).first().click();
  };
  const show_preset = async (n) => {
    await show('Edit');
    await page.locator('.preset-slot', { hasText: String(n) }).first().click();
    await page.waitForSelector(`.preset-slot[aria-selected="true"]:text-is("${n}")`);
  };
  const field = (label) => page.locator(`.editor-column [role="group"]:has(> .field-label:text-is("${label}")) input`).first();
  const notice_is = (text) => page.waitForFunction((t) => document.querySelector('.notice-text')?.textContent === t, text, { timeout: 3000 });

  // Each field: its page and category, its label, a value it refuses, and where the refusal names.
  const fields = [
    ['Device', 'General', 'MIDI channel', '99', 'Device, General, MIDI channel'],
    ['Device', 'Lights', 'Current limit', '5000', 'Device, Lights, Current limit'],
    ['OSC', 'Send', 'Port', '99999', 'OSC, Send, Port'],
    ['OSC', 'Receive', 'Receive port', '99999', 'OSC, Receive, Receive port'],
  ];
  // Each switch of preset after the value was typed: from, to.
  const switches = [[3, 4], [1, 8]];

  for (const [tab, category, label, refused, where] of fields) {
    for (const [from, to] of switches) {
      it(`${tab} › ${category} › ${label}, typed under preset ${from}, then preset ${to}`, async () => {
        try {
          await show_preset(from);
          await show(tab, category);
          const was = await field(label).inputValue();
          await field(label).fill(refused);
          await field(label).press('Tab');
          assert.equal(await field(label).getAttribute('aria-invalid'), 'true');
          await show_preset(to);
          // From the Edit page a Write is refused, naming the field without a preset.
          await page.keyboard.press('Control+s');
          await notice_is(`Fix the invalid field to write: ${where}`);
          assert.equal((await opened.invoke(page, 'config_get')).dirty, false, 'nothing was written nor changed');
          // Its own view shows it again, with its mark, under the new preset.
          await show(tab, category);
          assert.equal(await field(label).inputValue(), refused);
          assert.equal(await field(label).getAttribute('aria-invalid'), 'true');
          // Its good value typed again, the refusal is gone under every preset.
          await field(label).fill(was);
          await field(label).press('Tab');
          await show_preset(from);
          await show(tab, category);
          assert.equal(await field(label).getAttribute('aria-invalid'), null);
        } catch (failure) {
          await page.screenshot({ path: `${ARTIFACTS}refused-device-wide-${label.replace(/\W+/g, '-')}-${from}-${to}.png` });
          throw failure;
        }
      });
    }
  }
});
