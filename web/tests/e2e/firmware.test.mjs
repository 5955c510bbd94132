// The firmware update view in headless Chromium: a unit on USB (a stand-in unit) is offered the
// manifest's firmware once; the update follows a status sequence the test plays (half-way,
// confirming on the unit, done) and reads the unit again at the end. The manifest and the image
// come from a server on 127.0.0.1 started here; nothing goes to the network.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { fake_unit, intercept_commands, start_browser, start_program } from './harness.mjs';
import { uf2_image } from '../unit/uf2_fixture.js';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));
const RELEASE = 'https://release.brisel-ware.com/orvane/';

const IDLE = { running: false, done: false, ok: false, method: null, phase: '', waited_s: 0, failed_in: null, sent: 0, total: 0, message: null, version_before: null, version_after: null };

describe('the firmware update view', () => {
  let program;
  let chrome;
  let page;
  let ipc;
  let server;
  let served = [];
  let status = IDLE;
  const image = uf2_image({ blocks: 8, text: 'KZRW-0002 1.4.3\0' });
  const manifest = {
    app: { version: '1.2.3', notes: 'Nothing new' },
    firmware: {
      version: '1.4.3',
      file: 'firmware/ORVANE-firmware-1.4.3.uf2',
      sha256: createHash('sha256').update(image).digest('hex'),
      signature: 'untrusted comment: test\nRWQ=\ntrusted comment: timestamp:1\tfile:firmware-list.txt\nAA==\n',
      items: ['Steadier faders', 'Pads wake faster'],
      items_ja: ['フェーダーが安定'],
    },
  };

  // The unit of the test sits on USB with firmware 1.4.0 and takes firmware over raw HID.
  const on_usb = (r) => ({
    ...r,
    description: { ...r.description, transport: 'hid', product: 'ORVANE', simulated: false },
    version: { ...r.version, firmware: status.done && status.ok ? '1.4.3' : '1.4.0', serial: 'KZ0001' },
    capabilities: { ...r.capabilities, flags: 64 },
  });

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    server = createServer((req, res) => {
      served.push(req.url);
      if (req.url === '/orvane/latest.json') {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(manifest));
      } else if (req.url === '/orvane/firmware/ORVANE-firmware-1.4.3.uf2') {
        res.writeHead(200, { 'content-type': 'application/octet-stream' });
        res.end(Buffer.from(image));
      } else {
        res.writeHead(404);
        res.end();
      }
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const local = `http://127.0.0.1:${server.address().port}/orvane/`;
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.route(`${RELEASE}**`, async (route) => {
      const response = await route.fetch({ url: route.request().url().replace(RELEASE, local) });
      await route.fulfill({ response, headers: { ...response.headers(), 'access-control-allow-origin': '*' } });
    });
    const unit = fake_unit();
    ipc = await intercept_commands(page, {
      fakes: {
        ...unit.fakes,
        'plugin:orvane-release|firmware_trusted': () => true,
        // A build with the release key: only such a build checks a manifest's firmware entry.
        'plugin:orvane-release|state': () => ({ updatesItself: true }),
        firmware_start_image: () => {
          status = { ...IDLE, running: true, method: 'hid', phase: 'reading', total: image.length, version_before: '1.4.0' };
          return null;
        },
        firmware_status: () => status,
      },
      after: { connect: on_usb, connection_get: on_usb, device_select: on_usb },
    });
    await page.goto(program.address.href);
    await page.waitForSelector('.unit-menu[data-state="connected"]');
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
    server?.close();
  });

  it('offers the signed manifest firmware once after connecting, with its notes', async () => {
    const dialog = page.locator('.confirm-dialog');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.confirm-title').textContent(), 'Firmware 1.4.3 is available');
    assert.deepEqual(await dialog.locator('ul[lang="en"] li').allTextContents(), ['Steadier faders', 'Pads wake faster']);
    assert.deepEqual(await dialog.locator('ul[lang="ja"] li').allTextContents(), ['フェーダーが安定']);
    assert.deepEqual(ipc.calls.find((c) => c[0] === 'plugin:orvane-release|firmware_trusted')[1], {
      version: '1.4.3',
      file: 'firmware/ORVANE-firmware-1.4.3.uf2',
      sha256: manifest.firmware.sha256,
      signature: manifest.firmware.signature,
    });
    await page.screenshot({ path: `${ARTIFACTS}firmware-offer.png` });
    await dialog.locator('button', { hasText: 'Later' }).click();
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.firmwareOffered')), JSON.stringify(['KZ0001 1.4.3']));
    await page.reload();
    await page.waitForSelector('.unit-menu[data-state="connected"]');
    // The offers are looked at as soon as the manifest's firmware was checked again.
    while (ipc.count('plugin:orvane-release|firmware_trusted') < 2) await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal(await page.locator('.confirm-dialog').count(), 0);
  });

  it('shows the standing and starts the update from the Device page', async () => {
    await page.locator('.page-tabs button', { hasText: 'Device' }).click();
    await page.locator('.category-tab', { hasText: 'Firmware' }).click();
    const section = page.locator('.firmware-section');
    await section.waitFor();
    await page.waitForFunction(() => document.querySelector('.fw-standing')?.textContent === 'Firmware 1.4.0. Version 1.4.3 is newer');
    assert.equal(await section.locator('.fw-notes[lang="en"] li').count(), 2);
    assert.equal(await section.locator('.hint').first().textContent(), 'Settings and presets stay.');
    await page.screenshot({ path: `${ARTIFACTS}firmware-category.png` });
    await section.locator('button', { hasText: 'Update to 1.4.3' }).click();
    await page.waitForFunction(() => document.querySelector('.fw-progress') !== null);
    const start = ipc.calls.find((c) => c[0] === 'firmware_start_image')[1];
    assert.equal(start.name, 'ORVANE-firmware-1.4.3.uf2');
    assert.equal(start.method, 'hid');
    assert.deepEqual(start.image, Array.from(image));
    assert.ok(served.includes('/orvane/firmware/ORVANE-firmware-1.4.3.uf2'));
  });

  it('shows 50 % while transferring and the unit-ask dialog while the unit asks', async () => {
    status = { ...status, phase: 'transferring', sent: image.length / 2 };
    await page.waitForFunction(() => document.querySelector('.fw-percent')?.textContent === '50%');
    assert.equal(await page.locator('.fw-progress .field-hint').textContent(), 'Transferring');
    assert.equal(await page.locator('.fw-progress [role=progressbar]').getAttribute('aria-valuenow'), '50');
    assert.equal(await page.locator('.firmware-section button', { hasText: 'Update from a file…' }).isDisabled(), true);
    await page.screenshot({ path: `${ARTIFACTS}firmware-transferring.png` });
    status = { ...status, phase: 'confirm', sent: image.length };
    await page.waitForSelector('.unit-ask');
    assert.equal(await page.locator('.fw-ask').textContent(), 'Hold the right button on ORVANE to confirm');
    assert.equal(await page.locator('.fw-progress [role=progressbar]').count(), 0);
    await page.screenshot({ path: `${ARTIFACTS}firmware-confirm.png` });
  });

  it('shows the versions when done, stops polling and reads the unit again', async () => {
    const reads = ipc.count('connection_get');
    const configs = ipc.count('config_get');
    status = { ...status, running: false, done: true, ok: true, phase: 'done', version_after: '1.4.3' };
    await page.waitForSelector('.fw-versions');
    await page.waitForSelector('.unit-ask', { state: 'detached' });
    assert.deepEqual(await page.locator('.fw-versions .mono').allTextContents(), ['1.4.0', '1.4.3']);
    await page.waitForFunction(() => document.querySelector('.fw-standing')?.textContent === 'Firmware 1.4.3 is up to date');
    assert.ok(ipc.count('connection_get') > reads);
    assert.ok(ipc.count('config_get') > configs);
    const polls = ipc.count('firmware_status');
    await page.waitForFunction(() => new Promise((r) => setTimeout(() => r(true), 700)));
    assert.equal(ipc.count('firmware_status'), polls);
    await page.screenshot({ path: `${ARTIFACTS}firmware-done.png` });
  });
});

