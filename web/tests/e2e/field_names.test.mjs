// Every field of every view has a name assistive technology reads (its label, aria-label or
// aria-labelledby), on the built-in simulator: the Edit page with each kind of control chosen (a
// key with each action), several controls at once and a control's OSC message, the Device page,
// the OSC page with every destination open and a feedback rule, the sheets and the bench pages,
// each in every category it shows (nested ones too). One table over the views.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { open_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));
const SIZE = { width: 1180, height: 780 };

// Runs in the page before its scripts: the fields shown without a name, each described as the user
// finds it (its section or field row and its kind), and how many fields are shown.
function name_helpers() {
  const FIELDS = [
    'input:not([type=hidden])', 'textarea', 'select', 'button.dropdown', 'button.toggle',
    '[role=slider]', '[role=switch]', '[role=checkbox]', '[role=combobox]', '[role=textbox]', '[role=spinbutton]', '[role=radiogroup]',
  ].join(', ');
  const text_of = (ids) => ids.split(/\s+/).map((id) => document.getElementById(id)?.textContent.trim() ?? '').join(' ').trim();
  const named = (e) =>
    (e.getAttribute('aria-label') ?? '').trim() !== '' ||
    (e.hasAttribute('aria-labelledby') && text_of(e.getAttribute('aria-labelledby')) !== '') ||
    [...(e.labels ?? [])].some((l) => l.textContent.trim() !== '') ||
    // A toggle's own label is its name.
    (e.matches('button.toggle') && (e.querySelector('.toggle-label')?.textContent.trim() ?? '') !== '');
  const shown = (e) => e.getClientRects().length > 0 && !e.closest('[hidden]');
  const where = (e) => {
    const row = e.closest('.field')?.querySelector(':scope > .field-label')?.textContent;
    const section = e.closest('section[data-section]')?.getAttribute('data-section');
    const kind = e.matches('button.dropdown') ? 'dropdown' : e.matches('button.toggle') ? 'toggle' : `${e.tagName.toLowerCase()}${e.type ? ` ${e.type}` : ''}`;
    return `${kind} in ${row ? `the row "${row}"` : section ? `the section "${section}"` : `.${e.parentElement?.className}`}${e.placeholder ? ` (placeholder "${e.placeholder}")` : ''}`;
  };
  window.__names = () => {
    const layer = document.querySelector('.confirm-dialog') ?? document.querySelector('#app .sheet') ?? document.getElementById('app');
    const fields = [...layer.querySelectorAll(FIELDS)].filter(shown);
    return { count: fields.length, unnamed: [...new Set(fields.filter((e) => !named(e)).map(where))] };
  };
}

