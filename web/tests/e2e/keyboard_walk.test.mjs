// A seeded walk of keys and clicks over the real page on the built-in simulator, at the default
// and the smallest window: Tab, Shift+Tab, Enter, Space, Escape, the arrows, Ctrl+S, Ctrl+Z,
// Ctrl+Y, digits and letters, the context-menu key and clicks on the controls shown, across every
// page, category, sheet and dialog. After each step the focus is on a usable control (or, in this
// browser, has left the page past its last control), the console shows no error, and after every
// "Written to the device." the program has nothing left to write and the page marks nothing
// unwritten.
//
// `make test` walks the fixed seeds and the kept ones (seeds that once failed), and two seeds with
// the page slowed 5× (Chromium's CPU throttling); ORVANE_WALK_SEEDS=n walks n more at each size,
// ORVANE_WALK_STEPS the number of steps of each, ORVANE_WALK_THROTTLE=r slows the fixed and the
// further walks r times, ORVANE_WALK_ONLY=a,b walks only those seeds.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_watched } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));
const STEPS = Number(process.env.ORVANE_WALK_STEPS ?? 250);
const FIXED = [[101, 0], [202, 1], [303, 0], [404, 1]];
// Seeds that found a fault, kept as cases: [seed, size index, steps]. The fixed seeds found the
// first ones (101: Ctrl+Z on a focused link, turning update checks on; 303: Enter in a number field
// of the assignments table) and stay as they are.
const KEPT = [];
const MORE = Number(process.env.ORVANE_WALK_SEEDS ?? 0);
const THROTTLE = Number(process.env.ORVANE_WALK_THROTTLE ?? 0);
const ONLY = process.env.ORVANE_WALK_ONLY ? process.env.ORVANE_WALK_ONLY.split(',').map(Number) : null;
// Walks with the page slowed down as on a slow machine: [seed, size index, steps, rate].
const SLOWED = [[202, 1, 150, 5], [404, 1, 150, 5]];
const RUNS = [
  ...FIXED.map(([seed, size]) => [seed, size, STEPS, THROTTLE]),
  ...KEPT,
  ...SLOWED,
  ...Array.from({ length: MORE * WINDOW_SIZES.length }, (_, i) => [5000 + Math.floor(i / 2), i % 2, STEPS, THROTTLE]),
].filter(([seed]) => !ONLY || ONLY.includes(seed));

