// Two pages on one served program (two tabs, or the window and a browser), each in a browser
// context of its own, on the built-in simulator: neither loses the other's edit, each shows the
// other's within its poll, and a Write writes both.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { open_pages_on_simulator, wait_in_page } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));
const SIZE = { width: 1180, height: 780 };
// What a page takes to show another page's edit (its poll, every 250 ms, the program's copy and
// a redraw) or to have its own action answered (an undo, a write and the state after it): up to
// 3 s with both pages slowed 5× on two busy cores, and the bound leaves five times that.
const WAIT_MS = 15000;
// How often a wait on the program's copy asks for it: each ask is a whole copy for the page to
// read, and asking on every frame slows the page whose action is awaited.
const ASK_EVERY_MS = 100;

// As fast as the machine runs them, and slowed down as on a slow machine.
for (const throttle of [0, 5]) describe(`two pages on one program${throttle ? `, the pages slowed ${throttle}×` : ''}`, () => {
  let opened;
  let a;
  let b;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    // A page set aside (`window.__set_aside`) reads as hidden, and its polls rest meanwhile: it
    // keeps the copy it had, as a tab in the background does until its next poll.
    opened = await open_pages_on_simulator(SIZE, 2, {
      init: () => Object.defineProperty(document, 'visibilityState', { get: () => (window.__set_aside ? 'hidden' : 'visible') }),
      throttle,
    });
    [a, b] = opened.pages;
  });

  after(async () => {
    await opened?.stop();
  });

  const show_preset = async (page, n) => {
    await page.locator('.preset-slot', { hasText: String(n) }).first().click();
    await page.waitForSelector(`.preset-slot[aria-selected="true"]:text-is("${n}")`);
  };
  const name_field = (page) => page.locator('.presets-bar input[aria-label="Name"]');
  const rename = async (page, name) => {
    await name_field(page).fill(name);
    await name_field(page).press('Tab');
  };
  const names_in = (config) => [config.preset[0].name, config.preset[1].name];
  const shows_name = (page, name) => page.waitForFunction((n) => document.querySelector('.presets-bar input[aria-label="Name"]')?.value === n, name, { timeout: WAIT_MS });

  const failing = async (what, fn) => {
    try {
      await fn();
    } catch (failure) {
      await a.screenshot({ path: `${ARTIFACTS}two-pages-${what}${throttle ? '-slow' : ''}-a.png` });
      await b.screenshot({ path: `${ARTIFACTS}two-pages-${what}${throttle ? '-slow' : ''}-b.png` });
      throw failure;
    }
  };

  it('keeps A\'s rename of preset 1 when B, open since before, renames preset 2', () => failing('rename', async () => {
    const before_names = names_in((await opened.invoke(a, 'config_get')).config);
    await show_preset(b, 2);
    await show_preset(a, 1);
    await b.evaluate(() => {
      window.__set_aside = true;
    });
    await rename(a, 'From A');
    await a.waitForSelector('.unwritten', { timeout: WAIT_MS });
    // B renames on the copy it held before A's rename.
    await rename(b, 'From B');
    await b.waitForSelector('.unwritten', { timeout: WAIT_MS });
    await b.evaluate(() => {
      window.__set_aside = false;
    });
    const held = (await opened.invoke(a, 'config_get')).config;
    assert.deepEqual(names_in(held), ['From A', 'From B'], `the program holds both names (it held ${before_names})`);
    // B shows A's rename within its poll: its preset 1 reads "From A".
    await show_preset(b, 1);
    await shows_name(b, 'From A');
    // And A shows B's.
    await show_preset(a, 2);
    await shows_name(a, 'From B');
  }));

  const written = (page) => page.waitForFunction(() => document.querySelector('.notice-text')?.textContent === 'Written to the device.', null, { timeout: WAIT_MS });

  it('writes A\'s name with A\'s Write and B\'s with B\'s; the unit holds both', () => failing('write', async () => {
    await show_preset(a, 1);
    await a.locator('.write-button').click();
    await written(a);
    const after_a = await opened.invoke(a, 'config_get');
    assert.equal(after_a.config.preset[0].name, 'From A');
    assert.deepEqual(after_a.changed_presets, [2], 'only B\'s rename is left to write');
    await show_preset(b, 2);
    await b.locator('.write-button').click();
    await written(b);
    assert.equal((await opened.invoke(b, 'config_get')).dirty, false);
    await a.waitForSelector('.unwritten', { state: 'detached', timeout: WAIT_MS });
    const unit = (await opened.invoke(a, 'config_reload')).config;
    assert.deepEqual(names_in(unit), ['From A', 'From B'], 'the unit holds both names');
  }));

  it('takes back only its own edit with B\'s undo', () => failing('undo', async () => {
    await show_preset(a, 1);
    await rename(a, 'Again A');
    await show_preset(b, 2);
    await rename(b, 'Again B');
    await show_preset(b, 1);
    await shows_name(b, 'Again A');
    await b.keyboard.press('Control+z');
    await wait_in_page(b, async () => (await window.__ORVANE_SHELL__.invoke('config_get', {})).config.preset[1].name, { until: (n) => n === 'From B', timeout: WAIT_MS, every: ASK_EVERY_MS, what: 'preset 2\'s name after B\'s undo' });
    assert.deepEqual(names_in((await opened.invoke(b, 'config_get')).config), ['Again A', 'From B']);
    await shows_name(a, 'Again A');
  }));
});
