// Where a page's config_set call spends its time, against `orvane-yarro --serve`: the same call
// made by hand in the page (stringify, fetch to the answer's head, the body, parse), the same call
// from Node straight to the door (no browser) while the page is open and once it is
// closed, and what else the page calls meanwhile. Prints the median and the 95th percentile of each.
import { start_browser, start_program } from '../../web/tests/e2e/harness.mjs';
import { edits_prepare, open_connected_page, quantile } from './served_page.mjs';

const ROUNDS = Number(process.env.CONFIG_SET_ROUNDS ?? 200);

function line(what, ms) {
  const at = (q) => quantile(ms, q).toFixed(2).padStart(7);
  console.log(`${what.padEnd(40)} p50 ${at(0.5)} ms   p95 ${at(0.95)} ms`);
}

const program = await start_program();
const chrome = await start_browser();
try {
  const page = await open_connected_page(program, chrome);
  await edits_prepare(page);
  const parts = await page.evaluate(async ({ rounds }) => {
    const shell = window.__ORVANE_SHELL__;
    const edits = window.__BENCH_EDITS__;
    const token = sessionStorage.getItem('orvane-shell-token');
    const seen = {};
    const fetch0 = window.fetch;
    window.fetch = (u, o) => {
      const k = String(u);
      seen[k] = (seen[k] ?? 0) + 1;
      return fetch0(u, o);
    };
    const out = { whole: [], stringify: [], head: [], body: [], parse: [], size: 0, answer: 0 };
    for (let i = 0; i < rounds; i += 1) {
      const t0 = performance.now();
      const body = JSON.stringify({ config: edits[i & 1] });
      const t1 = performance.now();
      const r = await fetch('/ipc/config_set', {
        method: 'POST',
        headers: { Authorization: 'Bearer ' + token, 'X-Orvane-Page': 'parts', 'Content-Type': 'application/json' },
        body,
      });
      const t2 = performance.now();
      const text = await r.text();
      const t3 = performance.now();
      JSON.parse(text);
      const t4 = performance.now();
      out.whole.push(t4 - t0);
      out.stringify.push(t1 - t0);
      out.head.push(t2 - t1);
      out.body.push(t3 - t2);
      out.parse.push(t4 - t3);
      out.size = body.length;
      out.answer = text.length;
    }
    const plain = [];
    for (let i = 0; i < rounds; i += 1) {
      const t = performance.now();
      await shell.invoke('config_set', { config: edits[i & 1] });
      plain.push(performance.now() - t);
    }
    out.invoke = plain;
    window.fetch = fetch0;
    out.seen = seen;
    return { out, bodies: edits.map((c) => JSON.stringify({ config: c })) };
  }, { rounds: ROUNDS });
  const o = parts.out;
  console.log(`# request ${o.size} bytes, answer ${o.answer} bytes`);
  console.log('# calls while timing:', JSON.stringify(o.seen));
  line('page: shell.invoke config_set', o.invoke);
  line('page: by hand, whole', o.whole);
  line('page: stringify', o.stringify);
  line('page: fetch to the answer head', o.head);
  line('page: answer body', o.body);
  line('page: parse', o.parse);

  // Straight from Node: the door and the program only.
  const from_node = async () => {
    const ms = [];
    for (let i = 0; i < ROUNDS; i += 1) {
      const t = performance.now();
      const r = await fetch(`${program.origin}/ipc/config_set`, {
        method: 'POST',
        headers: { Authorization: 'Bearer ' + program.token, 'X-Orvane-Page': 'node', 'Content-Type': 'application/json' },
        body: parts.bodies[i & 1],
      });
      await r.text();
      ms.push(performance.now() - t);
    }
    return ms;
  };
  line('node: fetch config_set (page open)', await from_node());
  await page.close();
  const alone = await from_node();
  line('node: fetch config_set (no page)', alone);
} finally {
  await chrome.stop();
  await program.stop();
}
