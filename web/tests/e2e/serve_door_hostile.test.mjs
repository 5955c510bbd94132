// The real program's serve door against hostile or careless clients: it answers, holds no more
// than its cap, and keeps serving. Two pages in one browser each keep their own event poll.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import { start_browser, start_program } from './harness.mjs';

const CAP = 16 << 20;
const DEPTH_REFUSAL = 'the arguments are nested more than 64 levels deep';

const resident = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

describe('serve door under hostile clients', () => {
  let program;

  const call = (path, body, headers = {}) =>
    fetch(`${program.origin}${path}`, {
      method: 'POST',
      body,
      headers: { Authorization: `Bearer ${program.token}`, 'Content-Type': 'application/json', ...headers },
    });

  const answers = async () => {
    const r = await call('/ipc/preset_library_list', '{}');
    assert.equal(r.status, 200);
    assert.equal((await r.json()).length, 5);
  };

  // Sends `total` bytes of white space as a chunked body, stopping once the door has answered.
  const chunked = (total) =>
    new Promise((resolve, reject) => {
      const url = new URL(program.origin);
      const req = http.request({
        host: url.hostname,
        port: url.port,
        method: 'POST',
        path: '/ipc/preset_library_list',
        headers: { Authorization: `Bearer ${program.token}`, 'Content-Type': 'application/json' },
      });
      let answered = false;
      req.on('response', (res) => {
        answered = true;
        let text = '';
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ status: res.statusCode, text }));
      });
      req.on('error', (e) => {
        if (!answered) reject(e);
      });
      const piece = Buffer.alloc(1 << 20, 0x20);
      let sent = 0;
      const pump = () => {
        while (!answered && sent < total) {
          sent += piece.length;
          if (!req.write(piece)) return req.once('drain', pump);
        }
        if (!answered) req.end();
      };
      pump();
    });

  before(async () => {
    program = await start_program();
  });

  after(async () => {
    await program?.stop();
  });

  it('answers a command name that is not UTF-8 and serves the next call', async () => {
    const r = await call('/ipc/%FF%FE', '{}');
    assert.equal(r.status, 400);
    assert.equal(await r.json(), 'Command \uFFFD\uFFFD not found');
    await answers();
  });

  it('refuses a chunked body over the cap without holding more than the cap', async () => {
    for (let i = 0; i < 3; i++) await answers();
    const before = resident(program.pid);
    const r = await chunked(200 << 20);
    assert.equal(r.status, 413);
    assert.equal(JSON.parse(r.text), 'the arguments are too large');
    const growth = resident(program.pid) - before;
    // The test build's address sanitizer adds one byte of shadow for every eight held.
    assert.ok(growth <= CAP + CAP / 8 + (1 << 20), `resident memory grew by ${growth} bytes`);
    await answers();
  });

  it('refuses arguments nested 65 and 10,000 deep and bytes after the value', async () => {
    const cases = [
      [`{"a":${'['.repeat(63)}${']'.repeat(63)}}`, 200, null],
      [`{"a":${'['.repeat(64)}${']'.repeat(64)}}`, 400, DEPTH_REFUSAL],
      [`{"a":${'['.repeat(10000)}${']'.repeat(10000)}}`, 400, DEPTH_REFUSAL],
      ['{}\u0000garbage', 400, 'the arguments are not JSON'],
      ['{} {}', 400, 'the arguments are not JSON'],
    ];
    for (const [body, status, text] of cases) {
      const r = await call('/ipc/preset_library_list', body);
      assert.equal(r.status, status, body.slice(0, 40));
      if (text) assert.equal(await r.json(), text);
      else await r.arrayBuffer();
    }
    await answers();
  });
});

