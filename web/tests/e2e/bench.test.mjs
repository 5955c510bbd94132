// The bench pages on the program's built-in simulator, with the bench switch set in local
// storage: an inspection run automatically through every step and saved as a record, the ADC
// noise view on a unit that cannot capture, the Preferences sheet with About, and the Licenses
// sheet with its search.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, intercept_commands, open_on_simulator, start_browser, start_program } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

const lines = (path) => {
  try {
    return readFileSync(path, 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
};

describe('the bench pages on the built-in simulator', () => {
  let program;
  let chrome;
  let page;
  let ipc;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.addInitScript(() => {
      if (!sessionStorage.getItem('bench-set')) {
        localStorage.setItem('orvane-yarro.bench', '1');
        localStorage.setItem('orvane-yarro.opened-version', '1.2.3');
        sessionStorage.setItem('bench-set', '1');
      }
    });
    ipc = await intercept_commands(page);
    await page.goto(program.address.href);
    await page.waitForSelector('.unit-menu[data-state="connected"]');
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
  });

  async function open_preferences() {
    await page.locator('button[aria-label="Preferences"]').click();
    await page.waitForSelector('.sheet[data-sheet="preferences"]');
  }

  it('shows the bench parts of the Preferences sheet and opens the inspection', async () => {
    await open_preferences();
    const sheet = page.locator('.sheet[data-sheet="preferences"]');
    await sheet.locator('[data-section="bench"]').waitFor();
    assert.equal(await sheet.locator('[data-section="connection"] input').inputValue(), '127.0.0.1:52490');
    assert.equal(await sheet.locator('[data-section="about"] .about-version').textContent(), '1.2.3');
    await page.screenshot({ path: `${ARTIFACTS}bench-preferences.png` });
    // Alt-clicking the version flips the hidden bench switch; a plain click does nothing.
    const version = sheet.locator('.about-version');
    await version.click();
    assert.equal(await sheet.locator('[data-section="bench"]').count(), 1);
    await version.click({ modifiers: ['Alt'] });
    await sheet.locator('[data-section="bench"]').waitFor({ state: 'detached' });
    assert.equal(await sheet.locator('[data-section="connection"]').count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane-yarro.bench')), '0');
    await sheet.locator('.about-version').click({ modifiers: ['Alt'] });
    await sheet.locator('[data-section="bench"]').waitFor();
    await sheet.locator('button', { hasText: 'Inspect a device' }).click();
    await page.waitForSelector('.inspect-intro');
  });

  it('runs an inspection automatically through every step and saves it', async () => {
    await page.locator('.inspect-intro button', { hasText: 'Start inspection' }).click();
    await page.waitForSelector('.inspect-step[data-step="identity"]');
    assert.equal(await page.locator('.inspect-prompt').textContent(), 'Check serial number and firmware');
    await page.screenshot({ path: `${ARTIFACTS}bench-identity.png` });
    const seen = new Set();
    for (let round = 0; round < 40 && (await page.locator('.inspect-summary').count()) === 0; round += 1) {
      const step = await page.locator('.inspect-step').getAttribute('data-step');
      if (!seen.has(step)) {
        seen.add(step);
        await page.screenshot({ path: `${ARTIFACTS}bench-step-${step}.png` });
      }
      // Clicked as a user does: the button outlives the redraws of the polls while controls move.
      await page.locator('.inspect-actions button', { hasText: 'Run automatically' }).click();
      await page.waitForSelector('.app-shell:not([aria-busy])');
    }
    if ((await page.locator('.inspect-summary').count()) === 0) await page.screenshot({ path: `${ARTIFACTS}bench-stuck.png` });
    assert.deepEqual([...seen], ['identity', 'keys', 'leds', 'faders', 'pots', 'display']);
    await page.waitForSelector('.inspect-summary');
    await page.screenshot({ path: `${ARTIFACTS}bench-summary.png` });
    await page.waitForSelector('.inspect-summary .inspect-verdict:has-text("Passed")');
    // A healthy unit moved end to end as a hand moves it: no jump, no noise, no warning at all.
    assert.equal(await page.locator('.inspect-summary .inspect-verdict').evaluate((h) => h.firstChild.textContent), 'Passed');
    assert.equal(await page.locator('.inspect-summary :is(.inspect-warnings, .inspect-faults)').count(), 0);
    assert.equal(await page.locator('.inspect-summary .verdict-pass').count(), 1);
    assert.deepEqual(await page.locator('.inspect-outcome li').evaluateAll((items) => items.map((i) => i.className)), ['pass', 'pass', 'pass', 'pass', 'pass', 'pass']);
    assert.ok(ipc.count('led_release') >= 1);
    assert.equal(ipc.calls.filter((c) => c[0] === 'inspect_end').length, 0);
    await page.locator('.inspect-summary input[aria-label="Notes"]').fill('bench test');
    await page.screenshot({ path: `${ARTIFACTS}bench-summary.png` });
    await page.locator('.inspect-summary button', { hasText: 'Save record' }).click();
    await page.waitForSelector('.notice-text:text-is("Saved as Passed")');
    const saved = ipc.calls.find((c) => c[0] === 'inspect_save')[1].record;
    assert.equal(saved.verdict, 'pass');
    assert.equal(saved.notes, 'bench test');
    assert.deepEqual(saved.steps.map((s) => s.id), ['identity', 'keys', 'leds', 'faders', 'pots', 'display']);
    await page.waitForSelector('.inspect-summary button:text-is("Next device")');
    assert.equal(ipc.filled.size, 0);
    await page.screenshot({ path: `${ARTIFACTS}bench-saved.png` });
  });

  it('has written one new line to inspections.jsonl and inspections.csv', async () => {
    const hint = await page.locator('.inspect-summary .hint.mono').textContent();
    const json_path = hint.replace(/^Also written to /, '');
    const csv_path = json_path.replace(/\.jsonl$/, '.csv');
    const json = lines(json_path);
    assert.equal(json.length, 1);
    assert.equal(JSON.parse(json[0]).notes, 'bench test');
    assert.ok(lines(csv_path).length >= 1);
  });

  it('ends the run on the program\'s side when the page is left', async () => {
    await page.locator('.page-tabs button', { hasText: 'Edit' }).click();
    await page.waitForFunction(() => document.querySelector('.app-shell')?.dataset.page === 'edit');
    assert.deepEqual(ipc.calls.filter((c) => c[0] === 'inspect_end').map((c) => c[1]), [{ saveCalibration: false }]);
  });

  it('still tells a fader that jumped, when a click on the drawing throws it from the bottom to the top', async () => {
    await open_preferences();
    await page.locator('.sheet button', { hasText: 'Inspect a device' }).click();
    await page.locator('.inspect-intro button', { hasText: 'Start inspection' }).click();
    await page.waitForSelector('.inspect-step[data-step="identity"]');
    for (let round = 0; round < 10 && (await page.locator('.inspect-step').getAttribute('data-step')) !== 'faders'; round += 1) {
      await page.locator('.inspect-actions button', { hasText: 'Run automatically' }).click();
      await page.waitForSelector('.app-shell:not([aria-busy])');
    }
    // The faders come down from where the last run left them, at the top.
    assert.equal(await page.locator('.inspect-prompt').textContent(), 'All 4 faders to the bottom');
    await page.locator('.inspect-actions button', { hasText: 'Run automatically' }).click();
    await page.waitForSelector('.app-shell:not([aria-busy])');
    const row = page.locator('.inspect-controls tbody tr').first();
    assert.doesNotMatch(await row.textContent(), /jump/);
    // Read in one go: the drawing is drawn anew with every poll.
    const box = await page.evaluate(() => {
      const r = document.querySelector('.inspect-drawing [data-control="fader:1"] .hit').getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width };
    });
    await page.mouse.click(box.x + box.width / 2, box.y + 1);
    await page.waitForFunction(() => /jump \d+/.test(document.querySelector('.inspect-controls tbody tr')?.textContent ?? ''));
    await page.screenshot({ path: `${ARTIFACTS}bench-fader-jump.png` });
    assert.match(await row.locator('.note.warn').textContent(), /jump (\d{4})/);
    await page.locator('.inspect-actions button', { hasText: 'Abandon' }).click();
    await page.waitForSelector('.inspect-intro');
  });

  it('tells that the simulator cannot capture raw readings and offers a firmware update', async () => {
    await open_preferences();
    await page.locator('.sheet button', { hasText: 'Measure ADC noise' }).click();
    await page.waitForSelector('.measure-view');
    await page.locator('.measure-view button', { hasText: 'Capture' }).click();
    await page.waitForSelector('.measure-view [role=alert]');
    assert.equal(await page.locator('.measure-view [role=alert]').textContent(), "This firmware can't capture raw readings");
    assert.equal(await page.locator('.measure-view button', { hasText: 'Update firmware' }).count(), 1);
    await page.screenshot({ path: `${ARTIFACTS}bench-measure.png` });
  });

  it('lists the licences with their packages, and searching hides the others', async () => {
    await open_preferences();
    await page.locator('.sheet .about-link', { hasText: 'Licenses' }).click();
    await page.waitForSelector('.sheet[data-sheet="licenses"] .licence-table');
    assert.equal(new URL(page.url()).hash, '#licenses');
    const tabs = page.locator('.licences .category-tab');
    assert.ok((await tabs.count()) > 3);
    await page.screenshot({ path: `${ARTIFACTS}bench-licences.png` });
    await page.locator('.licences input[type=search]').fill('instrument');
    const shown = await tabs.evaluateAll((list) => list.filter((t) => !t.hidden).map((t) => t.textContent));
    assert.deepEqual(shown, ['OFL-1.1 (1)']);
  });

  it('asks once before closing with unwritten edits, and Cancel keeps the window', async () => {
    await page.locator('.sheet-close').click();
    await page.locator('.page-tabs button', { hasText: 'Edit' }).click();
    const name = page.locator('.presets-bar input[aria-label="Name"]');
    await name.fill('Unsaved');
    await name.press('Tab');
    await page.waitForSelector('.unwritten');
    const listen = ipc.calls.find((c) => c[0] === 'plugin:event|listen' && c[1].event === 'quit-requested');
    assert.ok(listen, 'the page listens to "quit-requested"');
    // The program sends the event on each close request; the page gets a second one while it asks.
    const deliver = () => page.evaluate((id) => window.__ORVANE_SHELL__.deliver(id, { event: 'quit-requested', id: 1, payload: null }), listen[1].handler);
    await deliver();
    await page.waitForSelector('.confirm-dialog');
    await deliver();
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal(await page.locator('.confirm-dialog').count(), 1);
    assert.equal(await page.locator('.confirm-dialog .confirm-title').textContent(), 'Unwritten edits will be lost.');
    assert.deepEqual(await page.locator('.confirm-dialog button').allTextContents(), ['Cancel', 'Quit']);
    await page.screenshot({ path: `${ARTIFACTS}quit-dialog.png` });
    await page.locator('.confirm-dialog button', { hasText: 'Cancel' }).click();
    await page.waitForFunction(() => !document.querySelector('.confirm-dialog'));
    while (ipc.count('quit_cancelled') < 1) await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(ipc.count('quit_confirmed'), 0);
    assert.equal(await page.locator('.unwritten').count(), 1);
    await deliver();
    await page.waitForSelector('.confirm-dialog');
    await page.keyboard.press('Escape');
    while (ipc.count('quit_cancelled') < 2) await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  });
});

