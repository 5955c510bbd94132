// Where the keys leave the focus, on the built-in simulator at the default and the smallest
// window: never on the document after Ctrl+S in a text field (whether the write goes, is refused
// or has nothing to write), after Escape on a slider, or after Tab in a dialog (a dialog keeps
// Tab and Shift+Tab inside itself); in a browser, Tab after the page's last control leaves the
// page, as on any web page; a button replaced by another (Pause by Resume, Start calibration by
// Next, Discard by Start calibration, Start inspection by the run's first action) hands the focus
// to the one that took its place; a block of fields removed under the focus leaves it in the
// editor, not at the top of the page; the licences sheet opened again takes Escape in its Search; a
// value typed and not committed is not lost to a reload without a question; and the start asks
// neither a release manifest of a build without a release key nor anything the program refuses.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { WINDOW_SIZES, door_command, intercept_commands, open_on_simulator, start_browser, start_program, throttle_page, wait_in_page } from './harness.mjs';

// Runs in the page before its scripts: the focused element as the user would name it.
function where_helpers() {
  window.__where = () => {
    const a = document.activeElement;
    if (!a || a === document.body || a === document.documentElement) return 'body';
    const app = document.getElementById('app');
    const dialog = a.closest('.confirm-dialog');
    if (!app?.contains(a) && !dialog) return `outside the page: ${a.tagName.toLowerCase()}`;
    const field = a.closest('.field')?.querySelector(':scope > .field-label')?.textContent ?? '';
    const control = a.getAttribute('data-drawing-control');
    if (control) return `drawing ${control}`;
    const name = a.getAttribute('aria-label') ?? (a.tagName === 'INPUT' ? '' : a.textContent.trim());
    return `${dialog ? 'dialog ' : a.closest('.sheet') ? 'sheet ' : ''}${a.tagName.toLowerCase()}|${field}|${name}`;
  };
  // The page's usable controls in Tab order (none with a positive tab index is drawn).
  window.__order = () =>
    [...document.querySelectorAll('#app :is(button, input, select, textarea, a[href], [tabindex])')].filter(
      (e) => e.getAttribute('tabindex') !== '-1' && !e.disabled && !e.closest('[inert], [hidden]') && e.getClientRects().length > 0,
    );
}

const refused_commit = { code: 'io_failed', message: 'The unit did not take the configuration.', params: {}, detail: null };
// A write's answer and the state after it: up to 3 s with the page slowed 5× on two busy cores; the
// bound leaves five times that.
const WRITE_MS = 15000;

// Each size, and the smallest slowed down as on a slow machine (there the table of Ctrl+S in a
// text field takes one field).
const RUNS = [...WINDOW_SIZES.map((size) => [size, 0]), [WINDOW_SIZES[1], 5]];

