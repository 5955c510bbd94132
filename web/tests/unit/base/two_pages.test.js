// Two pages on one program: an edit made on a copy another page changed since is carried over as
// the change it is, or refused with the page's copy reloaded; never a silent overwrite.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { page_meta, page_state } from '../../../src/base/state.js';
import { config_state_apply, connection_set } from '../../../src/base/connection.js';
import { config_edit, undo_redo } from '../../../src/base/edits.js';
import { change_merge, take_render_snapshot } from '../../../src/base/history.js';
import { run_busy } from '../../../src/base/busy.js';
import { config_revision_poll, polling_reset } from '../../../src/frame/polling.js';
import { refreshDevices, stopDevicePolling, units_reset } from '../../../src/frame/units.js';
import { config_state, fresh_page, report } from '../fake_program.js';

let program;

function connected() {
  program = fresh_page();
  polling_reset();
  connection_set(report());
  config_state_apply(config_state(program.working, program.stored));
  take_render_snapshot(page_state.editingPreset);
}

// What the other page does to the program's working copy, behind this page's back.
const other_page = (fn) => {
  fn(program.working);
};

describe('an edit made on a copy another page changed since', () => {
  beforeEach(connected);

  const cases = [
    {
      name: 'another preset renamed there',
      theirs: (c) => { c.preset[0].name = 'From A'; },
      mine: (c) => { c.preset[1].name = 'From B'; },
      want: (c) => [c.preset[0].name, c.preset[1].name],
      expected: ['From A', 'From B'],
      refused: false,
    },
    {
      name: 'the same field changed there (the later edit wins)',
      theirs: (c) => { c.device.midi_channel = 3; },
      mine: (c) => { c.device.midi_channel = 9; },
      want: (c) => c.device.midi_channel,
      expected: 9,
      refused: false,
    },
    {
      name: 'a row added there, a field of another row changed here',
      theirs: (c) => { c.preset[0].scene.push({ kind: 'solid', color: '#0000FF' }); },
      mine: (c) => { c.preset[0].fader[1].cc = 77; },
      want: (c) => [c.preset[0].scene.length, c.preset[0].fader[1].cc],
      expected: [3, 77],
      refused: false,
    },
    {
      name: 'a row added there, a row of the same list changed here',
      theirs: (c) => { c.preset[0].scene.push({ kind: 'solid', color: '#0000FF' }); },
      mine: (c) => { c.preset[0].scene.pop(); },
      want: (c) => c.preset[0].scene.length,
      expected: 3,
      refused: true,
    },
  ];

  for (const c of cases) {
    it(`${c.name}: ${c.refused ? 'refused, the page showing the program\'s copy' : 'both changes kept'}`, async () => {
      other_page(c.theirs);
      const theirs = structuredClone(program.working);
      await config_edit(c.mine);
      expect(c.want(program.working)).toEqual(c.expected);
      // The page shows what the program holds, on its revision.
      expect(page_state.config).toEqual(program.working);
      expect(page_meta.config_revision).toBe(config_state(program.working, program.stored).revision);
      if (c.refused) {
        expect(program.working).toEqual(theirs);
        expect(page_state.notice?.text).toMatch(/Another window changed the same settings/);
      } else {
        expect(page_state.notice?.tone).not.toBe('error');
      }
    });
  }

  it('undo takes back only what this page did', async () => {
    await config_edit((c) => { c.preset[1].name = 'From B'; });
    other_page((c) => { c.preset[0].name = 'From A'; });
    await undo_redo('undo');
    expect(program.working.preset[0].name).toBe('From A');
    expect(program.working.preset[1].name).toBe('Preset 2');
    await undo_redo('redo');
    expect([program.working.preset[0].name, program.working.preset[1].name]).toEqual(['From A', 'From B']);
  });

  it('a page that keeps losing the race gives up with the failure after a few tries', async () => {
    const set = program.backend.configSet;
    let tries = 0;
    program.backend.configSet = async (config, base) => {
      tries += 1;
      program.working.device.name = `Other ${tries}`;
      return set(config, base);
    };
    await config_edit((c) => { c.preset[1].name = 'From B'; });
    expect(tries).toBe(4);
    expect(page_state.notice?.tone).toBe('error');
  });
});

