// The page's frame on the built-in simulator: the unit list starts the virtual unit, Ctrl+S
// writes, live mode starts and plays, switching units keeps every unit's edits, confirmations
// and the unit-ask dialog, and the gate screen when no unit can be taken up.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { fake_unit, intercept_commands, start_browser, start_program } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

describe('the page frame in headless Chromium', () => {
  let program;
  let chrome;
  let page;
  let ipc;
  let unit;
  const events = [];

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1280, height: 800 } });
    unit = fake_unit();
    unit.add_session('sim:2', { name: 'Bench unit' });
    ipc = await intercept_commands(page, {
      fakes: unit.fakes,
      after: { poll_events: (list) => [...list, ...events.splice(0)] },
    });
    await page.goto(program.address.href);
    await page.waitForSelector('.unit-menu[data-state="connected"]');
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
  });

  const name_field = () => page.locator('.presets-bar input[aria-label="Name"]');

  async function rename(text) {
    await name_field().fill(text);
    await name_field().press('Tab');
    await page.waitForFunction((t) => document.querySelector('.preset-slot[aria-selected="true"]')?.title.startsWith(t), text);
  }

  it('starts the virtual unit when no unit is on USB, lists it first and selects it', async () => {
    assert.equal(await page.locator('.unit-menu .unit-name').textContent(), 'Virtual');
    assert.deepEqual(ipc.calls.filter((c) => c[0] === 'connect').map((c) => c[1].target), ['virtual']);
    await page.locator('.unit-menu').click();
    const items = await page.locator('.menu [role=menuitem]').evaluateAll((list) => list.map((i) => [i.querySelector('.menu-label').textContent, i.hasAttribute('data-current')]));
    assert.deepEqual(items, [['Virtual', true], ['Bench unit', false]]);
    await page.screenshot({ path: `${ARTIFACTS}frame-unit-menu.png` });
    await page.keyboard.press('Escape');
  });

  it('writes the edited preset with Ctrl+S and shows the header clean', async () => {
    await rename('Drums');
    assert.equal(await page.locator('.unwritten').getAttribute('title'), 'Preset 1 not written');
    assert.equal(await page.locator('.write-button').textContent(), 'Write');
    await name_field().focus();
    await page.keyboard.press('Control+s');
    await page.waitForSelector('.notice-text:text-is("Written to the device.")');
    assert.deepEqual(ipc.calls.filter((c) => c[0] === 'config_commit_slot').at(-1)[1], { n: 1 });
    assert.equal(await page.locator('.unwritten').count(), 0);
    assert.equal(await page.locator('.write-button').isDisabled(), true);
    assert.equal(unit.stored.preset[0].name, 'Drums');
  });

  it('offers "Write all" when only other presets changed, and writes everything', async () => {
    await page.locator('.preset-slot', { hasText: '3' }).click();
    await rename('Keys');
    await page.locator('.preset-slot', { hasText: '1' }).click();
    await page.waitForSelector('.write-button:text-is("Write all")');
    await page.locator('.write-button').click();
    await page.waitForSelector('.notice-text:text-is("Written to the device.")');
    assert.equal(ipc.count('config_commit'), 1);
    assert.equal(unit.stored.preset[2].name, 'Keys');
  });

  it('turns live mode on: "Starting…" until the unit answers, then "Playing unwritten edits"', async () => {
    const chip = page.locator('.live-chip');
    if ((await chip.getAttribute('aria-pressed')) === 'true') {
      const stops = ipc.count('preview_stop');
      await chip.click();
      await page.waitForSelector('.live-chip[aria-pressed="false"]');
      await page.waitForFunction(() => true);
      assert.equal(ipc.count('preview_stop'), stops + 1);
      assert.equal(await chip.getAttribute('title'), 'Preview edits on the device');
    }
    let release;
    unit.preview_gate = new Promise((r) => { release = r; });
    await chip.click();
    await page.waitForSelector('.live-chip[data-look="starting"]');
    assert.equal(await chip.getAttribute('title'), 'Starting…');
    await page.screenshot({ path: `${ARTIFACTS}frame-live-starting.png` });
    release();
    unit.preview_gate = null;
    await page.waitForSelector('.live-chip[data-look="on"]');
    assert.equal(await chip.getAttribute('title'), 'Playing unwritten edits');
  });

  // The unit menu open, and its item for `name`. A redraw brought by a poll may close a menu that
  // has just opened; open it again then.
  const unit_item = async (name) => {
    const item = page.locator('.menu [role=menuitem]', { hasText: name });
    for (let attempt = 0; ; attempt += 1) {
      if (!(await item.isVisible())) await page.locator('.unit-menu').click();
      try {
        await item.waitFor({ timeout: 2000 });
        return item;
      } catch (failure) {
        if (attempt === 3) throw failure;
      }
    }
  };

  it('keeps each unit\'s unwritten edits when another unit is selected, and refuses while a field is invalid', async () => {
    await rename('Pads');
    await name_field().fill('ABCDEFGHIJ€€');
    await page.waitForSelector('.presets-bar input.invalid');
    await (await unit_item('Bench unit')).click();
    await page.waitForSelector('.notice-text:text-is("Fix the invalid field before switching devices.")');
    assert.equal(ipc.count('device_select'), 0);
    await name_field().press('Escape');
    await (await unit_item('Bench unit')).click();
    await page.waitForSelector('.unit-menu .unit-name:text-is("Bench unit")');
    assert.equal(await page.locator('.unwritten').count(), 0);
    assert.equal(await page.locator('.unit-menu .unit-count').textContent(), '2');
    const virtual = await unit_item('Virtual');
    assert.equal(await virtual.locator('.menu-detail [role=img][aria-label="not written"]').count(), 1);
    await page.screenshot({ path: `${ARTIFACTS}frame-two-units.png` });
    await virtual.click();
    await page.waitForSelector('.unit-menu .unit-name:text-is("Virtual")');
    assert.equal(await page.locator('.unwritten').getAttribute('title'), 'Preset 1 not written');
    assert.equal(await name_field().inputValue(), 'Pads');
  });

  it('asks before a copy replaces unwritten edits; Escape cancels, the action copies', async () => {
    await page.locator('.preset-slot', { hasText: '2' }).click();
    await rename('Synth');
    await page.locator('.preset-slot', { hasText: '1' }).click();
    // A redraw brought by a poll (the live preview of the newly edited preset) closes an open
    // menu; open it again then.
    const copy_to_2 = async () => {
      for (let attempt = 0; ; attempt += 1) {
        await page.locator('.presets-menu').click();
        try {
          await page.locator('.menu .menu-cells').first().locator('.menu-cell', { hasText: /^2$/ }).click({ timeout: 2000 });
          break;
        } catch (failure) {
          if (attempt === 3) throw failure;
        }
      }
      await page.waitForSelector('.confirm-dialog');
    };
    await copy_to_2();
    assert.equal(await page.locator('.confirm-title').textContent(), 'Unwritten edits to preset 2 will be lost.');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
    await page.screenshot({ path: `${ARTIFACTS}frame-confirm.png` });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.confirm-dialog', { state: 'detached' });
    assert.equal(unit.working.preset[1].name, 'Synth');
    await copy_to_2();
    await page.locator('.confirm-dialog button', { hasText: 'Replace' }).click();
    await page.waitForSelector('.notice-text:text-is("Copied preset 1 to 2.")');
    assert.equal(unit.working.preset[1].name, 'Synth');
    assert.deepEqual(unit.working.preset[1].fader, unit.working.preset[0].fader);
  });

  it('shows the unit-ask dialog while the unit waits, and hides it when cancelled there', async () => {
    events.push({ event: 'confirm', state: 1, action: 1 });
    await page.waitForSelector('.unit-ask-scrim [role=alertdialog]');
    assert.match(await page.locator('.unit-ask').textContent(), /Hold the right button on ORVANE for a second/);
    await page.screenshot({ path: `${ARTIFACTS}frame-unit-ask.png` });
    events.push({ event: 'confirm', state: 3, action: 1 });
    await page.waitForSelector('.unit-ask-scrim', { state: 'detached' });
    await page.waitForSelector('.notice-text:text-is("Cancelled on ORVANE")');
  });

  it('shows a refused write with the error text', async () => {
    unit.commit_failure = { code: 'device_refused_line', message: 'refused', params: { line: 2 }, detail: null };
    await page.keyboard.press('Control+s');
    await page.waitForSelector('.notice-error .notice-text:text-is("The unit refused the settings at line 2.")');
    unit.commit_failure = null;
    assert.equal(await page.locator('.unwritten').count(), 1);
  });

  it('takes the virtual unit up again at once after a write that restarts it', async () => {
    unit.reenumerate = true;
    const connects = ipc.count('connect') + ipc.count('device_select');
    // The notice stands only until the unit is back, which a fake unit is at once: every notice
    // text the page shows is noted as it comes.
    await page.evaluate(() => {
      window.notices_seen = [];
      const note = () => {
        const text = document.querySelector('.notice-text')?.textContent;
        if (text && window.notices_seen.at(-1) !== text) window.notices_seen.push(text);
      };
      window.notices_observer = new MutationObserver(note);
      window.notices_observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => window.notices_seen.includes('Written. The unit is restarting and comes back by itself.'));
    await page.evaluate(() => window.notices_observer.disconnect());
    await page.waitForFunction(() => document.querySelector('.unit-menu')?.dataset.state === 'connected' && document.querySelector('.presets-bar'));
    assert.ok(ipc.count('connect') + ipc.count('device_select') > connects);
    unit.reenumerate = false;
    await page.screenshot({ path: `${ARTIFACTS}frame-edit.png` });
  });

  it('shows the gate screen when no unit can be taken up', async () => {
    const gate_page = await chrome.browser.newPage({ viewport: { width: 1280, height: 800 } });
    const none = fake_unit();
    none.connect_failure = { code: 'device_not_found', message: 'No ORVANE found', params: {}, detail: null };
    await intercept_commands(gate_page, { fakes: none.fakes });
    await gate_page.goto(program.address.href);
    await gate_page.waitForSelector('.gate-failed');
    assert.equal(await gate_page.locator('.gate-title').textContent(), 'Plug in an ORVANE over USB');
    assert.equal(await gate_page.locator('.gate-failed-text').textContent(), 'No ORVANE found on USB.');
    assert.equal(await gate_page.locator('.presets-bar').count(), 0);
    assert.deepEqual(await gate_page.locator('.gate-buttons button').allTextContents(), ['Edit the Virtual device', 'Reconnect']);
    assert.equal(await gate_page.locator('.unit-menu .unit-name').textContent(), 'No device');
    await gate_page.screenshot({ path: `${ARTIFACTS}frame-gate.png` });
    none.connect_failure = null;
    await gate_page.locator('.gate-buttons button', { hasText: 'Reconnect' }).click();
    await gate_page.waitForSelector('.presets-bar');
    await gate_page.close();
  });

  it('leaves the Write button as it is while the user types on', async () => {
    await name_field().click();
    await name_field().press('End');
    await page.keyboard.type('X');
    await page.waitForFunction(() => document.querySelector('.write-button')?.disabled === false);
    await page.evaluate(() => {
      window.write_button_changes = 0;
      new MutationObserver((list) => {
        window.write_button_changes += list.length;
      }).observe(document.querySelector('.write-button'), { attributes: true, childList: true, characterData: true, subtree: true });
    });
    await page.keyboard.type('YZ');
    assert.equal(await page.evaluate(() => window.write_button_changes), 0);
    await name_field().press('Tab');
  });
});