for (const [size, throttle] of RUNS) {
  describe(`the keys keep the focus at ${size.width} × ${size.height}${throttle ? `, the page slowed ${throttle}×` : ''}`, () => {
    let opened;
    let page;
    const requests = [];
    const refused = [];
    const console_errors = [];
    // While set, the unit refuses every write.
    let refuse_writes = false;
    // While set, the program's answers to edits wait for it.
    let edits_held = null;
    let program = null;

    before(async () => {
      // As `open_on_simulator`, with the page's requests and console watched from the start.
      program = await start_program();
      const chrome = await start_browser();
      page = await chrome.browser.newPage({ viewport: size });
      await throttle_page(page, throttle);
      opened = {
        async stop() {
          await chrome.stop();
          await program.stop();
        },
      };
      await page.addInitScript(where_helpers);
      page.on('request', (r) => requests.push(r.url()));
      page.on('console', (m) => {
        if (m.type() === 'error') console_errors.push(m.text());
      });
      page.on('response', (r) => {
        if (r.url().includes('/ipc/') && r.status() >= 400) refused.push(`${new URL(r.url()).pathname} ${r.status()}`);
      });
      const refusing = () => (refuse_writes ? refused_commit : null);
      await intercept_commands(page, { before: { config_set: () => edits_held }, refusals: { config_commit: refusing, config_commit_slot: refusing } });
      await page.goto(program.address.href);
      await page.waitForSelector('.unit-menu[data-state="connected"]');
      await page.waitForSelector('.preset-slot');
    });

    after(async () => {
      await opened?.stop();
    });

    const where = () => page.evaluate(() => window.__where());
    // The page has settled: no hold, no busy drawing, nothing waiting for the program.
    const settled = async () => {
      await page.waitForFunction(() => !document.querySelector('#app[inert]') && !document.querySelector('.app-shell[aria-busy="true"]'));
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      await page.waitForFunction(() => !document.querySelector('#app[inert]'));
    };
    const notice = () => page.evaluate(() => document.querySelector('.notice-text')?.textContent ?? null);
    const open_tab = async (name) => {
      await page.locator('.page-tab', { hasText: name }).click();
      await page.waitForSelector(`.page-tab[aria-current="true"]:text-is("${name}")`);
    };
    const category = async (name) => {
      await page.locator('main .category-tab', { hasText: name }).first().click();
      await page.waitForSelector(`main .category-tab[aria-selected="true"]:text-is("${name}")`);
    };
    const fader = async () => {
      await open_tab('Edit');
      await page.locator('[data-drawing-control="fader:1"]').click();
      await page.waitForSelector('[data-drawing-control="fader:1"][aria-pressed="true"]');
    };

    // The first start: no command answered with a refusal, no manifest asked by a build without
    // the release key, nothing in the console.
    it('starts without a refused command or a release manifest', async () => {
      await settled();
      assert.deepEqual(refused, []);
      assert.deepEqual(requests.filter((u) => u.endsWith('latest.json')), []);
      assert.deepEqual(console_errors, []);
    });

    const FIELDS = [
      ['the preset Name', fader, 'input[aria-label="Name"]', 'input||Name'],
      ['a fader\'s Sends', fader, 'input.int-field[aria-label="Sends"]', 'input|Sends|Sends'],
      ['the Device name', async () => {
        await open_tab('Device');
        await category('General');
      }, 'main input[aria-label="Device name"]', 'input|Device name|Device name'],
    ];
    // What the write meets: an edit committed before (it writes it, or the unit refuses it),
    // nothing to write, or text typed and not yet committed.
    const OUTCOMES = [
      ['writes', 'committed', false, 'Written to the device.'],
      ['is refused', 'committed', true, 'error'],
      ['has nothing to write', 'clean', false, null],
      ['follows typing', 'typed', false, undefined],
    ];
    // A value that differs from the one shown, within the field's rules.
    const another = (value) => (/\d$/.test(value) ? String((Number(value.at(-1)) + 1) % 10) : value.at(-1) === 'x' ? 'y' : 'x');
    const dismiss = () => page.evaluate(() => document.querySelector('.notice-dismiss')?.click());
    const write_clean = async () => {
      await dismiss();
      if (await page.locator('.write-button[disabled]').count()) return;
      await page.keyboard.press('Control+s');
      await page.waitForFunction(() => document.querySelector('.write-button')?.disabled === true, null, { timeout: WRITE_MS });
      await settled();
    };
    for (const [what, open, selector, name] of throttle ? FIELDS.slice(1, 2) : FIELDS) {
      for (const [outcome, before_write, refuse, said] of OUTCOMES) {
        it(`keeps the focus in ${what} after Ctrl+S that ${outcome}`, async () => {
          await open();
          await settled();
          await write_clean();
          await dismiss();
          const field = page.locator(selector).first();
          await field.click();
          await page.keyboard.press('End');
          if (before_write !== 'clean') {
            const last = another(await field.inputValue());
            await page.keyboard.press('Backspace');
            await page.keyboard.type(last);
          }
          if (before_write === 'committed') {
            await page.keyboard.press('Tab');
            await page.waitForSelector('.write-button:not([disabled])');
            await settled();
            await field.focus();
          }
          refuse_writes = refuse;
          try {
            await page.keyboard.press('Control+s');
            await settled();
            if (said === 'error') await page.waitForSelector('.notice-error', { timeout: WRITE_MS });
            else if (said) await page.waitForFunction((t) => document.querySelector('.notice-text')?.textContent === t, said, { timeout: WRITE_MS });
            await settled();
          } finally {
            refuse_writes = false;
          }
          assert.equal(await where(), name);
          if (said === null) assert.equal(await notice(), null);
          // The next key still works from the field.
          await page.keyboard.press('Tab');
          assert.notEqual(await where(), 'body');
          await settled();
          await write_clean();
        });
      }
    }

    it('gives the focus to the chosen control after Escape on a slider', async () => {
      await fader();
      await category('Response');
      const slider = page.locator('main input[type="range"]').first();
      await slider.focus();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Escape');
      await settled();
      assert.equal(await page.locator('[data-drawing-control="fader:1"][aria-pressed="true"]').count(), 0);
      assert.equal(await where(), 'drawing fader:1');
      await page.keyboard.press('Control+z');
      await settled();
    });

    // An edit answered slowly is marked busy; the control the user moved goes on showing its new
    // value meanwhile, also when something else asks the page to draw again (drawn from the copy
    // before the edit, a slider jumped back and its next step started there; a box unticked).
    const MOVED = [
      ['a slider stepped', async () => {
        await fader();
        await category('Response');
      }, 'main input[type="range"]', 'ArrowRight', (l) => l.inputValue()],
      ['a box ticked', async () => {
        await open_tab('Device');
        await category('MIDI');
      }, 'main input[type="checkbox"][aria-label="Computer to TRS out"]', 'Space', async (l) => String(await l.isChecked())],
    ];
    for (const [what, open, selector, key, value_of] of MOVED) {
      it(`keeps ${what} drawn while its edit is on its way`, async () => {
        await open();
        const control = page.locator(selector).first();
        await control.focus();
        const before = await value_of(control);
        let release = () => {};
        edits_held = new Promise((r) => {
          release = r;
        });
        let moved;
        try {
          await page.keyboard.press(key);
          moved = await value_of(control);
          assert.notEqual(moved, before);
          await page.waitForSelector('.app-shell[aria-busy="true"]');
          assert.equal(await value_of(control), moved, 'while the edit is on its way');
          // Something else asks the page to draw again meanwhile: the unit renamed from outside,
          // which the page's list of units hears at its next poll.
          const listed = JSON.parse((await door_command(program, 'devices_list', {})).text);
          const serial = listed.find((d) => d.serial)?.serial;
          assert.ok(serial, JSON.stringify(listed));
          const polled = page.waitForResponse((r) => r.url().endsWith('/ipc/devices_list'));
          const renamed = await door_command(program, 'device_rename', { serial, name: `Renamed while ${what}` });
          assert.equal(renamed.status, 200, renamed.text);
          await polled;
          await page.waitForResponse((r) => r.url().endsWith('/ipc/devices_list'));
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
          assert.equal(await value_of(control), moved, 'after a redraw asked while the edit is on its way');
        } finally {
          release();
          edits_held = null;
        }
        await page.waitForSelector('.app-shell:not([aria-busy])');
        await settled();
        assert.equal(await value_of(control), moved);
        // The rename the page was asked to show is drawn once the edit's answer came.
        await page.waitForSelector(`.unit-menu:has-text("Renamed while ${what}")`, { timeout: WRITE_MS });
        await page.keyboard.press('Control+z');
        for (let i = 0; (await value_of(control)) !== before; i++) {
          assert.ok(i < 150, 'the undo came back within 15 s (WRITE_MS)');
          await page.waitForTimeout(100);
        }
        await settled();
      });
    }

    // Ctrl+Z on a slider leaves it (a drag or a picker ends) and waits its turn behind the edit on
    // its way: the slider keeps the focus meanwhile, and after.
    it('keeps the focus on a slider after Ctrl+Z behind its edit', async () => {
      await fader();
      await category('Response');
      const slider = page.locator('main input[type="range"]').first();
      await slider.focus();
      const on_slider = await where();
      const before = await slider.inputValue();
      let release = () => {};
      edits_held = new Promise((r) => {
        release = r;
      });
      try {
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('Control+z');
        assert.equal(await where(), on_slider, 'at once');
      } finally {
        release();
        edits_held = null;
      }
      // The undo has run once the slider shows the value before the step again (the step stays
      // drawn while its edit is on its way) and the program holds it. Redo is no sign: the test
      // before left something to redo.
      await wait_in_page(page, async () => {
        const state = await window.__ORVANE_SHELL__.invoke('config_get', {});
        const n = Number(document.querySelector('.preset-slot[aria-selected="true"]')?.textContent) || 1;
        const f = state.config.preset[n - 1].fader?.find((x) => x.index === 1);
        return { shown: document.querySelector('main input[type="range"]')?.value ?? null, held: String(f?.curve ?? 0) };
      }, { until: ({ shown, held }) => shown === before && held === before, what: 'the Curve after the undo, shown and held' });
      await settled();
      assert.equal(await where(), on_slider, 'once the undo ran');
    });

    // A key's only message removed takes its whole block of fields with it (more controls than
    // the few around the focus). Wherever the focus was in that block when the removal is drawn (on
    // Remove itself, or a control before it the user moved to while the edit was on its way), it
    // goes to the nearest control still there in the editor, not to the top of the page, from where
    // Shift+Tab would leave the page.
    it('keeps the focus in the editor when a block of fields under it is removed', async () => {
      await open_tab('Edit');
      await page.locator('[data-drawing-control="key:fn:1"]').click();
      await page.waitForSelector('[data-drawing-control="key:fn:1"][aria-pressed="true"]');
      const remove = page.locator('main button', { hasText: /^Remove message$/ });
      const in_editor = () => page.evaluate(() => Boolean(document.activeElement?.closest('main [data-editor]')));
      for (const [how, then] of [['Enter', null], ['click', null], ['Enter', 'Shift+Tab'], ['click', 'Shift+Tab']]) {
        const what = `Remove message by ${how}${then ? `, then ${then} before the answer` : ''}`;
        if ((await remove.count()) === 0) {
          await page.locator('main button', { hasText: /^Add message$/ }).first().click();
          await remove.first().waitFor();
          await settled();
        }
        let release = () => {};
        edits_held = new Promise((r) => {
          release = r;
        });
        try {
          if (how === 'click') await remove.first().click();
          else {
            await remove.first().focus();
            await page.keyboard.press('Enter');
          }
          if (then) {
            await page.keyboard.press(then);
            assert.ok(await in_editor(), `${what}: the key moved the focus in the block (${await where()})`);
          }
        } finally {
          release();
          edits_held = null;
        }
        await remove.first().waitFor({ state: 'detached', timeout: WRITE_MS });
        await settled();
        assert.ok(await in_editor(), `${what}: the focus is on ${await where()}, not in the editor`);
        await page.keyboard.press('Shift+Tab');
        assert.notEqual(await where(), 'body', `${what}, and Shift+Tab after it`);
      }
    });

    // Tab and Shift+Tab, each further than the dialog has controls.
    const round = async (count) => {
      const seen = [];
      for (const key of [...Array(count).fill('Tab'), ...Array(count).fill('Shift+Tab')]) {
        await page.keyboard.press(key);
        seen.push(await where());
      }
      return seen;
    };

    // Reboot asks first only while an edit is unwritten: one is made for it, and taken back after.
    // Reboot is pressed while that edit is still on its way, as on a slow machine: the press waits
    // for it (it was dropped).
    it('keeps Tab and Shift+Tab inside a confirm dialog', async () => {
      const name = page.locator('.presets-bar input[aria-label="Name"]');
      let release = () => {};
      edits_held = new Promise((r) => {
        release = r;
      });
      try {
        await name.fill('Before reboot');
        await name.press('Tab');
        await open_tab('Device');
        await category('Firmware');
        await page.locator('main button', { hasText: /^Reboot$/ }).first().focus();
        await page.keyboard.press('Enter');
      } finally {
        release();
        edits_held = null;
      }
      await page.waitForSelector('.confirm-dialog');
      const seen = await round(4);
      assert.deepEqual(seen.filter((w) => !w.startsWith('dialog ')), []);
      await page.keyboard.press('Escape');
      await page.locator('.confirm-dialog').waitFor({ state: 'detached' });
      assert.equal(await where(), 'button||Reboot');
      await page.locator('.header-tools .icon-button[aria-label="Undo"]').click();
      await settled();
    });

    it('keeps Tab and Shift+Tab inside the preferences sheet', async () => {
      await page.locator('.prefs-button').focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('.sheet[data-sheet="preferences"]');
      const n = await page.evaluate(() => window.__order().length);
      const seen = await round(n + 2);
      assert.deepEqual(seen.filter((w) => !w.startsWith('sheet ')), []);
      await page.keyboard.press('Escape');
      await page.locator('.sheet').waitFor({ state: 'detached' });
    });

    // However the preferences sheet is closed, the focus goes back to what opened it, never to the
    // document: a press outside the sheet would otherwise take it there.
    for (const [how, close] of [
      ['Escape', () => page.keyboard.press('Escape')],
      ['its Close', () => page.locator('.sheet-close').click()],
      ['a click outside it', async () => {
        const box = await page.locator('.sheet').boundingBox();
        await page.mouse.click(box.x > 40 ? box.x / 2 : box.x + box.width + 20, box.y + box.height / 2);
      }],
    ]) {
      it(`gives the focus back to Preferences when the sheet is closed by ${how}`, async () => {
        await page.locator('.prefs-button').click();
        await page.waitForSelector('.sheet[data-sheet="preferences"]');
        await page.waitForFunction(() => document.querySelector('.sheet').getAnimations().length === 0);
        await close();
        await page.locator('.sheet').waitFor({ state: 'detached' });
        await settled();
        assert.equal(await where(), 'button||Preferences');
      });
    }

    // A redraw while the sheet is open (another page's edit, followed by its poll) leaves the sheet
    // where it is: it does not slide in again, and its Close is where the pointer found it.
    it('keeps the preferences sheet in place through a redraw', async () => {
      const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__ORVANE_SHELL__.invoke(n, a), [name, args]);
      const close_at = () => page.evaluate(() => {
        const r = document.querySelector('.sheet-close').getBoundingClientRect();
        return { x: Math.round(r.x + 12), y: Math.round(r.y + r.height / 2) };
      });
      await page.locator('.prefs-button').click();
      await page.waitForSelector('.sheet[data-sheet="preferences"]');
      await page.waitForFunction(() => document.querySelector('.sheet').getAnimations().length === 0);
      const at = await close_at();
      // The page drawn again: anything outside the sheet built anew.
      await page.evaluate(() => {
        window.__sheet = document.querySelector('.sheet');
        window.__redrawn = false;
        new MutationObserver((changes) => {
          if (changes.some((c) => !c.target.closest?.('.sheet-scrim'))) window.__redrawn = true;
        }).observe(document.getElementById('app'), { subtree: true, childList: true });
      });
      const { config } = await invoke('config_get');
      const was = config.device.name;
      await invoke('config_set', { config: { ...config, device: { ...config.device, name: 'Redrawn' } } });
      try {
        await page.waitForFunction(() => window.__redrawn);
        assert.equal(await page.evaluate(() => document.querySelector('.sheet') === window.__sheet), true, 'the same sheet');
        assert.equal(await page.evaluate(() => document.querySelector('.sheet').getAnimations().length), 0, 'nothing slides in again');
        assert.deepEqual(await close_at(), at);
        await page.mouse.click(at.x, at.y);
        await page.locator('.sheet').waitFor({ state: 'detached' });
        assert.equal(await where(), 'button||Preferences');
      } finally {
        const now = (await invoke('config_get')).config;
        await invoke('config_set', { config: { ...now, device: { ...now.device, name: was } } });
      }
    });

    // In a browser the page does not trap the keyboard: Tab after its last control and Shift+Tab
    // before its first leave it.
    it('lets Tab leave the page after its last control', async () => {
      await open_tab('Edit');
      await settled();
      const was = (await page.evaluate(() => window.__ORVANE_SHELL__.invoke('config_get', {}))).config.device.name;
      for (const [edge, key] of [['first', 'Shift+Tab'], ['last', 'Tab']]) {
        // A click gives the page the focus back from the browser's side.
        await page.locator('.page-tab[aria-current="true"]').click();
        const from = await page.evaluate((e) => {
          const order = window.__order();
          (e === 'last' ? order.at(-1) : order[0]).focus();
          return window.__where();
        }, edge);
        await page.keyboard.press(key);
        assert.equal(await where(), 'body', `${key} on the ${edge} control, ${from}, stays in the page`);
        // A redraw meanwhile (another page's edit, followed by the poll) leaves the focus out of
        // the page, where the key put it: not on a control a key left earlier (the slider above).
        await page.evaluate(() => {
          window.__redrawn = false;
          new MutationObserver(() => {
            window.__redrawn = true;
          }).observe(document.getElementById('app'), { subtree: true, childList: true });
        });
        const { config } = await page.evaluate(() => window.__ORVANE_SHELL__.invoke('config_get', {}));
        await page.evaluate((c) => window.__ORVANE_SHELL__.invoke('config_set', { config: c }), { ...config, device: { ...config.device, name: `Out ${edge}` } });
        // The poll's answer and its redraw, on a slow page.
        await page.waitForFunction(() => window.__redrawn, null, { timeout: 15000 });
        assert.equal(await where(), 'body', `after a redraw, ${key} on the ${edge} control`);
      }
      const now = (await page.evaluate(() => window.__ORVANE_SHELL__.invoke('config_get', {}))).config;
      await page.evaluate((c) => window.__ORVANE_SHELL__.invoke('config_set', { config: c }), { ...now, device: { ...now.device, name: was } });
    });

    it('keeps the focus on Pause and Resume of the OSC monitor', async () => {
      await open_tab('OSC');
      await category('Monitor');
      await page.locator('.osc-monitor button', { hasText: 'Pause' }).focus();
      for (const next of ['Resume', 'Pause']) {
        await page.keyboard.press('Enter');
        await page.waitForSelector(`.osc-monitor button:text-is("${next}")`);
        await settled();
        assert.equal(await where(), `button||${next}`);
      }
    });

    it('takes Escape in the licences Search from the second opening', async () => {
      for (let opening = 1; opening <= 2; opening += 1) {
        await page.locator('.prefs-button').click();
        await page.waitForSelector('.sheet[data-sheet="preferences"]');
        await page.locator('.sheet button, .sheet a', { hasText: /^Licenses$/ }).first().click();
        await page.waitForSelector('.sheet[data-sheet="licenses"] input[type="search"]');
        await settled();
        if (opening === 2) assert.equal(await where(), 'sheet input||Search');
        await page.locator('.sheet input[type="search"]').focus();
        await page.keyboard.press('Escape');
        // Escape closes it at once; the bound tells a sheet that stays from one drawn slowly.
        await page.locator('.sheet').waitFor({ state: 'detached', timeout: 3000 });
        assert.notEqual(await where(), 'body');
      }
    });

    it('hands the focus to the control that replaced the calibration button pressed', async () => {
      await open_tab('Device');
      await category('Calibration');
      await page.locator('main button', { hasText: 'Start calibration' }).focus();
      for (const [next, press] of [['Next', 'Start calibration'], ['Start calibration', 'Discard']]) {
        await page.locator('main button', { hasText: press }).focus();
        await page.keyboard.press('Enter');
        await page.waitForSelector(`main button:text-is("${next}")`);
        await settled();
        assert.equal(await where(), `button||${next}`, `after ${press}`);
      }
    });

    it('asks before a reload loses a value typed and not committed', async () => {
      await fader();
      const field = page.locator('input.int-field[aria-label="Sends"]');
      await field.click();
      await page.keyboard.press('End');
      await page.keyboard.press('Backspace');
      await page.keyboard.type('5');
      const typed = await field.inputValue();
      const asked = [];
      const answer = (d) => {
        asked.push(d.type());
        d.dismiss().catch(() => {});
      };
      page.on('dialog', answer);
      try {
        // The question dismissed, the page stays: the bound only ends the wait for a reload that
        // does not come.
        await page.reload({ timeout: 3000 }).catch(() => {});
        assert.deepEqual(asked, ['beforeunload']);
        assert.equal(await field.inputValue(), typed);
        // Once committed, the program holds it: a reload asks nothing.
        await field.press('Tab');
        await settled();
        await page.reload();
        await page.waitForSelector('.unit-menu[data-state="connected"]');
        assert.deepEqual(asked, ['beforeunload']);
        assert.equal(await page.locator('input.int-field[aria-label="Sends"]').count() >= 0, true);
      } finally {
        page.off('dialog', answer);
      }
    });
  });
}

// The inspection runs on the bench pages, opened from the preferences once the hidden switch is on.
describe('the focus after Start inspection', () => {
  let opened;
  let page;

  before(async () => {
    opened = await open_on_simulator(WINDOW_SIZES[0], {
      init: () => {
        localStorage.setItem('orvane-yarro.bench', '1');
        // Not a first start after an update: no "what changed" question.
        localStorage.setItem('orvane-yarro.opened-version', '1.2.3');
      },
    });
    page = opened.page;
    await page.addInitScript(where_helpers);
    await page.evaluate(where_helpers);
  });

  after(async () => {
    await opened?.stop();
  });

  it('puts the focus on the run\'s first action, not on Preferences', async () => {
    await page.locator('.prefs-button').click();
    await page.locator('.sheet button', { hasText: 'Inspect a device' }).click();
    const start = page.locator('button', { hasText: 'Start inspection' });
    await start.focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.inspect-actions');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal(await page.evaluate(() => window.__where()), 'button||Good, next');
  });
});
