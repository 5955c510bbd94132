import { beforeEach, describe, expect, it } from 'vitest';
import { page_state } from '../../../src/base/state.js';
import { connection_set } from '../../../src/base/connection.js';
import { select_control, select_controls, selection_after, select_all_of_kind } from '../../../src/base/selection.js';
import { fresh_page, report } from '../fake_program.js';

describe('selection', () => {
  beforeEach(() => fresh_page());

  it.each([
    ['a plain click selects one', { kind: 'fader', ids: ['1'], anchor: '1' }, 'fader', '3', {}, { kind: 'fader', ids: ['3'], anchor: '3' }],
    ['a range runs from the anchor in panel order', { kind: 'key', ids: ['pad:4:4'], anchor: 'pad:4:4' }, 'key', 'fn:1', { range: true }, { kind: 'key', ids: ['pad:4:4', 'ch:1', 'ch:2', 'ch:3', 'ch:4', 'fn:1'], anchor: 'pad:4:4' }],
    ['a range backwards keeps the anchor', { kind: 'fader', ids: ['3'], anchor: '3' }, 'fader', '1', { range: true }, { kind: 'fader', ids: ['1', '2', '3'], anchor: '3' }],
    ['a toggle adds in panel order', { kind: 'key', ids: ['fn:1'], anchor: 'fn:1' }, 'key', 'ch:2', { toggle: true }, { kind: 'key', ids: ['ch:2', 'fn:1'], anchor: 'ch:2' }],
    ['toggling the last one away clears', { kind: 'pot', ids: ['2'], anchor: '2' }, 'pot', '2', { toggle: true }, null],
    ['a range over another kind selects alone', { kind: 'fader', ids: ['1'], anchor: '1' }, 'pot', '3', { range: true }, { kind: 'pot', ids: ['3'], anchor: '3' }],
  ])('%s', (_, current, kind, id, options, expected) => {
    expect(selection_after(current, kind, id, options, null)).toEqual(expected);
  });

  it('selects nothing without a unit, and remembers the last key and fader', () => {
    select_control('fader', '2');
    expect(page_state.selection).toBeNull();
    connection_set(report());
    page_state.page = 'device';
    select_control('key', 'ch:3');
    expect(page_state).toMatchObject({ selectedKey: 'ch:3', page: 'edit' });
    select_controls('fader', ['3', '2']);
    expect(page_state.selection).toEqual({ kind: 'fader', ids: ['2', '3'], anchor: '2' });
    expect(page_state.selectedFader).toBe(2);
    select_all_of_kind();
    expect(page_state.selection.ids).toEqual(['1', '2', '3', '4']);
  });
});
