// config_set on the full configuration from the page in headless Chromium against
// `orvane-yarro --serve` on its built-in simulator: every call timed inside the page, through the
// page's own bridge to the loopback door (the way every edit goes). Prints the median and the 95th
// percentile.
import { start_browser, start_program } from '../../web/tests/e2e/harness.mjs';
import { full_toml as toml, open_connected_page, quantile } from './served_page.mjs';

const ROUNDS = Number(process.env.CONFIG_SET_ROUNDS ?? 200);

if (!toml) console.log('# no full configuration fixture: the unit\'s own configuration is sent');

const program = await start_program();
const chrome = await start_browser();
try {
  const page = await open_connected_page(program, chrome);
  const ms = await page.evaluate(async ({ toml, rounds }) => {
    const shell = window.__ORVANE_SHELL__;
    if (toml) await shell.invoke('config_set_toml', { toml });
    const { config } = await shell.invoke('config_get');
    // Two versions that differ in one key's note, sent in turn: each call is an edit.
    const edits = [40, 41].map((note) => {
      const c = structuredClone(config);
      c.preset[2].key[5].note = note;
      return c;
    });
    const out = [];
    for (let i = 0; i < rounds; i += 1) {
      const t = performance.now();
      await shell.invoke('config_set', { config: edits[i & 1] });
      out.push(performance.now() - t);
    }
    return out;
  }, { toml, rounds: ROUNDS });
  console.log(`config_set from the page in headless Chromium: p50 ${quantile(ms, 0.5).toFixed(2)} ms, p95 ${quantile(ms, 0.95).toFixed(2)} ms (${ms.length} calls)`);
} finally {
  await chrome.stop();
  await program.stop();
}
