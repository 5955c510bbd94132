// A write that restarts a built-in simulated unit (its USB identity changed), on the program with two
// such units, at the default and the smallest window: the page takes up again the unit that was
// written, by its id, and it comes back with what was written. The user reads that the write
// happened, and the keyboard focus stays on the control they were on; and so when the page reads
// the unit's word that it restarts before the write's answer, as on a loaded machine.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

for (const size of WINDOW_SIZES) {
  describe(`a write that restarts a simulated unit at ${size.width} × ${size.height}`, () => {
    let opened;
    let page;
    const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__ORVANE_SHELL__.invoke(n, a), [name, args]);
    // The page's commands the program refused.
    const refused = [];
    const selected = async () => (await invoke('devices_list')).find((r) => r.selected)?.id ?? null;

    // Set by a row: the write goes to the program only once the page has read, in a poll, the
    // unit's word that it restarts (the program's own write then restarts it).
    let restart_first = false;
    let restart_told = null;
    const hold_write = async () => {
      if (!restart_first) return;
      let told;
      const read = new Promise((resolve) => {
        told = resolve;
      });
      restart_told = told;
      await Promise.race([read, new Promise((resolve) => setTimeout(resolve, 5000))]);
      // the page has the poll's answer in hand
      await new Promise((resolve) => setTimeout(resolve, 300));
    };
    // Set by a row: the write's answer comes to the page only once a poll has brought the unit's
    // word that the write replaced its live preview (the program has written, and the unit is
    // restarting).
    let preview_end_first = false;
    let preview_end_told = null;
    const hold_answer = async (answer) => {
      if (!preview_end_first) return answer;
      await new Promise((resolve) => {
        preview_end_told = resolve;
      });
      // the page has the poll's answer in hand
      await new Promise((resolve) => setTimeout(resolve, 300));
      return answer;
    };
    const tell_restart = (events) => {
      if (preview_end_told && Array.isArray(events)) {
        const told = preview_end_told;
        preview_end_told = null;
        setTimeout(told, 0);
        events = [...events, { event: 'preview_ended', reason: 3 }];
      }
      if (!restart_told || !Array.isArray(events)) return events;
      const told = restart_told;
      restart_told = null;
      setTimeout(told, 0);
      return [...events, { event: 'reenumerating' }];
    };

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      opened = await open_on_simulator(size, {
        before: { config_commit: hold_write, config_commit_slot: hold_write },
        after: { poll_events: tell_restart, config_commit: hold_answer, config_commit_slot: hold_answer },
      });
      page = opened.page;
      page.on('response', (r) => {
        if (r.url().includes('/ipc/') && r.status() >= 400) refused.push(decodeURIComponent(new URL(r.url()).pathname));
      });
    });

    after(async () => {
      await opened?.stop();
    });

    // A second built-in unit beside the Virtual one, then the Virtual unit itself; each with its
    // computer keyboard turned on and not written yet: writing that makes it restart under a new
    // USB identity.
    const orders = [
      ['', false],
      [', its restart read before the answer', true],
    ];
    const units = [
      ['a second built-in unit', 'simulator'],
      ['the Virtual unit', 'virtual'],
    ];
    // And when the page reads the end of the live preview the write replaced before the write's
    // answer: the write's answer brings the program's copy, and the page asks nothing of the
    // restarting unit meanwhile.
    const unit_orders = [...orders, [', the end of its preview read before the answer', 'preview']];
    for (const [which, target, order, first] of units.flatMap((u) => unit_orders.map((o) => [...u, ...o]))) {
      it(`takes up the unit written again by its id: ${which}${order}`, async () => {
        restart_first = first === true;
        preview_end_first = first === 'preview';
        refused.length = 0;
        const unit = await invoke('connect', { target });
        const id = await selected();
        assert.match(id, target === 'virtual' ? /^virtual$/ : /^sim:/);
        const { config } = await invoke('config_get');
        config.usb = { ...(config.usb ?? {}), keyboard_enabled: !config.usb?.keyboard_enabled };
        await invoke('config_set', { config });
        await page.reload();
        await page.waitForSelector('.unit-menu[data-state="connected"]');
        await page.waitForSelector('.unwritten');
        const from = opened.ipc.calls.length;
        const taken = () => opened.ipc.calls.slice(from).filter(([n]) => n === 'connect' || n === 'device_select').map(([n, a]) => `${n} ${a.target ?? a.id}`);
        await page.keyboard.press('Control+s');
        while (taken().length === 0) await page.waitForTimeout(20);
        await page.waitForFunction(() => document.querySelector('.unit-menu')?.dataset.state === 'connected' && document.querySelector('.presets-bar'));
        await page.waitForTimeout(300);
        assert.ok(opened.ipc.calls.slice(from).some(([n]) => n === 'config_commit' || n === 'config_commit_slot'));
        assert.deepEqual(taken(), [`connect ${id}`]);
        assert.equal(await selected(), id);
        const after_write = await invoke('config_get');
        assert.equal(after_write.config.usb?.keyboard_enabled, config.usb.keyboard_enabled);
        assert.equal(after_write.dirty, false);
        assert.equal((await invoke('connection_get')).version.serial, unit.version.serial);
        assert.equal(await page.locator('.unwritten').count(), 0);
        // The write's own answer brought the program's copy: the unit, restarting, was asked
        // nothing for the preview's end.
        assert.deepEqual(opened.ipc.calls.slice(from).filter(([n]) => n === 'config_follow_stored'), []);
        assert.ok(!refused.includes('/ipc/config_follow_stored'));
        preview_end_first = false;
        await page.screenshot({ path: `${ARTIFACTS}write-restart-${target}-${size.width}.png` });
      });
    }

    // The USB keyboard turned over with the keys on the Device page and written with Ctrl+S, then
    // turned back the same way: the notice of the restart is there until the unit is back, then
    // says it is, and the focus is on the toggle again.
    for (const [turn, order, first] of ['over', 'back'].flatMap((t) => orders.map((o) => [t, ...o]))) {
      it(`says so and keeps the focus when the USB keyboard turned ${turn} is written${order}`, async () => {
        restart_first = first;
        await page.locator('.page-tab', { hasText: 'Device' }).click();
        await page.locator('.category-tab', { hasText: 'General' }).click();
        const toggle = page.locator('button.toggle[aria-label="USB keyboard"]');
        const pressed = (await toggle.getAttribute('aria-pressed')) === 'true' ? 'false' : 'true';
        await toggle.focus();
        await page.keyboard.press('Enter');
        await page.waitForSelector(`button.toggle[aria-label="USB keyboard"][aria-pressed="${pressed}"]`);
        // Every notice text shown, as it comes.
        await page.evaluate(() => {
          window.__notices = [];
          const note = () => {
            const t = document.querySelector('.notice .notice-text')?.textContent ?? null;
            if (window.__notices.at(-1) !== t) window.__notices.push(t);
          };
          new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
        });
        const from = opened.ipc.calls.length;
        await page.keyboard.press('Control+s');
        await page.waitForFunction(() => document.querySelector('.notice .notice-text')?.textContent === 'Written. The unit restarted and is connected again.');
        await page.waitForSelector(`.unit-menu[data-state="connected"]`);
        assert.ok(opened.ipc.calls.slice(from).some(([n]) => n === 'connect'), 'the unit was taken up again');
        const seen = (await page.evaluate(() => window.__notices)).filter((t) => t !== null);
        assert.deepEqual(seen, ['Written. The unit is restarting and comes back by itself.', 'Written. The unit restarted and is connected again.']);
        await page.waitForFunction(() => document.activeElement?.matches('button.toggle[aria-label="USB keyboard"]'));
        assert.equal(await toggle.getAttribute('aria-pressed'), pressed);
        assert.equal((await invoke('config_get')).dirty, false);
        await page.screenshot({ path: `${ARTIFACTS}write-restart-notice-${turn}-${size.width}.png` });
        // Read, and dismissed with the keys: the focus goes on in the page.
        await page.locator('.notice-dismiss').press('Enter');
        await page.locator('.notice').waitFor({ state: 'detached' });
        await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body);
      });
    }
  });
}
