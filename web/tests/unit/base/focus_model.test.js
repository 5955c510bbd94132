import { describe, expect, it } from 'vitest';
import { focus_signature, refused_after_redraw, refused_keep, refused_scope_key, refused_view_key, refused_where, scope_key, shortcut_decide, view_shape } from '../../../src/base/focus_model.js';

const press = (key, mods = {}, target = 'other') => ({ key, ctrl: false, meta: false, shift: false, alt: false, repeat: false, target, ...mods });
const on_edit = { connected: true, sheet: null, page: 'edit', selection: { kind: 'fader', ids: ['1'] }, inspecting: false, text_selected: false };

describe('keyboard shortcuts', () => {
  it.each([
    ['Ctrl+S writes, even in a text field', press('s', { ctrl: true }, 'text'), on_edit, 'write'],
    ['Ctrl+Z undoes', press('z', { ctrl: true }), on_edit, 'undo'],
    ['Cmd+Z undoes', press('z', { meta: true }), on_edit, 'undo'],
    ['Ctrl+Shift+Z redoes', press('Z', { ctrl: true, shift: true }), on_edit, 'redo'],
    ['Ctrl+Y redoes', press('y', { ctrl: true }), on_edit, 'redo'],
    ['Cmd+Y does nothing', press('y', { meta: true }), on_edit, null],
    ['Ctrl+Z in a text field is the field\'s own', press('z', { ctrl: true }, 'text'), on_edit, null],
    ['Ctrl+Z on a range blurs and undoes', press('z', { ctrl: true }, 'special'), on_edit, 'undo'],
    ['an arrow on a range is the range\'s own', press('ArrowUp', {}, 'special'), on_edit, null],
    ['Ctrl+Z with a sheet open does nothing', press('z', { ctrl: true }), { ...on_edit, sheet: 'raw' }, null],
    ['Ctrl+Z without a unit does nothing', press('z', { ctrl: true }), { ...on_edit, connected: false }, null],
    ['Ctrl+Z on repeat does nothing', press('z', { ctrl: true, repeat: true }), on_edit, null],
    ['Escape closes a sheet', press('Escape'), { ...on_edit, sheet: 'raw' }, 'close-sheet'],
    ['Escape without a sheet clears the selection', press('Escape'), on_edit, 'clear-selection'],
    ['Escape in a sheet\'s field closes the sheet', press('Escape', {}, 'text'), { ...on_edit, sheet: 'licenses' }, 'close-sheet'],
    ['Escape in a field without a sheet is the field\'s own', press('Escape', {}, 'text'), on_edit, null],
    ['an arrow selects a neighbour', press('ArrowLeft'), on_edit, 'neighbour'],
    ['Ctrl+A selects every control of the kind', press('a', { ctrl: true }), on_edit, 'select-all'],
    ['Ctrl+C copies', press('c', { ctrl: true }), on_edit, 'copy'],
    ['Ctrl+C with text selected is the browser\'s', press('c', { ctrl: true }), { ...on_edit, text_selected: true }, null],
    ['Space on a button is the button\'s', press(' ', {}, 'button'), on_edit, null],
    ['Enter on a button is the button\'s', press('Enter', {}, 'button'), on_edit, null],
    ['an arrow on the Device page does nothing', press('ArrowLeft'), { ...on_edit, page: 'device' }, null],
  ])('%s', (_, ev, ctx, action) => {
    expect(shortcut_decide(ev, ctx)?.action ?? null).toBe(action);
  });

  it('prevents the default of handled shortcuts but Escape', () => {
    expect(shortcut_decide(press('z', { ctrl: true }), on_edit).prevent).toBe(true);
    expect(shortcut_decide(press('Escape'), on_edit).prevent).toBe(false);
    expect(shortcut_decide(press('z', { ctrl: true }, 'special'), on_edit).blur).toBe(true);
    expect(shortcut_decide(press('ArrowDown'), on_edit).direction).toBe('down');
  });
});