describe('a firmware update of the built-in simulator', () => {
  let program;
  let chrome;
  let page;
  let ipc;

  before(async () => {
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1280, height: 800 } });
    ipc = await intercept_commands(page);
    await page.goto(program.address.href);
    await page.waitForSelector('.unit-menu[data-state="connected"]');
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
  });

  it('offers the built-in image to a simulator of its own, updates it and takes it up again', async () => {
    // A built-in simulator beside the Virtual unit (which runs this build's firmware and is never
    // updated); the page switches to it through the unit menu.
    await page.evaluate(async () => {
      await window.__ORVANE_SHELL__.invoke('connect', { target: 'simulator' });
      await window.__ORVANE_SHELL__.invoke('device_select', { id: 'virtual' });
    });
    // The page learns of both from its unit list's next poll; until then its menu is the old one.
    await page.waitForFunction(
      () => document.querySelector('.unit-menu .unit-name')?.textContent === 'Virtual' && document.querySelector('.unit-menu .unit-count')?.textContent === '2',
    );
    // Opens the menu and picks the unit that is not the current one, again if a redraw of the list
    // closed the menu first, until the page names another unit.
    await page.waitForFunction(
      () => {
        if (!['', 'Virtual'].includes(document.querySelector('.unit-menu .unit-name')?.textContent ?? '')) return true;
        const other = document.querySelector('.menu [role=menuitem]:not([data-current])');
        if (other) other.click();
        else document.querySelector('.unit-menu')?.click();
        return false;
      },
      null,
      { polling: 250 },
    );
    await page.locator('.page-tabs button', { hasText: 'Device' }).click();
    await page.locator('.category-tab', { hasText: 'Firmware' }).click();
    await page.waitForFunction(() => document.querySelector('.fw-standing')?.textContent === 'Firmware 0.11.4. Version 1.4.1 is newer');
    await page.locator('.firmware-section button', { hasText: 'Update to 1.4.1' }).click();
    // The simulator takes the image, restarts and comes back; the program waits up to 30 s for it.
    await page.waitForSelector('.fw-versions', { timeout: 120000 }).catch(async (failure) => {
      await page.screenshot({ path: `${ARTIFACTS}firmware-simulator-failed.png` });
      throw failure;
    });
    assert.deepEqual(await page.locator('.fw-versions .mono').allTextContents(), ['0.11.4', '0.11.5']);
    const start = ipc.calls.find((c) => c[0] === 'firmware_start_image')[1];
    assert.equal(start.name, 'ORVANE-firmware-1.4.1.uf2');
    assert.equal(start.method, 'hid');
    await page.waitForFunction(() => document.querySelector('.fw-standing')?.textContent === 'Firmware 0.11.5. Version 1.4.1 is newer');
    assert.ok(ipc.count('connection_get') >= 1);
    assert.equal(ipc.filled.size, 0);
    await page.screenshot({ path: `${ARTIFACTS}firmware-simulator-done.png` });
  });
});