describe('two pages of the serve door', () => {
  let program;
  let chrome;

  before(async () => {
    program = await start_program();
    chrome = await start_browser();
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
  });

  it('name themselves and keep their own event poll waiting', async () => {
    const polls = [];
    const finished = new Set();
    const pages = [];
    for (let i = 0; i < 2; i++) {
      const page = await chrome.browser.newPage();
      page.on('request', (r) => {
        if (new URL(r.url()).pathname === '/ipc-events') polls.push({ page: i, request: r });
      });
      page.on('requestfinished', (r) => finished.add(r));
      page.on('requestfailed', (r) => finished.add(r));
      await page.goto(program.address.href);
      await page.waitForSelector('.gate, .unit-menu');
      pages.push(page);
    }
    // Both polls have been asked, and neither pushed the other out: none has finished.
    await new Promise((r) => setTimeout(r, 2000));
    const names = new Set(polls.map((p) => p.request.headers()['x-orvane-page']));
    assert.equal(names.size, 2);
    for (const name of names) assert.match(name, /^[0-9a-f]{32}$/);
    for (const i of [0, 1]) {
      const mine = polls.filter((p) => p.page === i);
      assert.ok(mine.length >= 1);
      assert.ok(!finished.has(mine.at(-1).request), `page ${i}'s poll is still waiting`);
      assert.equal(mine.length, 1, `page ${i} asked once`);
    }
    const listed = await Promise.all(
      pages.map((p) =>
        p.evaluate(() => window.__ORVANE_SHELL__.invoke('plugin:event|listen', {
          event: 'quit-requested',
          target: { kind: 'Any' },
          handler: window.__ORVANE_SHELL__.transformCallback(() => {}),
        })),
      ),
    );
    assert.equal(listed.length, 2);
    assert.notEqual(listed[0], listed[1]);
  });
});

