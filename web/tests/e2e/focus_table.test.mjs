// The keyboard focus is never dropped to the document, over every kind of widget the page builds
// on every page, on the built-in simulator at the default and the smallest window. A table of
// pages (the Edit page with a fader, a knob and a key chosen, the Device page, the OSC page) by
// widget kinds (dropdowns, menus, context menus, notices, dialogs, toggles, tabs, layer buttons):
// each cell works every such control of the page, in every category it shows, by the keys and by
// the pointer, and checks where the focus is once the page has settled: on the same control,
// or on its natural place (the trigger of a closed menu, the control a context menu was opened
// on, the next control after a notice), so that the next Tab stays in the page.
//
// The unit's writes are refused here (every Ctrl+S leaves an error notice that stays until
// dismissed), so the edits the table makes are never written and every page can show a notice.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WINDOW_SIZES, open_on_simulator } from './harness.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../../build/page-artifacts/', import.meta.url));

const refused = () => {
  throw { code: 'io_failed', message: 'The unit did not take the configuration.', params: {}, detail: null };
};

// Runs in the page before its scripts: names a focusable as the user would find it again (its
// kind, field, name and, but for dropdowns and menu buttons whose face is their value, its text;
// then its rank among the same), and finds it by that name.
function focus_helpers() {
  const field_of = (e) => e.closest('.field')?.querySelector(':scope > .field-label')?.textContent ?? '';
  const kind_of = (e) => {
    if (e.hasAttribute('data-drawing-control')) return 'drawing';
    if (e.matches('button.dropdown')) return 'dropdown';
    if (e.matches('[data-menu-trigger]')) return 'menu';
    if (e.matches('button.toggle')) return 'toggle';
    if (e.matches('.layer-switch .layer')) return 'layer';
    if (e.matches('.category-tab')) return 'tab';
    if (e.matches('.page-tab')) return 'page-tab';
    return e.tagName.toLowerCase();
  };
  const base = (e) => {
    const kind = kind_of(e);
    if (kind === 'drawing') return `drawing ${e.getAttribute('data-drawing-control')}`;
    const text = kind === 'dropdown' || kind === 'menu' ? '' : e.textContent.trim();
    return `${kind}|${field_of(e)}|${e.getAttribute('aria-label') ?? ''}|${text}`;
  };
  const all = () => [...document.querySelectorAll('#app :is(button, input, select, textarea, [tabindex], a[href])')];
  // Every focusable's name, in one pass over the page (a name's rank counts the same bases before it).
  const named = () => {
    const seen = new Map();
    const names = new Map();
    for (const e of all()) {
      const b = base(e);
      if (b.startsWith('drawing ')) {
        names.set(e, b);
        continue;
      }
      const rank = seen.get(b) ?? 0;
      seen.set(b, rank + 1);
      names.set(e, `${b}#${rank}`);
    }
    return names;
  };
  const name = (e, names = null) => {
    if (!e || e === document.body || e === document.documentElement) return 'body';
    if (!document.getElementById('app')?.contains(e)) return `outside the page: ${e.tagName.toLowerCase()}.${e.className}`;
    const n = (names ?? named()).get(e);
    if (n !== undefined) return n;
    const b = base(e);
    return b.startsWith('drawing ') ? b : `${b}#-1`;
  };
  const usable = (e) => !e.disabled && !e.closest('[inert], [hidden]') && e.getClientRects().length > 0;
  const find = (n) => {
    for (const [e, en] of named()) if (en === n && usable(e)) return e;
    return null;
  };
  window.__focus = {
    name,
    focused: () => name(document.activeElement),
    names: (selector) => {
      const names = named();
      return [...document.querySelectorAll(selector)].filter(usable).map((e) => name(e, names));
    },
    focus: (n) => {
      const e = find(n);
      e?.scrollIntoView({ block: 'center' });
      e?.focus();
      return Boolean(e) && document.activeElement === e;
    },
    present: (n) => find(n) !== null,
    // What shows a control's state: an attribute, or a dropdown's label.
    state: (n, what) => {
      const e = find(n);
      if (!e) return null;
      return what === 'label' ? e.querySelector('.dropdown-label')?.textContent ?? '' : e.getAttribute(what);
    },
    // In one look: null when the control is gone, else its state (as `state`) and, after `focus`
    // when asked, whether it holds the focus.
    take: (n, what, focus) => {
      const e = find(n);
      if (!e) return null;
      if (focus) {
        e.scrollIntoView({ block: 'center' });
        e.focus();
      }
      const state = what === 'label' ? e.querySelector('.dropdown-label')?.textContent ?? '' : what ? e.getAttribute(what) : null;
      return { state, focused: document.activeElement === e };
    },
    // Where the pointer finds it on the screen.
    centre: (n) => {
      const e = find(n);
      if (!e) return null;
      e.scrollIntoView({ block: 'center' });
      const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    },
    // The pressed layer of the group a layer button stands in.
    pressed_beside: (n) => {
      const e = find(n);
      const on = e?.closest('.layer-switch')?.querySelector('.layer[aria-pressed="true"]');
      return on ? name(on) : null;
    },
  };
}

