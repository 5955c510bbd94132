// The page on the program's own built-in simulator, with no stand-in answers: the virtual unit is
// started and selected, an edit reaches the program as unwritten, and the program reads it back.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { intercept_commands, start_browser, start_program } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

describe('the page on the built-in simulator', () => {
  let program;
  let chrome;
  let page;
  let ipc;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1280, height: 800 } });
    ipc = await intercept_commands(page);
    await page.goto(program.address.href);
    await page.waitForSelector('.unit-menu[data-state="connected"]');
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
  });

  it('takes up the virtual unit and keeps an edit as unwritten in the program', async () => {
    assert.equal(await page.locator('.unit-menu .unit-name').textContent(), 'Virtual');
    assert.equal(ipc.filled.size, 0);
    const name = page.locator('.presets-bar input[aria-label="Name"]');
    await name.fill('Drums');
    await name.press('Tab');
    await page.waitForSelector('.unwritten');
    await page.waitForFunction(() => document.querySelector('.preset-slot[aria-selected="true"]')?.title.startsWith('Drums'));
    const state = await page.evaluate(() => window.__ORVANE_SHELL__.invoke('config_get', {}));
    assert.equal(state.dirty, true);
    assert.equal(state.config.preset[0].name, 'Drums');
    await page.screenshot({ path: `${ARTIFACTS}simulator-edit.png` });
  });
});
