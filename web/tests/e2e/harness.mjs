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
