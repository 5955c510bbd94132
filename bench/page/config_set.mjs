// config_set on the full configuration from the page in headless Chromium against
// `orvane-yarro --serve` on its built-in simulator: every call timed inside the page, through the
// page's own bridge to the loopback door (the way every edit goes). Prints the median and the 95th
// percentile.
import { existsSync, readFileSync } from 'node:fs';
import { start_browser, start_program } from '../../web/tests/e2e/harness.mjs';

const ROUNDS = Number(process.env.CONFIG_SET_ROUNDS ?? 200);
const FULL = new URL('../../tests/fixtures/config/full.toml', import.meta.url);

const toml = existsSync(FULL) ? readFileSync(FULL, 'utf8') : null;
if (!toml) console.log('# no full configuration fixture: the unit\'s own configuration is sent');

const program = await start_program();
const chrome = await start_browser();
try {
  const page = await chrome.browser.newPage({ viewport: { width: 1180, height: 780 } });
  await page.goto(program.address.href);
  await page.waitForSelector('.unit-menu[data-state="connected"]');
  await page.waitForSelector('.preset-slot');
  const ms = await page.evaluate(async ({ toml, rounds }) => {
    const shell = window.__ORVANE_SHELL__;
    if (toml) await shell.invoke('config_set_toml', { toml });
    const { config } = await shell.invoke('config_get');
    const out = [];
    for (let i = 0; i < rounds; i += 1) {
      const t = performance.now();
      await shell.invoke('config_set', { config });
      out.push(performance.now() - t);
    }
    return out;
  }, { toml, rounds: ROUNDS });
  ms.sort((a, b) => a - b);
  const at = (q) => ms[Math.min(ms.length - 1, Math.floor(ms.length * q))];
  console.log(`config_set from the page in headless Chromium: p50 ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms (${ms.length} calls)`);
} finally {
  await chrome.stop();
  await program.stop();
}
