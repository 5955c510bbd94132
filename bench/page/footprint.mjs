// The window's memory with the page loaded, beside headless Chromium showing the same page.
// Window: the program under Xvfb, its own process plus every WebKit process it started.
// Chromium: the browser's whole process tree, showing the page from `orvane-yarro --serve`.
// Both are summed as proportional set size (Pss from /proc/<pid>/smaps_rollup), after the page
// has drawn its first screen and a few seconds of settling. Needs a build without sanitizers.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { start_browser, start_program } from '../../web/tests/e2e/harness.mjs';

const BIN = process.env.ORVANE_BIN;
const SETTLE_MS = Number(process.env.FOOTPRINT_SETTLE_MS ?? 8000);

function children_of(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // The parent id follows the command name, which is in parentheses and may hold spaces.
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // The process ended while we looked.
    }
  }
  return out;
}

function tree_of(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i += 1) all.push(...children_of(all[i]));
  return all;
}

function name_of(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

function pss_kib(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function sum(pids) {
  const rows = pids.map((pid) => ({ pid, name: name_of(pid), kib: pss_kib(pid) })).filter((r) => r.kib > 0);
  return { rows, total: rows.reduce((a, r) => a + r.kib, 0) };
}

async function window_footprint() {
  const data = mkdtempSync(join(tmpdir(), 'orvane-footprint-'));
  const xvfb = spawn('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', BIN], {
    env: { ...process.env, XDG_DATA_HOME: data, WAYLAND_DISPLAY: '' },
    stdio: 'ignore',
    detached: true,
  });
  try {
    // Wait for the program and its web process to exist, then let the page draw and settle.
    let program = 0;
    for (let i = 0; i < 150 && !program; i += 1) {
      await sleep(200);
      program = tree_of(xvfb.pid).find((pid) => name_of(pid) === 'orvane-yarro') ?? 0;
    }
    if (!program) throw new Error('the window program did not start');
    for (let i = 0; i < 150; i += 1) {
      if (tree_of(program).some((pid) => name_of(pid).startsWith('WebKitWeb'))) break;
      await sleep(200);
    }
    await sleep(SETTLE_MS);
    return sum(tree_of(program));
  } finally {
    try {
      process.kill(-xvfb.pid, 'SIGTERM');
    } catch {
      // Already gone.
    }
    await sleep(500);
    rmSync(data, { recursive: true, force: true });
  }
}

async function chromium_footprint() {
  const program = await start_program();
  const chrome = await start_browser();
  try {
    const page = await chrome.browser.newPage({ viewport: { width: 1180, height: 780 } });
    await page.goto(program.address.href);
    await page.waitForSelector('.preset-slot');
    await sleep(SETTLE_MS);
    // Playwright's launched browser does not tell its process: it is this script's child that is
    // neither the program nor anything else started here.
    const roots = children_of(process.pid).filter((pid) => pid !== program.pid && /chrom/i.test(name_of(pid)));
    if (!roots.length) throw new Error('the browser process is not known');
    return sum(roots.flatMap(tree_of));
  } finally {
    await chrome.stop();
    await program.stop();
  }
}

function show(title, { rows, total }) {
  console.log(`${title}: ${(total / 1024).toFixed(1)} MiB`);
  for (const r of rows) console.log(`  ${r.name.padEnd(20)} ${(r.kib / 1024).toFixed(1)} MiB`);
}

if (!BIN) throw new Error('ORVANE_BIN names the program to measure');
const win = await window_footprint();
const chrome = await chromium_footprint();
show('window (program + WebKit processes)', win);
show('headless Chromium', chrome);
console.log(`window / Chromium: ${(win.total / chrome.total).toFixed(2)}`);