// Each page, the control chosen on it, and the kinds of widget it does not build (the drawing
// takes no context menu but on the Edit page). The dialogs are the preferences sheet on every page
// and a question the page asks (the OSC page asks none while it has no second destination).
const PAGES = [
  ['the Edit page, a fader chosen', 'Edit', 'fader:1', []],
  ['the Edit page, a knob chosen', 'Edit', 'pot:2', []],
  ['the Edit page, a key chosen', 'Edit', 'key', []],
  ['the Device page', 'Device', null, ['context menus']],
  ['the OSC page', 'OSC', null, ['context menus']],
];
const IN_PAGE = Symbol('in page');
const KINDS = ['dropdowns', 'menus', 'context menus', 'notices', 'dialogs', 'toggles', 'tabs', 'layer buttons'];

for (const size of WINDOW_SIZES) {
  describe(`the focus under every widget at ${size.width} × ${size.height}`, () => {
    let opened;
    let page;
    const worked = new Map();

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      opened = await open_on_simulator(size, { fakes: { config_commit: refused, config_commit_slot: refused }, init: focus_helpers, every: false });
      page = opened.page;
      // An edit, so that every Ctrl+S has something to write and is refused.
      const cc = page.locator('input.int-field[aria-label="Sends"]');
      await cc.fill('33');
      await cc.press('Tab');
      await page.waitForSelector('.write-button:not([disabled])');
    });

    after(async () => {
      await opened?.stop();
      const cells = [...worked].map(([cell, n]) => `${cell}: ${n}`);
      console.log(`focus table at ${size.width} × ${size.height}: ${cells.length} cells\n  ${cells.join('\n  ')}`);
    });

    const settled = () => page.waitForFunction(() => !document.querySelector('#app[inert]') && !document.querySelector('.menu-open'));
    const focused = () => page.evaluate(() => window.__focus.focused());
    const focus = async (name) => assert.ok(await page.evaluate((n) => window.__focus.focus(n), name), `${name} takes the focus`);
    const names = (selector) => page.evaluate((s) => window.__focus.names(s), selector);
    const present = (name) => page.evaluate((n) => window.__focus.present(n), name);
    const take = (name, what, focusing) => page.evaluate(([n, w, f]) => window.__focus.take(n, w, f), [name, what, focusing]);
    // Focuses a control for the keys; false when it is gone.
    const focus_if_there = async (name) => {
      const seen = await take(name, null, true);
      if (seen) assert.ok(seen.focused, `${name} takes the focus`);
      return Boolean(seen);
    };
    // Waits until the control shows the state an action gave it (or is gone): only then has the
    // redraw that action asked for run. Answers what is wrong, or null.
    const shows = async (name, what, value, where) => {
      try {
        await page.waitForFunction(([n, w, v]) => {
          const now = window.__focus.state(n, w);
          return now === null || now === v;
        }, [name, what, value], { timeout: 8000 });
        return null;
      } catch {
        return `${where}: ${name} never showed ${what} ${value}`;
      }
    };
    // `shows`, then `lands` on the same control, in one wait when both come true together; else
    // each on its own, to tell what is wrong.
    const settles = async (name, what, value, where) => {
      try {
        await page.waitForFunction(([n, w, v]) => {
          if (document.querySelector('#app[inert]')) return false;
          const now = window.__focus.state(n, w);
          return (now === null || now === v) && window.__focus.focused() === n;
        }, [name, what, value], { timeout: 8000 });
        return [];
      } catch {
        return [await shows(name, what, value, where), await lands(name, where)];
      }
    };
    // A click where the control is drawn: a redraw may build it again in between, in the same place.
    // The page may also move it in the frame after a redraw or a focus change (it scrolls the
    // focused control clear of the messages box): the click waits until the control stands in the
    // same place two frames running, as a hand would.
    const click = async (name) => {
      await page.evaluate(() => {
        window.__click_place = null;
      });
      const at = await page.waitForFunction((n) => {
        const p = window.__focus.centre(n);
        const hit = p && document.elementFromPoint(p.x, p.y);
        const here = hit && window.__focus.name(hit.closest('button, input, [tabindex]')) === n ? `${n} ${p.x} ${p.y}` : null;
        const before = window.__click_place;
        window.__click_place = here;
        return here !== null && here === before ? p : null;
      }, name, { timeout: 8000 });
      const { x, y } = await at.jsonValue();
      await page.mouse.click(x, y);
    };
    // Waits, with a generous bound, until the focus is on `want` (a control's name, or IN_PAGE:
    // any control of the page); answers what is wrong, or null.
    const lands = async (want, what) => {
      try {
        await page.waitForFunction(
          ([w, any]) => {
            if (document.querySelector('#app[inert]')) return false;
            const n = window.__focus.focused();
            return any ? n !== 'body' && !n.startsWith('outside the page') : n === w;
          },
          [want === IN_PAGE ? '' : want, want === IN_PAGE],
          { timeout: 8000 },
        );
        return null;
      } catch {
        return `${what}: the focus is on ${await focused()}, not ${want === IN_PAGE ? 'a control of the page' : want}`;
      }
    };

    const open_page = async ([, tab, control]) => {
      await page.keyboard.press('Escape');
      await page.locator('.page-tab', { hasText: tab }).click();
      await page.waitForSelector(`.page-tab[aria-current="true"]:text-is("${tab}")`);
      if (tab !== 'Edit') return;
      const id = control !== 'key' ? control : (await page.evaluate(() => document.querySelector('[data-drawing-control^="key:"]').getAttribute('data-drawing-control')));
      await page.locator(`[data-drawing-control="${id}"]`).click();
      await page.waitForSelector(`[data-drawing-control="${id}"][aria-pressed="true"]`);
      return id;
    };

    // Runs `work` once in every category of the page's main column (and once where it has none).
    const in_every_category = async (work) => {
      const tabs = await names('main .category-tab');
      if (tabs.length === 0) return work('');
      for (const tab of tabs) {
        await page.evaluate((n) => window.__focus.focus(n), tab);
        await page.keyboard.press('Enter');
        await settled();
        await work(tab.split('|')[3].replace(/#\d+$/, ''));
      }
    };

    // A choice in a dropdown, by the keys (Enter, an arrow, Enter) or the pointer (the option
    // `pick`, or Escape); the focus is checked once the dropdown shows what was chosen. By the
    // keys, answers null when the dropdown is gone.
    const choose = async (problems, name, where, how) => {
      if (how.by === 'keys') {
        if (!(await focus_if_there(name))) return null;
        await page.keyboard.press('Enter');
      } else {
        await click(name);
      }
      // Its options' labels, once the list is shown.
      const list = await page.waitForFunction(() => {
        if (![...document.querySelectorAll('.menu.listbox')].some((e) => e.getClientRects().length > 0)) return null;
        return [...document.querySelectorAll('.menu.listbox [role=option] .menu-label')].map((e) => e.textContent);
      });
      const labels = await list.jsonValue();
      if (how.by === 'keys') {
        await page.keyboard.press(how.key);
        const label = await page.evaluate(() => document.activeElement?.querySelector('.menu-label')?.textContent ?? null);
        if (how.key !== 'Escape') await page.keyboard.press('Enter');
        if (label !== null) problems.push(...(await settles(name, 'label', label, where)));
        else problems.push(await lands(name, where));
      } else {
        const pick = how.pick(labels.length);
        await page.locator('.menu.listbox [role=option]').nth(pick).click();
        problems.push(...(await settles(name, 'label', labels[pick], where)));
      }
      return labels;
    };

    const dropdowns = async (problems) => {
      let n = 0;
      await in_every_category(async (category) => {
        for (const name of await names('main button.dropdown, .presets-bar button.dropdown')) {
          const seen = await take(name, 'label', false);
          if (!seen) continue;
          const where = (what) => `${category} ${name}, ${what}`;
          const first = seen.state;
          // By the keys: Enter, an arrow to another value, Enter; then back the same way.
          for (const [there, back] of [['ArrowDown', 'ArrowUp'], ['ArrowUp', 'ArrowDown']]) {
            if (!(await choose(problems, name, where(`${there} and Enter`), { by: 'keys', key: there }))) break;
            if (!(await choose(problems, name, where(`${back} and Enter`), { by: 'keys', key: back }))) break;
          }
          await choose(problems, name, where('Escape'), { by: 'keys', key: 'Escape' });
          // By the pointer: the next value, then the first again.
          if (!(await present(name))) continue;
          const labels = await choose(problems, name, where('the next option clicked'), { by: 'pointer', pick: (count) => (count > 1 ? 1 : 0) });
          if (await present(name)) {
            await choose(problems, name, where('the first value clicked again'), { by: 'pointer', pick: () => Math.max(0, labels.indexOf(first)) });
          }
          n += 1;
        }
      });
      return n;
    };

    const toggles = async (problems) => {
      let n = 0;
      await in_every_category(async (category) => {
        for (const name of await names('main button.toggle')) {
          if (!(await present(name))) continue;
          for (const how of ['Enter', 'Space', 'click']) {
            for (let twice = 0; twice < 2; twice += 1) {
              const seen = await take(name, 'aria-pressed', how !== 'click');
              if (!seen) break;
              const was = seen.state;
              if (how === 'click') await click(name);
              else {
                assert.ok(seen.focused, `${name} takes the focus`);
                await page.keyboard.press(how);
              }
              const where = `${category} ${name}, ${how}`;
              problems.push(...(await settles(name, 'aria-pressed', was === 'true' ? 'false' : 'true', where)));
            }
          }
          n += 1;
        }
      });
      return n;
    };

    const layers = async (problems) => {
      let n = 0;
      await in_every_category(async (category) => {
        for (const name of await names('main .layer-switch .layer[aria-pressed="false"], .presets-bar .layer-switch .layer[aria-pressed="false"]')) {
          if (!(await present(name))) continue;
          const on = await page.evaluate((nm) => window.__focus.pressed_beside(nm), name);
          for (const how of ['Enter', 'click']) {
            for (const target of [name, on]) {
              if (!target) continue;
              if (how === 'click') {
                if (!(await present(target))) continue;
                await click(target);
              } else {
                if (!(await focus_if_there(target))) continue;
                await page.keyboard.press('Enter');
              }
              const where = `${category} ${target}, ${how}`;
              problems.push(...(await settles(target, 'aria-pressed', 'true', where)));
            }
          }
          n += 1;
        }
      });
      return n;
    };

    const tabs = async (problems) => {
      let n = 0;
      const list = await names('main .category-tab');
      for (const name of list) {
        await focus(name);
        await page.keyboard.press('Enter');
        problems.push(await lands(name, `${name}, Enter`));
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        const next = list[(list.indexOf(name) + 1) % list.length];
        problems.push(...(await settles(next, 'aria-selected', 'true', `${name}, ArrowDown and Enter`)));
        await click(name);
        problems.push(...(await settles(name, 'aria-selected', 'true', `${name}, clicked`)));
        n += 1;
      }
      const current = (await names('.page-tab[aria-current="true"]'))[0];
      await focus(current);
      await page.keyboard.press('Enter');
      problems.push(await lands(current, `${current}, Enter`));
      return n + 1;
    };

    const menus = async (problems) => {
      let n = 0;
      for (const name of await names('#app [data-menu-trigger]')) {
        await focus(name);
        await page.keyboard.press('Enter');
        await page.waitForSelector('.menu-open');
        await page.keyboard.press('Escape');
        problems.push(await lands(name, `${name}, Escape`));
        // The item already current (the unit edited, the labels shown) changes nothing.
        await focus(name);
        await page.keyboard.press('Enter');
        await page.waitForSelector('.menu-open');
        const current = page.locator('.menu-open [role=menuitem][data-current]').first();
        if ((await current.count()) > 0) {
          await current.press('Enter');
          problems.push(await lands(name, `${name}, its current item`));
        } else {
          await page.keyboard.press('Escape');
        }
        await settled();
        n += 1;
      }
      return n;
    };

    const context_menus = async (problems, id) => {
      if (!id) return 0;
      const control = `drawing ${id}`;
      const openings = {
        'a right-click': () => page.locator(`[data-drawing-control="${id}"]`).click({ button: 'right' }),
        'Shift+F10': async () => {
          await focus(control);
          await page.keyboard.press('Shift+F10');
        },
        'the ContextMenu key': async () => {
          await focus(control);
          await page.keyboard.press('ContextMenu');
        },
      };
      const closings = {
        Escape: () => page.keyboard.press('Escape'),
        Copy: async () => {
          await page.locator('.menu-open [role=menuitem]', { hasText: /^Copy/ }).first().press('Enter');
          await page.waitForSelector('.notice-text:text-is("Copied")');
        },
        Paste: () => page.locator('.menu-open [role=menuitem]:not([disabled])', { hasText: /^Paste/ }).first().click(),
      };
      for (const [opening, open] of Object.entries(openings)) {
        for (const [closing, close] of Object.entries(closings)) {
          await open();
          await page.waitForSelector('.menu-open');
          await close();
          problems.push(await lands(control, `${opening}, then ${closing}`));
          await settled();
        }
      }
      return 1;
    };

    const notices = async (problems) => {
      let n = 0;
      for (const how of ['Enter', 'click']) {
        await page.keyboard.press('Control+s');
        const dismiss = page.locator('.notice .notice-dismiss');
        await dismiss.waitFor();
        if (how === 'click') await dismiss.click();
        else await dismiss.press('Enter');
        await dismiss.waitFor({ state: 'detached' });
        problems.push(await lands(IN_PAGE, `Dismiss by ${how}`));
        // In a browser Tab on the page's last control leaves the page, as on any web page.
        const last = await page.evaluate(() => {
          const order = [...document.querySelectorAll('#app :is(button, input, select, textarea, a[href], [tabindex])')].filter(
            (e) => e.getAttribute('tabindex') !== '-1' && !e.disabled && !e.closest('[inert], [hidden]') && e.getClientRects().length > 0,
          );
          return document.activeElement === order.at(-1);
        });
        await page.keyboard.press('Tab');
        if (last) problems.push((await focused()) === 'body' ? null : `Dismiss by ${how}, then Tab: the focus stayed in the page on ${await focused()}`);
        else problems.push(await lands(IN_PAGE, `Dismiss by ${how}, then Tab`));
        n += 1;
      }
      return n;
    };

    // A dialog the page asks on, and the control that opened it.
    const dialog_openers = {
      Edit: async () => {
        const trigger = (await names('#app .presets-menu[data-menu-trigger]'))[0];
        await focus(trigger);
        await page.keyboard.press('Enter');
        await page.locator('.menu-open [role=menuitem]', { hasText: /^Reset/ }).first().press('Enter');
        return trigger;
      },
      Device: async () => {
        await page.locator('main .category-tab', { hasText: 'Firmware' }).click();
        const button = page.locator('main button', { hasText: /^Reboot$/ }).first();
        await button.focus();
        const name = await button.evaluate((e) => window.__focus.name(e));
        await page.keyboard.press('Enter');
        return name;
      },
    };
    const dialogs = async (problems, tab) => {
      let n = 0;
      // The preferences sheet, over every page.
      const gear = (await names('#app .prefs-button'))[0];
      for (const how of ['Escape', 'Close']) {
        await focus(gear);
        await page.keyboard.press('Enter');
        await page.waitForSelector('.sheet[data-sheet="preferences"]');
        if (how === 'Escape') await page.keyboard.press('Escape');
        else await page.locator('.sheet-close').click();
        await page.locator('.sheet').waitFor({ state: 'detached' });
        problems.push(await lands(gear, `the preferences closed by ${how}`));
        n += 1;
      }
      if (!dialog_openers[tab]) return n;
      for (const how of ['Escape', 'Cancel']) {
        const opener = await dialog_openers[tab]();
        await page.waitForSelector('.confirm-dialog');
        if (how === 'Escape') await page.keyboard.press('Escape');
        else await page.locator('.confirm-dialog button', { hasText: 'Cancel' }).click();
        await page.locator('.confirm-dialog').waitFor({ state: 'detached' });
        problems.push(await lands(opener, `${opener}, the dialog closed by ${how}`));
        n += 1;
      }
      return n;
    };

    const WORK = {
      dropdowns,
      menus,
      'context menus': context_menus,
      notices,
      dialogs: (problems, _id, tab) => dialogs(problems, tab),
      toggles,
      tabs,
      'layer buttons': layers,
    };

    for (const where of PAGES) {
      for (const kind of KINDS) {
        if (where[3].includes(kind)) continue;
        it(`${kind} on ${where[0]}`, async () => {
          // The page as it was is kept only when the cell fails: a picture costs more than the cell's checks.
          const shot = () => page.screenshot({ path: `${ARTIFACTS}focus-table-${where[1].toLowerCase()}-${kind.replace(/ /g, '-')}-${size.width}.png` }).catch(() => {});
          try {
            const id = await open_page(where);
            const problems = [];
            const n = await WORK[kind](problems, id, where[1]);
            worked.set(`${kind} on ${where[0]}`, n);
            assert.deepEqual(problems.filter(Boolean), []);
          } catch (failure) {
            await shot();
            throw failure;
          }
        });
      }
    }
  });
}
