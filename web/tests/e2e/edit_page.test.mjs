// The Edit page inside the application: picking controls on the drawing (click, range,
// rubber band, keyboard), the fader editor on several faders, the assignments table with its
// clash markers and the validation's issues, and undo.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { fake_unit, intercept_commands, start_browser, start_program } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

// Until the program validates through config_set, the test answers with the warning the
// program's validation gives for controls sharing a CC (its rule W01, in its words).
function cc_sharing(config) {
  const warnings = [];
  const device = config.device?.midi_channel || 1;
  (config.preset ?? []).forEach((p, i) => {
    const users = new Map();
    const add = (list, kind, base) => (list ?? []).forEach((c, j) => {
      if (c.enabled === false) return;
      const key = `${c.cc ?? base + c.index}:${c.channel || device}`;
      users.set(key, [...(users.get(key) ?? []), `preset[${i}].${kind}[${j}]`]);
    });
    add(p.fader, 'fader', 15);
    add(p.pot, 'pot', 19);
    for (const [key, list] of users) {
      const [cc, ch] = key.split(':');
      if (list.length > 1) warnings.push({ rule: 'W01', path: `preset[${i}]`, message: `CC ${cc} on channel ${ch} is used by ${list.sort().join(', ')}` });
    }
  });
  return { errors: [], warnings };
}

