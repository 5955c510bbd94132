// Two pages on one served program (two tabs, or the window and a browser), each in a browser
// context of its own, on the built-in simulator: the OSC mapping follows the working copy's rule
// (neither page's write wipes the other's edit, each shows the other's, an undo takes back only its
// own), and both pages' monitors show every event of the unit, of the MIDI inputs and of the OSC
// peers, whichever page asks first. Run as they are and with both pages' processors slowed down.
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { start_browser, start_program } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));
const SIZE = { width: 1280, height: 900 };
// Both plain and slowed down: Chromium's CPU throttling makes every script of the page this many
// times slower, as a loaded two-core machine does.
const RUNS = [
  { name: 'as they are', throttle: 1 },
  { name: 'slowed down five times', throttle: 5 },
];
// A wait ends when what it waits for shows; its bound only ends a test that would wait forever. The
// page's polls show another page's edit within 250 ms and a monitor line within 250 ms on a fast
// machine; 20 s leaves room for a page slowed five times on two busy cores.
const SHOWN_MS = 20000;

function osc_string(text) {
  const raw = Buffer.from(`${text}\0`, 'utf8');
  const out = Buffer.alloc(Math.ceil(raw.length / 4) * 4);
  raw.copy(out);
  return out;
}

// An OSC message of integer arguments.
function osc_message(address, args) {
  const parts = [osc_string(address), osc_string(`,${'i'.repeat(args.length)}`)];
  for (const a of args) {
    const b = Buffer.alloc(4);
    b.writeInt32BE(a);
    parts.push(b);
  }
  return Buffer.concat(parts);
}

async function udp_socket() {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  return socket;
}

