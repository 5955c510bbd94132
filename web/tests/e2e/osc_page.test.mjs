// The OSC page on the program's built-in simulator: turning OSC on, pointing the main destination
// at a UDP socket of the test, "Send test" reaching it and the monitor, an LED command sent to the
// receive port showing as received and counted, a feedback rule learning an address, and a QLab
// destination asking for its passcode in a password field.
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { intercept_commands, start_browser, start_program } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

// OSC packets as the test's peer writes and reads them.
function osc_string(text) {
  const raw = Buffer.from(`${text}\0`, 'utf8');
  const out = Buffer.alloc(Math.ceil(raw.length / 4) * 4);
  raw.copy(out);
  return out;
}

function osc_message(address, args = []) {
  const parts = [osc_string(address), osc_string(`,${args.map((a) => (typeof a === 'string' ? 's' : Number.isInteger(a) ? 'i' : 'f')).join('')}`)];
  for (const a of args) {
    const b = Buffer.alloc(4);
    if (typeof a === 'string') parts.push(osc_string(a));
    else if (Number.isInteger(a)) {
      b.writeInt32BE(a);
      parts.push(b);
    } else {
      b.writeFloatBE(a);
      parts.push(b);
    }
  }
  return Buffer.concat(parts);
}

function osc_read(packet) {
  let at = 0;
  const text = () => {
    const end = packet.indexOf(0, at);
    const s = packet.toString('utf8', at, end);
    at = Math.ceil((end + 1) / 4) * 4;
    return s;
  };
  const address = text();
  const tags = at < packet.length ? text().slice(1) : '';
  const args = [];
  for (const t of tags) {
    if (t === 'i') args.push(packet.readInt32BE(at));
    else if (t === 'f') args.push(Math.round(packet.readFloatBE(at) * 1e6) / 1e6);
    else if (t === 's') {
      args.push(text());
      continue;
    }
    at += t === 'i' || t === 'f' ? 4 : 0;
  }
  return { address, args };
}

async function udp_socket() {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  return socket;
}

