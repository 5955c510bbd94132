// The page inside the application: it takes up the simulator, sends every batch of edits as one
// config_set, undoes and redoes them with the keyboard, and keeps focus and caret in a text field
// when a poll redraws the page.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { fake_unit, intercept_commands, start_browser, start_program } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

describe('edits, undo and focus in headless Chromium', () => {
  let program;
  let chrome;
  let page;
  let ipc;
  const events = [];

  before(async () => {
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1280, height: 800 } });
    ipc = await intercept_commands(page, {
      fakes: fake_unit().fakes,
      after: { poll_events: (list) => [...list, ...events.splice(0)] },
    });
    await page.goto(program.address.href);
    await page.waitForSelector('.unit-menu[data-state="connected"]');
    await page.waitForSelector('.preset-slot');
    if (ipc.filled.size) console.log(`# answered by the test until the program has them: ${[...ipc.filled].sort().join(', ')}`);
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
  });

  // The Edit page opens on fader 1: its CC field ("Sends") stands in for any number field.
  const cc = () => page.locator('input.int-field[aria-label="Sends"]');
  const fader1 = (c) => c.preset[0].fader.find((f) => f.index === 1);
  const config_sent = () => ipc.calls.filter((c) => c[0] === 'config_set').map((c) => c[1].config);

  it('starts inside the application on a unit with its eight presets', async () => {
    assert.equal(await page.evaluate(() => typeof window.__ORVANE_SHELL__?.invoke), 'function');
    assert.equal(await page.locator('.preset-slot').count(), 8);
    assert.equal(await page.locator('.unit-menu .unit-name').textContent(), 'Virtual');
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: `${ARTIFACTS}page-edit.png` });
  });

  it('sends the edits of one action as one config_set', async () => {
    const before_count = ipc.count('config_set');
    await page.evaluate(() => {
      const set = (label, value) => {
        const input = document.querySelector(`input[aria-label="${label}"]:not([type="range"])`);
        input.value = value;
        input.dispatchEvent(new Event('change', { bubbles: true }));
      };
      set('Sends', '9');
      set('Name', 'Drums');
    });
    await page.waitForFunction(() => document.querySelector('input.int-field[aria-label="Sends"]')?.value === '9' && document.querySelector('.preset-slot[aria-selected="true"]')?.title.startsWith('Drums'));
    assert.equal(ipc.count('config_set') - before_count, 1);
    const sent = config_sent().at(-1);
    assert.equal(fader1(sent).cc, 9);
    assert.equal(sent.preset[0].name, 'Drums');
    assert.equal(await page.locator('.unwritten').getAttribute('title'), 'Preset 1 not written');
  });

  it('undoes with Ctrl+Z and redoes with Ctrl+Shift+Z', async () => {
    await page.locator('.page-tab', { hasText: 'Edit' }).focus();
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelector('input.int-field[aria-label="Sends"]')?.value === '16');
    assert.equal(config_sent().at(-1).preset[0].name, 'Preset 1');
    assert.equal(fader1(config_sent().at(-1)), undefined);
    await page.keyboard.press('Control+Shift+z');
    await page.waitForFunction(() => document.querySelector('input.int-field[aria-label="Sends"]')?.value === '9');
    assert.equal(config_sent().at(-1).preset[0].name, 'Drums');
  });

  it('keeps a typed number out of range with its refusal, and Escape restores the last good one', async () => {
    const sent = ipc.count('config_set');
    await cc().fill('400');
    await cc().press('Tab');
    assert.equal(await page.locator('.number-refused').textContent(), '0–127');
    assert.equal(await cc().getAttribute('aria-invalid'), 'true');
    await cc().focus();
    await cc().press('Escape');
    assert.equal(await cc().inputValue(), '9');
    assert.equal(await page.locator('.number-refused').count(), 0);
    assert.equal(ipc.count('config_set'), sent);
  });

  it('keeps focus and caret in a text field while typing when a poll brings news, and redraws after', async () => {
    const name = page.locator('input[aria-label="Name"]').first();
    await name.click();
    await page.keyboard.press('End');
    await page.keyboard.type('X');
    await page.keyboard.press('ArrowLeft');
    await page.evaluate(() => { window.__typed_in = document.activeElement; });
    events.push({ event: 'preset_changed', preset: 3 });
    await page.waitForTimeout(300);
    const during = await page.evaluate(() => ({
      same: document.activeElement === window.__typed_in,
      value: document.activeElement.value,
      caret: document.activeElement.selectionStart,
      edited: document.querySelector('.preset-slot[aria-selected="true"]')?.textContent ?? null,
    }));
    assert.deepEqual(during, { same: true, value: 'DrumsX', caret: 5, edited: '1' });
    await page.keyboard.press('Tab');
    // Live mode is on: the unit's preset change makes preset 3 the edited one once typing ended.
    await page.waitForSelector('.preset-slot[aria-selected="true"]:text-is("3")');
    assert.equal(config_sent().at(-1).preset[0].name, 'DrumsX');
  });

  it('keeps focus and caret in a text field across a redraw when nothing is typed', async () => {
    const name = page.locator('input[aria-label="Name"]').first();
    await name.click();
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.evaluate(() => { window.__focused = document.activeElement; });
    // The unit reports a changed configuration; with edits unwritten the page keeps them and
    // says so, which redraws the page.
    events.push({ event: 'config_changed' });
    await page.waitForSelector('.notice-text:text-is("Settings changed on the device")');
    const after_redraw = await page.evaluate(() => ({
      replaced: document.activeElement !== window.__focused,
      label: document.activeElement.getAttribute('aria-label'),
      caret: [document.activeElement.selectionStart, document.activeElement.selectionEnd],
    }));
    assert.deepEqual(after_redraw, { replaced: true, label: 'Name', caret: [2, 2] });
  });
});
