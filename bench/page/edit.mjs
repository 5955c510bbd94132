// One edit as a user makes it, on the full configuration in headless Chromium against
// `orvane-yarro --serve`: a key's note (its label in the drawing changes) or its velocity (nothing
// drawn changes) set in the editor, timed from the change to the program's answer drawn and the
// next frame. Reports the median and the 95th percentile, and how many config_set calls and full
// redraws one edit costs. The edit itself is `edit_in_page.js`, which the window benchmark runs too.
import { readFileSync } from 'node:fs';
import { start_browser, start_program } from '../../web/tests/e2e/harness.mjs';
import { edits_prepare, open_connected_page, quantile } from './served_page.mjs';

const ROUNDS = 60;

const program = await start_program();
const chrome = await start_browser();
try {
  const page = await open_connected_page(program, chrome);
  await edits_prepare(page);
  await page.reload();
  await page.waitForSelector('.unit-menu[data-state="connected"]');
  const in_page = readFileSync(new URL('./edit_in_page.js', import.meta.url), 'utf8');
  const measure = (label, values) => page.evaluate(`(${in_page})(${JSON.stringify({ rounds: ROUNDS, label, values })})`);
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  console.log('one edit from the page, full configuration (change to answer drawn)');
  for (const [label, values, what] of [['Note', [40, 41], 'its label redrawn'], ['Velocity', [90, 91], 'nothing drawn changes']]) {
    const runs = await measure(label, values);
    const ms = runs.map((r) => r.ms);
    console.log(`  a key's ${label.toLowerCase()} (${what}):`.padEnd(52) + `p50 ${quantile(ms, 0.5).toFixed(1)} ms   p95 ${quantile(ms, 0.95).toFixed(1)} ms   (${ROUNDS} edits; ${mean(runs.map((r) => r.sets)).toFixed(2)} config_set, ${mean(runs.map((r) => r.redraws)).toFixed(2)} full redraws each)`);
  }
} finally {
  await chrome.stop();
  await program.stop();
}
