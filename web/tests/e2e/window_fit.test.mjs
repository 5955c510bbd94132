// The frame at the default window and at the smallest one the program allows, on the built-in
// simulator: a header full of markers keeps every control on screen, the Resolution switch keeps
// its words on one line, a disabled primary button looks disabled, and chart labels are whole.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

// The simulated unit's firmware captures no raw readings: the capture is a recorded one of
// 4 faders and 4 knobs, 256 readings at 2 kHz (the spectrum's axis then ends on a tick).
const capture = () => {
  const n = 256;
  const inputs = Array.from({ length: 8 }, (_, input) => {
    const samples = Array.from({ length: n }, (_, k) => 2048 + ((k * 7919 + input) % 5) - 2);
    const mean = samples.reduce((a, b) => a + b, 0) / n;
    const spectrum = Array.from({ length: n / 2 + 1 }, (_, j) => (j === 0 ? mean : 0.02 + ((j * 31 + input) % 7) / 40));
    return { input, samples, mean, min: Math.min(...samples), max: Math.max(...samples), std: 1.4, spectrum, peak_hz: 125, peak_counts: 0.17 };
  });
  return { conv_ns: 2000, sample_hz: 2000, bin_hz: 2000 / 256, duration_ms: 128, restarts: 0, inputs };
};