describe('the Edit page in headless Chromium', () => {
  let program;
  let chrome;
  let page;
  let ipc;

  before(async () => {
    program = await start_program();
    chrome = await start_browser();
    page = await chrome.browser.newPage({ viewport: { width: 1440, height: 900 } });
    const unit = fake_unit();
    const with_report = (state) => ({ ...state, report: cc_sharing(state.config) });
    const fakes = { ...unit.fakes, config_get: () => with_report(unit.fakes.config_get()), config_set: (a) => with_report(unit.fakes.config_set(a)) };
    ipc = await intercept_commands(page, { fakes });
    await page.goto(program.address.href);
    await page.waitForSelector('.top-panel [data-control="fader:1"][aria-pressed="true"]');
    mkdirSync(ARTIFACTS, { recursive: true });
  });

  after(async () => {
    await chrome?.stop();
    await program?.stop();
  });

  const heading = () => page.locator('.editor-title').textContent();
  const control = (key) => page.locator(`.top-panel [data-control="${key}"]`);
  const sent_faders = () => ipc.calls.filter((c) => c[0] === 'config_set').at(-1)[1].config.preset[0].fader.map((f) => f.cc);
  const cc_field = () => page.locator('.editor [role="group"]:has(> .field-label:text-is("Sends")) input.int-field');

  // Clicks the drawing at panel millimetres (x from the middle, y up from the middle).
  async function panel_point(x, y) {
    return page.evaluate(([px, py]) => {
      const svg = document.querySelector('.top-panel');
      const bands = [[152.5, 142, 0.4], [142, -33, 1], [-33, -49, 0.62], [-49, -104, 1], [-104, -120, 0.5], [-120, -140, 1], [-140, -152.5, 0.4]];
      let sy = 0;
      for (const [from, to, scale] of bands) {
        if (py <= to) sy += (from - to) * scale;
        else {
          sy += (from - py) * scale;
          break;
        }
      }
      const p = new DOMPoint(px + 56, sy).matrixTransform(svg.getScreenCTM());
      return { x: p.x, y: p.y };
    }, [x, y]);
  }

  it('shows the bottom-left pad as Key 1 with its default note', async () => {
    await control('key:pad:4:1').click();
    assert.equal(await heading(), 'Key 1');
    assert.equal(await control('key:pad:4:1').getAttribute('aria-label'), 'Key 1, N36');
    assert.equal(await control('key:pad:4:1').getAttribute('aria-pressed'), 'true');
    assert.equal(await page.locator('.key-editor [role="group"]:has(> .field-label:text-is("Sends")) input.int-field').inputValue(), '36');
  });

  it('moves the selection with the arrow keys and selects the row of keys above the faders', async () => {
    await control('key:pad:4:1').focus();
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.querySelector('.editor-title')?.textContent === 'Key 17');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.editor-title')?.textContent === 'Key 18');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-control')), 'key:fn:2');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.querySelector('.editor-title')?.textContent === 'Fader 2');
  });

  it('picks the controls under a rubber band, the largest group of one kind', async () => {
    const from = await panel_point(-54, 86);
    const to = await panel_point(-5, 45);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
    assert.equal(await page.locator('.rubber-band').getAttribute('visibility'), 'visible');
    await page.mouse.move(to.x, to.y, { steps: 4 });
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('.editor-title')?.textContent === '4 keys');
    const pressed = await page.locator('.top-panel [aria-pressed="true"]').evaluateAll((list) => list.map((g) => g.getAttribute('data-control')));
    assert.deepEqual(pressed, ['key:pad:1:1', 'key:pad:1:2', 'key:pad:2:1', 'key:pad:2:2']);
    // A press and release on the plate without moving changes nothing.
    await page.mouse.click(from.x, from.y);
    await page.waitForTimeout(150);
    assert.equal(await heading(), '4 keys');
  });

  it('edits faders 1 to 4 together, numbers them up, and marks a shared CC in the table and the issues', async () => {
    await control('fader:1').click();
    await control('fader:4').click({ modifiers: ['Shift'] });
    assert.equal(await heading(), '4 faders');
    assert.equal(await cc_field().getAttribute('placeholder'), 'mixed');
    await cc_field().fill('30');
    await cc_field().press('Enter');
    await page.waitForFunction(() => document.querySelector('.top-panel [data-control="fader:4"]')?.getAttribute('aria-label') === 'Fader 4, CC30');
    assert.deepEqual(sent_faders(), [30, 30, 30, 30]);
    // The warning names the selected faders: it stands in the messages box, not under the editor.
    assert.equal(await page.locator('.messages .issue-text').first().textContent(), 'CC 30 on channel 1 is used by Fader 1, Fader 2, Fader 3, Fader 4');
    assert.equal(await page.locator('.editor-column > .issues-block').count(), 0);
    await page.screenshot({ path: `${ARTIFACTS}edit-faders.png` });

    // Edits closer together than the history's coalescing time would be one undo step.
    await page.waitForTimeout(700);
    await page.getByRole('button', { name: 'Number up' }).click();
    await page.waitForFunction(() => document.querySelector('.top-panel [data-control="fader:4"]')?.getAttribute('aria-label') === 'Fader 4, CC33');
    assert.deepEqual(sent_faders(), [30, 31, 32, 33]);
    assert.equal(await page.locator('.issues-block').count(), 0);

    await page.waitForTimeout(700);
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelector('.top-panel [data-control="fader:4"]')?.getAttribute('aria-label') === 'Fader 4, CC30');
    await page.keyboard.press('Escape');
    await page.waitForSelector('table.controls');
    const clashed = await page.locator('table.controls tr.clash').evaluateAll((rows) => rows.map((r) => [r.getAttribute('data-row'), r.querySelector('.clash-note')?.textContent, r.getAttribute('title')]));
    assert.deepEqual(clashed, [1, 2, 3, 4].map((n) => [`fader:${n}`, 'Shares CC 30', 'CC 30 on channel 1 is sent by 4 controls']));
    // Without a selection the same warning stands under the editor.
    const issue = page.locator('.editor-column > .issues-block .issue').first();
    assert.equal(await issue.locator('.issue-place').textContent(), 'Preset 1 Preset 1');
    assert.equal(await issue.locator('.issue-place').getAttribute('title'), 'W01 preset[0]');
    await page.screenshot({ path: `${ARTIFACTS}edit-table.png` });

    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelectorAll('table.controls tr.clash').length === 0);
    assert.deepEqual(sent_faders(), []);
  });

  it('clamps a number typed into a table cell, ignores a text, and selects a row by click', async () => {
    const cell = page.locator('table.controls tr[data-row="key:pad:4:1"] .cell-no input');
    await cell.fill('200');
    await cell.press('Enter');
    await page.waitForFunction(() => document.querySelector('.top-panel [data-control="key:pad:4:1"]')?.getAttribute('aria-label') === 'Key 1, N127');
    assert.equal(await cell.inputValue(), '127');
    const stored = ipc.calls.filter((c) => c[0] === 'config_set').at(-1)[1].config.preset[0].key.find((k) => k.id === 'pad:4:1');
    assert.equal(stored.note, 127);
    const before = ipc.count('config_set');
    await cell.fill('x');
    await cell.press('Enter');
    assert.equal(await cell.inputValue(), '127');
    assert.equal(ipc.count('config_set'), before);
    await page.locator('table.controls tr[data-row="pot:3"] .cell-sends').click();
    await page.waitForFunction(() => document.querySelector('.editor-title')?.textContent === 'Knob 3');
  });
  it('draws another preset on the drawing shown, with that preset\'s labels, and never one drawn before an edit', async () => {
    const slot = (n) => page.locator('.preset-slot').nth(n - 1);
    const label = () => control('key:pad:4:1').getAttribute('aria-label');
    const shown = (n) => page.waitForFunction((k) => document.querySelectorAll('.preset-slot')[k - 1]?.getAttribute('aria-selected') === 'true', n);
    await page.keyboard.press('Escape');
    await page.waitForSelector('table.controls tr[data-row="key:pad:4:1"]');
    await page.evaluate(() => {
      window.first_drawing = document.querySelector('.top-panel');
    });
    const same_drawing = () => page.evaluate(() => document.querySelector('.top-panel') === window.first_drawing);
    const key_text = () => page.evaluate(() => [...document.querySelectorAll('.top-panel [data-control="key:pad:4:1"] .key-label')].map((t) => t.textContent).join('|'));
    await slot(2).click();
    await shown(2);
    assert.equal(await same_drawing(), true);
    assert.equal(await label(), 'Key 1, N36');
    const drawn_36 = await key_text();
    await slot(1).click();
    await shown(1);
    assert.equal(await same_drawing(), true);
    assert.equal(await label(), 'Key 1, N127');
    const drawn_127 = await key_text();
    assert.notEqual(drawn_127, drawn_36);

    const cell = page.locator('table.controls tr[data-row="key:pad:4:1"] .cell-no input');
    await cell.fill('100');
    await cell.press('Enter');
    await page.waitForFunction(() => document.querySelector('.top-panel [data-control="key:pad:4:1"]')?.getAttribute('aria-label') === 'Key 1, N100');
    const drawn_100 = await key_text();
    assert.notEqual(drawn_100, drawn_127);
    // Preset 2 keeps its own label, drawn in place of preset 1's; and back.
    await slot(2).click();
    await shown(2);
    assert.equal(await label(), 'Key 1, N36');
    assert.equal(await key_text(), drawn_36);
    await slot(1).click();
    await shown(1);
    assert.equal(await label(), 'Key 1, N100');
    assert.equal(await key_text(), drawn_100);
    assert.equal(await same_drawing(), true);

    // An edit that changes nothing drawn (a fader's curve) keeps the drawing, where it is: the
    // redraw neither takes it out of the page nor puts it back.
    const curve_cell = 'table.controls tr[data-row="fader:1"] .cell-curve input';
    await page.evaluate((sel) => {
      window.before_curve = document.querySelector('.top-panel');
      window.curve_input = document.querySelector(sel);
      const frame = window.before_curve.parentElement;
      window.drawing_moves = 0;
      new MutationObserver((list) => {
        for (const r of list) if ([...r.removedNodes, ...r.addedNodes].some((n) => n.contains(frame))) window.drawing_moves += 1;
      }).observe(document.getElementById('app'), { childList: true, subtree: true });
    }, curve_cell);
    const curve = page.locator(curve_cell);
    await curve.fill('30');
    await curve.press('Enter');
    // Drawn again with the program's answer: the cell is a new one holding the new value.
    await page.waitForFunction((sel) => {
      const input = document.querySelector(sel);
      return input && input !== window.curve_input && input.value === '30';
    }, curve_cell);
    assert.equal(await page.evaluate(() => document.querySelector('.top-panel') === window.before_curve), true);
    assert.equal(await page.evaluate(() => window.drawing_moves), 0);
    // The kept drawing still picks controls, and picking one moves the selection on the same
    // drawing: its rings and the tab stop.
    await control('fader:2').click();
    await page.waitForSelector('.top-panel [data-control="fader:2"][aria-pressed="true"]');
    await control('key:pad:4:1').click();
    await page.waitForSelector('.top-panel [data-control="key:pad:4:1"][aria-pressed="true"]');
    assert.match(await heading(), /Key 1/);
    assert.equal(await page.evaluate(() => document.querySelector('.top-panel') === window.before_curve), true);
    assert.equal(await page.evaluate(() => window.drawing_moves), 0);
    const ring = (key) => page.evaluate((k) => document.querySelector(`.top-panel [data-control="${k}"] .selection-ring`)?.getAttribute('visibility'), key);
    assert.equal(await ring('key:pad:4:1'), 'visible');
    assert.equal(await ring('fader:2'), 'hidden');
    assert.equal(await control('fader:2').getAttribute('aria-pressed'), 'false');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.top-panel [tabindex="0"]')].map((g) => g.getAttribute('data-control'))), ['key:pad:4:1']);
  });
  it('draws the answer to an edit in place: only the view in the editor is new, and the parts kept still answer', async () => {
    await control('key:pad:1:1').click();
    await page.waitForSelector('.key-editor');
    const velocity = page.locator('.key-editor [role="group"]:has(> .field-label:text-is("Velocity")) input');
    await page.evaluate(() => {
      const parts = ['.app-header', '.panel-column', '.editor-column', '.presets-bar', '.editor'];
      window.kept_parts = parts.map((sel) => document.querySelector(sel));
      window.kept_same = () => parts.every((sel, i) => document.querySelector(sel) === window.kept_parts[i]);
      window.outside_changes = [];
      new MutationObserver((list) => {
        for (const r of list) {
          if (r.type !== 'childList' || r.target.closest('.editor, .presets-bar')) continue;
          window.outside_changes.push(r.target.className);
        }
      }).observe(document.getElementById('app'), { childList: true, subtree: true });
      window.old_view = document.querySelector('.key-editor');
    });
    await velocity.fill('77');
    await velocity.press('Enter');
    await page.waitForFunction(() => {
      const view = document.querySelector('.key-editor');
      return view && view !== window.old_view && !document.querySelector('.app-shell[aria-busy]');
    });
    assert.equal(await velocity.inputValue(), '77');
    assert.deepEqual(await page.evaluate(() => window.outside_changes), []);
    assert.equal(await page.evaluate(() => window.kept_same()), true);
    // The kept header still takes the user elsewhere and back.
    await page.locator('.page-tab', { hasText: 'Device' }).click();
    await page.waitForFunction(() => document.querySelector('.app-shell')?.dataset.page === 'device');
    await page.locator('.page-tab', { hasText: 'Edit' }).click();
    await page.waitForSelector('.key-editor');
  });
});
