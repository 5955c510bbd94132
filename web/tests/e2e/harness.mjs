// Starts `orvane-yarro --serve` (on the built-in simulator, in a fresh data folder) and a headless
// Chromium driven by Playwright, for the page's end-to-end tests.
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync, statfsSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const BIN = process.env.ORVANE_BIN ?? new URL('../../../build/test/app/orvane-yarro', import.meta.url).pathname;
// Debian's headless build of Chromium (the same engine without the browser's own windows and
// pages): it starts in about two thirds of the full browser's time and takes about a tenth less
// of the machine over a test, which on two cores is a minute and a half of the suite.
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium-headless-shell';

// The temporary folders of a test file (the program's data home, Chromium's profile, the files a
// test writes) go to memory when the system has room there, unless TMPDIR names a place: the
// program flushes every file it saves to the disk, and on a disk shared with builds that flush
// takes longer than the rest of a write.
function memory_tmp() {
  try {
    accessSync('/dev/shm', constants.W_OK);
    const { bavail, bsize } = statfsSync('/dev/shm');
    return bavail * bsize >= 2 ** 31 ? '/dev/shm' : null;
  } catch {
    return null;
  }
}
if (!process.env.TMPDIR) {
  const memory = memory_tmp();
  if (memory) process.env.TMPDIR = memory;
}

