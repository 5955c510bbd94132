// The first start after the data folder's rename carries the old settings over whole: two programs
// started together on the same two cores, round after round, and one killed in the middle of its
// copy. The old folder holds a mapping and 200 lists of 100 to 160 KB.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { door_command as command } from './harness.mjs';

const BIN = process.env.ORVANE_BIN ?? new URL('../../../build/test/app/orvane-yarro', import.meta.url).pathname;
const IDENTIFIER = 'com.brisel-ware.orvane-yarro';
const OLD_IDENTIFIER = 'com.brisel.yarro';
const MAPPING = readFileSync(new URL('../../../tests/fixtures/osc/mapping/everything.toml', import.meta.url), 'utf8');
const LISTS = 200;
// Rounds of two programs started together (each a few seconds on two busy cores).
const ROUNDS = 10;

// A fresh data home whose old folder holds the settings to carry over; the lists' texts by key.
function old_settings() {
  const home = mkdtempSync(join(tmpdir(), 'orvane-carry-'));
  const old = join(home, OLD_IDENTIFIER);
  mkdirSync(join(old, 'library'), { recursive: true });
  writeFileSync(join(old, 'osc-mapping.toml'), MAPPING);
  const lists = new Map();
  for (let i = 0; i < LISTS; i++) {
    const item = JSON.stringify(`${i}-`.padEnd(1000, String.fromCharCode(97 + (i % 26))));
    const text = `[${Array(100 + ((i * 7) % 61)).fill(item).join(',')}]`;
    const key = `list-${i}`;
    writeFileSync(join(old, 'library', `${key}.json`), text);
    lists.set(key, text);
  }
  return { home, old, lists };
}

// The program on the two cores everything else of the round shares.
function start_on_two_cores(home) {
  const child = spawn('taskset', ['-c', '0,1', BIN, '--serve'], {
    env: { ...process.env, XDG_DATA_HOME: home, DISPLAY: '', WAYLAND_DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  return { child, ended, out: () => out, err: () => err };
}

// Until the program has printed its address, or ended; waits at most 60 s (two sanitized programs
// copying 26 MB each on two shared cores).
async function address_or_end(p) {
  for (let i = 0; i < 6000; i++) {
    if (p.out().includes('\n')) return p.out().split('\n')[0];
    if (p.child.exitCode !== null || p.child.signalCode !== null) return null;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error('neither an address nor an end within 60 s');
}

function sides_of(home) {
  return readdirSync(home).filter((n) => n.startsWith(`.${IDENTIFIER}.carry-over-`));
}

// The new folder holds every list and the mapping as the old one did, and the old folder is as it was.
function assert_whole(home, old, lists) {
  const folder = join(home, IDENTIFIER);
  assert.equal(readFileSync(join(folder, 'osc-mapping.toml'), 'utf8'), MAPPING);
  const missing = [];
  for (const [key, text] of lists) {
    const file = join(folder, 'library', `${key}.json`);
    if (!existsSync(file) || readFileSync(file, 'utf8') !== text) missing.push(key);
  }
  assert.deepEqual(missing, [], `${missing.length} of ${lists.size} lists did not arrive whole`);
  assert.equal(readdirSync(join(old, 'library')).length, lists.size, 'the old folder is left as it was');
}

describe('carrying the old settings over', () => {
  it('two programs started together: one carries over whole and serves, the other says why', async () => {
    for (let round = 0; round < ROUNDS; round++) {
      const { home, old, lists } = old_settings();
      const a = start_on_two_cores(home);
      const b = start_on_two_cores(home);
      try {
        const [addressA, addressB] = await Promise.all([address_or_end(a), address_or_end(b)]);
        const serving = [addressA, addressB].filter((x) => x !== null);
        assert.equal(serving.length, 1, `round ${round}: exactly one serves (${a.err()} | ${b.err()})`);
        const server = addressA !== null ? a : b;
        const other = addressA !== null ? b : a;
        assert.equal(await other.ended, 1, `round ${round}`);
        assert.match(other.err(), /another ORVANE Yarro is running on the data folder/, `round ${round}`);
        // "Copied" is said once, by the program that put its copy in place, and only then.
        const said = (a.err() + b.err()).match(/settings copied from /g) ?? [];
        assert.equal(said.length, 1, `round ${round}: ${a.err()} | ${b.err()}`);
        assert.match(server.err(), new RegExp(`settings copied from ${old} to ${join(home, IDENTIFIER)}`));
        assert_whole(home, old, lists);
        assert.deepEqual(sides_of(home), [], `round ${round}: no side folder is left`);
        // The program serves what it carried over.
        const url = new URL(serving[0]);
        const program = { address: url, token: url.searchParams.get('token') };
        const got = await command(program, 'user_data_get', { key: 'list-7' });
        assert.equal(JSON.parse(got.text), lists.get('list-7'));
      } finally {
        a.child.kill('SIGTERM');
        b.child.kill('SIGTERM');
        await Promise.all([a.ended, b.ended]);
        rmSync(home, { recursive: true, force: true });
      }
    }
  });

  it('a copy stopped by kill -9 leaves no folder in place, and the next start carries over whole', async () => {
    let stopped = false;
    for (let attempt = 0; attempt < 5 && !stopped; attempt++) {
      const { home, old, lists } = old_settings();
      try {
        const p = start_on_two_cores(home);
        // Killed as soon as its side folder holds part of the copy.
        for (let i = 0; i < 6000 && !stopped; i++) {
          const side = sides_of(home)[0];
          let copied = 0;
          try {
            if (side) copied = readdirSync(join(home, side, 'library')).length;
          } catch {
            copied = 0;  // its library not made yet
          }
          if (copied > 0 && !existsSync(join(home, IDENTIFIER))) {
            p.child.kill('SIGKILL');
            stopped = true;
          } else if (existsSync(join(home, IDENTIFIER)) || p.child.exitCode !== null) {
            break;  // the copy was done before it could be stopped: another try
          } else {
            await new Promise((r) => setTimeout(r, 2));
          }
        }
        if (!stopped) {
          p.child.kill('SIGTERM');
          await p.ended;
          continue;
        }
        await p.ended;
        assert.equal(existsSync(join(home, IDENTIFIER)), false, 'nothing half copied is in place');
        assert.equal(sides_of(home).length, 1, 'the stopped copy is left aside');
        const again = start_on_two_cores(home);
        try {
          assert.ok(await address_or_end(again), again.err());
          assert.match(again.err(), /settings copied from /);
          assert_whole(home, old, lists);
          assert.deepEqual(sides_of(home), [], 'the stopped copy is removed');
        } finally {
          again.child.kill('SIGTERM');
          await again.ended;
        }
      } finally {
        rmSync(home, { recursive: true, force: true });
      }
    }
    assert.ok(stopped, 'a copy was stopped in the middle');
  });
});
