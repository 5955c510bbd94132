// What the page benchmarks share: the full configuration fixture, the served program with a page
// on its built-in simulator, and a percentile line.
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

// The q-quantile of timings in milliseconds.
export function quantile(ms, q) {
  const s = [...ms].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * q))];
}
