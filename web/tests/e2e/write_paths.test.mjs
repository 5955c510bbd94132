// Every path that writes, straight after a field was typed in (or a choice made) and not left: the
// write takes the field's text first and waits for the edit on its way, so the unit holds the
// typed value, and the program is clean once "Written" shows. On the built-in simulator, over every
// kind of field of the Edit, Device and OSC pages.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { menu_pick, open_pages_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));
const SIZE = { width: 1180, height: 780 };

describe('every write path writes what was just typed', () => {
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

  const invoke = (name, args) => opened.invoke(page, name, args);
  const row = (label) => page.locator(`.editor-column [role="group"]:has(> .field-label:text-is("${label}"))`).first();
  const show = async (tab, category = null) => {
    await page.locator('.page-tab', { hasText: tab }).click();
    if (category) await page.locator('.category-tab', { hasText: category }).first().click();
  };
  const fader_1 = (c) => c.preset[0].fader.find((f) => f.index === 1) ?? {};
  // A text typed over the field's own, and not left.
  const typed = (field) => async (value) => {
    await field().fill(String(value));
  };

  // Each kind of field: where it is, how a value goes in without leaving it, where the
  // configuration holds it, and the value of the n-th case (each case writes a value of its own).
  const fields = [
    {
      name: 'the Edit page\'s number field (Sends)', go: () => show('Edit'), text: true,
      enter: typed(() => row('Sends').locator('input.int-field')), read: (c) => fader_1(c).cc, value: (n) => 40 + n,
    },
    {
      name: 'the Edit page\'s text field (preset Name)', go: () => show('Edit'), text: true,
      enter: typed(() => page.locator('.presets-bar input[aria-label="Name"]')), read: (c) => c.preset[0].name, value: (n) => `Typed ${n}`,
    },
    {
      name: 'the Edit page\'s dropdown (Channel)', go: () => show('Edit'), text: false,
      enter: async (value) => {
        await row('Channel').locator('button.dropdown').click();
        await page.locator('.menu [role=option]', { hasText: new RegExp(`^${value}$`) }).click();
      },
      read: (c) => fader_1(c).channel, value: (n) => 2 + n,
    },
    {
      name: 'the Edit page\'s slider (Curve)', go: () => show('Edit'), text: false,
      // Its ends by the keyboard: each case moves it to the other one.
      enter: async (value) => {
        await row('Curve').locator('input[type=range]').focus();
        await page.keyboard.press(value > 0 ? 'End' : 'Home');
      },
      read: (c) => fader_1(c).curve, value: (n) => (n % 2 === 0 ? 100 : -100),
    },
    {
      name: 'the Device page\'s number field (MIDI channel)', go: () => show('Device', 'General'), text: true,
      enter: typed(() => row('MIDI channel').locator('input')), read: (c) => c.device.midi_channel, value: (n) => 2 + (n % 15),
    },
    {
      name: 'the Device page\'s text field (Device name)', go: () => show('Device', 'General'), text: true,
      enter: typed(() => row('Device name').locator('input')), read: (c) => c.device.name, value: (n) => `Unit ${n}`,
    },
    {
      name: 'the OSC page\'s number field (Port)', go: () => show('OSC', 'Send'), text: true,
      enter: typed(() => row('Port').locator('input')), read: (c) => c.osc?.send_port, value: (n) => 9100 + n,
    },
    {
      name: 'the OSC page\'s text field (Host)', go: () => show('OSC', 'Send'), text: true,
      enter: typed(() => row('Host').locator('input')), read: (c) => c.osc?.host, value: (n) => `127.0.0.${10 + n}`,
    },
  ];


  // Each path, its notice, whether it applies to a choice (a dropdown, a slider) as well as to
  // typed text, and whether it is offered on the Edit page only (the presets bar's menu).
  const paths = [
    ['the Write button', 'Written to the device.', true, false, () => page.locator('.write-button').click()],
    ['Ctrl+S', 'Written to the device.', true, false, () => page.keyboard.press('Control+s')],
    ['Enter then Ctrl+S', 'Written to the device.', false, false, async () => {
      await page.keyboard.press('Enter');
      await page.keyboard.press('Control+s');
    }],
    ['"Write to all devices"', 'Written to 1 devices.', true, true, () => menu_pick(page, '.presets-menu', 'Write to all devices')],
  ];

  let n = 0;
  for (const field of fields) {
    for (const [path, notice, for_choices, edit_only, act] of paths) {
      if ((!field.text && !for_choices) || (edit_only && !field.name.includes('Edit page'))) continue;
      n += 1;
      const shot = `${ARTIFACTS}write-paths-${n}.png`;
      const value = field.value(n);
      it(`${path} after ${field.name}`, async () => {
        await field.go();
        await page.evaluate(() => {
          const t = document.querySelector('.notice-text');
          if (t) t.textContent = '';
        });
        await field.enter(value);
        await act();
        try {
          await page.waitForFunction((t) => document.querySelector('.notice-text')?.textContent === t, notice, { timeout: 5000 });
        } catch (failure) {
          await page.screenshot({ path: shot });
          throw failure;
        }
        // The program is clean and holds the value, and so does the unit.
        const state = await invoke('config_get');
        assert.equal(field.read(state.config), value, 'the program holds the typed value');
        assert.equal(state.dirty, false, 'the program is clean');
        const unit = await invoke('config_reload');
        assert.equal(field.read(unit.config), value, 'the unit holds the typed value');
        // Nothing is marked unwritten once the page has the answer.
        await page.waitForSelector('.unwritten', { state: 'detached', timeout: 2000 });
      });
    }
  }
});
