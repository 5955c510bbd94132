// One program per data folder: a second served program on a folder another one holds refuses to
// start (a clear message, a non-zero exit, no address or token printed), and the first serves on.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { describe, it } from 'node:test';
import { door_command as command, start_program } from './harness.mjs';

const BIN = process.env.ORVANE_BIN ?? new URL('../../../build/test/app/orvane-yarro', import.meta.url).pathname;

// Runs the program to its end: its exit code and everything it printed.
function run_to_end(data) {
  return new Promise((resolve, reject) => {
    const child = spawn(BIN, ['--serve'], {
      env: { ...process.env, XDG_DATA_HOME: data, DISPLAY: '', WAYLAND_DISPLAY: '' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error(`the second program still runs: ${out}`));
    }, 30000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, out, err });
    });
  });
}

describe('one program per data folder', () => {
  it('refuses a second served program on a data folder the first holds', async () => {
    const program = await start_program();
    try {
      const second = await run_to_end(program.data);
      assert.notEqual(second.code, 0);
      assert.equal(second.out, '', 'no address, no token');
      assert.match(second.err, /another ORVANE Yarro is running on the data folder/);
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
});