// A small seeded generator (mulberry32).
function random_of(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Runs in the page before its scripts.
function walk_helpers() {
  // What the walk never sets off: the end of the program, a firmware update or a restart of the
  // unit, the file choosers and downloads, the system browser, another unit.
  const AVOID = /update|install|reboot|bootsel|quit|file|load|save|export|import|reveal|download|manual|community|discord|website|product|disconnect|forget|rescan|restart|inspect|measure|bench|use the|connect/i;
  const usable = (e) =>
    e instanceof Element && e !== document.body && e.isConnected && !e.disabled && !e.closest('[inert], [hidden]') && e.getClientRects().length > 0;
  // The unit's USB identity (its computer keyboard, the keyboard's layout, the MIDI port name)
  // restarts it at the next write.
  const restarts = (e) => e.closest('section[data-section="usb"]') !== null || e.getAttribute('aria-label') === 'MIDI port name';
  const avoided = (e) => e.matches('a[href], input[type="color"], input[type="file"]') || restarts(e) || AVOID.test(`${e.getAttribute('aria-label') ?? ''} ${e.textContent ?? ''}`);
  // The layer the keys and clicks are in: a dialog, an open menu, a sheet, else the page.
  const layer = () =>
    document.querySelector('.confirm-dialog') ?? document.querySelector('.menu-open') ?? document.querySelector('#app .sheet') ?? document.getElementById('app');
  const controls = (root) =>
    [...root.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')].filter((e) => e.getAttribute('tabindex') !== '-1' && usable(e));
  const name = (e) => {
    if (!e || e === document.body) return 'body';
    const field = e.closest('.field')?.querySelector(':scope > .field-label')?.textContent ?? '';
    const control = e.getAttribute('data-drawing-control');
    return control ? `drawing ${control}` : `${e.tagName.toLowerCase()}|${field}|${e.getAttribute('aria-label') ?? (e.tagName === 'INPUT' ? e.type : e.textContent.trim().slice(0, 30))}`;
  };
  // Every "Written to the device." shown, counted as it appears (a passing notice may be gone by
  // the time the step has settled).
  let written = 0;
  let watching = false;
  const watch = () => {
    if (watching) return;
    watching = true;
    // A redraw draws the notice shown again: only its coming counts.
    let shown = null;
    new MutationObserver(() => {
      const text = document.querySelector('.notice-text')?.textContent ?? null;
      if (text === 'Written to the device.' && shown !== text) written += 1;
      shown = text;
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  };
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  // The page holding its input for an action of its own. An action that asks a question waits
  // for the answer: the question is a layer of its own for the walk.
  const held = () =>
    (document.body.classList.contains('hold-busy') || document.querySelector('.app-shell[aria-busy="true"]') !== null) &&
    document.querySelector('.confirm-dialog, .unit-ask') === null;
  // A hold lasts until the program answers the action that set it (an edit that removes rows, a
  // write, an undo): on two busy cores that can take seconds, and the focus is read only once the
  // page takes input again. The bound only keeps a page stuck in its hold from stopping the walk:
  // such a page is reported as held, far beyond any answer of the simulated unit.
  const HOLD_BOUND_MS = 30000;
  window.__walk = {
    // Waits until the page takes input again and has drawn, then tells where the focus is.
    async settle() {
      watch();
      const since = performance.now();
      while (held() && performance.now() - since < HOLD_BOUND_MS) await pause(30);
      await frame();
      await pause(40);
      while (held() && performance.now() - since < HOLD_BOUND_MS) await pause(30);
      const a = document.activeElement;
      const order = controls(layer());
      const in_layer = a && a !== document.body && layer().contains(a);
      return {
        focus: name(a),
        usable: usable(a) && (document.getElementById('app').contains(a) || Boolean(a.closest('.confirm-dialog, .menu-open'))),
        out: (!a || a === document.body) && !document.hasFocus(),
        edge: in_layer && order.length ? (a === order.at(-1) ? 'last' : a === order[0] ? 'first' : null) : null,
        // The layer's first and last controls now: an answer drawn after the last look (an edit's,
        // on a slow machine) may have made the control the focus left the last one.
        ends: order.length ? { first: name(order[0]), last: name(order.at(-1)) } : null,
        layer: layer().id === 'app' ? 'page' : layer().className.split(' ')[0],
        danger: a instanceof Element && avoided(a),
        typing: a instanceof HTMLInputElement && ['text', 'search'].includes(a.type) && a.value !== a.defaultValue,
        written,
        held: held(),
        waited: Math.round(performance.now() - since),
        where: `${document.querySelector('.page-tab[aria-current="true"]')?.textContent ?? ''} ${document.querySelector('main .category-tab[aria-selected="true"]')?.textContent ?? ''}`.trim(),
      };
    },
    // The controls a click may hit now, and where the n-th is on the screen.
    count: () => controls(layer()).filter((e) => !avoided(e)).length,
    point(n) {
      const e = controls(layer()).filter((x) => !avoided(x))[n];
      if (!e) return null;
      e.scrollIntoView({ block: 'nearest' });
      const r = e.getBoundingClientRect();
      const x = r.x + Math.min(r.width / 2, 12);
      const y = r.y + r.height / 2;
      const hit = document.elementFromPoint(x, y);
      return hit && (hit === e || e.contains(hit)) ? { x, y, name: name(e) } : null;
    },
  };
}

const KEYS = [
  ['Tab', 20], ['Shift+Tab', 8], ['Enter', 10], [' ', 6], ['Escape', 7], ['ArrowDown', 4], ['ArrowUp', 3], ['ArrowLeft', 3],
  ['ArrowRight', 3], ['Control+s', 4], ['Control+z', 3], ['Control+y', 2], ['digit', 6], ['letter', 3], ['ContextMenu', 2], ['click', 16],
  ['place', 7],
];
const TOTAL = KEYS.reduce((n, [, w]) => n + w, 0);

function pick(random) {
  let at = random() * TOTAL;
  for (const [key, weight] of KEYS) {
    at -= weight;
    if (at < 0) return key;
  }
  return 'Tab';
}

// The places a walk jumps to now and then, so that it sees every page, category and sheet.
const PLACES = [
  ['page', 'Edit'], ['page', 'Device'], ['page', 'Device'], ['page', 'OSC'], ['control', 'fader:2'], ['control', 'pot:3'],
  ['control', 'key:pad:2:3'], ['control', 'key:fn:1'], ['category'], ['category'], ['category'], ['category'],
  ['sheet', 'preferences'], ['sheet', 'licenses'],
];

for (const [seed, size_index, steps, throttle = 0] of RUNS) {
  const size = WINDOW_SIZES[size_index];
  describe(`the keyboard walk of seed ${seed} at ${size.width} × ${size.height}${throttle ? `, the page slowed ${throttle}×` : ''}`, () => {
    let opened;
    let page;

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      opened = await open_watched(size, { init: walk_helpers, throttle });
      page = opened.page;
    });

    after(async () => {
      await opened?.stop();
    });

    it(`takes ${steps} steps without losing the focus, an error or a write`, async () => {
      const random = random_of(seed);
      const log = [];
      const seen = new Set();
      let state = await page.evaluate(() => window.__walk.settle());
      // A page just loaded has no control focused, until a Tab or a click.
      state.start = state.focus === 'body';
      let written = state.written;
      const fail = async (what) => {
        await page.screenshot({ path: `${ARTIFACTS}walk-${seed}-${size.width}.png` }).catch(() => {});
        assert.fail(`seed ${seed} at ${size.width} × ${size.height}, step ${log.length}: ${what}\n  ${log.slice(-14).join('\n  ')}`);
      };
      const problems_check = async () => {
        if (opened.problems.length) await fail(opened.problems.splice(0).join('; '));
      };
      await problems_check();

      // Best effort: a place not there now (a page without categories) is passed by, and the
      // bound only ends the look for it.
      const place = async () => {
        const [kind, what] = PLACES[Math.floor(random() * PLACES.length)];
        if (state.layer !== 'page') await page.keyboard.press('Escape');
        if (kind === 'page') await page.locator('.page-tab', { hasText: what }).click({ timeout: 3000 }).catch(() => {});
        else if (kind === 'control') {
          await page.locator('.page-tab', { hasText: 'Edit' }).click({ timeout: 3000 }).catch(() => {});
          await page.locator(`[data-drawing-control="${what}"]`).click({ timeout: 3000 }).catch(() => {});
        } else if (kind === 'category') {
          const tabs = page.locator('main .category-tab');
          const n = await tabs.count();
          if (n) await tabs.nth(Math.floor(random() * n)).click({ timeout: 3000 }).catch(() => {});
        } else {
          await page.locator('.prefs-button').click({ timeout: 3000 }).catch(() => {});
          if (what === 'licenses') await page.locator('.sheet button', { hasText: /^Licenses$/ }).click({ timeout: 3000 }).catch(() => {});
        }
        return `${kind} ${what ?? ''}`;
      };

      for (let step = 0; step < steps; step += 1) {
        let key = pick(random);
        // Enter and Space on a control that would set off what the walk avoids move on instead.
        if ((key === 'Enter' || key === ' ') && state.danger) key = 'Tab';
        const before_state = state;
        let did = key;
        if (key === 'click') {
          const n = await page.evaluate(() => window.__walk.count());
          const at = n ? await page.evaluate((i) => window.__walk.point(i), Math.floor(random() * n)) : null;
          if (at) {
            await page.mouse.click(at.x, at.y);
            did = `click ${at.name}`;
          } else {
            did = 'click (nothing to click)';
          }
        } else if (key === 'place') {
          did = `go to ${await place()}`;
        } else if (key === 'digit') {
          const d = String(Math.floor(random() * 10));
          await page.keyboard.press(d);
          did = `type ${d}`;
        } else if (key === 'letter') {
          const l = 'abxyz'[Math.floor(random() * 5)];
          await page.keyboard.press(l);
          did = `type ${l}`;
        } else {
          await page.keyboard.press(key);
        }
        state = await page.evaluate(() => window.__walk.settle());
        log.push(`${did} → ${state.focus} (${state.layer}, ${state.where}, ${state.waited} ms)`);
        seen.add(`${state.layer} ${state.where}`);
        await problems_check();
        // In a browser Tab leaves the page after its last control (Shift+Tab before its first), and
        // the focus stays with the browser until a Tab or a click brings it back.
        const moving = ['Tab', 'Shift+Tab', 'click'].includes(key);
        state.start = before_state.start && state.focus === 'body' && !moving;
        const left =
          (state.out && ((key === 'Tab' && (before_state.edge === 'last' || state.ends?.last === before_state.focus)) ||
            (key === 'Shift+Tab' && (before_state.edge === 'first' || state.ends?.first === before_state.focus)) || (before_state.out && !moving))) ||
          state.start;
        if (state.held) await fail(`the page still holds its input ${state.waited} ms after the step`);
        if (!state.usable && !left) await fail(`the focus is on ${state.focus}, no usable control`);
        // What the write wrote holds what the page shows: everything after "Write all", the
        // device settings and the preset edited after "Write".
        if (state.written > written) {
          written = state.written;
          const command = opened.ipc.calls.filter(([c]) => c === 'config_commit' || c === 'config_commit_slot').at(-1);
          const now = await page.evaluate(() => window.__ORVANE_SHELL__.invoke('config_get', {}));
          const left = command?.[0] === 'config_commit_slot'
            ? now.changed_global || now.changed_presets.includes(command[1].n)
            : now.dirty;
          if (!command || left) await fail(`"Written to the device." after ${command?.[0] ?? 'no write'} ${JSON.stringify(command?.[1] ?? {})}, and the program still has ${JSON.stringify({ global: now.changed_global, presets: now.changed_presets })} to write`);
        }
      }
      console.log(`walk ${seed} at ${size.width} × ${size.height}: ${steps} steps, ${written} writes, ${seen.size} views: ${[...seen].sort().join('; ')}`);
    });
  });
}
