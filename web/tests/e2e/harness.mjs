// Starts `orvane-yarro --serve` (on the built-in simulator, in a fresh data folder) and a headless
// Chromium driven by Playwright, for the page's end-to-end tests.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const BIN = process.env.ORVANE_BIN ?? new URL('../../../build/test/app/orvane-yarro', import.meta.url).pathname;
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';

export async function start_program() {
  const data = mkdtempSync(join(tmpdir(), 'orvane-e2e-'));
  const child = spawn(BIN, ['--serve'], {
    env: { ...process.env, XDG_DATA_HOME: data, DISPLAY: '', WAYLAND_DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const firstLine = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the program printed no address within 30 s')), 30000);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once('exit', (code) => reject(new Error(`the program ended early with ${code}`)));
  });
  const address = new URL(firstLine);
  return {
    address,
    pid: child.pid,
    origin: address.origin,
    token: address.searchParams.get('token'),
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      rmSync(data, { recursive: true, force: true });
    },
  };
}

// Playwright's launch starts Chromium on a fresh, temporary user-data folder of its own.
export async function start_browser() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
    ],
  });
  return {
    browser,
    async stop() {
      await browser.close();
    },
  };
}

// Routes the page's command calls through the test: every call is recorded; a command the
// program does not have yet ("Command … not found") is answered by `fakes` when one is given
// (and noted in `filled`); `after` may add to an answer (such as events for poll_events).
export async function intercept_commands(page, { fakes = {}, after = {} } = {}) {
  const calls = [];
  const filled = new Set();
  await page.route(/\/ipc\/[^/?]+$/, async (route) => {
    const request = route.request();
    const name = decodeURIComponent(new URL(request.url()).pathname.split('/').pop());
    const args = JSON.parse(request.postData() || '{}');
    calls.push([name, args]);
    let response;
    let text;
    try {
      response = await route.fetch();
      text = await response.text();
    } catch {
      // the page or the program went away while the call was on its way
      await route.abort().catch(() => {});
      return;
    }
    let status = response.status();
    let body = text;
    if (status !== 200 && text.includes(`Command ${name} not found`) && fakes[name]) {
      filled.add(name);
      try {
        body = JSON.stringify((await fakes[name](args)) ?? null);
        status = 200;
      } catch (record) {
        body = JSON.stringify(record);
        status = 400;
      }
    }
    if (status === 200 && after[name]) body = JSON.stringify(after[name](JSON.parse(body), args));
    await route.fulfill({ status, contentType: 'application/json', body }).catch(() => {});
  });
  return { calls, filled, count: (name) => calls.filter((c) => c[0] === name).length };
}

// A unit for the commands the program does not have yet: one simulated unit with a working and
// a stored configuration of eight presets.
export function fake_unit() {
  const preset = (n) => ({ name: `Preset ${n}`, fader: [], pot: [], key: [] });
  const config = () => ({
    schema_version: 1,
    device: { name: 'ORVANE', midi_channel: 1, active_preset: 1 },
    preset: [1, 2, 3, 4, 5, 6, 7, 8].map(preset),
  });
  const unit = { stored: config(), working: config(), connected: false };
  const osc = { running: false, port: null, error: null };
  const state = () => ({
    config: unit.working,
    toml: '',
    report: { errors: [], warnings: [] },
    dirty: JSON.stringify(unit.working) !== JSON.stringify(unit.stored),
    changed_presets: unit.working.preset.map((p, i) => (JSON.stringify(p) === JSON.stringify(unit.stored.preset[i]) ? 0 : i + 1)).filter(Boolean),
    changed_global: JSON.stringify(unit.working.device) !== JSON.stringify(unit.stored.device),
    osc,
  });
  const report = () => ({
    description: { transport: 'simulator', product: 'ORVANE', path: 'sim:1', simulated: true },
    version: { protocol_version: 2, firmware: '1.4.0', hardware_revision: 1, serial: 'SIM-1', model: 'KZRW-0002' },
    capabilities: { faders: 4, pots: 4, keys: 24, leds: 24, presets: 8, flags: 0 },
    status: { active_preset: 1 },
    osc,
    led_budget: null,
    adopted_edits: false,
  });
  const not_connected = { code: 'not_connected', message: 'Not connected to a device', params: {}, detail: null };
  unit.fakes = {
    connection_get: () => {
      if (!unit.connected) throw not_connected;
      return report();
    },
    connect: () => {
      unit.connected = true;
      return report();
    },
    config_get: () => state(),
    config_set: ({ config }) => {
      unit.working = config;
      return state();
    },
    mapping_get: () => ({ mapping: { schema_version: 1, output: {}, receive: {}, template: [], binding: [] }, toml: '', report: { errors: [], warnings: [] }, path: null, notice: null, osc }),
    osc_state: () => osc,
    poll_events: () => [],
    edit_pending: () => null,
  };
  return unit;
}
