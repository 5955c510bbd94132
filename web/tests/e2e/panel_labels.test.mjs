// The labels on the drawing, on the built-in simulator at the default and the smallest window: a
// key's label of two lines is fitted line by line (a channel suffix is drawn, an OSC label of two
// words stays whole), a fader's or knob's channel is drawn at every label length (on a second line
// when the label is long), and labels fitted before the page's font arrived are fitted again once it
// has.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

// The texts of every label on the drawing, by control.
const drawn_labels = (page) => page.evaluate(() => Object.fromEntries(
  [...document.querySelectorAll('.top-panel [data-control]')].map((g) => [
    g.getAttribute('data-control'),
    [...g.querySelectorAll('text.panel-label')].map((t) => t.textContent),
  ]),
));

for (const size of WINDOW_SIZES) {
  describe(`the drawing's labels at ${size.width} × ${size.height}`, () => {
    let opened;
    let page;

    // Long labels: 14-bit faders on channels of their own, keys on channel 10.
    const configure = () => page.evaluate(async () => {
      const shell = window.__ORVANE_SHELL__;
      const { config } = await shell.invoke('config_get', {});
      const p = config.preset[0];
      p.fader = [1, 2, 3, 4].map((index) => ({ ...(p.fader?.find((f) => f.index === index) ?? {}), index, cc: 100 + index, resolution: '14bit', channel: index === 1 ? 0 : 12 }));
      p.key = (p.key ?? []).map((k) => k);
      const pad = p.key.find((k) => k.id === 'pad:1:1');
      const key = { ...(pad ?? { id: 'pad:1:1' }), mode: 'note', note: 48, channel: 10 };
      p.key = [...p.key.filter((k) => k.id !== 'pad:1:1'), key];
      await shell.invoke('config_set', { config });
    });

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      opened = await open_on_simulator(size);
      page = opened.page;
      await configure();
      await page.reload();
      await page.waitForSelector('.unit-menu[data-state="connected"]');
      await page.waitForSelector('.top-panel [data-control="key:pad:1:1"]');
    });

    after(async () => {
      await opened?.stop();
    });

    it('draws a key\'s channel suffix on a line of its own', async () => {
      const key = page.locator('.top-panel [data-control="key:pad:1:1"]');
      assert.equal(await key.getAttribute('aria-label'), 'Key 13, N48 ch10');
      assert.deepEqual(await key.locator('text.panel-label').allTextContents(), ['N48', 'ch10']);
      // The channel is drawn below the rest, lighter.
      assert.equal(await key.locator('text.panel-label').nth(1).getAttribute('opacity'), '0.68');
      await page.screenshot({ path: `${ARTIFACTS}labels-key-channel-${size.width}.png` });
    });

    it('draws the Ch keys\' OSC labels on two lines, not cut', async () => {
      await page.locator('.presets-menu').click();
      await page.locator('[role="menuitem"]', { hasText: 'OSC labels' }).click();
      const ch = page.locator('.top-panel [data-control="key:ch:1"]');
      await page.waitForFunction(() => /chpad/.test(document.querySelector('.top-panel [data-control="key:ch:1"]')?.getAttribute('aria-label') ?? ''));
      assert.deepEqual(await ch.locator('text.panel-label').allTextContents(), ['chpad', '1']);
      const cut = Object.entries(await drawn_labels(page)).filter(([, texts]) => texts.some((t) => t.includes('…')));
      assert.deepEqual(cut, []);
      await page.screenshot({ path: `${ARTIFACTS}labels-osc-${size.width}.png` });
      await page.locator('.presets-menu').click();
      await page.locator('[role="menuitem"]', { hasText: 'MIDI labels' }).click();
      await page.waitForFunction(() => /N48/.test(document.querySelector('.top-panel [data-control="key:pad:1:1"]')?.getAttribute('aria-label') ?? ''));
    });

    // Preset 2: faders and knobs of every label length, on channels of their own or not. The
    // channel is drawn with every label, on the Edit page and beside the live values of the
    // Device page: on the label's line when it fits, else on a second line.
    it('draws every fader\'s and knob\'s channel, on a second line when the label is long', async () => {
      await page.evaluate(async () => {
        const shell = window.__ORVANE_SHELL__;
        const { config } = await shell.invoke('config_get', {});
        const p = config.preset[1];
        const set = (list, index, values) => ({ ...(list?.find((r) => r.index === index) ?? {}), index, ...values });
        p.fader = [
          set(p.fader, 1, { cc: 16, resolution: '7bit', channel: 7 }),
          set(p.fader, 2, { cc: 101, resolution: '14bit', channel: 12 }),
          set(p.fader, 3, { cc: 5, resolution: '14bit', channel: 0 }),
          set(p.fader, 4, { cc: 18, resolution: '7bit', channel: 0 }),
        ];
        p.pot = [
          set(p.pot, 1, { cc: 101, resolution: '14bit', channel: 12 }),
          set(p.pot, 2, { cc: 20, resolution: '7bit', channel: 7 }),
          set(p.pot, 3, { cc: 110, mode: 'split', cc_left: 111, channel: 13 }),
          set(p.pot, 4, { cc: 22, resolution: '7bit', channel: 0 }),
        ];
        await shell.invoke('config_set', { config });
      });
      await page.reload();
      await page.waitForSelector('.unit-menu[data-state="connected"]');
      await page.locator('.preset-slot', { hasText: '2' }).first().click();
      await page.waitForSelector('.preset-slot[aria-selected="true"]:text-is("2")');
      const wanted = {
        'fader:1': ['CC16 ch7'],
        'fader:2': ['CC101/133', 'ch12'],
        'fader:3': ['CC5/37'],
        'fader:4': ['CC18'],
        'pot:1': ['CC101/133', 'ch12'],
        'pot:2': ['CC20 ch7'],
        'pot:3': ['CC110/111', 'ch13'],
        'pot:4': ['CC22'],
      };
      await page.waitForFunction(() => /ch12/.test(document.querySelector('.top-panel [data-control="fader:2"]')?.getAttribute('aria-label') ?? ''));
      const drawn = await drawn_labels(page);
      assert.deepEqual(Object.fromEntries(Object.keys(wanted).map((k) => [k, drawn[k]])), wanted);
      // The channel line is drawn lighter, as a key's is.
      assert.equal(await page.locator('.top-panel [data-control="fader:2"] text.panel-label').nth(1).getAttribute('opacity'), '0.68');
      await page.screenshot({ path: `${ARTIFACTS}labels-fader-channel-${size.width}.png` });
      // Beside the live values there is less room: a CC pair gives up its second number first.
      await page.locator('.page-tab', { hasText: 'Device' }).click();
      await page.waitForSelector('.top-panel .panel-value');
      const live = await drawn_labels(page);
      for (const [k, lines] of Object.entries(wanted)) {
        const channel = lines.join(' ').match(/ch\d+$/)?.[0];
        const text = live[k].join(' ');
        assert.ok(!text.includes('…'), `${k} drawn whole beside its value: ${text}`);
        if (channel) assert.ok(text.endsWith(channel), `${k} drawn with its channel beside its value: ${text}`);
      }
      await page.screenshot({ path: `${ARTIFACTS}labels-fader-channel-values-${size.width}.png` });
      await page.locator('.page-tab', { hasText: 'Edit' }).click();
      await page.locator('.preset-slot', { hasText: '1' }).first().click();
      await page.waitForSelector('.preset-slot[aria-selected="true"]:text-is("1")');
    });

    it('fits the labels again once the page\'s font has loaded', async () => {
      const fresh = await drawn_labels(page);
      // A tab whose font arrives only after the drawing was drawn.
      const late = await page.context().browser().newPage({ viewport: size });
      let release;
      const arrived = new Promise((r) => {
        release = r;
      });
      await late.route(/\.woff2(\?|$)/, async (route) => {
        await arrived;
        await route.continue();
      });
      try {
        await late.goto(page.url(), { waitUntil: 'domcontentloaded' });
        await late.waitForSelector('.top-panel [data-control="key:pad:1:1"][aria-label="Key 13, N48 ch10"]');
        assert.equal(await late.evaluate(() => document.fonts.check('500 16px "Instrument Sans Variable"')), false);
        const before_font = await drawn_labels(late);
        release();
        await late.waitForFunction(() => document.fonts.status === 'loaded' && document.fonts.check('500 16px "Instrument Sans Variable"'));
        await late.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
        await late.screenshot({ path: `${ARTIFACTS}labels-font-loaded-${size.width}.png` });
        // The fallback cut some label otherwise, or this test proves nothing.
        assert.notDeepEqual(before_font, fresh);
        assert.deepEqual(await drawn_labels(late), fresh);
        // And so they stay through another preset and back.
        await late.locator('.preset-slot', { hasText: '2' }).first().click();
        await late.locator('.preset-slot', { hasText: '1' }).first().click();
        await late.waitForSelector('.preset-slot[aria-selected="true"]:text-is("1")');
        assert.deepEqual(await drawn_labels(late), fresh);
      } finally {
        release();
        await late.close();
      }
    });
  });
}