// `args` adds options, such as the test settings --test-dialog-answers FILE and
// --test-midi-loopback; `prepare(data)` fills the fresh data home before the program starts;
// `data` names a data home to use instead of a fresh one.
export async function start_program({ args = [], prepare = null, data: given = null } = {}) {
  const data = given ?? mkdtempSync(join(tmpdir(), 'orvane-e2e-'));
  if (prepare) prepare(data);
  const child = spawn(BIN, ['--serve', ...args], {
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
    data,
    pid: child.pid,
    child,
    origin: address.origin,
    token: address.searchParams.get('token'),
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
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

// Routes the page's calls of the commands named in `fakes`, `before`, `after` and `stand_ins`
// through the test; the page asks the program for every other one itself, as it does outside the
// tests. Every call is recorded (with `every: false`, only the routed ones). A command with a fake
// in `fakes` is answered by it (and noted in `filled`); `before` may hold a call before the program
// has it, and `after` may add to an answer (such as events for poll_events); both may answer a
// promise. A command with a stand-in in `stand_ins` is answered by it only while the program does
// not have that command yet. A command in `refusals` is refused with the record its function
// answers, and goes on to the program when it answers null.
//
// The routing happens in the page: a script that runs before the page's own wraps its `fetch`, and
// only a routed command's call crosses to the test (through a binding). Browser-level routing
// would stop every request of the page, its polls included, for a round trip through the test:
// that cost a page that only polls nearly a third more of the machine. A call the test lets through
// is the page's own request to the program, seen by the browser as any other.
let bindings = 0;
export async function intercept_commands(page, { fakes = {}, before = {}, after = {}, stand_ins = {}, refusals = {}, every = true } = {}) {
  const calls = [];
  const filled = new Set();
  const missing = new Set();
  const named = new Set([fakes, before, after, stand_ins, refusals].flatMap(Object.keys));
  const command = (url) => decodeURIComponent(url.pathname.split('/').pop());
  const is_call = (url) => /\/ipc\/[^/?]+$/.test(url.pathname);
  const args_of = (text) => JSON.parse(text || '{}');
  // Every call is noted as the page sends it; a routed one as it reaches the test, before any
  // hold, and whether or not it goes on to the program.
  if (every) {
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (is_call(url) && !named.has(command(url))) calls.push([command(url), args_of(request.postData())]);
    });
  }
  // A fake unit stands in as a whole: mixing its answers with the program's own unit commands
  // would describe two different units. Tests that want the program's built-in simulator pass no
  // fakes for those commands.
  // What a fake or a stand-in answers: its value, or the record it throws as a refusal.
  const answer_of = async (stand_in, args) => {
    try {
      return { status: 200, body: JSON.stringify((await stand_in(args)) ?? null) };
    } catch (record) {
      return { status: 400, body: JSON.stringify(record) };
    }
  };
  const finish = async (name, args, answer) => {
    if (answer.status === 200 && after[name]) return { status: 200, body: JSON.stringify(await after[name](JSON.parse(answer.body), args)) };
    return answer;
  };
  if (named.size > 0) {
    bindings += 1;
    const binding = `__orvane_routed_${bindings}`;
    await page.exposeBinding(binding, async (_source, asked) => {
      const { step, name } = asked;
      const args = args_of(asked.body);
      if (step === 'before') {
        calls.push([name, args]);
        if (fakes[name]) missing.add(name);
        // A command found missing once is answered by its fake from then on, without asking the
        // program again.
        if (missing.has(name)) {
          filled.add(name);
          return { answer: await finish(name, args, await answer_of(fakes[name], args)) };
        }
        const refusal = refusals[name] ? await refusals[name](args) : null;
        if (refusal) return { answer: { status: 400, body: JSON.stringify(refusal) } };
        if (before[name]) await before[name](args);
        return { answer: null, then: Boolean(after[name] || stand_ins[name]) };
      }
      let answer = { status: asked.status, body: asked.text };
      const stand_in = fakes[name] ?? stand_ins[name];
      if (answer.status !== 200 && answer.body.includes(`Command ${name} not found`) && stand_in) {
        filled.add(name);
        if (fakes[name]) missing.add(name);
        answer = await answer_of(stand_in, args);
      }
      return finish(name, args, answer);
    });
    const wrap = ([names, binding]) => {
      const routed = new Set(names);
      const real = window.fetch.bind(window);
      const json = (answer) => new Response(answer.body, { status: answer.status, headers: { 'Content-Type': 'application/json' } });
      window.fetch = async (input, init = {}) => {
        const url = new URL(input instanceof Request ? input.url : String(input), location.href);
        const found = /\/ipc\/([^/?]+)$/.exec(url.pathname);
        const name = found ? decodeURIComponent(found[1]) : null;
        if (name === null || !routed.has(name)) return real(input, init);
        const body = typeof init.body === 'string' ? init.body : '';
        const { answer, then } = await window[binding]({ step: 'before', name, body });
        if (answer) return json(answer);
        const response = await real(input, init);
        if (!then) return response;
        const text = await response.text();
        return json(await window[binding]({ step: 'after', name, body, status: response.status, text }));
      };
    };
    await page.addInitScript(wrap, [[...named], binding]);
    // A page already open is routed from now on too.
    if (page.url() !== 'about:blank') await page.evaluate(wrap, [[...named], binding]);
  }
  return { calls, filled, count: (name) => calls.filter((c) => c[0] === name).length };
}

// Units for the commands the program does not have yet: the virtual unit (and any other session
// a test adds), each with a working and a stored configuration of eight presets. `working` and
// `stored` of the returned object are the virtual unit's.
export function fake_unit() {
  const preset = (n) => ({ name: `Preset ${n}`, fader: [], pot: [], key: [] });
  const config = () => ({
    schema_version: 1,
    device: { name: 'ORVANE', midi_channel: 1, active_preset: 1 },
    preset: [1, 2, 3, 4, 5, 6, 7, 8].map(preset),
  });
  const sessions = new Map();
  const session = (id, extra = {}) => {
    if (!sessions.has(id)) sessions.set(id, { id, stored: config(), working: config(), name: '', serial: id === 'virtual' ? 'SIM-1' : `SIM-${sessions.size + 1}`, simulated: true, ...extra });
    return sessions.get(id);
  };
  session('virtual');
  const unit = {
    connected: false,
    selected: null,
    hid: [],
    reenumerate: false,
    preview_gate: null,
    connect_failure: null,
    commit_failure: null,
    previews: [],
    preview_outcome: (n) => ({ status: 'live', preset: n, sent: 120, size: 120 }),
    add_session: (id, extra) => session(id, { opened: true, ...extra }),
    session: (id) => sessions.get(id),
  };
  Object.defineProperty(unit, 'working', { get: () => session('virtual').working, set: (v) => { session('virtual').working = v; } });
  Object.defineProperty(unit, 'stored', { get: () => session('virtual').stored, set: (v) => { session('virtual').stored = v; } });
  const osc = { running: false, port: null, error: null };
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const usb_identity = (c) => [c.usb?.keyboard_enabled ?? false, c.usb?.name ?? null, c.usb?.keyboard_layout ?? 'us'];
  const changes = (s) => ({
    dirty: !same(s.working, s.stored),
    changed_presets: s.working.preset.map((p, i) => (same(p, s.stored.preset[i]) ? 0 : i + 1)).filter(Boolean),
    changed_global: !same(s.working.device, s.stored.device),
    changed_usb: !same(usb_identity(s.working), usb_identity(s.stored)),
  });
  const current = () => sessions.get(unit.selected);
  const state = () => ({ config: current().working, toml: '', report: { errors: [], warnings: [] }, ...changes(current()), osc });
  const report = () => ({
    description: { transport: 'simulator', product: 'ORVANE', path: unit.selected, simulated: current().simulated },
    version: { protocol_version: 2, firmware: '1.4.0', hardware_revision: 1, serial: current().serial, model: 'KZRW-0002' },
    capabilities: { faders: 4, pots: 4, keys: 24, leds: 24, presets: 8, flags: 0 },
    status: { active_preset: 1 },
    osc,
    led_budget: null,
    adopted_edits: false,
  });
  const not_connected = { code: 'not_connected', message: 'Not connected to a device', params: {}, detail: null };
  const no_such_device = { code: 'no_such_device', message: 'No such device', params: {}, detail: null };
  const connected = () => {
    if (!unit.connected || !current()) throw not_connected;
  };
  unit.fakes = {
    connection_get: () => {
      connected();
      return report();
    },
    connect: ({ target }) => {
      if (unit.connect_failure) throw unit.connect_failure;
      session(target).opened = true;
      unit.selected = target;
      unit.connected = true;
      return report();
    },
    device_select: ({ id }) => {
      if (!sessions.has(id) || id.startsWith('stale:')) throw no_such_device;
      unit.selected = id;
      unit.connected = true;
      return report();
    },
    devices_list: () =>
      [...sessions.values()]
        .filter((s) => s.opened)
        .map((s) => ({ id: s.id, serial: s.serial, name: s.name, transport: 'simulator', simulated: s.simulated, active_preset: 1, ...changes(s), selected: unit.connected && s.id === unit.selected, tag: null })),
    hid_list: () => unit.hid,
    device_rescan: () => null,
    config_get: () => {
      connected();
      return state();
    },
    config_set: ({ config }) => {
      connected();
      current().working = config;
      return state();
    },
    config_commit: () => {
      connected();
      if (unit.commit_failure) throw unit.commit_failure;
      current().stored = structuredClone(current().working);
      return { reenumerating: unit.reenumerate };
    },
    config_commit_slot: ({ n }) => {
      connected();
      if (unit.commit_failure) throw unit.commit_failure;
      const s = current();
      s.stored.device = structuredClone(s.working.device);
      s.stored.preset[n - 1] = structuredClone(s.working.preset[n - 1]);
      return { reenumerating: unit.reenumerate };
    },
    commit_all: () => {
      const written = [...sessions.values()].filter((s) => !s.id.startsWith('stale:') && changes(s).dirty);
      for (const s of written) s.stored = structuredClone(s.working);
      return written.map((s) => s.id);
    },
    config_reload: () => {
      current().working = structuredClone(current().stored);
      return state();
    },
    led_budget_get: () => null,
    preview_push: async ({ preset }) => {
      connected();
      unit.previews.push(preset);
      await unit.preview_gate;
      return unit.preview_outcome(preset);
    },
    preview_stop: () => null,
    device_display: () => null,
    mapping_get: () => ({ mapping: { schema_version: 1, output: {}, receive: {}, template: [], binding: [] }, toml: '', report: { errors: [], warnings: [] }, path: null, notice: null, osc }),
    osc_state: () => osc,
    poll_events: () => [],
    edit_pending: () => null,
  };
  return unit;
}

// Slows the page's CPU `rate` times (Chromium's own throttling, over a CDP session of the page):
// the page as it runs on a slow machine, its timers and the program's answers as they come.
export async function throttle_page(page, rate) {
  if (!rate || rate <= 1) return;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });
}