async function free_udp_port() {
  const s = await udp_socket();
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

// STAND-IN, to be dropped once the program answers the OSC commands itself: a small OSC bridge in
// the test that answers mapping_*, osc_*, and bridge_log as the program's commands are specified
// to, over real UDP sockets on 127.0.0.1. Only the commands the program does not know yet are
// given to the harness as fakes (program_lacks), so the test runs against the program's own
// bridge as far as it exists.
function stand_in_bridge(ipc) {
  const b = {
    mapping: {
      schema_version: 1,
      output: { value_format: 'float', bundle: false, rate_hz: 60, send_release: true },
      receive: { fixed_map: true, frame_timeout_ms: 1000, listen: 'all' },
      target: [{ name: 'QLab', host: '127.0.0.1', port: 53000, bundle: false }],
      template: [
        { kind: 'fader', enabled: true, address: '{prefix}/fader/{n}', args: [{ value: 'float' }], min: 0, max: 1, invert: false, target: '' },
        { kind: 'pad', enabled: true, address: '{prefix}/pad/{n}', args: [{ value: 'float' }], min: 0, max: 1, invert: false, target: '' },
      ],
      binding: [],
      feedback: [],
    },
    log: [],
    accepted: [],
    rejected: [],
    targets: new Map(),
    socket: null,
    port: null,
    messages: 0,
  };
  const osc = () => {
    const set = ipc.calls.filter((c) => c[0] === 'config_set').at(-1);
    return { enabled: false, host: '127.0.0.1', send_port: 9000, recv_port: 9001, prefix: '/orvane', ...(set?.[1].config.osc ?? {}) };
  };
  const line = (m) => [m.address, ...m.args.map(String)].join(' ');
  const sync = async () => {
    const o = osc();
    if (!o.enabled && b.socket) {
      b.socket.close();
      b.socket = null;
      b.port = null;
    }
    if (o.enabled && b.port !== o.recv_port) {
      b.socket?.close();
      const s = dgram.createSocket('udp4');
      await new Promise((resolve) => s.bind(o.recv_port, '127.0.0.1', resolve));
      s.on('message', (packet) => {
        const m = osc_read(packet);
        if (m.address.startsWith(`${osc().prefix}/led/`)) {
          b.accepted.push(line(m));
          b.log.push(`accepted  ${line(m)}`);
        } else {
          b.rejected.push(`${line(m)}  (no rule for this address)`);
          b.log.push(`rejected  ${line(m)}  (no rule for this address)`);
        }
      });
      b.socket = s;
      b.port = o.recv_port;
    }
  };
  const report = () => ({
    running: b.socket !== null,
    port: b.port,
    error: null,
    mismatched: [],
    receive_blocked: null,
    receive_error: null,
    targets: [...b.targets.values()],
  });
  const state = () => ({ mapping: b.mapping, toml: '', report: { errors: [], warnings: [] }, path: null, notice: null, osc: report() });
  const take = (list) => list.splice(0, list.length);
  b.fakes = {
    mapping_get: () => state(),
    mapping_set: ({ mapping }) => {
      b.mapping = mapping;
      return state();
    },
    osc_state: async () => {
      await sync();
      return report();
    },
    osc_poll: () => ({ accepted: take(b.accepted), rejected: take(b.rejected) }),
    bridge_log: () => take(b.log),
    osc_stats: () => ({
      units: b.messages ? [{ key: 'selected', label: 'Virtual', per_second: 0, messages: b.messages, frames: 0, shown: 0, coalesced: 0, failed: 0, discarded: 0, timeouts: 0 }] : [],
      rebinds: 0,
      seconds: 1,
    }),
    osc_stats_reset: () => {
      b.messages = 0;
      return null;
    },
    osc_listen_addresses: () => null,
    osc_test_target: async ({ name }) => {
      await sync();
      if (!b.socket) throw { code: 'failed', message: 'OSC is off.', params: {}, detail: null };
      const o = osc();
      const address = `${o.prefix}/ping`;
      await new Promise((resolve) => b.socket.send(osc_message(address), o.send_port, o.host, resolve));
      b.targets.set(name ?? '', { name: name ?? '', destination: `${o.host}:${o.send_port}`, at_ms: Date.now(), error: null, connect: null });
      b.log.push(`sent      default ${address} `);
      return null;
    },
  };
  // The traffic count follows the accepted lines as osc_poll hands them to the page, whoever
  // answers osc_poll.
  b.after = {
    osc_poll: (answer) => {
      b.messages += answer?.accepted?.length ?? 0;
      return answer;
    },
  };
  b.close = () => b.socket?.close();
  return b;
}

// The commands of `fakes` the program does not answer yet ("Command … not found").
async function program_lacks(program, fakes) {
  const out = {};
  for (const [name, fake] of Object.entries(fakes)) {
    const answer = await fetch(`${program.origin}/ipc/${name}`, {
      method: 'POST',
      body: '{}',
      headers: { Authorization: `Bearer ${program.token}`, 'Content-Type': 'application/json', Connection: 'close' },
    });
    const text = await answer.text();
    if (answer.status !== 200 && text.includes(`Command ${name} not found`)) out[name] = fake;
  }
  return out;
}

describe('the OSC page on the built-in simulator', () => {
  let program;
  let chrome;
  let page;
  let ipc;
  let bridge;
  let peer;
  const received = [];

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    peer = await udp_socket();
    peer.on('message', (packet) => received.push(osc_read(packet)));
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1440, height: 1000 } });
    const recorder = { calls: [] };
    bridge = stand_in_bridge(recorder);
    ipc = await intercept_commands(page, { fakes: await program_lacks(program, bridge.fakes), after: bridge.after });
    recorder.calls = ipc.calls;
    await page.goto(program.address.href);
    await page.waitForSelector('.unit-menu[data-state="connected"]');
    await page.getByRole('button', { name: 'OSC', exact: true }).first().click();
    await page.waitForSelector('.osc-page');
  });

  after(async () => {
    console.log('OSC commands answered by the stand-in bridge:', [...(ipc?.filled ?? [])].join(' '));
    bridge?.close();
    peer?.close();
    await chrome?.stop();
    await program?.stop();
  });

  const row = (label) => page.locator(`.osc-page [role="group"]:has(> .field-label:text-is("${label}"))`).first();
  const category = (name) => page.locator('.osc-page .category-tab', { hasText: name }).click();
  const monitor_text = () => page.locator('.monitor-lines').innerText();
  const wait_for = async (what, check) => {
    for (let i = 0; i < 100; i += 1) {
      const v = await check();
      if (v) return v;
      await page.waitForTimeout(100);
    }
    await page.screenshot({ path: `${ARTIFACTS}osc-waited-in-vain.png`, fullPage: true });
    return assert.fail(`waited in vain for ${what}`);
  };
  // The binding editor whose address field holds this line.
  const editor_with = async (line) => {
    const editors = page.locator('.binding-editor');
    for (let i = 0; i < (await editors.count()); i += 1) {
      if ((await editors.nth(i).locator('.binding-head input').first().inputValue()) === line) return editors.nth(i);
    }
    return null;
  };
  const config_osc = async () => (await page.evaluate(() => window.__ORVANE_SHELL__.invoke('config_get', {}))).config.osc ?? {};

  it('turns OSC on, sends a test to a socket of ours and shows it in the monitor', async () => {
    const send_port = peer.address().port;
    const recv_port = await free_udp_port();
    await category('Receive');
    const recv = row('Receive port').locator('input');
    await recv.fill(String(recv_port));
    await recv.press('Enter');
    await wait_for('the receive port', async () => (await config_osc()).recv_port === recv_port);

    await category('Send');
    const host = row('Host').locator('input');
    await host.fill(`osc.udp://127.0.0.1:${recv_port}/x`);
    assert.equal(await row('Host').locator('.field-error').textContent(), 'Must differ from receive port');
    await host.fill(`osc.udp://127.0.0.1:${send_port}/x`);
    await host.press('Enter');
    await wait_for('the send port', async () => (await config_osc()).send_port === send_port);
    assert.equal((await config_osc()).host, '127.0.0.1');

    await row('OSC').getByRole('button', { name: 'On' }).click();
    await wait_for('OSC on', async () => (await config_osc()).enabled === true);
    const main = page.locator('.destination[data-destination=""]');
    const test_button = main.getByRole('button', { name: 'Send test' });
    await wait_for('the bridge to run', async () => !(await test_button.isDisabled()));
    await test_button.click();
    await wait_for('the test message at our socket', () => received.find((m) => m.address === '/orvane/ping'));
    await category('Monitor');
    await wait_for('the sent line in the monitor', async () => /sent\s+\S.*\/orvane\/ping/.test(await monitor_text()));
    await category('Send');
    await wait_for('the main destination dot to turn ok', async () => (await main.locator('.dot').getAttribute('data-state')) === 'ok');
    assert.match(await main.locator('.dot').getAttribute('class'), /dot-filled/);
    assert.match(await main.locator('.destination-send').innerText(), /Sent \d\d:\d\d:\d\d/);
    await page.screenshot({ path: `${ARTIFACTS}osc-send.png`, fullPage: true });
  });

  it('shows an LED command sent to the receive port as received, and counts it', async () => {
    const { recv_port } = await config_osc();
    await category('Monitor');
    peer.send(osc_message('/orvane/led/1/1', [255, 0, 64]), recv_port, '127.0.0.1');
    await wait_for('the received line', async () => /received\s+pad:1:1 -> #FF0040/.test(await monitor_text()));
    const messages = page.locator('.stats-table tbody tr').first().locator('td').nth(1);
    await wait_for('the statistics row to count', async () => (await page.locator('.stats-table tbody tr').count()) > 0 && Number(await messages.textContent()) >= 1);
    await page.screenshot({ path: `${ARTIFACTS}osc-monitor.png`, fullPage: true });
    await page.getByRole('button', { name: 'Reset counts' }).click();
    await wait_for('the counts to be emptied', async () => (await page.locator('.stats-table tbody tr').count()) === 0);
  });

  it('learns a feedback address from the next message that arrives', async () => {
    const { recv_port } = await config_osc();
    await category('Receive');
    await page.getByRole('button', { name: 'Add rule' }).click();
    const rule = page.locator('.feedback-rule').last();
    await rule.waitFor();
    await rule.getByRole('button', { name: 'Learn' }).click();
    await rule.getByRole('button', { name: 'Cancel' }).waitFor();
    peer.send(osc_message('/cue/7/light', [1]), recv_port, '127.0.0.1');
    await wait_for('the learned address', async () => (await page.locator('.feedback-rule').last().locator('input.text-field').first().inputValue()) === '/cue/7/light');
    await page.locator('.feedback-rule').last().getByRole('button', { name: 'Learn' }).waitFor();
    const sent = ipc.calls.filter((c) => c[0] === 'mapping_set').at(-1)?.[1].mapping.feedback.at(-1);
    assert.equal(sent.address, '/cue/7/light');
    await page.screenshot({ path: `${ARTIFACTS}osc-receive.png`, fullPage: true });
  });

  it('asks the QLab destination for its passcode in a password field', async () => {
    await category('Send');
    const qlab = page.locator('.destination[data-destination="QLab"]');
    assert.equal(await qlab.locator('.field-error').last().textContent(), 'Enter the 4-digit passcode from QLab');
    await qlab.locator('.destination-summary').click();
    const field = qlab.locator('input.passcode-field');
    assert.equal(await field.getAttribute('type'), 'password');
    assert.equal(await field.getAttribute('autocomplete'), 'off');
    await field.fill('123');
    assert.equal(await row('Passcode').locator('.field-error').textContent(), '4 digits');
    await field.fill('4321');
    await field.press('Enter');
    await wait_for('the passcode to be stored', async () => ipc.calls.filter((c) => c[0] === 'mapping_set').at(-1)?.[1].mapping.target[0].passcode === '4321');
    await wait_for('the warning to go', async () => (await qlab.locator('.field-error', { hasText: 'passcode from QLab' }).count()) === 0);
    assert.equal(await qlab.locator('input.passcode-field').getAttribute('type'), 'password');
    await qlab.getByRole('button', { name: 'Show' }).click();
    assert.equal(await qlab.locator('input.passcode-field').getAttribute('type'), 'text');
    assert.equal(await qlab.locator('input.passcode-field').inputValue(), '4321');
    assert.ok(!(await page.locator('body').innerText()).includes('4321'), 'the passcode shows outside its field');
    await qlab.getByRole('button', { name: 'Hide' }).click();
    await page.screenshot({ path: `${ARTIFACTS}osc-destinations.png`, fullPage: true });
  });

  it('moves a fader\'s built-in address into a message of its own and adds one with a preview', async () => {
    await page.getByRole('button', { name: 'Edit', exact: true }).first().click();
    await page.locator('.top-panel [data-control="fader:1"]').click();
    await page.locator('.editor .category-tab', { hasText: /^OSC$/ }).click();
    const builtin = page.locator('.osc-template[data-template="fader"]').first();
    assert.equal(await builtin.locator('input').inputValue(), '/orvane/fader/1');
    await builtin.getByRole('button', { name: 'Edit details' }).click();
    const last_mapping = () => ipc.calls.filter((c) => c[0] === 'mapping_set').at(-1)?.[1].mapping;
    await wait_for('the built-in address moved into a message', () => last_mapping()?.binding?.some((b) => b.source === 'fader:1' && b.address === '{prefix}/fader/1' && b.trigger === 'change' && b.preset === undefined));
    const fader_template = last_mapping().template.find((t) => t.kind === 'fader');
    assert.equal(fader_template.addresses['fader:1'], '');
    await wait_for('the example of the moved message', async () => (await (await editor_with('{prefix}/fader/1'))?.locator('.osc-preview').textContent()) === '/orvane/fader/1  f 1');

    await page.getByRole('button', { name: 'Add OSC message' }).click();
    await wait_for('the new message', () => last_mapping()?.binding?.some((b) => b.source === 'fader:1' && b.address === '' && b.preset === 1));
    await wait_for('the focus in its address', () => page.evaluate(() => document.activeElement?.getAttribute('placeholder') === '/my/address'));
    await page.keyboard.type('/mix/vol /other');
    const focused = page.locator('.binding-editor input:focus');
    assert.equal(await focused.locator('xpath=../..').locator('.field-error').textContent(), 'No spaces');
    await focused.fill('/mix/vol {value} 2');
    await focused.press('Enter');
    await wait_for('the address stored', () => last_mapping()?.binding?.some((b) => b.address === '/mix/vol {value} 2'));
    await wait_for('the example of the new message', async () => (await (await editor_with('/mix/vol {value} 2'))?.locator('.osc-preview').textContent()) === '/mix/vol  f 1  f 1  i 2');
    await page.screenshot({ path: `${ARTIFACTS}osc-control.png`, fullPage: true });

    await page.getByRole('button', { name: 'OSC', exact: true }).first().click();
    await category('Messages');
    const rows = page.locator('.binding-item');
    await wait_for('the list of every message', async () => (await rows.filter({ hasText: '/mix/vol {value} 2' }).count()) === 1);
    assert.equal(await rows.filter({ hasText: '/mix/vol {value} 2' }).locator('.source-link').textContent(), 'Fader 1');
    await page.screenshot({ path: `${ARTIFACTS}osc-messages.png`, fullPage: true });
  });

  it('gives a momentary pad a message of its own that fires on press', async () => {
    await page.getByRole('button', { name: 'Edit', exact: true }).first().click();
    await page.locator('.top-panel [data-control="key:pad:1:1"]').click();
    await page.locator('.editor .category-tab', { hasText: /^OSC$/ }).click();
    await page.getByRole('button', { name: 'Add OSC message' }).click();
    const last_mapping = () => ipc.calls.filter((c) => c[0] === 'mapping_set').at(-1)?.[1].mapping;
    const added = await wait_for('the new pad message', () => last_mapping()?.binding?.find((b) => b.source === 'key:pad:1:1' && b.address === ''));
    assert.equal(added.trigger, 'press');
    assert.deepEqual(added.args, []);
    const field = page.locator('.binding-editor input:focus');
    await field.fill('/cue/{index}/go 1');
    await field.press('Enter');
    await wait_for('the example of the pad message', async () => (await (await editor_with('/cue/{index}/go 1'))?.locator('.osc-preview').textContent()) === '/cue/1:1/go  i 1');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: `${ARTIFACTS}osc-key-dark.png`, fullPage: true });
    await page.emulateMedia({ colorScheme: 'light' });
  });
});
