// One edit as a user makes it, on the full configuration in headless Chromium against
// `orvane-yarro --serve`: a key's note (its label in the drawing changes) or its velocity (nothing
// drawn changes) set in the editor, timed from the change to the program's answer drawn and the
// next frame. Reports the median and the 95th percentile, and how many config_set calls and full
// redraws one edit costs.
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
  await page.click('.top-panel [data-control="key:pad:1:1"]');
  await page.waitForSelector('.key-editor');
  const measure = (label, values) => page.evaluate(async ({ rounds, label, values }) => {
    const app = document.getElementById('app');
    const count = { redraws: 0, sets: 0, answered: false };
    const replace = Element.prototype.replaceChildren;
    Element.prototype.replaceChildren = function (...nodes) {
      if (this === app) count.redraws += 1;
      return replace.apply(this, nodes);
    };
    const fetched = window.fetch;
    window.fetch = async (url, ...rest) => {
      const set = String(url).includes('/ipc/config_set');
      if (set) count.sets += 1;
      const response = await fetched(url, ...rest);
      if (set) count.answered = true;
      return response;
    };
    // Yields without the browser's clamp on nested timers.
    const channel = new MessageChannel();
    const tick = () => new Promise((r) => {
      channel.port1.onmessage = () => r();
      channel.port2.postMessage(0);
    });
    const note = () => [...document.querySelectorAll('.key-editor input')].find(
      (i) => i.closest('[role="group"]')?.querySelector(':scope > .field-label')?.textContent?.trim() === label,
    );
    const out = [];
    for (let i = 0; i < rounds; i += 1) {
      const field = note();
      if (!field) throw new Error(`the key editor shows no ${label} field`);
      const value = String(values[i % 2]);
      Object.assign(count, { redraws: 0, sets: 0, answered: false });
      let drawn_after_answer = 0;
      const t = performance.now();
      field.focus();
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.dispatchEvent(new Event('change', { bubbles: true }));
      field.blur();
      let seen = 0;
      while (!(drawn_after_answer > 0 && !app.querySelector('.app-shell[aria-busy]') && note()?.value === value)) {
        await tick();
        if (count.answered && count.redraws > seen) drawn_after_answer += 1;
        seen = count.redraws;
      }
      await new Promise((r) => requestAnimationFrame(() => r()));
      out.push({ ms: performance.now() - t, redraws: count.redraws, sets: count.sets });
      await new Promise((r) => setTimeout(r, 50));
    }
    Element.prototype.replaceChildren = replace;
    window.fetch = fetched;
    return out;
  }, { rounds: ROUNDS, label, values });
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
