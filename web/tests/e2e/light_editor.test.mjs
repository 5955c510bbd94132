// The preset's light tab inside the application: switching the background light on, a formula
// checked while it is typed, and what reaches the program.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { fake_unit, intercept_commands, start_browser, start_program } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

describe('the light tab in headless Chromium', () => {
  let program;
  let chrome;
  let page;
  let ipc;

  before(async () => {
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1440, height: 1000 } });
    ipc = await intercept_commands(page, { fakes: fake_unit().fakes });
    await page.goto(program.address.href);
    // Connected, with the first selection made: an Escape before it would be undone by it.
    await page.waitForSelector('.top-panel [data-control="fader:1"][aria-pressed="true"]');
    mkdirSync(ARTIFACTS, { recursive: true });
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
  });

  const row = (label) => page.locator(`.preset-box [role="group"]:has(> .field-label:text-is("${label}"))`).first();
  const sent_ambient = async (check) => {
    for (let i = 0; i < 50; i += 1) {
      const a = ipc.calls.filter((c) => c[0] === 'config_set').at(-1)?.[1].config.preset[0].ambient;
      if (a && check(a)) return a;
      await page.waitForTimeout(100);
    }
    return assert.fail('no light edit reached the program');
  };

  it('turns a formula light on, shows where a typed formula stops, and stores a good one', async () => {
    await page.keyboard.press('Escape');
    await page.getByRole('tab', { name: 'Light for all keys' }).click();
    await row('Light').getByRole('button', { name: 'On' }).click();
    await sent_ambient((a) => a.kind === 'rainbow');
    await row('Pattern').locator('button.dropdown').click();
    await page.getByRole('option', { name: 'Formula' }).click();
    await sent_ambient((a) => a.kind === 'code');
    const field = row('Formula').locator('input.text-field');
    await field.fill('sin x');
    assert.equal(await row('Formula').locator('.field-error').textContent(), 'Stops at character 1');
    await field.fill('wave(r / 30 - t)');
    assert.equal(await row('Formula').locator('.field-error').textContent(), '');
    await field.press('Enter');
    await sent_ambient((a) => a.code === 'wave(r / 30 - t)');
    await page.getByRole('button', { name: 'Rain' }).click();
    await sent_ambient((a) => a.code === 'noise(t * 3 + i * 7) > 0.8');
    await page.screenshot({ path: `${ARTIFACTS}light-formula.png`, fullPage: true });
  });

  it('animates a breathing light on the drawing while the Device tab is open', async () => {
    await row('Pattern').locator('button.dropdown').click();
    await page.getByRole('option', { name: 'Breathe' }).click();
    await sent_ambient((a) => a.kind === 'breathe');
    await page.getByRole('link', { name: 'Device' }).or(page.getByRole('tab', { name: 'Device' })).or(page.getByRole('button', { name: 'Device', exact: true })).first().click();
    const cap = page.locator('.top-panel [data-control="key:pad:1:1"] .key-cap');
    const seen = new Set();
    for (let i = 0; i < 12 && seen.size < 3; i += 1) {
      seen.add(await cap.getAttribute('fill'));
      await page.waitForTimeout(250);
    }
    assert.ok(seen.size >= 3, `the key colour stood still: ${[...seen].join(', ')}`);
    await page.screenshot({ path: `${ARTIFACTS}light-preview.png` });
  });
});