// While controls move, the fader step is drawn again with every poll; its buttons stay the ones
// shown, so a click lands on the button the pointer is over.
for (const size of WINDOW_SIZES) {
  describe(`the inspection's buttons while controls move, at ${size.width} × ${size.height}`, () => {
    let opened;
    let page;

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      opened = await open_on_simulator(size, {
        init: () => {
          localStorage.setItem('orvane-yarro.bench', '1');
          localStorage.setItem('orvane-yarro.opened-version', '1.2.3');
        },
      });
      page = opened.page;
    });

    after(async () => {
      await opened?.stop();
    });

    const auto = () => page.locator('.inspect-actions button', { hasText: 'Run automatically' });

    it('keeps the buttons through the redraws of the polls and takes a real click', async () => {
      await page.locator('button[aria-label="Preferences"]').click();
      await page.locator('.sheet button', { hasText: 'Inspect a device' }).click();
      await page.locator('.inspect-intro button', { hasText: 'Start inspection' }).click();
      await page.waitForSelector('.inspect-step[data-step="identity"]');
      for (let round = 0; round < 10 && (await page.locator('.inspect-step').getAttribute('data-step')) !== 'faders'; round += 1) {
        await auto().click({ timeout: 5000 });
        await page.waitForSelector('.app-shell:not([aria-busy])');
      }
      assert.equal(await page.locator('.inspect-step').getAttribute('data-step'), 'faders');
      // Counts the redraws of the step (a new drawing of the unit each) and the buttons replaced.
      await page.evaluate(() => {
        const seen = { drawings: 0, buttons_gone: 0, auto: [...document.querySelectorAll('.inspect-actions button')].find((b) => b.textContent === 'Run automatically') };
        new MutationObserver((records) => {
          for (const r of records) {
            if ([...r.addedNodes].some((n) => n instanceof Element && (n.matches('.inspect-drawing') || n.querySelector('.inspect-drawing')))) seen.drawings += 1;
            const actions = r.target instanceof Element && r.target.matches('.inspect-actions');
            seen.buttons_gone += [...r.removedNodes].filter((n) => n instanceof Element && ((actions && n.matches('button')) || n.querySelector('.inspect-actions button'))).length;
          }
        }).observe(document.getElementById('app'), { childList: true, subtree: true });
        window.__SEEN__ = seen;
      });
      await page.mouse.move(0, 0);
      await page.waitForFunction(() => window.__SEEN__.drawings >= 10, null, { timeout: 10000 });
      await page.screenshot({ path: `${ARTIFACTS}bench-buttons-kept-${size.width}.png` });
      assert.equal(await page.evaluate(() => window.__SEEN__.buttons_gone), 0);
      assert.equal(await page.evaluate(() => window.__SEEN__.auto.isConnected), true);
      // A real pointer click, while the polls keep drawing the step: the stage is run.
      const stage = await page.locator('.inspect-prompt').textContent();
      await auto().click({ timeout: 3000 });
      await page.waitForSelector('.app-shell:not([aria-busy])');
      assert.notEqual(await page.locator('.inspect-prompt').textContent(), stage);
    });
  });
}