describe('the page beside a local process without the token', () => {
  let program;
  let chrome;

  before(async () => {
    program = await start_program();
    chrome = await start_browser();
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
  });

  // `count` connections that each ask for the page's script 40 times at once and never read.
  const hold_readers = async (count, extra = '') => {
    const html = await (await fetch(`${program.origin}/`)).text();
    const script = /src="([^"]+\.js)"/.exec(html)[1];
    const url = new URL(program.origin);
    const one = `GET ${script} HTTP/1.1\r\nHost: ${url.host}\r\n${extra}\r\n`;
    const sockets = [];
    for (let i = 0; i < count; i++) {
      const socket = net.connect({ host: url.hostname, port: Number(url.port) });
      socket.on('error', () => {});
      socket.once('connect', () => {
        socket.pause();
        socket.write(one.repeat(40));
      });
      sockets.push(socket);
    }
    await Promise.all(sockets.map((s) => new Promise((r) => (s.connecting ? s.once('connect', r) : r()))));
    return sockets;
  };

  // The page's key, as a server on another local port may learn it from the browser's cookies.
  const page_key = async () => {
    const r = await fetch(program.address.href);
    await r.arrayBuffer();
    return r.headers.get('set-cookie').split(';')[0];
  };

  const call_request = () => {
    const url = new URL(program.origin);
    return (
      `POST /ipc/preset_library_list HTTP/1.1\r\nHost: ${url.host}\r\nAuthorization: Bearer ${program.token}\r\n` +
      'Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}'
    );
  };

  // The token holder's keep-alive connection: `call()` sends a command on it and resolves with the
  // answer's status once the answer is whole; `closed` tells whether the door ever ended it.
  const kept_connection = async () => {
    const url = new URL(program.origin);
    const socket = net.connect({ host: url.hostname, port: Number(url.port) });
    await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
    const kept = { closed: false };
    let got = Buffer.alloc(0);
    let waiting = null;
    const settle = () => {
      const end = got.indexOf('\r\n\r\n');
      if (!waiting || end < 0) return;
      const head = got.subarray(0, end).toString();
      const length = Number(/content-length: *(\d+)/i.exec(head)?.[1] ?? 0);
      if (got.length < end + 4 + length) return;
      got = got.subarray(end + 4 + length);
      const resolve = waiting;
      waiting = null;
      resolve(Number(head.slice(9, 12)));
    };
    socket.on('data', (d) => {
      got = Buffer.concat([got, d]);
      settle();
    });
    socket.on('close', () => {
      kept.closed = true;
      waiting?.(0);
    });
    socket.on('error', () => {});
    kept.call = () =>
      new Promise((resolve) => {
        if (kept.closed) return resolve(0);
        waiting = resolve;
        socket.write(call_request());
      });
    kept.end = () => socket.destroy();
    return kept;
  };

  // A command on a new connection, which ends after it: the answer's status.
  const call_on_new_connection = () =>
    new Promise((resolve) => {
      const url = new URL(program.origin);
      const req = http.request(
        {
          host: url.hostname,
          port: url.port,
          method: 'POST',
          path: '/ipc/preset_library_list',
          agent: false,
          headers: { Authorization: `Bearer ${program.token}`, 'Content-Type': 'application/json', Connection: 'close' },
        },
        (res) => {
          res.resume();
          res.on('end', () => resolve(res.statusCode));
        },
      );
      req.on('error', () => resolve(0));
      req.end('{}');
    });

  // The page loads and a call is answered, none of the page's requests failing, while `count`
  // connections that never read are held (each sending `extra` in its head); beside them the
  // token holder's calls on a kept connection (never closed) and on new ones.
  const loads_beside = async (count, extra = '') => {
    const kept = await kept_connection();
    assert.equal(await kept.call(), 200);
    // A call on it every second the whole time: a connection idle for 5 s ends, as it should.
    const kept_statuses = [];
    let kept_busy = false;
    const pinger = setInterval(async () => {
      if (kept_busy) return;
      kept_busy = true;
      kept_statuses.push(await kept.call());
      kept_busy = false;
    }, 1000);
    const sockets = await hold_readers(count, extra);
    try {
      const page = await chrome.browser.newPage();
      const failed = [];
      page.on('requestfailed', (r) => {
        if (r.url().startsWith(program.origin)) failed.push(r.url());
      });
      await page.goto(program.address.href);
      await page.waitForSelector('.gate, .unit-menu');
      const listed = await page.evaluate(() => window.__ORVANE_SHELL__.invoke('preset_library_list', {}));
      assert.equal(listed.length, 5);
      for (let i = 0; i < 5; i++) assert.equal(await call_on_new_connection(), 200);
      await page.reload();
      await page.waitForSelector('.gate, .unit-menu');
      assert.deepEqual(failed, []);
      clearInterval(pinger);
      while (kept_busy) await new Promise((r) => setTimeout(r, 10));
      assert.equal(await kept.call(), 200);
      assert.equal(kept.closed, false, "the token holder's kept connection was closed");
      assert.deepEqual(kept_statuses.filter((s) => s !== 200), []);
      await page.close();
    } finally {
      clearInterval(pinger);
      for (const s of sockets) s.destroy();
      kept.end();
    }
  };

  it('loads and calls while 300 holders of the page key never read', async () => {
    await loads_beside(300, `Cookie: ${await page_key()}\r\n`);
  });

  it('loads and calls with the long cookies other local servers set', async () => {
    const context = await chrome.browser.newContext();
    try {
      // Cookies of 127.0.0.1 are sent to every port of it.
      await context.addCookies(
        ['a', 'b', 'c'].map((name) => ({ name: `other-${name}`, value: 'x'.repeat(3000), domain: '127.0.0.1', path: '/' })),
      );
      const page = await context.newPage();
      const refused = [];
      page.on('response', (r) => {
        if (r.url().startsWith(program.origin) && r.status() >= 400) refused.push(`${r.status()} ${r.url()}`);
      });
      await page.goto(program.address.href);
      await page.waitForSelector('.gate, .unit-menu');
      const listed = await page.evaluate(() => window.__ORVANE_SHELL__.invoke('preset_library_list', {}));
      assert.equal(listed.length, 5);
      await page.reload();
      await page.waitForSelector('.gate, .unit-menu');
      assert.deepEqual(refused, []);
    } finally {
      await context.close();
    }
  });

  // Strangers hold at most 384 of the door's 512 places.
  for (const count of [390, 1000]) {
    it(`loads and calls while ${count} connections without the key never read`, async () => {
      await loads_beside(count);
    });
    it(`loads and calls while ${count} holders of the page key never read`, async () => {
      await loads_beside(count, `Cookie: ${await page_key()}\r\n`);
    });
  }
});
