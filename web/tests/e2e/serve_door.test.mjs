// The page through the loopback door in a real browser: policy, bridge, commands, refusals.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fake_unit, intercept_commands, start_browser, start_program } from './harness.mjs';

describe('serve door in headless Chromium', () => {
  let program;
  let chrome;
  let page;
  let indexResponse;
  const assetResponses = new Map();

  before(async () => {
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage();
    page.on('response', (r) => assetResponses.set(new URL(r.url()).pathname, r));
    // A unit for the commands the program does not have yet; the starting points come from the
    // program's own preset_library_list.
    await intercept_commands(page, { fakes: fake_unit().fakes });
    indexResponse = await page.goto(program.address.href);
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
  });

  it('serves the page under the security policy with the shell script hashes', async () => {
    const policy = indexResponse.headers()['content-security-policy'];
    assert.match(policy, /^default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' https:\/\/\S+ https:\/\/\S+; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/);
    assert.equal(indexResponse.headers()['content-type'], 'text/html; charset=utf-8');
    assert.equal(await page.title(), 'ORVANE Yarro');
  });

  it('shows the answer of a dispatcher command on the page', async () => {
    // The starting points of the program's preset_library_list stand at the end of the presets
    // menu of the Edit page (without a unit, the gate shows them).
    const where = await page.waitForSelector('.presets-menu, .gate-library', { timeout: 30000 });
    if (await where.evaluate((e) => e.classList.contains('presets-menu'))) {
      let items = [];
      for (let tries = 0; tries < 50 && items.length < 5; tries += 1) {
        await page.locator('.presets-menu').click();
        items = await page.$$eval('.menu-item .menu-label', (list) => list.map((i) => i.textContent).filter((t) => t.startsWith('Load ')));
        await page.keyboard.press('Escape');
        if (items.length < 5) await page.waitForTimeout(100);
      }
      assert.deepEqual(items, ['Load Numbered CCs', 'Load Chromatic pads', 'Load OSC only', 'Load Four banks', 'Load Sequencer']);
      return;
    }
    await page.waitForSelector('.library-item[data-id="sequencer"]');
    const ids = await page.$$eval('.library-item', (items) => items.map((i) => i.dataset.id));
    assert.deepEqual(ids, ['learn', 'chromatic', 'osc-only', 'banks', 'sequencer']);
    assert.match(await page.textContent('.library-item[data-id="chromatic"]'), /Chromatic pads/);
  });

  it('gives scripts, styles and the font their content types', async () => {
    const types = [...assetResponses.entries()].map(([path, r]) => [path, r.headers()['content-type']]);
    const of = (suffix) => types.find(([p]) => p.endsWith(suffix))?.[1];
    assert.equal(of('.js'), 'text/javascript; charset=utf-8');
    assert.equal(of('.css'), 'text/css; charset=utf-8');
    assert.equal(of('.woff2'), 'font/woff2');
  });

  it('rejects an unknown command with its name', async () => {
    const failure = await page.evaluate(() => window.__ORVANE_SHELL__.invoke('not_a_command').catch((e) => e));
    assert.equal(failure, 'Command not_a_command not found');
  });

  it('refuses a shell command the page may not call', async () => {
    const failure = await page.evaluate(() =>
      window.__ORVANE_SHELL__.invoke('plugin:dialog|message', { message: 'hi' }).catch((e) => e),
    );
    assert.match(failure, /^plugin:dialog\|message not allowed/);
  });

  it('refuses arguments that are not JSON without running the command, and goes on answering', async () => {
    const post = (body) =>
      fetch(`${program.origin}/ipc/preset_library_list`, {
        method: 'POST',
        body,
        headers: { Authorization: `Bearer ${program.token}`, 'Content-Type': 'application/json' },
      });
    for (const body of ['{', '[1,', '{"a":1e400}x']) {
      const refused = await post(body);
      assert.equal(refused.status, 400, body);
      const text = await refused.json();
      assert.equal(typeof text, 'string', body);
      assert.doesNotMatch(text, /Chromatic|learn/, body);
    }
    const answered = await post('{}');
    assert.equal(answered.status, 200);
    assert.equal((await answered.json()).length, 5);
  });

  it('does not run an inline script outside the hashed shell scripts', async () => {
    const ran = await page.evaluate(async () => {
      const s = document.createElement('script');
      s.textContent = 'window.__injected = true;';
      document.head.append(s);
      await new Promise((r) => setTimeout(r, 50));
      return window.__injected === true;
    });
    assert.equal(ran, false);
  });

  it('refuses a command call without the token', async () => {
    const noToken = await fetch(`${program.origin}/ipc/preset_library_list`, { method: 'POST', body: '{}' });
    assert.equal(noToken.status, 403);
    const wrong = await fetch(`${program.origin}/ipc/preset_library_list`, {
      method: 'POST',
      body: '{}',
      headers: { Authorization: 'Bearer 00' },
    });
    assert.equal(wrong.status, 403);
    const right = await fetch(`${program.origin}/ipc/preset_library_list`, {
      method: 'POST',
      body: '{}',
      headers: { Authorization: `Bearer ${program.token}` },
    });
    assert.equal(right.status, 200);
    assert.equal(right.headers.get('access-control-allow-origin'), null);
  });
});
