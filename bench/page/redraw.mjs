// The page's full redraw with a full eight-preset configuration, in headless Chromium against
// `orvane-yarro --serve`. Reports the median time of one full redraw (building and replacing
// the page) and of one redraw with its style and layout, beside a reference measured in the
// same run: putting a ready copy of the same page in place. Each redraw runs in a task of its own.
import { fake_unit, intercept_commands, start_browser, start_program } from '../../web/tests/e2e/harness.mjs';

function full_config() {
  const colour = (i) => `#${((i * 2654435761) >>> 8).toString(16).padStart(6, '0').slice(0, 6).toUpperCase()}`;
  const pads = [];
  for (let r = 1; r <= 4; r += 1) for (let c = 1; c <= 4; c += 1) pads.push(`pad:${r}:${c}`);
  const ids = [...pads, 'fn:1', 'fn:2', 'fn:3', 'fn:4', 'ch:1', 'ch:2', 'ch:3', 'ch:4'];
  const continuous = (i, extra) => ({ index: i, enabled: true, channel: 0, resolution: '7bit', curve: 20, invert: false, pickup: 'scale', cc: i * 3, min: 0, max: 127, extra: [{ kind: 'follow', channel: 2, cc: 40 + i, resolution: '7bit' }], ...extra });
  const preset = (n) => ({
    name: `Preset ${n}`,
    fader: [1, 2, 3, 4].map((i) => continuous(i)),
    pot: [1, 2, 3, 4].map((i) => continuous(i, { mode: 'absolute', detent_snap: false, cc: 20 + i })),
    key: ids.map((id, i) => ({
      id,
      mode: 'note',
      channel: 0,
      behavior: i % 3 ? 'momentary' : 'toggle',
      note: 36 + i,
      velocity: 100,
      led: { idle: colour(i + n), pressed: '#FFFFFF', host: colour(i * 7) },
      feedback: { source: 'auto', channel: 0, omni: false, map: 'fixed' },
      extra: [{ mode: 'cc', channel: 3, cc: 60 + i }],
    })),
    effect: { kind: 'ripple', color: '#FF8000', speed: 40, width: 30, decay_ms: 400 },
    ambient: { kind: 'wave', color: '#102030', color2: '#405060', period_ms: 2000 },
    scene: [{ kind: 'solid', color: '#FF0000', time_ms: 1000 }, { kind: 'breathe', color: '#00FF00', time_ms: 2000 }],
  });
  return {
    schema_version: 1,
    device: { name: 'ORVANE', midi_channel: 1, active_preset: 1 },
    led: { brightness: 80, idle_brightness: 60, current_budget_ma: 500 },
    preset: [1, 2, 3, 4, 5, 6, 7, 8].map(preset),
  };
}

const program = await start_program();
const chrome = await start_browser();
try {
  const page = await chrome.browser.newPage({ viewport: { width: 1280, height: 800 } });
  const unit = fake_unit();
  unit.working = full_config();
  unit.stored = structuredClone(unit.working);
  await intercept_commands(page, { fakes: unit.fakes });
  await page.goto(program.address.href);
  await page.waitForSelector('.preset-slot');
  const result = await page.evaluate(async () => {
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const rounds = 200;
    // Each redraw is measured in its own task, as a click is: the browser collects the garbage of
    // the ones before between tasks (hundreds of redraws in one task slow each other down).
    const next_task = () => new Promise((resolve) => setTimeout(resolve, 0));
    const build = [];
    const laid = [];
    for (let i = 0; i < rounds; i += 1) {
      const slot = document.querySelectorAll('.preset-slot')[i % 8];
      let t = performance.now();
      slot.click();
      build.push(performance.now() - t);
      t = performance.now();
      document.querySelectorAll('.preset-slot')[(i + 1) % 8].click();
      void document.body.offsetHeight;
      laid.push(performance.now() - t);
      await next_task();
    }
    // A redraw that leaves the drawing as it is: the editor's sections of the selected fader,
    // one after the other.
    const kept = [];
    for (let i = 0; i < rounds; i += 1) {
      const tabs = document.querySelectorAll('.editor .category-tab');
      const t = performance.now();
      tabs[(i + 1) % tabs.length].click();
      void document.body.offsetHeight;
      kept.push(performance.now() - t);
      await next_task();
    }
    // Another control selected on the drawing, a key after another (more than the drawings kept).
    const keys = [...document.querySelectorAll('.top-panel [data-control^="key:"]')].map((g) => g.getAttribute('data-control'));
    const select = [];
    for (let i = 0; i < rounds; i += 1) {
      const target = document.querySelector(`.top-panel [data-control="${keys[(i * 5) % keys.length]}"]`);
      const t = performance.now();
      target.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      void document.body.offsetHeight;
      select.push(performance.now() - t);
      await next_task();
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
      await next_task();
    }
    return { build: median(build), laid: median(laid), kept: median(kept), select: median(select), reference: median(ref), elements: app.querySelectorAll('*').length };
  });
  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log(`page full redraw, eight presets, Edit page (${result.elements} elements)`);
  console.log(`  build and replace:        ${ms(result.build)}`);
  console.log(`  with style and layout:    ${ms(result.laid)}  (target under 8 ms)`);
  console.log(`  reference (replace only): ${ms(result.reference)}  ratio ${(result.laid / result.reference).toFixed(2)}`);
  console.log(`  the drawing unchanged (another section of the editor), with style and layout: ${ms(result.kept)}`);
  console.log(`  another key selected on the drawing, with style and layout: ${ms(result.select)}`);
  await page.unrouteAll({ behavior: 'ignoreErrors' });
} finally {
  await chrome.stop();
  await program.stop();
}
