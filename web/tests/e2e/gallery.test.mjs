// The widget gallery in both themes, photographed for people to look at (kept under
// build/page-artifacts, never compared pixel by pixel).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { start_browser } from './harness.mjs';

const WEB = fileURLToPath(new URL('../../', import.meta.url));
const OUT = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

describe('widget gallery', () => {
  let server;
  let chrome;

  before(async () => {
    server = await createServer({ root: WEB, logLevel: 'error', server: { port: 0, strictPort: false, host: '127.0.0.1' } });
    await server.listen();
    chrome = await start_browser();
    mkdirSync(OUT, { recursive: true });
  });

  after(async () => {
    await chrome?.stop();
    await server?.close();
  });

  for (const theme of ['dark', 'light']) {
    it(`draws every widget in the ${theme} theme`, async () => {
      const page = await chrome.browser.newPage({ viewport: { width: 1280, height: 1500 } });
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(`${server.resolvedUrls.local[0]}tests/gallery/index.html?theme=${theme}`);
      await page.waitForSelector('body[data-ready="true"]');
      await page.evaluate(() => document.fonts.ready);
      assert.deepEqual(errors, []);
      assert.equal(await page.locator('.number-refused').textContent(), '0–127');
      assert.equal(await page.locator('.menu.listbox [aria-selected="true"] .menu-label').textContent(), 'Logarithmic');
      const font = await page.evaluate(() => document.fonts.check('500 15px "Instrument Sans Variable"'));
      assert.equal(font, true);
      await page.screenshot({ path: `${OUT}widget-gallery-${theme}.png`, fullPage: true });
      await page.close();
    });
  }
});