describe('the ADC noise view with a capture', () => {
  let program;
  let chrome;
  let page;

  // A capture of 4 faders and 4 knobs: 256 readings at 1 kHz, a 50 Hz hum on input 1, input 0
  // resting at the bottom of its travel.
  const report = () => {
    const n = 256;
    const inputs = Array.from({ length: 8 }, (_, input) => {
      const base = input === 0 ? 2 : 2048;
      const samples = Array.from({ length: n }, (_, k) => Math.max(0, Math.round(base + (input === 1 ? 6 * Math.sin((2 * Math.PI * 50 * k) / 1000) : 0) + ((k * 7919 + input) % 5) - 2)));
      const mean = samples.reduce((a, b) => a + b, 0) / n;
      const std = Math.sqrt(samples.reduce((a, b) => a + (b - mean) ** 2, 0) / n);
      const spectrum = Array.from({ length: n / 2 + 1 }, (_, j) => (j === 0 ? mean : input === 1 && j === 13 ? 5.8 : 0.02 + ((j * 31 + input) % 7) / 40));
      return { input, samples, mean, min: Math.min(...samples), max: Math.max(...samples), std, spectrum, peak_hz: input === 1 ? 50.8 : 125, peak_counts: input === 1 ? 5.8 : 0.17 };
    });
    return { conv_ns: 2000, sample_hz: 1000, bin_hz: 1000 / 256, duration_ms: 256, restarts: 2, inputs };
  };

  before(async () => {
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.addInitScript(() => {
      localStorage.setItem('orvane-yarro.bench', '1');
      localStorage.setItem('orvane-yarro.opened-version', '1.2.3');
    });
    await intercept_commands(page, { fakes: { adc_capture: ({ count }) => (count === 0 ? report() : null) } });
    await page.goto(program.address.href);
    await page.waitForSelector('.unit-menu[data-state="connected"]');
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
  });

  it('shows the facts, the table and a waveform and a spectrum per input', async () => {
    await page.locator('button[aria-label="Preferences"]').click();
    await page.locator('.sheet button', { hasText: 'Measure ADC noise' }).click();
    await page.locator('.measure-view button', { hasText: 'Capture' }).click();
    await page.waitForSelector('.measure-table');
    assert.equal(await page.locator('.measure-facts').textContent(), '256 ms, 256 readings per input at 1000 Hz');
    assert.equal(await page.locator('.measure-view .hint.warn').first().textContent(), 'Capture restarted 2 times');
    assert.deepEqual(await page.locator('.measure-table tbody tr td:first-child').allTextContents(), ['Fader 1', 'Fader 2', 'Fader 3', 'Fader 4', 'Knob 1', 'Knob 2', 'Knob 3', 'Knob 4']);
    assert.equal(await page.locator('.measure-table tbody tr').nth(1).locator('td').last().textContent(), '5.80 at 51 Hz');
    assert.equal(await page.locator('.measure-input').first().locator('.hint.warn').textContent(), 'Move to the middle');
    assert.equal(await page.locator('.measure-chart').count(), 16);
    const chart = page.locator('.measure-input').nth(1).locator('.measure-chart').first();
    const box = await chart.boundingBox();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
    assert.equal(await chart.locator('.crosshair').getAttribute('visibility'), 'visible');
    assert.match(await chart.locator('.readout').textContent(), /^\d+\.\d ms {2}\d+$/);
    await page.screenshot({ path: `${ARTIFACTS}bench-measure-charts.png` });
    await page.mouse.move(box.x + box.width * (30 / 360), box.y + box.height * 0.5);
    assert.equal(await chart.locator('.crosshair').getAttribute('visibility'), 'hidden');
  });
});