// Reads `read(arg)` in the page until `until` holds for what it answers, and answers that. `read`
// may be async (ask the program through `window.__ORVANE_SHELL__.invoke`): Playwright's own
// waitForFunction takes the promise an async check answers for a truthy answer and resolves at
// once. A failure says what the page last answered (or the error it last met), under `what`.
// The bound is that of an edit's round trip (the page, the program, the simulated unit and the
// redraw after): up to 3 s with the page slowed 5× on two busy cores, and 15 s leaves five times
// that. `every` spaces the reads: each may be a whole copy of the configuration for the page to
// build and read, and reading on every frame slows the page whose work is awaited.
export async function wait_in_page(page, read, { arg, until = Boolean, timeout = 15000, every = 100, what = 'the page' } = {}) {
  const since = Date.now();
  let last = '(nothing read yet)';
  for (;;) {
    try {
      const value = await page.evaluate(read, arg);
      if (until(value)) return value;
      last = JSON.stringify(value);
    } catch (error) {
      last = `an error: ${error.message.split('\n')[0]}`;
    }
    if (Date.now() - since >= timeout) throw new Error(`${what}: not so within ${timeout} ms; it last answered ${last}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// The default window and the smallest one the program allows.
export const WINDOW_SIZES = [{ width: 1180, height: 780 }, { width: 900, height: 560 }];

// The program on its built-in simulator and the page in a window of this size, the Edit page
// shown once the unit is taken up. `fakes` stand in for what the simulator cannot do, `before`
// holds calls and `after` alters the program's own answers (see `intercept_commands`); `init`
// runs in the page before its own scripts; `every: false` routes only those commands through the
// test (see `intercept_commands`); `throttle` slows the page that many times (see `throttle_page`).
export async function open_on_simulator(size, { fakes = {}, before = {}, after = {}, init = null, every = true, watch = false, throttle = 0 } = {}) {
  const program = await start_program();
  const chrome = await start_browser();
  const page = await chrome.browser.newPage({ viewport: size });
  await throttle_page(page, throttle);
  const problems = watch ? watch_problems(page) : undefined;
  if (init) await page.addInitScript(init);
  const ipc = await intercept_commands(page, { fakes, before, after, every });
  await page.goto(program.address.href);
  await page.waitForSelector('.unit-menu[data-state="connected"]');
  await page.waitForSelector('.preset-slot');
  return {
    page,
    ipc,
    problems,
    async stop() {
      await chrome.stop();
      await program.stop();
    },
  };
}

// One program on its built-in simulator and `count` pages on it, each in a browser context of its
// own (two tabs, or the window and a browser), the Edit page shown on each once the unit is taken
// up. No command is routed through the test: the pages talk to the program as they would. `init`
// runs in every page before its own scripts; `throttle` slows every page that many times.
export async function open_pages_on_simulator(size, count = 1, { init = null, throttle = 0 } = {}) {
  const program = await start_program();
  const chrome = await start_browser();
  const pages = [];
  for (let i = 0; i < count; i += 1) {
    const context = await chrome.browser.newContext({ viewport: size });
    const page = await context.newPage();
    await throttle_page(page, throttle);
    if (init) await page.addInitScript(init);
    await page.goto(program.address.href);
    await page.waitForSelector('.unit-menu[data-state="connected"]');
    await page.waitForSelector('.preset-slot');
    pages.push(page);
  }
  return {
    pages,
    page: pages[0],
    // A program command from a page, answered as the program answers it.
    invoke: (page, name, args = {}) => page.evaluate(([n, a]) => window.__ORVANE_SHELL__.invoke(n, a), [name, args]),
    async stop() {
      await chrome.stop();
      await program.stop();
    },
  };
}

// The page's console errors, uncaught failures and refused commands from the very start, each a text.
function watch_problems(page) {
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`uncaught: ${e.message}`));
  // A refused command with the code the program gave (read as it comes: the check after a step
  // waits for the page to settle first).
  page.on('response', (r) => {
    if (!r.url().includes('/ipc/') || r.status() < 400) return;
    const what = `refused: ${decodeURIComponent(new URL(r.url()).pathname)} ${r.status()}`;
    r.text().then((t) => problems.push(`${what} ${t.match(/"code":"([^"]*)"/)?.[1] ?? ''}`.trim()), () => problems.push(what));
  });
  return problems;
}