describe('refused values across redraws', () => {
  const place = { signature: focus_signature({ tag: 'input', type: 'text', field: 'CC', min: '0', max: '127' }), n: 0 };
  const entry = { place, drawn: '10', value: '300', versions: { config: 4, mapping: 1 }, epoch: 2, scope: 'edit|fader|1|1', categories: [], count: 1 };
  const now = { scope: 'edit|fader|1|1', epoch: 2, count: () => 1, inert: () => false, category: () => null };

  it.each([
    ['the same view', now, 'keep'],
    ['another preset or selection, until its view comes back', { ...now, scope: 'edit|fader|1|2' }, 'dormant'],
    ['another page', { ...now, scope: 'device|||1' }, 'dormant'],
    ['another preset on a unit that changed', { ...now, scope: 'edit|fader|1|2', epoch: 3 }, 'drop'],
    ['another unit', { ...now, epoch: 3 }, 'drop'],
    ['a different number of such fields', { ...now, count: () => 2 }, 'drop'],
    ['a field under the input hold', { ...now, inert: () => true }, 'drop'],
  ])('in %s: %s', (_, at, fate) => {
    expect(refused_keep(entry, at)).toBe(fate);
  });

  // A value in the Lights category of the Device page, with a list of messages inside it.
  const in_lights = { ...entry, scope: 'device|||1', categories: [['device', 'lights'], ['messages', 'cc']] };
  const shows = (chosen) => ({ ...now, scope: 'device|||1', category: (list) => chosen[list] ?? null });
  it.each([
    ['its categories chosen', shows({ device: 'lights', messages: 'cc' }), 'keep'],
    ['another category of the page', shows({ device: 'general' }), 'dormant'],
    ['another category inside its own', shows({ device: 'lights', messages: 'note' }), 'dormant'],
    ['its categories on another page', { ...shows({ device: 'lights', messages: 'cc' }), scope: 'edit|||1' }, 'dormant'],
    ['another category on a unit that changed', { ...shows({ device: 'general' }), epoch: 3 }, 'drop'],
  ])('in a category list, with %s: %s', (_, at, fate) => {
    expect(refused_keep(in_lights, at)).toBe(fate);
  });

  // A value refused on a page under preset 3 with fader 1 selected, looked at again under another
  // state: the Device and OSC pages hold device-wide settings, the Edit page a preset's.
  const typed_on = (page) => ({ ...entry, scope: refused_scope_key({ page, selection: { kind: 'fader', ids: ['1'] }, editingPreset: 3 }) });
  const shown = (page, preset, ids = ['1']) => ({ ...now, scope: refused_scope_key({ page, selection: { kind: 'fader', ids }, editingPreset: preset }) });
  it.each([
    ['device', 'preset 4', shown('device', 4), 'keep'],
    ['device', 'preset 3 again', shown('device', 3), 'keep'],
    ['device', 'another control selected', shown('device', 3, ['2']), 'keep'],
    ['device', 'the Edit page under preset 4', shown('edit', 4), 'dormant'],
    ['osc', 'preset 4', shown('osc', 4), 'keep'],
    ['osc', 'the Device page', shown('device', 4), 'dormant'],
    ['edit', 'preset 4', shown('edit', 4), 'dormant'],
    ['edit', 'preset 3 again', shown('edit', 3), 'keep'],
  ])('a value refused on the %s page, then %s: %s', (page, _, at, fate) => {
    expect(refused_keep(typed_on(page), at)).toBe(fate);
  });

  it('keys the values of views that share focus places apart', () => {
    const key = (scope, categories = []) => refused_view_key({ scope, categories });
    const keys = [
      key('edit|fader|2|1'),
      key('edit|fader|3|1'),
      key('edit|fader|2|2'),
      key('edit|pot|2|1'),
      key('device|||1', [['device', 'lights']]),
      key('device|||1', [['device', 'general']]),
    ];
    expect(new Set(keys).size).toBe(keys.length);
    expect(key('edit|fader|2|1')).toBe(key('edit|fader|2|1'));
  });

  it.each([
    [['Preset 1', 'Fader 2', 'Sends'], 'Preset 1, Fader 2, Sends'],
    [['Preset 1', 'Preset 1', 'Name'], 'Preset 1, Name'],
    [['Preset 3', 'Device', 'Lights', '', null, 'Current limit'], 'Preset 3, Device, Lights, Current limit'],
    [['Preset 1', ' Key 13 ', undefined, 'Sends'], 'Preset 1, Key 13, Sends'],
  ])('names where %j waits', (parts, text) => {
    expect(refused_where(parts)).toBe(text);
  });

  it.each([
    ['nothing changed', '10', { config: 4, mapping: 1 }, 'restore'],
    ['the field now shows another value', '12', { config: 4, mapping: 1 }, 'drop'],
    ['a row was removed', '10', { config: 5, mapping: 1 }, 'drop'],
    ['the mapping lost a row', '10', { config: 4, mapping: 2 }, 'drop'],
  ])('after a redraw where %s: %s', (_, drawn, versions, outcome) => {
    expect(refused_after_redraw(entry, drawn, versions)).toBe(outcome);
  });

  it('tells views apart by page, kind and number selected', () => {
    const s = (sel) => ({ page: 'edit', selection: sel, editingPreset: 1 });
    expect(view_shape(s({ kind: 'fader', ids: ['1'] }))).toBe(view_shape(s({ kind: 'fader', ids: ['2'] })));
    expect(view_shape(s({ kind: 'fader', ids: ['1', '2'] }))).not.toBe(view_shape(s({ kind: 'fader', ids: ['2'] })));
    expect(scope_key({ ...s({ kind: 'key', ids: ['pad:1:1', 'fn:1'] }), editingPreset: 3 })).toBe('edit|key|pad:1:1,fn:1|3');
  });
});