async function free_udp_port() {
  const s = await udp_socket();
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

for (const run of RUNS) {
  describe(`two pages on one program, the OSC mapping and the monitors (${run.name})`, () => {
    let program;
    let chrome;
    let peer;
    let a;
    let b;
    const tag = `t${run.throttle}`;

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      peer = await udp_socket();
      program = await start_program({ args: ['--test-midi-loopback'] });
      chrome = await start_browser();
      const pages = [];
      for (let i = 0; i < 2; i += 1) {
        const context = await chrome.browser.newContext({ viewport: SIZE });
        const page = await context.newPage();
        // A page set aside (`window.__set_aside`) reads as hidden, and its polls rest meanwhile: it
        // keeps the mapping it had, as a tab in the background does until its next poll.
        await page.addInitScript(() => Object.defineProperty(document, 'visibilityState', { get: () => (window.__set_aside ? 'hidden' : 'visible') }));
        if (run.throttle > 1) {
          const cdp = await context.newCDPSession(page);
          await cdp.send('Emulation.setCPUThrottlingRate', { rate: run.throttle });
        }
        await page.goto(program.address.href);
        await page.waitForSelector('.unit-menu[data-state="connected"]', { timeout: SHOWN_MS });
        pages.push(page);
      }
      [a, b] = pages;
    });

    after(async () => {
      peer?.close();
      await chrome?.stop();
      await program?.stop();
    });

    const invoke = (page, name, args = {}) => page.evaluate(([n, x]) => window.__ORVANE_SHELL__.invoke(n, x), [name, args]);
    const free = (page) => page.waitForFunction(() => !document.getElementById('app')?.inert, null, { timeout: SHOWN_MS });
    const show = async (page, name) => {
      await free(page);
      await page.locator('.page-tab', { hasText: name }).click();
    };
    const osc_category = async (page, name) => {
      await free(page);
      await page.locator('.osc-page .category-tab', { hasText: name }).click();
    };
    const device_category = async (page, name) => {
      await free(page);
      await page.locator('.category-list[data-list="device"] .category-tab', { hasText: name }).click();
    };
    // Asks the program from the test until `check` holds (a predicate given to the page's own
    // waitForFunction that answers a promise would hold at once: a promise is truthy).
    const until = async (what, check) => {
      const end = Date.now() + SHOWN_MS;
      while (!(await check())) {
        if (Date.now() > end) assert.fail(`waited in vain for ${what}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    const failing = async (what, fn) => {
      try {
        await fn();
      } catch (failure) {
        await a.screenshot({ path: `${ARTIFACTS}two-pages-osc-${tag}-${what}-a.png` });
        await b.screenshot({ path: `${ARTIFACTS}two-pages-osc-${tag}-${what}-b.png` });
        throw failure;
      }
    };

    // The fields of the OSC page's Send category: the rate limit of every message, and the address
    // of the faders' built-in message.
    const rate_field = (page) => page.locator('.osc-page [role="group"]:has(> .field-label:text-is("Rate limit")) input');
    const address_field = (page) => page.locator('.osc-page tr[data-kind="fader"] input[type="text"]').first();
    const commit = async (field, text) => {
      await field.fill(text);
      await field.press('Tab');
    };
    const held = async (page) => (await invoke(page, 'mapping_get')).mapping;
    const fader_address = (m) => m.template.find((t) => t.kind === 'fader')?.address;
    const shows_rate = (page, text) => page.waitForFunction((want) => [...document.querySelectorAll('.osc-page [role="group"]')]
      .some((g) => g.querySelector(':scope > .field-label')?.textContent === 'Rate limit' && g.querySelector('input')?.value === want), text, { timeout: SHOWN_MS });
    const shows_address = (page, text) => page.waitForFunction((want) => document.querySelector('.osc-page tr[data-kind="fader"] input[type="text"]')?.value === want, text, { timeout: SHOWN_MS });

    it('keeps A\'s mapping edit when B, open since before, edits another field of the mapping', () => failing('mapping', async () => {
      for (const page of [a, b]) {
        await show(page, 'OSC');
        await page.waitForSelector('.osc-page');
        await osc_category(page, 'Send');
        await rate_field(page).waitFor();
      }
      const before_mapping = await held(a);
      await b.evaluate(() => {
        window.__set_aside = true;
      });
      await commit(rate_field(a), '90');
      await until('A\'s rate in the program', async () => (await held(a)).output.rate_hz === 90);
      // B edits the mapping it held before A's edit.
      await commit(address_field(b), '/b/fader/{n}');
      await b.evaluate(() => {
        window.__set_aside = false;
      });
      await until('B\'s address in the program', async () => fader_address(await held(b)) === '/b/fader/{n}');
      const after_both = await held(a);
      assert.deepEqual([after_both.output.rate_hz, fader_address(after_both)], [90, '/b/fader/{n}'],
        `the program holds both edits (it held ${before_mapping.output?.rate_hz} and ${fader_address(before_mapping)} before)`);
      // Each shows the other's edit within its poll.
      await shows_rate(b, '90');
      await shows_address(a, '/b/fader/{n}');
    }));

    it('keeps B\'s typing while A\'s edit is shown, and writes both', () => failing('typing', async () => {
      const b_follows = b.waitForResponse((r) => r.url().endsWith('/ipc/mapping_get'), { timeout: SHOWN_MS });
      // B is typing a rate (not yet left) when A's address edit comes.
      const field = rate_field(b);
      await field.click();
      await field.fill('75');
      await commit(address_field(a), '/a/fader/{n}');
      await b_follows;
      assert.equal(await field.inputValue(), '75', 'B\'s typing is kept');
      await field.press('Tab');
      await until('B\'s rate in the program', async () => (await held(b)).output.rate_hz === 75);
      const both = await held(b);
      assert.deepEqual([both.output.rate_hz, fader_address(both)], [75, '/a/fader/{n}']);
      await shows_address(b, '/a/fader/{n}');
      await shows_rate(a, '75');
      const notices = [...await a.locator('.notice-text').allTextContents(), ...await b.locator('.notice-text').allTextContents()];
      assert.ok(!notices.some((t) => t.startsWith('Another window changed')), `no edit was refused (${notices})`);
    }));

    it('takes back only its own mapping edit with B\'s undo', () => failing('undo', async () => {
      await commit(rate_field(a), '120');
      await shows_rate(b, '120');
      await commit(address_field(b), '/c/fader/{n}');
      await shows_address(a, '/c/fader/{n}');
      // Away from the field, so that the page's undo takes the key.
      await osc_category(b, 'Send');
      await b.keyboard.press('Control+z');
      await until('B\'s address taken back in the program', async () => fader_address(await held(b)) === '/a/fader/{n}');
      const undone = await held(b);
      assert.deepEqual([undone.output.rate_hz, fader_address(undone)], [120, '/a/fader/{n}']);
      await shows_address(a, '/a/fader/{n}');
      await shows_rate(b, '120');
    }));

    // The value both pages' drawings show for fader 1.
    const fader_value = (page) => page.evaluate(() => document.querySelector('.top-panel [data-control="fader:1"] .panel-value')?.textContent ?? null);
    // Moves the simulated unit's fader 1 and waits until both pages show the value it moved to.
    const fader_moves_shown = async (raws) => {
      let last = await fader_value(a);
      for (const raw of raws) {
        await invoke(a, 'simulate_control', { kind: 0, index: 1, value: raw });
        await a.waitForFunction((was) => {
          const t = document.querySelector('.top-panel [data-control="fader:1"] .panel-value')?.textContent ?? null;
          return t !== null && t !== '' && t !== was;
        }, last, { timeout: SHOWN_MS });
        const shown = await fader_value(a);
        await b.waitForFunction((want) => document.querySelector('.top-panel [data-control="fader:1"] .panel-value')?.textContent === want, shown, { timeout: SHOWN_MS });
        last = shown;
      }
    };

    it('shows each of the unit\'s moves on both pages', () => failing('unit-events', async () => {
      for (const page of [a, b]) {
        await show(page, 'Device');
        await page.waitForSelector('.device-page');
        await page.waitForSelector('.top-panel [data-control="fader:1"]');
      }
      await fader_moves_shown([4095, 0, 2048, 1024]);
    }));

    it('shows each MIDI message of an input on both pages\' monitors', () => failing('midi', async () => {
      for (const page of [a, b]) {
        await device_category(page, 'MIDI');
        const input = page.getByRole('checkbox', { name: 'Loopback' });
        await input.waitFor({ timeout: SHOWN_MS });
        await free(page);
        if (!(await input.isChecked())) await input.check();
        await until('the input open', async () => (await invoke(page, 'midi_opened')).includes('Loopback'));
      }
      // B's monitor polls too before anything is played.
      await b.waitForResponse((r) => r.url().endsWith('/ipc/midi_poll'), { timeout: SHOWN_MS });
      const values = [11, 22, 33, 44, 55];
      for (const v of values) await invoke(a, 'midi_send', { port: 'Loopback', bytes: [0xb0, 36, v] });
      for (const page of [a, b]) {
        await page.waitForFunction((want) => {
          const rows = [...document.querySelectorAll('.midi-row:not(.sent) .midi-text')].map((r) => r.textContent);
          return want.every((v) => rows.includes(`Ch 1  CC 36 = ${v}`));
        }, values, { timeout: SHOWN_MS });
      }
    }));

    it('shows each OSC message received and sent on both pages\' monitors', () => failing('osc', async () => {
      const recv_port = await free_udp_port();
      const state = await invoke(a, 'config_get');
      const config = structuredClone(state.config);
      config.osc = { ...(config.osc ?? {}), enabled: true, host: '127.0.0.1', send_port: peer.address().port, recv_port };
      await invoke(a, 'config_set', { config });
      await until('the OSC bridge to run', async () => (await invoke(a, 'osc_state')).running === true);
      for (const page of [a, b]) {
        await show(page, 'OSC');
        await page.waitForSelector('.osc-page');
        await osc_category(page, 'Monitor');
        await page.waitForSelector('.monitor-lines');
      }
      // Both monitors poll before anything arrives.
      await Promise.all([a, b].map((page) => page.waitForResponse((r) => r.url().endsWith('/ipc/osc_poll'), { timeout: SHOWN_MS })));
      const colours = [[255, 0, 64], [0, 255, 0], [1, 2, 3], [200, 100, 50]];
      const hex = (c) => `#${c.map((x) => x.toString(16).padStart(2, '0').toUpperCase()).join('')}`;
      for (const c of colours) peer.send(osc_message('/orvane/led/1/1', c), recv_port, '127.0.0.1');
      // A move of the unit's fader goes out to our socket: a sent line.
      await invoke(a, 'simulate_control', { kind: 0, index: 1, value: 3000 });
      for (const page of [a, b]) {
        await page.waitForFunction((want) => {
          const text = document.querySelector('.monitor-lines')?.innerText ?? '';
          return want.every((h) => new RegExp(`received\\s+pad:1:1 -> ${h}`).test(text)) && /sent\s+\S.*\/fader\/1/.test(text);
        }, colours.map(hex), { timeout: SHOWN_MS });
      }
    }));

    it('shows each of the unit\'s moves on both pages while the OSC bridge carries them', () => failing('unit-events-osc', async () => {
      for (const page of [a, b]) {
        await show(page, 'Device');
        await page.waitForSelector('.top-panel [data-control="fader:1"]');
      }
      await fader_moves_shown([0, 4095, 512]);
    }));
  });
}