for (const size of WINDOW_SIZES) {
  describe(`the frame at ${size.width} × ${size.height}`, () => {
    let opened;
    let page;

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      opened = await open_on_simulator(size, {
        fakes: { adc_capture: ({ count }) => (count === 0 ? capture() : null) },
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

    const slot = (n) => page.locator('.preset-slot', { hasText: String(n) }).first();
    const field = (label) => page.locator(`.field:has(> .field-label:text-is("${label}")) input`).first();
    const commit = async (input, text) => {
      await input.fill(text);
      await input.press('Tab');
    };

    // Every control of the header, and the markers, lie inside the window and are not covered.
    const header_fits = () => page.evaluate(() => {
      const header = document.querySelector('.app-header');
      const parts = [...header.querySelectorAll('button, .unwritten, .restart-marker, .unit-menu')].filter((e) => e.getClientRects().length);
      const out = [];
      for (const e of parts) {
        const r = e.getBoundingClientRect();
        const name = e.getAttribute('aria-label') || e.textContent.trim().slice(0, 30) || e.className;
        if (r.left < 0 || r.right > window.innerWidth + 0.5 || r.top < 0 || r.bottom > header.getBoundingClientRect().bottom + 0.5) out.push(`${name} at ${Math.round(r.left)}–${Math.round(r.right)}`);
        const hit = document.elementFromPoint(Math.min(r.right - 2, window.innerWidth - 1), r.top + r.height / 2);
        if (!e.contains(hit)) out.push(`${name} covered`);
      }
      if (header.scrollWidth > header.clientWidth) out.push(`header ${header.scrollWidth - header.clientWidth} px too wide`);
      return out;
    });

    it('keeps the header on screen with eight renamed presets, a new MIDI channel and the restart marker', async () => {
      for (let n = 1; n <= 8; n += 1) {
        await slot(n).click();
        await commit(page.locator('.presets-bar input[aria-label="Name"]'), `Stage set ${n}`);
        await page.waitForFunction((k) => document.querySelector('.preset-slot[aria-selected="true"]')?.title.startsWith(`Stage set ${k}`), n);
      }
      await page.locator('.page-tab', { hasText: 'Device' }).click();
      await commit(field('MIDI channel'), '5');
      await page.waitForFunction(() => document.querySelector('.unwritten')?.title.includes('device settings'));
      assert.deepEqual(await header_fits(), []);
      await commit(field('MIDI port name'), 'ORVANE Stage');
      await page.waitForSelector('.restart-marker');
      await page.locator('.page-tab', { hasText: 'Edit' }).click();
      await page.waitForSelector('.presets-bar');
      await page.screenshot({ path: `${ARTIFACTS}fit-header-${size.width}.png` });
      assert.equal(await page.locator('.unwritten').getAttribute('title'), 'Preset 1, 2, 3, 4, 5, 6, 7, 8, device settings not written');
      assert.deepEqual(await header_fits(), []);
    });

    it('still shows the restart marker after the page is loaded again before the write', async () => {
      await page.reload();
      await page.waitForSelector('.unit-menu[data-state="connected"]');
      await page.waitForSelector('.presets-bar');
      await page.waitForSelector('.restart-marker', { timeout: 5000 });
      assert.equal(await page.locator('.restart-marker').textContent(), 'Writes restart the unit');
      assert.deepEqual(await header_fits(), []);
      await page.screenshot({ path: `${ARTIFACTS}fit-header-reloaded-${size.width}.png` });
    });

    it('keeps 7-bit and 14-bit on one line inside the switch beside the 14-bit hint', async () => {
      await page.locator('.top-panel [data-control="fader:1"]').click();
      await page.locator('.layer', { hasText: '14-bit' }).first().click();
      await page.waitForSelector('.layer-hint:text-is("Uses CC n and n+32; the receiver must read 14-bit")');
      const layout = await page.evaluate(() => {
        const hint = [...document.querySelectorAll('.layer-hint')].find((h) => h.textContent.startsWith('Uses CC n'));
        const row = hint.closest('.field');
        const buttons = [...row.querySelectorAll('.layer')];
        const frame = row.getBoundingClientRect();
        return buttons.map((b) => {
          const r = b.getBoundingClientRect();
          const line = parseFloat(getComputedStyle(b).lineHeight) || 20;
          return { text: b.textContent, one_line: b.scrollHeight <= b.clientHeight + 1 && r.height < line * 2, inside: r.left >= frame.left && r.right <= frame.right + 0.5 && b.scrollWidth <= b.clientWidth + 0.5 };
        });
      });
      await page.screenshot({ path: `${ARTIFACTS}fit-resolution-${size.width}.png` });
      assert.deepEqual(layout, [{ text: '7-bit', one_line: true, inside: true }, { text: '14-bit', one_line: true, inside: true }]);
    });

    it('draws a disabled primary button unlike an enabled one', async () => {
      const write = page.locator('.write-button');
      assert.equal(await write.isEnabled(), true);
      const look = () => write.evaluate((b) => {
        const s = getComputedStyle(b);
        return `${s.backgroundColor} ${s.color} ${s.opacity}`;
      });
      const enabled = await look();
      await write.click();
      await page.waitForFunction(() => document.querySelector('.write-button')?.disabled);
      await page.screenshot({ path: `${ARTIFACTS}fit-write-disabled-${size.width}.png`, clip: { x: size.width - 320, y: 0, width: 320, height: 52 } });
      const disabled = await look();
      assert.notEqual(disabled.split(' rgb')[0], enabled.split(' rgb')[0], `${disabled} / ${enabled}`);
    });

    it('shows a notice whole at the foot of the editor, under a form taller than the window', async () => {
      await page.locator('.top-panel [data-control="fader:1"]').click();
      const cc = page.locator('.editor-column [role="group"]:has(> .field-label:text-is("Sends")) input.int-field').first();
      await cc.fill('300');
      await cc.press('Tab');
      await page.waitForSelector('.number-refused');
      await page.keyboard.press('Control+s');
      await page.waitForSelector('.messages .notice');
      const fit = await page.evaluate(() => {
        const tray = document.querySelector('.messages').getBoundingClientRect();
        const notice = document.querySelector('.messages .notice').getBoundingClientRect();
        return { inside_tray: notice.top >= tray.top - 0.5 && notice.bottom <= tray.bottom + 0.5, inside_window: notice.bottom <= window.innerHeight + 0.5 };
      });
      await page.screenshot({ path: `${ARTIFACTS}fit-notice-${size.width}.png` });
      assert.deepEqual(fit, { inside_tray: true, inside_window: true });
      await cc.focus();
      await cc.press('Escape');
      await page.waitForSelector('.number-refused', { state: 'detached' });
    });

    it('keeps every tick label of the noise charts inside its chart', async () => {
      await page.locator('button[aria-label="Preferences"]').click();
      await page.locator('.sheet button', { hasText: 'Measure ADC noise' }).click();
      await page.locator('.measure-view button', { hasText: 'Capture' }).click();
      await page.waitForSelector('.measure-chart .tick', { timeout: 20000 });
      await page.screenshot({ path: `${ARTIFACTS}fit-measure-${size.width}.png` });
      const outside = await page.evaluate(() => [...document.querySelectorAll('.measure-chart')].flatMap((svg) => {
        const [, , w, h] = svg.getAttribute('viewBox').split(' ').map(Number);
        return [...svg.querySelectorAll('text.tick')].filter((t) => {
          const b = t.getBBox();
          return b.x < 0 || b.y < 0 || b.x + b.width > w + 0.5 || b.y + b.height > h + 0.5;
        }).map((t) => t.textContent);
      }));
      assert.deepEqual(outside, []);
    });
  });
}