describe('every field of every view has a name', () => {
  let opened;
  let page;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    opened = await open_on_simulator(SIZE, { init: name_helpers, every: false });
    page = opened.page;
  });

  after(async () => {
    await opened?.stop();
  });

  const settled = () => page.waitForFunction(() => !document.querySelector('#app[inert]') && !document.querySelector('.menu-open'));
  const show = (tab) => page.locator('.page-tab', { hasText: tab }).click();
  const choose = (control, modifiers = []) => page.locator(`[data-drawing-control="${control}"]`).click({ modifiers });
  const edit = (control) => async () => {
    await show('Edit');
    await choose(control);
    await page.waitForSelector('.editor-title');
  };
  const pick = async (row, option) => {
    await page.locator(`.editor-column [role="group"]:has(> .field-label:text-is("${row}")) button.dropdown`).first().click();
    await page.locator('.menu [role=option]', { hasText: new RegExp(`^${option}`) }).first().click();
    await settled();
  };
  const key_action = (action, typed = null) => async () => {
    await edit('key:pad:2:3')();
    await pick('Function', action);
    if (typed) await page.locator('.editor-column [role="group"]:has(> .field-label:text-is("Sends")) .layer', { hasText: new RegExp(`^${typed}$`) }).click();
  };
  const prefs = async () => {
    await page.locator('.prefs-button').click();
    await page.waitForSelector('.sheet');
  };
  const bench = (button) => async () => {
    await prefs();
    // Alt and a click on the version shows the bench (and hides it again).
    if (!(await page.locator('.sheet button', { hasText: button }).count())) await page.locator('.sheet .about-version').click({ modifiers: ['Alt'] });
    await page.locator('.sheet button', { hasText: button }).click();
    await settled();
  };
  const close_sheet = async () => {
    if (await page.locator('#app .sheet').count()) await page.locator('.sheet-close').click();
  };

  // Each view: its name, how to reach it from wherever the last one left the page, and whether it
  // shows fields before anything is done in it (the bench pages show theirs as they go).
  const views = [
    ['the Edit page, a fader chosen', edit('fader:1')],
    ['the Edit page, a knob chosen', edit('pot:2')],
    ['the Edit page, a function key chosen', edit('key:fn:1')],
    ['the Edit page, a key sending MIDI', key_action('MIDI')],
    ['the Edit page, a key typing a keystroke', key_action('Keyboard', 'Shortcut')],
    ['the Edit page, a key typing a text', key_action('Keyboard', 'Text')],
    ['the Edit page, a key typing a macro', key_action('Keyboard', 'Macro')],
    ['the Edit page, a key choosing a preset', key_action('Preset')],
    ['the Edit page, a key shifting', key_action('Shift')],
    ['the Edit page, a key sending SysEx', key_action('SysEx')],
    ['the Edit page, a key sending OSC', key_action('OSC only')],
    ['the Edit page, two faders chosen', async () => {
      await edit('fader:1')();
      await choose('fader:2', ['Shift']);
    }],
    ['the Edit page, a fader with an OSC message', async () => {
      await edit('fader:3')();
      await page.locator('.editor-column .category-tab', { hasText: /^OSC$/ }).first().click();
      await page.locator('.editor-column button', { hasText: 'Add OSC message' }).click();
      await page.waitForSelector('.binding-editor');
    }],
    ['the Device page', () => show('Device')],
    ['the OSC page, every destination open and a feedback rule', async () => {
      await show('OSC');
      await page.locator('main .category-tab', { hasText: /^Receive$/ }).click();
      await page.locator('main button', { hasText: /^Add rule$/ }).click();
      await page.locator('main .category-tab', { hasText: /^Send$/ }).click();
    }],
    ['the Preferences sheet', prefs],
    ['the licences sheet', async () => {
      await prefs();
      await page.locator('.sheet button', { hasText: /^Licenses$/ }).click();
    }],
    ['the configuration text', async () => {
      await show('Device');
      await page.locator('main .category-tab', { hasText: /^Files$/ }).click();
      await page.locator('main button', { hasText: 'Show raw config' }).click();
      await page.locator('.sheet button', { hasText: /^Edit$/ }).click();
      await page.waitForSelector('.sheet textarea');
    }],
    ['the inspection', bench('Inspect a device'), false],
    ['the ADC measure', bench('Measure ADC noise'), false],
  ];

  const names = () => page.evaluate(() => window.__names());
  // The OSC page's destinations, each opened in turn (one is open at a time).
  const destinations = async (where) => {
    const out = [];
    const n = await page.locator('main .destination-summary').count();
    for (let i = 0; i < n; i += 1) {
      const summary = page.locator('main .destination-summary').nth(i);
      if ((await summary.getAttribute('aria-expanded')) !== 'true') {
        await summary.click();
        await settled();
      }
      out.push([`${where}, destination ${i + 1} open`, await names()]);
    }
    return out;
  };
  // What the view shows now, then in each category of each category list (a list shown in a
  // category is reached as the page shows it). Answers [where, names] for each.
  const walk = async (where) => {
    await settled();
    const seen = [[where, await names()], ...(await destinations(where))];
    // The lists of the sheet open, else of the page.
    const lists = page.locator((await page.locator('#app .sheet').count()) ? '#app .sheet .category-list' : '#app main .category-list');
    for (let l = 0; l < (await lists.count()); l += 1) {
      const tabs = lists.nth(l).locator(':scope > .category-tabs > .category-tab');
      for (let i = 0; i < (await tabs.count()); i += 1) {
        const tab = tabs.nth(i);
        const label = (await tab.textContent()).trim();
        if ((await tab.getAttribute('aria-selected')) !== 'true') {
          await tab.click();
          await settled();
        }
        const here = `${where} › ${label}`;
        seen.push([here, await names()], ...(await destinations(here)));
      }
    }
    return seen;
  };

  // As Chromium's accessibility tree has them: each row of the built-in addresses names its
  // fields by its event, and a dropdown reads as its name, then the value chosen.
  it('names the fields of the OSC page\'s built-in addresses by their row', async () => {
    await close_sheet();
    await show('OSC');
    await page.locator('main .category-tab', { hasText: /^Send$/ }).click();
    await settled();
    const cdp = await page.context().newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    await cdp.detach();
    const names = new Set(nodes.filter((n) => ['textbox', 'button'].includes(n.role?.value)).map((n) => n.name?.value ?? ''));
    for (const name of ['Fader address', 'Fader value Float', 'Fader destination Main', 'Fader range from', 'Fader range to', 'Fader invert', 'Knob address', 'Knob range to']) {
      assert.ok(names.has(name), `a field reads "${name}"`);
    }
  });

  for (const [name, go, fields = true] of views) {
    it(name, async () => {
      await close_sheet();
      await go();
      const seen = await walk(name);
      await page.screenshot({ path: `${ARTIFACTS}field-names-${name.replace(/\W+/g, '-')}.png` });
      const unnamed = seen.flatMap(([where, names]) => names.unnamed.map((u) => `${where}: ${u}`));
      assert.deepEqual(unnamed, [], `fields without a name:\n  ${unnamed.join('\n  ')}`);
      if (fields) assert.ok(seen.some(([, names]) => names.count > 0), 'the view shows fields');
    });
  }
});
