// Every path that writes, straight after a field was typed in (or a choice made) and not left: the
// write takes the field's text first and waits for the edit on its way, so the unit holds the
// typed value, and the program is clean once "Written" shows. On the built-in simulator, over every
// kind of field of the Edit, Device and OSC pages.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { intercept_commands, menu_pick, open_on_simulator, open_pages_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));
const SIZE = { width: 1180, height: 780 };
// A write's answer and the state after it: up to 3 s on two busy cores with the page slowed 5×;
// the bound leaves five times that.
const WRITE_MS = 15000;

describe('every write path writes what was just typed', () => {
  let opened;
  let page;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    opened = await open_pages_on_simulator(SIZE);
    page = opened.page;
  });

  after(async () => {
    await opened?.stop();
  });

  const invoke = (name, args) => opened.invoke(page, name, args);
  const row = (label) => page.locator(`.editor-column [role="group"]:has(> .field-label:text-is("${label}"))`).first();
  const show = async (tab, category = null) => {
    await page.locator('.page-tab', { hasText: tab }).click();
    if (category) await page.locator('.category-tab', { hasText: category }).first().click();
  };
  const fader_1 = (c) => c.preset[0].fader.find((f) => f.index === 1) ?? {};
  // A text typed over the field's own, and not left.
  const typed = (field) => async (value) => {
    await field().fill(String(value));
  };

  // Each kind of field: where it is, how a value goes in without leaving it, where the
  // configuration holds it, and the value of the n-th case (each case writes a value of its own).
  const fields = [
    {
      name: 'the Edit page\'s number field (Sends)', go: () => show('Edit'), text: true,
      enter: typed(() => row('Sends').locator('input.int-field')), read: (c) => fader_1(c).cc, value: (n) => 40 + n,
    },
    {
      name: 'the Edit page\'s text field (preset Name)', go: () => show('Edit'), text: true,
      enter: typed(() => page.locator('.presets-bar input[aria-label="Name"]')), read: (c) => c.preset[0].name, value: (n) => `Typed ${n}`,
    },
    {
      name: 'the Edit page\'s dropdown (Channel)', go: () => show('Edit'), text: false,
      enter: async (value) => {
        await row('Channel').locator('button.dropdown').click();
        await page.locator('.menu [role=option]', { hasText: new RegExp(`^${value}$`) }).click();
      },
      read: (c) => fader_1(c).channel, value: (n) => 2 + n,
    },
    {
      name: 'the Edit page\'s slider (Curve)', go: () => show('Edit'), text: false,
      // Its ends by the keyboard: each case moves it to the other one.
      enter: async (value) => {
        await row('Curve').locator('input[type=range]').focus();
        await page.keyboard.press(value > 0 ? 'End' : 'Home');
      },
      read: (c) => fader_1(c).curve, value: (n) => (n % 2 === 0 ? 100 : -100),
    },
    {
      name: 'the Device page\'s number field (MIDI channel)', go: () => show('Device', 'General'), text: true,
      enter: typed(() => row('MIDI channel').locator('input')), read: (c) => c.device.midi_channel, value: (n) => 2 + (n % 15),
    },
    {
      name: 'the Device page\'s text field (Device name)', go: () => show('Device', 'General'), text: true,
      enter: typed(() => row('Device name').locator('input')), read: (c) => c.device.name, value: (n) => `Unit ${n}`,
    },
    {
      name: 'the OSC page\'s number field (Port)', go: () => show('OSC', 'Send'), text: true,
      enter: typed(() => row('Port').locator('input')), read: (c) => c.osc?.send_port, value: (n) => 9100 + n,
    },
    {
      name: 'the OSC page\'s text field (Host)', go: () => show('OSC', 'Send'), text: true,
      enter: typed(() => row('Host').locator('input')), read: (c) => c.osc?.host, value: (n) => `127.0.0.${10 + n}`,
    },
  ];


  // Each path, its notice, whether it applies to a choice (a dropdown, a slider) as well as to
  // typed text, and whether it is offered on the Edit page only (the presets bar's menu).
  const paths = [
    ['the Write button', 'Written to the device.', true, false, () => page.locator('.write-button').click()],
    ['Ctrl+S', 'Written to the device.', true, false, () => page.keyboard.press('Control+s')],
    ['Enter then Ctrl+S', 'Written to the device.', false, false, async () => {
      await page.keyboard.press('Enter');
      await page.keyboard.press('Control+s');
    }],
    ['"Write to all devices"', 'Written to 1 devices.', true, true, () => menu_pick(page, '.presets-menu', 'Write to all devices')],
  ];

  let n = 0;
  for (const field of fields) {
    for (const [path, notice, for_choices, edit_only, act] of paths) {
      if ((!field.text && !for_choices) || (edit_only && !field.name.includes('Edit page'))) continue;
      n += 1;
      const shot = `${ARTIFACTS}write-paths-${n}.png`;
      const value = field.value(n);
      it(`${path} after ${field.name}`, async () => {
        await field.go();
        await page.evaluate(() => {
          const t = document.querySelector('.notice-text');
          if (t) t.textContent = '';
        });
        await field.enter(value);
        await act();
        try {
          await page.waitForFunction((t) => document.querySelector('.notice-text')?.textContent === t, notice, { timeout: WRITE_MS });
        } catch (failure) {
          await page.screenshot({ path: shot });
          throw failure;
        }
        // The program is clean and holds the value, and so does the unit.
        const state = await invoke('config_get');
        assert.equal(field.read(state.config), value, 'the program holds the typed value');
        assert.equal(state.dirty, false, 'the program is clean');
        const unit = await invoke('config_reload');
        assert.equal(field.read(unit.config), value, 'the unit holds the typed value');
        // Nothing is marked unwritten once the page has the answer: the redraw that says "Written"
        // takes the mark away, and the bound is one redraw of a slow page.
        await page.waitForSelector('.unwritten', { state: 'detached', timeout: 2000 });
      });
    }
  }
});

