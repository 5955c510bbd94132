// The key editor inside the application: a shortcut recorded from the keyboard into a key, the
// checks under the keyboard fields, and what reaches the program.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { fake_unit, intercept_commands, start_browser, start_program } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

describe('the key editor in headless Chromium', () => {
  let program;
  let chrome;
  let page;
  let ipc;
  let unit;

  before(async () => {
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1440, height: 900 } });
    unit = fake_unit();
    ipc = await intercept_commands(page, { fakes: unit.fakes });
    await page.goto(program.address.href);
    // Connected, with the first selection made: clicks on the drawing pick controls from then on.
    await page.waitForSelector('.top-panel [data-control="fader:1"][aria-pressed="true"]');
    mkdirSync(ARTIFACTS, { recursive: true });
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
  });

  const control = (key) => page.locator(`.top-panel [data-control="${key}"]`);
  const row = (label) => page.locator(`.key-editor [role="group"]:has(> .field-label:text-is("${label}"))`);
  const last_key = (id) => {
    const sets = ipc.calls.filter((c) => c[0] === 'config_set');
    return sets.at(-1)?.[1].config.preset[0].key.find((k) => k.id === id);
  };
  const wait_sent = async (id, check) => {
    for (let i = 0; i < 50; i += 1) {
      const k = last_key(id);
      if (k && check(k)) return k;
      await page.waitForTimeout(100);
    }
    return assert.fail(`no edit of ${id} reached the program`);
  };

  it('turns a pad into a keyboard key and records Ctrl+Shift+A into it', async () => {
    await control('key:pad:4:1').click();
    await row('Function').locator('button.dropdown').click();
    await page.getByRole('option', { name: 'Keyboard' }).click();
    await wait_sent('pad:4:1', (k) => k.mode === 'keyboard');
    // The editor is drawn again once the program has answered the edit.
    await page.locator('.key-editor [aria-pressed="true"]:text-is("Shortcut")').waitFor();
    assert.equal(await page.locator('.key-editor [aria-pressed="true"]:text-is("Shortcut")').count(), 1);
    await page.getByRole('button', { name: 'Record' }).click();
    await page.getByRole('button', { name: 'Press the keys' }).waitFor();
    await page.keyboard.press('Control+Shift+KeyA');
    const key = await wait_sent('pad:4:1', (k) => k.keystroke === 'ctrl+shift+a');
    assert.equal(key.behavior, 'momentary');
    await page.waitForFunction(() => document.querySelector('.key-editor input.text-field')?.value === 'ctrl+shift+a');
    await page.screenshot({ path: `${ARTIFACTS}key-editor-keyboard.png` });
  });

  it('names the first problem of a typed keystroke and keeps it from the configuration', async () => {
    const field = row('Keystroke').locator('input.text-field');
    await field.fill('cmd+q');
    await field.press('Tab');
    assert.equal(await row('Keystroke').locator('.field-error').textContent(), 'Write cmd as gui');
    assert.equal(await page.locator('.key-editor .field-caution:visible').textContent(), 'cmd+q quits, closes or interrupts on most computers');
    assert.equal(last_key('pad:4:1').keystroke, 'ctrl+shift+a');
  });

  it('gives a SysEx key its message and refuses a byte above 127', async () => {
    await row('Function').locator('button.dropdown').click();
    await page.getByRole('option', { name: 'SysEx' }).click();
    await wait_sent('pad:4:1', (k) => k.mode === 'sysex');
    const field = row('Message').locator('input.text-field');
    await field.fill('F0 80 F7');
    await field.press('Tab');
    assert.equal(await row('Message').locator('.field-error').textContent(), 'Hex bytes F0 … F7, up to 32');
    await field.fill('F0 7D 01 F7');
    await field.press('Tab');
    await wait_sent('pad:4:1', (k) => k.sysex === 'F0 7D 01 F7');
  });

  it('pastes one key\'s settings onto another from the control menu and writes them', async () => {
    await control('key:pad:4:1').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Copy' }).click();
    await page.waitForSelector('.notice-text:text-is("Copied")');
    await control('key:pad:4:2').click({ button: 'right' });
    assert.equal(await page.locator('.key-editor .editor-title').textContent(), 'Key 2');
    await page.screenshot({ path: `${ARTIFACTS}key-menu.png` });
    await page.locator('.menu-item:has(.menu-label:text-is("Paste"))').click();
    const pasted = await wait_sent('pad:4:2', (k) => k.mode === 'sysex');
    assert.equal(pasted.sysex, 'F0 7D 01 F7');
    await page.locator('.write-button').click();
    await page.waitForSelector('.notice-text:text-is("Written to the device.")');
    assert.equal(unit.stored.preset[0].key.find((k) => k.id === 'pad:4:2').sysex, 'F0 7D 01 F7');
  });

  it('copies pads with Ctrl+C and fills the pads after one pad with Ctrl+V', async () => {
    await control('key:pad:4:1').click();
    await control('key:pad:4:2').click({ modifiers: ['Shift'] });
    await page.keyboard.press('Control+c');
    await control('key:pad:3:1').click();
    await page.keyboard.press('Control+v');
    await wait_sent('pad:3:2', (k) => k.mode === 'sysex');
    assert.equal(await page.locator('.key-editor .editor-title').textContent(), '2 keys');
  });

  // The edit reaches the program before the page has drawn its answer: wait for the drawing.
  const reach_shows = async (text) => {
    await page.waitForFunction((t) => document.querySelector('.shift-reach')?.textContent === t, text, { timeout: 5000 }).catch(() => {});
    return page.locator('.shift-reach').textContent();
  };

  it('makes a shift key that leaves one pad out, and shows a reached key what it sends when shifted', async () => {
    await control('key:fn:1').click();
    await row('Function').locator('button.dropdown').click();
    await page.getByRole('option', { name: 'Shift' }).click();
    await wait_sent('fn:1', (k) => k.mode === 'shift' && k.shift_preset === 2);
    assert.equal(await page.locator('.shift-chip[disabled]').getAttribute('title'), 'The shift key itself');
    await page.locator('.shift-row:has(.shift-row-label:text-is("Pads")) .shift-chip:text-is("13")').click();
    const key = await wait_sent('fn:1', (k) => k.shift_keys !== undefined && k.shift_keys !== null);
    assert.equal(key.shift_keys, 2 ** 24 - 1 - 1 - 2 ** 16);
    assert.equal(await reach_shows('22 keys, 4 faders, 4 knobs'), '22 keys, 4 faders, 4 knobs');
    // A band drawn from a lit knob chip across the row turns the four knobs off.
    const knobs = page.locator('.shift-row:has(.shift-row-label:text-is("Knobs")) .shift-chip');
    const a = await knobs.nth(0).boundingBox();
    const b = await knobs.nth(3).boundingBox();
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 5 });
    await page.mouse.up();
    await wait_sent('fn:1', (k) => k.shift_pots === 0);
    assert.equal(await reach_shows('22 keys, 4 faders'), '22 keys, 4 faders');
    await page.screenshot({ path: `${ARTIFACTS}key-editor-shift.png`, fullPage: true });
    await control('key:pad:1:2').click();
    await page.getByRole('tab', { name: 'When shifted' }).click();
    assert.equal(await page.locator('.shifted-row .shifted-label').textContent(), 'Ch10 Note 49');
  });
});