// As `open_on_simulator`, with the page's problems gathered from the very start (into `problems`).
export function open_watched(size, { init = null, throttle = 0 } = {}) {
  return open_on_simulator(size, { init, watch: true, throttle });
}

// One command on a connection of its own: its status and body once they come, and the socket's
// own port as soon as it is connected.
export function door_command(program, name, args, onPort) {
  return new Promise((resolve, reject) => {
    const body = JSON.stringify(args);
    const req = http.request({
      host: '127.0.0.1',
      port: program.address.port,
      method: 'POST',
      path: `/ipc/${name}`,
      agent: false,
      headers: {
        Authorization: `Bearer ${program.token}`,
        'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(body),
      },
    });
    req.on('socket', (socket) => socket.once('connect', () => onPort?.(socket.localPort)));
    req.on('response', (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Picks `label` from the menu `trigger` opens; a redraw brought by a poll may close a menu that has
// just opened, so it is opened again then.
export async function menu_pick(page, trigger, label) {
  const item = page.locator('.menu [role=menuitem]', { hasText: label });
  for (let attempt = 0; ; attempt += 1) {
    if (!(await item.isVisible())) await page.locator(trigger).click();
    try {
      await item.click({ timeout: 2000 });
      return;
    } catch (failure) {
      if (attempt === 3) throw failure;
    }
  }
}
