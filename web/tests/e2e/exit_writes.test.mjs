// The real program at exit: a write it accepted, still waiting behind a long read of the same list,
// is finished and answered before the program goes on SIGTERM (the read gives way, cut short).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { door_command as command, start_program } from './harness.mjs';

const IDENTIFIER = 'com.brisel-ware.orvane-yarro';


// Whether the program has taken in everything sent on the connection from `clientPort` (its
// socket's receive queue is empty), as the system's socket table tells it (iproute2's `ss`).
function taken_in(serverPort, clientPort) {
  const out = execFileSync('ss', ['-tnH', 'state', 'established', `( sport = :${serverPort} and dport = :${clientPort} )`], {
    encoding: 'utf8',
  });
  const fields = out.trim().split(/\s+/);
  return fields.length >= 4 && fields[0] === '0';
}

async function until(what, test) {
  for (let i = 0; i < 3000; i++) {
    if (test()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`never: ${what}`);
}

describe('exit finishes accepted writes', () => {
  it('writes and answers a list set queued behind a long read of it, then exits', async () => {
    const program = await start_program();
    try {
      const folder = join(program.data, IDENTIFIER, 'library');
      const first = await command(program, 'user_data_set', { key: 'big', value: '[]' });
      assert.equal(first.status, 200, first.text);
      const file = join(folder, 'big.json');
      assert.ok(existsSync(file));
      // A list of about 8 MB: its read takes a while, and the set after it waits for it.
      const item = JSON.stringify('x'.repeat(1000));
      writeFileSync(file, `[${Array(8000).fill(item).join(',')}]`);

      const read = command(program, 'user_data_get', { key: 'big' });
      let setPort = 0;
      let setAnswered = false;
      const set = command(program, 'user_data_set', { key: 'big', value: '[1]' }, (p) => (setPort = p));
      set.then(() => (setAnswered = true), () => (setAnswered = true));
      // Taken in, or already answered: on two busy cores the read may be done, and the set with
      // it, between two looks at the socket table (each a program of its own to start).
      await until('the set was taken in', () => setAnswered || (setPort !== 0 && taken_in(program.address.port, setPort)));
      const gone = new Promise((r) => program.child.once('exit', (code, signal) => r({ code, signal })));
      process.kill(program.pid, 'SIGTERM');

      const setAnswer = await set;
      assert.equal(setAnswer.status, 200, setAnswer.text);
      assert.equal(setAnswer.text, 'null');
      // The read the set waited for gave way at exit (cut short), unless it was done before.
      const readAnswer = await read;
      if (readAnswer.status !== 200) assert.equal(JSON.parse(readAnswer.text).code, 'cut_short', readAnswer.text);
      const ended = await gone;
      assert.equal(ended.code, 0);
      assert.equal(readFileSync(file, 'utf8'), '[1]');
    } finally {
      await program.stop();
    }
  });

  // A save called while a history reads a long bench log, its own count of the log still to make
  // (the log was written from outside): SIGTERM. The save is answered, as saved with its record in
  // the log, or as cut short with nothing of it written; never a connection cut with no answer.
  it('answers a save behind a long history at exit, and keeps the log as answered', async () => {
    const program = await start_program();
    try {
      const home = join(program.data, IDENTIFIER);
      assert.equal((await command(program, 'connect', { target: 'simulator' })).status, 200);
      assert.equal((await command(program, 'inspect_begin', {})).status, 200);
      const record = (notes) => ({
        started_at: '2026-12-17T09:40:00+00:00',
        finished_at: '2026-12-17T09:44:10+00:00',
        seconds: 250,
        verdict: 'pass',
        steps: [{ id: 'identity', pass: true, skipped: false, seconds: 3, detail: '' }],
        notes,
      });
      assert.equal((await command(program, 'inspect_save', { record: record('first') })).status, 200);
      const log = join(home, 'inspections', 'inspections.jsonl');
      const line = readFileSync(log, 'utf8').trim();
      writeFileSync(log, `${Array(8000).fill(line).join('\n')}\n`);

      const history = command(program, 'inspect_history', {}).catch(() => null);
      let savePort = 0;
      const save = command(program, 'inspect_save', { record: record('at-exit') }, (p) => (savePort = p));
      await until('the save was taken in', () => savePort !== 0 && taken_in(program.address.port, savePort));
      const gone = new Promise((r) => program.child.once('exit', (code, signal) => r({ code, signal, at: Date.now() })));
      const signalled = Date.now();
      process.kill(program.pid, 'SIGTERM');

      const saved = await save;
      const ended = await gone;
      assert.equal(ended.code, 0);
      assert.ok(ended.at - signalled < 7500, `the exit took ${ended.at - signalled} ms`);
      const kept = readFileSync(log, 'utf8').includes('"at-exit"');
      if (saved.status === 200) assert.ok(kept, 'a save answered as saved is in the log');
      else {
        assert.equal(JSON.parse(saved.text).code, 'cut_short', saved.text);
        assert.ok(!kept, 'a save answered as failed left nothing in the log');
      }
      await history;
    } finally {
      await program.stop();
    }
  });

  // One deadline of 5 s for the whole exit, the accepted writes first: with histories of a long log
  // queued (each its own read of it), reads of a large list and a write queued behind one, the
  // write is answered and on disk, and the program is gone well within the deadline and a margin.
  it('exits within one deadline with a long history, reads and a write in flight', async () => {
    const program = await start_program();
    try {
      const home = join(program.data, IDENTIFIER);
      const connected = await command(program, 'connect', { target: 'simulator' });
      assert.equal(connected.status, 200, connected.text);
      assert.equal((await command(program, 'inspect_begin', {})).status, 200);
      const record = {
        started_at: '2026-12-17T09:40:00+00:00',
        finished_at: '2026-12-17T09:44:10+00:00',
        seconds: 250,
        verdict: 'pass',
        steps: [{ id: 'identity', pass: true, skipped: false, seconds: 3, detail: '' }],
        notes: 'x'.repeat(200),
      };
      const saved = await command(program, 'inspect_save', { record });
      assert.equal(saved.status, 200, saved.text);
      // A log of 12,000 records of six units: each unit's history reads and answers 2,000 of them,
      // a few seconds of work each here.
      const log = join(home, 'inspections', 'inspections.jsonl');
      const line = readFileSync(log, 'utf8').trim();
      const serial = JSON.parse(line).serial;
      const lines = [];
      for (let i = 0; i < 12000; i++) lines.push(line.replace(`"serial":"${serial}"`, `"serial":"UNIT-${i % 6}"`));
      writeFileSync(log, `${lines.join('\n')}\n`);
      mkdirSync(join(home, 'library'), { recursive: true });
      const item = JSON.stringify('x'.repeat(1000));
      const big = join(home, 'library', 'big.json');
      writeFileSync(big, `[${Array(2000).fill(item).join(',')}]`);

      // Histories of distinct serials do not share a read: each waits for the log lane, together
      // far longer than the deadline.
      const histories = [];
      for (let i = 0; i < 6; i++) histories.push(command(program, 'inspect_history', { serial: `UNIT-${i}` }).catch(() => null));
      // Reads of the large list, one after the other, the write waiting behind them all; and small
      // reads of other lists.
      const reads = [];
      for (let i = 0; i < 3; i++) reads.push(command(program, 'user_data_get', { key: 'big' }).catch(() => null));
      for (let i = 0; i < 3; i++) reads.push(command(program, 'user_data_get', { key: `small-${i}` }).catch(() => null));
      let setPort = 0;
      let setAnswered = false;
      const set = command(program, 'user_data_set', { key: 'big', value: '[1]' }, (p) => (setPort = p));
      set.then(() => (setAnswered = true), () => (setAnswered = true));
      // Taken in, or already answered: on two busy cores the read may be done, and the set with
      // it, between two looks at the socket table (each a program of its own to start).
      await until('the set was taken in', () => setAnswered || (setPort !== 0 && taken_in(program.address.port, setPort)));
      const gone = new Promise((r) => program.child.once('exit', (code, signal) => r({ code, signal, at: Date.now() })));
      const signalled = Date.now();
      process.kill(program.pid, 'SIGTERM');

      const setAnswer = await set;
      assert.equal(setAnswer.status, 200, setAnswer.text);
      assert.equal(setAnswer.text, 'null');
      const ended = await gone;
      assert.equal(ended.code, 0);
      // A generous bound on the 5 s deadline: what counts is that the steps share one deadline.
      assert.ok(ended.at - signalled < 7500, `the exit took ${ended.at - signalled} ms`);
      assert.equal(readFileSync(big, 'utf8'), '[1]');
      // Every other call got its answer or its connection closed.
      await Promise.all([...histories, ...reads]);
    } finally {
      await program.stop();
    }
  });
});
