// One program per data folder: a second served program on a folder another one holds refuses to
// start (a clear message naming where the first serves, a non-zero exit, no address or token
// printed), and the first serves on; a start while the first is leaving waits for it and then
// serves; a folder that cannot be written is refused with the reason.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { describe, it } from 'node:test';
import { door_command as command, start_program } from './harness.mjs';

const BIN = process.env.ORVANE_BIN ?? new URL('../../../build/test/app/orvane-yarro', import.meta.url).pathname;
const IDENTIFIER = 'com.brisel-ware.orvane-yarro';

// Starts a served program on `data`, through `wrap` (a command and its arguments before the
// program's own) when given.
function start_served(data, wrap = []) {
  const [file, ...args] = [...wrap, BIN, '--serve'];
  const child = spawn(file, args, {
    env: { ...process.env, XDG_DATA_HOME: data, DISPLAY: '', WAYLAND_DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  const ended = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  return { child, ended, out: () => out, err: () => err };
}

// Runs the program to its end: its exit code and everything it printed.
async function run_to_end(data, wrap = []) {
  const p = start_served(data, wrap);
  const timer = setTimeout(() => p.child.kill('SIGTERM'), 30000);
  const code = await p.ended;
  clearTimeout(timer);
  return { code, out: p.out(), err: p.err() };
}

// The first line the program prints, within `ms`.
function first_line(child, ms) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address within ${ms} ms`)), ms);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
  });
}

describe('one program per data folder', () => {
  it('refuses a second served program on a data folder the first holds, and says where it serves', async () => {
    const program = await start_program();
    try {
      const second = await run_to_end(program.data);
      assert.notEqual(second.code, 0);
      assert.equal(second.out, '', 'no address, no token');
      assert.match(second.err, /another ORVANE Yarro is running on the data folder/);
      assert.ok(second.err.includes(`served at ${program.origin}/`), second.err);
      assert.ok(!second.err.includes(program.token));
      // The first one serves on, its saves its own.
      const set = await command(program, 'user_data_set', { key: 'kept', value: '[1]' });
      assert.equal(set.status, 200, set.text);
      const get = await command(program, 'user_data_get', { key: 'kept' });
      assert.equal(get.text, '"[1]"');
    } finally {
      await program.stop();
    }
  });

  it('serves on the data folder once the first program has ended', async () => {
    const first = await start_program();
    const data = first.data;
    first.child.kill('SIGTERM');
    await new Promise((r) => (first.child.exitCode !== null || first.child.signalCode !== null ? r() : first.child.once('exit', r)));
    const again = await start_program({ data });
    try {
      const set = await command(again, 'user_data_set', { key: 'kept', value: '[2]' });
      assert.equal(set.status, 200, set.text);
    } finally {
      await again.stop();
      await first.stop();
    }
  });

  // The first program, told to end, still finishes a save it accepted (its count of a long bench
  // log, written from outside, takes it up to its deadline): a second start 0.1 s later waits for it
  // and then serves on the folder, and the save is answered.
  it('waits for a first program that is leaving, then serves', async () => {
    const first = await start_program();
    const data = first.data;
    let second = null;
    try {
      assert.equal((await command(first, 'connect', { target: 'simulator' })).status, 200);
      assert.equal((await command(first, 'inspect_begin', {})).status, 200);
      const record = {
        started_at: '2026-12-17T09:40:00+00:00',
        finished_at: '2026-12-17T09:44:10+00:00',
        seconds: 250,
        verdict: 'pass',
        steps: [{ id: 'identity', pass: true, skipped: false, seconds: 3, detail: '' }],
        notes: 'x',
      };
      assert.equal((await command(first, 'inspect_save', { record })).status, 200);
      const log = join(data, IDENTIFIER, 'inspections', 'inspections.jsonl');
      const line = readFileSync(log, 'utf8').trim();
      writeFileSync(log, `${Array(8000).fill(line).join('\n')}\n`);
      const save = command(first, 'inspect_save', { record });
      // The save is under way before the program is told to end.
      await new Promise((r) => setTimeout(r, 300));
      const gone = new Promise((r) => first.child.once('exit', (code) => r({ code, at: Date.now() })));
      first.child.kill('SIGTERM');
      await new Promise((r) => setTimeout(r, 100));
      second = start_served(data);
      const address = await first_line(second.child, 40000);
      const ended = await gone;
      assert.equal(ended.code, 0);
      const saved = await save;
      assert.ok(saved.status === 200 || JSON.parse(saved.text).code === 'cut_short', saved.text);
      assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/\?token=/, second.err());
      const url = new URL(address);
      const again = { address: url, token: url.searchParams.get('token') };
      const set = await command(again, 'user_data_set', { key: 'after', value: '[3]' });
      assert.equal(set.status, 200, set.text);
    } finally {
      second?.child.kill('SIGTERM');
      if (second) await second.ended;
      await first.stop();
    }
  });

  // A data folder that cannot be written (here mounted read-only in a namespace of the test's own)
  // is refused: nothing could be kept, and the program says why.
  it('refuses a data folder that cannot be written, saying why', async (t) => {
    const data = mkdtempSync(join(tmpdir(), 'orvane-readonly-'));
    const folder = join(data, IDENTIFIER);
    mkdirSync(folder);
    const wrap = ['unshare', '-rm', 'sh', '-c', `mount --bind "${folder}" "${folder}" && mount -o remount,bind,ro "${folder}" && exec "$0" "$@"`];
    let probe = '';
    try {
      const script = `mount --bind "${folder}" "${folder}" && mount -o remount,bind,ro "${folder}" && (touch "${folder}/x" 2>/dev/null && echo writable || echo read-only)`;
      probe = execFileSync('unshare', ['-rm', 'sh', '-c', script], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
    } catch {
      probe = '';
    }
    if (probe !== 'read-only') {
      t.skip(`no read-only mount in a namespace of the test's own here (${probe || 'unshare refused'})`);
      rmSync(data, { recursive: true, force: true });
      return;
    }
    try {
      const run = await run_to_end(data, wrap);
      assert.equal(run.code, 1);
      assert.equal(run.out, '');
      assert.match(run.err, /cannot use its data folder .*Read-only file system/, run.err);
    } finally {
      rmSync(data, { recursive: true, force: true });
    }
  });
});
