// What the page benchmarks share: the full configuration fixture, the served program with a page
// on its built-in simulator, the edits they send, and a percentile line.
import { existsSync, readFileSync } from 'node:fs';

const FULL = new URL('../../tests/fixtures/config/full.toml', import.meta.url);

// The full configuration as TOML text, or null when the fixture is missing.
export const full_toml = existsSync(FULL) ? readFileSync(FULL, 'utf8') : null;

// A page of the default window size on the served program, once its unit is connected.
export async function open_connected_page(program, chrome) {
  const page = await chrome.browser.newPage({ viewport: { width: 1180, height: 780 } });
  await page.goto(program.address.href);
  await page.waitForSelector('.unit-menu[data-state="connected"]');
  await page.waitForSelector('.preset-slot');
  return page;
}

// Gives the page's unit the full configuration (when the fixture is there) and leaves, as
// `window.__BENCH_EDITS__`, two versions of it that differ in one key's note: sent in turn, each
// config_set is an edit, as a page edit is.
export async function edits_prepare(page) {
  await page.evaluate(async (toml) => {
    const shell = window.__ORVANE_SHELL__;
    if (toml) await shell.invoke('config_set_toml', { toml });
    const { config } = await shell.invoke('config_get');
    window.__BENCH_EDITS__ = [40, 41].map((note) => {
      const c = structuredClone(config);
      c.preset[2].key[5].note = note;
      return c;
    });
  }, full_toml);
}

// The q-quantile of timings in milliseconds.
export function quantile(ms, q) {
  const s = [...ms].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * q))];
}
