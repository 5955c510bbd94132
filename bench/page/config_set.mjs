// config_set on the full configuration from the page in headless Chromium against
// `orvane-yarro --serve` on its built-in simulator: every call timed inside the page, through the
// page's own bridge to the loopback door (the way every edit goes). Beside it, the browser's own
// floor for the same bytes: a request and an answer of the same sizes exchanged in the same browser
// with a server that answers at once (Node's own HTTP server on loopback), so the part of the call
// that is the browser moving the bytes shows apart from the program's. Prints the median and the
// 95th percentile of each.
import http from 'node:http';
import { start_browser, start_program } from '../../web/tests/e2e/harness.mjs';
import { edits_prepare, full_toml as toml, open_connected_page, quantile } from './served_page.mjs';

const ROUNDS = Number(process.env.CONFIG_SET_ROUNDS ?? 200);

if (!toml) console.log('# no full configuration fixture: the unit\'s own configuration is sent');

const line = (what, ms) =>
  console.log(`${what}: p50 ${quantile(ms, 0.5).toFixed(2)} ms, p95 ${quantile(ms, 0.95).toFixed(2)} ms (${ms.length} calls)`);

// A server that reads the request and answers `answer_bytes` of JSON at once.
async function instant_server(answer_bytes) {
  const answer = JSON.stringify({ pad: 'x'.repeat(Math.max(0, answer_bytes - 10)) });
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      if (req.method === 'GET') {
        res.setHeader('Content-Type', 'text/html');
        res.end('<!doctype html><title>floor</title>');
        return;
      }
      res.setHeader('Content-Type', 'application/json');
      res.setHeader('Cache-Control', 'no-store');
      res.end(answer);
    });
  });
  server.keepAliveTimeout = 60000;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

const program = await start_program();
const chrome = await start_browser();
let floor_server = null;
try {
  const page = await open_connected_page(program, chrome);
  await edits_prepare(page);
  const { ms, request_bytes, answer_bytes } = await page.evaluate(async ({ rounds }) => {
    const shell = window.__ORVANE_SHELL__;
    const edits = window.__BENCH_EDITS__;
    const out = [];
    let answer = null;
    for (let i = 0; i < rounds; i += 1) {
      const t = performance.now();
      answer = await shell.invoke('config_set', { config: edits[i & 1] });
      out.push(performance.now() - t);
    }
    return {
      ms: out,
      request_bytes: new TextEncoder().encode(JSON.stringify({ config: edits[0] })).length,
      answer_bytes: new TextEncoder().encode(JSON.stringify(answer)).length,
    };
  }, { rounds: ROUNDS });
  line('config_set from the page in headless Chromium', ms);

  floor_server = await instant_server(answer_bytes);
  const blank = await chrome.browser.newPage();
  await blank.goto(`http://127.0.0.1:${floor_server.address().port}/`);
  const floor = await blank.evaluate(async ({ rounds, request_bytes }) => {
    const body = JSON.stringify({ pad: 'x'.repeat(Math.max(0, request_bytes - 10)) });
    const out = [];
    for (let i = 0; i < rounds; i += 1) {
      const t = performance.now();
      const r = await fetch('/call', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
      JSON.parse(await r.text());
      out.push(performance.now() - t);
    }
    return out;
  }, { rounds: ROUNDS, request_bytes });
  line(`the browser's floor: ${request_bytes} bytes sent, ${answer_bytes} answered at once`, floor);
} finally {
  floor_server?.close();
  await chrome.stop();
  await program.stop();
}