// Every path that writes, when a field holds a value it refused (typed and not left, committed by
// Enter, or committed and left while a slider is moved): the write is refused at once, its notice
// replacing the one shown before (the last write's "Written", or its failure), the focus and caret
// kept where they were, nothing sent to the unit and an edit waiting still unwritten. Over every
// kind of field of the Edit, Device and OSC pages.
describe('every write path says at once that a refused value stops it', () => {
  const COMMITS = ['config_commit', 'config_commit_slot', 'commit_all'];
  const FAILED = 'The unit did not take the configuration.';
  const WRITTEN = 'Written to the device.';
  const REFUSED = 'Fix the invalid field to write';
  let opened;
  let page;
  // While set, the unit refuses every write.
  let refuse_writes = false;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    // Only the writes go through the test, to be counted.
    opened = await open_on_simulator(SIZE, { every: false, after: Object.fromEntries(COMMITS.map((c) => [c, (r) => r])) });
    page = opened.page;
    // Routed after: the last routing is asked first, and hands on every call it does not refuse, so a
    // refused write is not counted.
    const refusing = () => (refuse_writes ? { code: 'io_failed', message: FAILED, params: {}, detail: null } : null);
    await intercept_commands(page, { every: false, refusals: { config_commit: refusing, config_commit_slot: refusing } });
  });

  after(async () => {
    await opened?.stop();
  });

  const commits = () => COMMITS.reduce((n, c) => n + opened.ipc.count(c), 0);
  const row = (label) => page.locator(`.editor-column [role="group"]:has(> .field-label:text-is("${label}"))`).first();
  const show = async (tab, category = null) => {
    await page.locator('.page-tab', { hasText: tab }).click();
    if (category) await page.locator('main .category-tab', { hasText: new RegExp(`^${category}$`) }).first().click();
  };
  const notice = () => page.evaluate(() => document.querySelector('.notice-text')?.textContent ?? null);
  const notice_is = (text, timeout) => page.waitForFunction((t) => document.querySelector('.notice-text')?.textContent === t, text, { timeout });
  // Where the focus is and what it holds: the field's name, its text and its caret.
  const focus = () => page.evaluate(() => {
    const a = document.activeElement;
    return { name: a?.getAttribute('aria-label') ?? a?.tagName, value: a?.value ?? null, caret: a?.selectionStart ?? null };
  });
  const sends = () => row('Sends').locator('input.int-field');
  const upper = () => row('Range').locator('input.int-field').nth(1);
  const device_name = () => row('Device name').locator('input');
  const host = () => row('Host').locator('input');

  // Each kind of field: its page, the field refusing, the value it refuses, and a field of the same
  // page that takes a good value (the edit left unwritten). A slider holds no refused value: one
  // waits committed in a number field while the slider is moved.
  const fields = [
    { name: 'the Edit page\'s number field (Range)', go: () => show('Edit'), field: upper, refused: '200', good: sends, value: (n) => 50 + n },
    { name: 'the Edit page\'s text field (preset Name)', go: () => show('Edit'), field: () => page.locator('.presets-bar input[aria-label="Name"]'), refused: 'éééééééé', good: sends, value: (n) => 50 + n },
    { name: 'the Edit page\'s slider (Curve)', go: () => show('Edit'), field: upper, refused: '200', good: sends, value: (n) => 50 + n, slider: () => row('Curve').locator('input[type=range]') },
    { name: 'the Device page\'s number field (MIDI channel)', go: () => show('Device', 'General'), field: () => row('MIDI channel').locator('input'), refused: '99', good: device_name, value: (n) => `Unit ${n}` },
    { name: 'the Device page\'s text field (MIDI port name)', go: () => show('Device', 'General'), field: () => row('MIDI port name').locator('input'), refused: 'Studio', good: device_name, value: (n) => `Unit ${n}` },
    { name: 'the OSC page\'s number field (Port)', go: () => show('OSC', 'Send'), field: () => row('Port').locator('input'), refused: '99999', good: host, value: (n) => `127.0.0.${10 + n}` },
    { name: 'the OSC page\'s mapping field (Fader address)', go: () => show('OSC', 'Send'), field: () => page.locator('.builtin-table tr[data-kind="fader"] input[type=text]').first(), refused: 'fader/{n}', good: host, value: (n) => `127.0.0.${10 + n}` },
  ];

  // Each path, whether it applies to a slider (Enter does nothing there), whether it leaves the
  // focus where it was (a click takes it), and whether it is offered on the Edit page only.
  const paths = [
    ['Ctrl+S', true, true, false, () => page.keyboard.press('Control+s')],
    ['Enter then Ctrl+S', false, true, false, async () => {
      await page.keyboard.press('Enter');
      await page.keyboard.press('Control+s');
    }],
    ['the Write button', true, false, false, () => page.locator('.write-button').click()],
    ['"Write to all devices"', true, false, true, () => menu_pick(page, '.presets-menu', 'Write to all devices')],
  ];

  // What the last write left: its "Written" (nothing left unwritten), or its failure (the edit
  // still unwritten).
  const earlier = [['the last write', WRITTEN], ['the last write\'s failure', FAILED]];

  let n = 0;
  for (const [after_what, earlier_notice] of earlier) for (const field of fields) {
    for (const [path, for_slider, keys, edit_only, act] of paths) {
      if ((field.slider && !for_slider) || (edit_only && !field.name.includes('Edit page'))) continue;
      n += 1;
      const at = n;
      it(`${path} with ${field.name} refused, after ${after_what}`, async () => {
        let was = null;
        try {
          await field.go();
          // An edit, and a write of it that wrote it or failed: its notice stands.
          await field.good().fill(String(field.value(at)));
          await field.good().press('Tab');
          await page.waitForSelector('.unwritten');
          refuse_writes = earlier_notice === FAILED;
          await page.keyboard.press('Control+s');
          await notice_is(earlier_notice, WRITE_MS);
          refuse_writes = false;
          // Once written, the redraw that says so takes the unwritten mark away: one redraw of a
          // slow page.
          if (earlier_notice === WRITTEN) await page.waitForSelector('.unwritten', { state: 'detached', timeout: 2000 });
          was = await field.field().inputValue();
          await field.field().fill(field.refused);
          if (field.slider) {
            await field.field().press('Tab');
            await field.slider().focus();
            await page.keyboard.press(at % 2 ? 'End' : 'Home');
          } else {
            // The caret after the first character, where the user was typing.
            await page.keyboard.press('Home');
            await page.keyboard.press('ArrowRight');
          }
          const before_commits = commits();
          const held = await focus();
          await act();
          // At once: a refusal asks the program nothing, so the bound only covers a slow machine
          // drawing the page once; before the refusal was said at once, it never came.
          await notice_is(REFUSED, 2000).catch(async () => {
            assert.fail(`the notice reads ${JSON.stringify(await notice())}, the focus is on ${JSON.stringify(await focus())}`);
          });
          if (keys) {
            assert.deepEqual(await focus(), held, 'the focus and the caret stay where they were');
            // And the field stays in sight, above the notice that came up under it (it is moved
            // before the next frame).
            await page.waitForFunction(() => {
              const a = document.activeElement;
              const column = a.closest('.editor-column');
              const box = column?.querySelector(':scope > .messages');
              const r = a.getBoundingClientRect();
              return r.top >= (column?.getBoundingClientRect().top ?? 0) && (!box || r.bottom <= box.getBoundingClientRect().top);
            }, null, { timeout: 2000 }).catch(() => assert.fail('the focused field is out of sight or under the notice'));
          }
          assert.equal(await field.field().inputValue(), field.refused, 'the field keeps the refused text');
          assert.equal(await field.field().getAttribute('aria-invalid'), 'true');
          assert.equal(commits(), before_commits, 'nothing was sent to the unit');
          assert.equal((await page.evaluate(() => window.__ORVANE_SHELL__.invoke('config_get', {}))).dirty, earlier_notice === FAILED || Boolean(field.slider), 'an edit waiting (the failed write\'s, the slider\'s) is still unwritten, and nothing else is');
          if (path === 'Ctrl+S') await page.screenshot({ path: `${ARTIFACTS}write-refused-${at}.png` });
        } catch (failure) {
          await page.screenshot({ path: `${ARTIFACTS}write-refused-${at}-failed.png` });
          throw failure;
        } finally {
          refuse_writes = false;
          // Taken back, for the next case.
          if (was !== null) {
            await field.field().fill(was);
            await field.field().press('Tab');
            // An edit of the value the field held: its answer, on a slow machine.
            await page.waitForFunction(() => !document.querySelector('#app [aria-invalid="true"]'), null, { timeout: WRITE_MS });
          }
        }
      });
    }
  }
});