describe('the revision poll', () => {
  beforeEach(connected);

  it('shows another page\'s edit, and an undo here keeps it', async () => {
    await config_edit((c) => { c.preset[1].name = 'From B'; });
    other_page((c) => { c.preset[0].name = 'From A'; });
    await config_revision_poll();
    expect(page_state.config.preset[0].name).toBe('From A');
    expect(page_meta.config_revision).toBe(config_state(program.working, program.stored).revision);
    // Another page's edit is no undo step of this page.
    await undo_redo('undo');
    expect([program.working.preset[0].name, program.working.preset[1].name]).toEqual(['From A', 'Preset 2']);
  });

  it('leaves the copy of another unit, taken up by another page, to the unit list', async () => {
    units_reset();
    program.backend.devicesList = async () => {
      program.calls.push(['devices_list', {}]);
      return [{ id: 'virtual', selected: true, dirty: false }];
    };
    await refreshDevices();
    const revision = program.backend.configRevision;
    program.backend.configRevision = async () => ({ ...(await revision()), id: 'virtual:2' });
    other_page((c) => { c.preset[0].name = 'Another unit'; });
    program.backend.hidList = async () => [];
    const listed = program.count('devices_list');
    await config_revision_poll();
    await new Promise((r) => setTimeout(r, 0));
    expect(page_state.config.preset[0].name).toBe('Preset 1');
    // The unit list is asked at once.
    expect(program.count('devices_list')).toBeGreaterThan(listed);
    stopDevicePolling();
    program.backend.configRevision = async () => ({ ...(await revision()), id: 'virtual' });
    await config_revision_poll();
    expect(page_state.config.preset[0].name).toBe('Another unit');
    units_reset();
  });

  it('asks a program that refuses once no more for that unit', async () => {
    program.backend.configRevision = async () => {
      program.calls.push(['config_revision', {}]);
      throw new Error('Not connected to a device');
    };
    await config_revision_poll();
    await config_revision_poll();
    expect(program.count('config_revision')).toBe(1);
    connection_set(report());
    await config_revision_poll();
    expect(program.count('config_revision')).toBe(2);
  });

  it('asks for nothing more while the copy and what is written of it are unchanged', async () => {
    await config_revision_poll();
    await config_revision_poll();
    expect(program.count('config_revision')).toBe(2);
    expect(program.count('config_get')).toBe(0);
  });

  // The page redraws (and so takes the view its edits are made on) only once the user's typing
  // ends: another page's edit shown meanwhile must not make the typed name an edit on an outdated
  // view.
  it('keeps a name typed while another page\'s edit was shown, and undoes just that name', async () => {
    other_page((c) => { c.preset[0].name = 'Again A'; });
    await config_revision_poll();
    expect(page_state.config.preset[0].name).toBe('Again A');
    await config_edit((c) => { c.preset[1].name = 'Again B'; });
    expect(page_state.notice?.tone).not.toBe('error');
    expect([program.working.preset[0].name, program.working.preset[1].name]).toEqual(['Again A', 'Again B']);
    await undo_redo('undo');
    expect([program.working.preset[0].name, program.working.preset[1].name]).toEqual(['Again A', 'Preset 2']);
  });

  it('still refuses an edit made on a view whose rows another page changed', async () => {
    other_page((c) => { c.preset[0].scene.pop(); });
    await config_revision_poll();
    await config_edit((c) => { c.preset[0].scene[0].color = '#00FF00'; });
    expect(page_state.notice?.tone).toBe('error');
  });

  // The program may answer the poll's question before it takes the page's own edit sent after it.
  it('shows no answer older than the page\'s own edit made while the poll asked', async () => {
    other_page((c) => { c.preset[0].name = 'Again A'; });
    const get = program.backend.configGet;
    let release;
    program.backend.configGet = async () => {
      const old = await get();
      program.backend.configGet = get;
      await new Promise((r) => { release = r; });
      return old;
    };
    const poll = config_revision_poll();
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    await config_edit((c) => { c.preset[1].name = 'Again B'; });
    release();
    await poll;
    expect([page_state.config.preset[0].name, page_state.config.preset[1].name]).toEqual(['Again A', 'Again B']);
    expect(page_meta.config_revision).toBe(config_state(program.working, program.stored).revision);
    await undo_redo('undo');
    expect([program.working.preset[0].name, program.working.preset[1].name]).toEqual(['Again A', 'Preset 2']);
  });

  it('shows another page\'s write even when the cycle that first saw it was cut short', async () => {
    await config_edit((c) => { c.preset[1].name = 'From B'; });
    await config_revision_poll();
    program.stored = structuredClone(program.working);
    const get = program.backend.configGet;
    let release;
    program.backend.configGet = async () => {
      const out = await get();
      program.backend.configGet = get;
      await new Promise((r) => { release = r; });
      return out;
    };
    const poll = config_revision_poll();
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    // An action of this page's own that shows nothing of the copy runs meanwhile.
    let done;
    const action = run_busy(() => new Promise((r) => { done = r; }));
    release();
    await poll;
    done();
    await action;
    await config_revision_poll();
    expect(page_state.dirty).toBe(false);
  });

  it('shows that another page wrote the copy: its marks go', async () => {
    await config_edit((c) => { c.preset[1].name = 'From B'; });
    expect(page_state.dirty).toBe(true);
    await config_revision_poll();
    // The other page writes: the unit's stored copy is the working one now.
    program.stored = structuredClone(program.working);
    await config_revision_poll();
    expect(page_state.dirty).toBe(false);
    expect(page_state.config.preset[1].name).toBe('From B');
  });
});

describe('change_merge', () => {
  const base = { a: 1, rows: [{ x: 1 }, { x: 2 }], t: { k: 'v' } };
  const table = [
    ['only mine changed', { ...base, a: 2 }, base, { ...base, a: 2 }, false],
    ['only theirs changed', base, { ...base, a: 3 }, { ...base, a: 3 }, false],
    ['both, different keys', { ...base, a: 2 }, { ...base, t: { k: 'w' } }, { ...base, a: 2, t: { k: 'w' } }, false],
    ['both, one scalar', { ...base, a: 2 }, { ...base, a: 3 }, { ...base, a: 2 }, false],
    ['both, rows added and a row changed', { ...base, rows: [{ x: 1 }, { x: 5 }] }, { ...base, rows: [{ x: 1 }, { x: 2 }, { x: 3 }] }, null, true],
    ['both, a table made a value', { ...base, t: 4 }, { ...base, t: { k: 'w' } }, null, true],
    ['a key removed there', { ...base, a: 2 }, { a: 1, rows: base.rows }, { a: 2, rows: base.rows }, false],
  ];
  for (const [name, mine, theirs, want, conflict] of table) {
    it(name, () => {
      const out = change_merge(base, theirs, mine);
      expect(out.conflict).toBe(conflict);
      if (!conflict) expect(out.value).toEqual(want);
    });
  }
});
