// The page's redraws with the full configuration fixture, in headless Chromium against
// `orvane-yarro --serve` on its built-in simulator (Live mode on, as the page starts). Reports the
// median time of: another preset shown (the click alone, building and replacing the page, a frame
// after the one before; then with its style and layout, at the benchmark's pace: each click in a
// task of its own, the next at once; and with 150 ms between clicks); a redraw that keeps the drawing; another key selected;
// beside a reference measured in the same run: putting a ready copy of the same page in place.
// Then a preset switch in Live mode until the preview upload has answered: the full redraws it
// costs, the switch's own time and the page's work on the upload's answer.
import { start_browser, start_program } from '../../web/tests/e2e/harness.mjs';
import { full_toml, open_connected_page } from './served_page.mjs';

const ROUNDS = 200;
const PACED_ROUNDS = 60;
const LIVE_SWITCHES = 24;

if (!full_toml) throw new Error('the full configuration fixture tests/fixtures/config/full.toml is missing');

const program = await start_program();
const chrome = await start_browser();
try {
  const page = await open_connected_page(program, chrome);
  await page.evaluate((toml) => window.__ORVANE_SHELL__.invoke('config_set_toml', { toml }), full_toml);
  await page.reload();
  await page.waitForSelector('.unit-menu[data-state="connected"]');
  await page.waitForSelector('.preset-slot');
  await page.waitForSelector('.live-chip');
  const result = await page.evaluate(async ({ rounds, paced_rounds }) => {
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    // Each redraw is measured in its own task, as a click is: the browser collects the garbage of
    // the ones before between tasks (hundreds of redraws in one task slow each other down).
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const slots = () => [...document.querySelectorAll('.preset-slot')];
    // The slot of the preset after the one shown: every click shows another preset.
    const next_slot = () => {
      const all = slots();
      const shown = all.findIndex((s) => s.getAttribute('aria-selected') === 'true');
      return all[(shown + 1) % all.length];
    };
    // After a frame: the page shown before is laid out and painted, as it is between two clicks of
    // a hand.
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const preset_rounds = async (n, laid, pause) => {
      const out = [];
      for (let i = 0; i < n; i += 1) {
        const slot = next_slot();
        const t = performance.now();
        slot.click();
        if (laid) void document.body.offsetHeight;
        out.push(performance.now() - t);
        await (laid ? wait(pause) : frame());
      }
      return out;
    };
    const build = await preset_rounds(rounds, false, 0);
    const laid = await preset_rounds(rounds, true, 0);
    const paced = await preset_rounds(paced_rounds, true, 150);
    // A redraw that leaves the drawing as it is: the editor's sections of the selected fader,
    // one after the other.
    const kept = [];
    for (let i = 0; i < rounds; i += 1) {
      const tabs = document.querySelectorAll('.editor .category-tab');
      const t = performance.now();
      tabs[(i + 1) % tabs.length].click();
      void document.body.offsetHeight;
      kept.push(performance.now() - t);
      await wait(0);
    }
    // Another control selected on the drawing, a key after another (more than the drawings kept).
    const keys = [...document.querySelectorAll('.top-panel [data-control^="key:"]')].map((g) => g.getAttribute('data-control'));
    const select = [];
    for (let i = 0; i < rounds; i += 1) {
      const target = document.querySelector(`.top-panel [data-control="${keys[(i * 5 + 1) % keys.length]}"]`);
      const t = performance.now();
      target.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      void document.body.offsetHeight;
      select.push(performance.now() - t);
      await wait(0);
    }
    const app = document.getElementById('app');
    const copy = app.firstElementChild.cloneNode(true);
    const ref = [];
    for (let i = 0; i < rounds; i += 1) {
      const fresh = copy.cloneNode(true);
      const t = performance.now();
      app.replaceChildren(fresh);
      void document.body.offsetHeight;
      ref.push(performance.now() - t);
      await wait(0);
    }
    return {
      build: median(build),
      laid: median(laid),
      paced: median(paced),
      kept: median(kept),
      select: median(select),
      reference: median(ref),
      elements: app.querySelectorAll('*').length,
    };
  }, { rounds: ROUNDS, paced_rounds: PACED_ROUNDS });

  // The page is drawn again from its state: the copy put in place above has no listeners.
  await page.reload();
  await page.waitForSelector('.unit-menu[data-state="connected"]');
  await page.waitForSelector('.live-chip[aria-pressed="true"]');
  await page.evaluate(() => {
    const shell = window.__ORVANE_SHELL__;
    const count = { redraws: 0, pushes: 0, answer_ms: [] };
    // A full redraw puts a new view into the editor, which is kept in place.
    new MutationObserver((records) => {
      for (const r of records) {
        const added = [...r.addedNodes].filter((n) => n instanceof Element);
        if (r.target.matches?.('.editor') ? added.length > 0 : added.some((n) => n.matches('.editor') || n.querySelector('.editor'))) count.redraws += 1;
      }
    }).observe(document.getElementById('app'), { childList: true, subtree: true });
    // The page's work on the preview upload's answer: from the answer handed to the page until
    // the next task, which runs once the page has done with it (a redraw included).
    const transport = shell.transport;
    shell.transport = async (cmd, ...rest) => {
      const answer = await transport(cmd, ...rest);
      if (cmd === 'preview_push') {
        const t = performance.now();
        setTimeout(() => {
          count.answer_ms.push(performance.now() - t);
          count.pushes += 1;
        }, 0);
      }
      return answer;
    };
    window.__BENCH_LIVE__ = count;
  });
  const live = [];
  for (let i = 0; i < LIVE_SWITCHES; i += 1) {
    live.push(await page.evaluate(async () => {
      const count = window.__BENCH_LIVE__;
      const start = { redraws: count.redraws, pushes: count.pushes };
      const all = [...document.querySelectorAll('.preset-slot')];
      const shown = all.findIndex((s) => s.getAttribute('aria-selected') === 'true');
      const t = performance.now();
      all[(shown + 1) % all.length].click();
      void document.body.offsetHeight;
      const switch_ms = performance.now() - t;
      for (let n = 0; n < 400 && count.pushes === start.pushes; n += 1) await new Promise((r) => setTimeout(r, 5));
      await new Promise((r) => setTimeout(r, 100));
      return { redraws: count.redraws - start.redraws, pushed: count.pushes > start.pushes, switch_ms, answer_ms: count.answer_ms.at(-1) ?? 0 };
    }));
  }
  const answered = live.filter((l) => l.pushed);
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);
  const p50 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;

  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log(`page redraws, full configuration fixture on the built-in simulator, Edit page (${result.elements} elements)`);
  console.log(`  another preset shown, build and replace:              ${ms(result.build)}`);
  console.log(`  another preset shown, with style and layout:          ${ms(result.laid)}  (target under 8 ms)`);
  console.log(`  the same, 150 ms between clicks:                      ${ms(result.paced)}`);
  console.log(`  reference (a ready copy put in place, with layout):   ${ms(result.reference)}  ratio ${(result.laid / result.reference).toFixed(2)}`);
  console.log(`  the drawing unchanged (another section of the editor), with style and layout: ${ms(result.kept)}`);
  console.log(`  another key selected on the drawing, with style and layout: ${ms(result.select)}`);
  console.log(`  Live mode, another preset until its preview upload answered (${answered.length} of ${live.length} answered):`);
  console.log(`    full redraws per switch ${mean(answered.map((l) => l.redraws)).toFixed(2)}; the switch, with style and layout, p50 ${ms(p50(answered.map((l) => l.switch_ms)))}; page work on the answer p50 ${ms(p50(answered.map((l) => l.answer_ms)))}, mean ${ms(mean(answered.map((l) => l.answer_ms)))}`);
  await page.unrouteAll({ behavior: 'ignoreErrors' });
} finally {
  await chrome.stop();
  await program.stop();
}
