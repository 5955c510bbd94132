// Two pages on one program, editing the OSC mapping: the mapping follows the working copy's rule.
// An edit made on a mapping another page changed since is carried over as the change it is, or
// refused with the program's mapping shown; each page shows the other's edit by its poll, and an
// undo takes back only the page's own edit.
import { beforeEach, describe, expect, it } from 'vitest';
import { page_meta, page_state } from '../../../src/base/state.js';
import { config_state_apply, connection_set, mapping_state_apply } from '../../../src/base/connection.js';
import { mapping_edit, undo_redo } from '../../../src/base/edits.js';
import { history, take_render_snapshot } from '../../../src/base/history.js';
import { mapping_revision_poll, polling_reset, revisions_poll } from '../../../src/frame/polling.js';
import { config_state, fresh_page, mapping_state, report, revision_of } from '../fake_program.js';

let program;

function full_mapping() {
  return {
    schema_version: 1,
    output: { value_format: 'float', bundle: false, rate_hz: 60, send_release: true },
    receive: { fixed_map: true, frame_timeout_ms: 1000, listen: 'all' },
    target: [{ name: 'QLab', host: '127.0.0.1', port: 53000, bundle: false }],
    template: [
      { kind: 'fader', enabled: true, address: '{prefix}/fader/{n}', args: [{ value: 'float' }], min: 0, max: 1, invert: false, target: '' },
      { kind: 'pad', enabled: true, address: '{prefix}/pad/{n}', args: [{ value: 'float' }], min: 0, max: 1, invert: false, target: '' },
    ],
    binding: [],
    feedback: [],
  };
}

function opened() {
  program = fresh_page();
  polling_reset();
  connection_set(report());
  program.mapping = full_mapping();
  mapping_state_apply(mapping_state(program.mapping));
  take_render_snapshot(page_state.editingPreset);
}

// What the other page does to the program's mapping, behind this page's back.
const other_page = (fn) => {
  fn(program.mapping);
};

describe('a mapping edit made on a mapping another page changed since', () => {
  beforeEach(opened);

  const cases = [
    {
      name: 'another template\'s address changed there',
      theirs: (m) => { m.template[0].address = '/a/fader/{n}'; },
      mine: (m) => { m.template[1].address = '/b/pad/{n}'; },
      want: (m) => [m.template[0].address, m.template[1].address],
      expected: ['/a/fader/{n}', '/b/pad/{n}'],
      refused: false,
    },
    {
      name: 'the same field changed there (the later edit wins)',
      theirs: (m) => { m.output.rate_hz = 30; },
      mine: (m) => { m.output.rate_hz = 90; },
      want: (m) => m.output.rate_hz,
      expected: 90,
      refused: false,
    },
    {
      name: 'a destination added there, a template\'s range changed here',
      theirs: (m) => { m.target.push({ name: 'Show', host: '127.0.0.1', port: 9100, bundle: false }); },
      mine: (m) => { m.template[0].max = 0.5; },
      want: (m) => [m.target.map((t) => t.name), m.template[0].max],
      expected: [['QLab', 'Show'], 0.5],
      refused: false,
    },
    {
      name: 'a template removed there, one of the same list changed here',
      theirs: (m) => { m.template.pop(); },
      mine: (m) => { m.template[1].invert = true; },
      want: (m) => m.template.length,
      expected: 1,
      refused: true,
    },
  ];

  for (const c of cases) {
    it(`${c.name}: ${c.refused ? 'refused, the page showing the program\'s mapping' : 'both changes kept'}`, async () => {
      other_page(c.theirs);
      const theirs = structuredClone(program.mapping);
      await mapping_edit(c.mine);
      expect(c.want(program.mapping)).toEqual(c.expected);
      // The page shows what the program holds, on its revision.
      expect(page_state.mapping).toEqual(program.mapping);
      expect(page_meta.mapping_revision).toBe(revision_of(program.mapping));
      if (c.refused) {
        expect(program.mapping).toEqual(theirs);
        expect(page_state.notice?.text).toMatch(/Another window changed the same OSC mapping/);
      } else {
        expect(page_state.notice?.tone).not.toBe('error');
      }
    });
  }

  it('sends the revision its mapping was made on', async () => {
    const revision = page_meta.mapping_revision;
    expect(revision).toBe(revision_of(program.mapping));
    await mapping_edit((m) => { m.output.rate_hz = 90; });
    expect(program.calls.find((c) => c[0] === 'mapping_set')[1].base).toBe(revision);
  });

  it('undo takes back only what this page did, and redo puts it back', async () => {
    await mapping_edit((m) => { m.template[1].address = '/b/pad/{n}'; });
    other_page((m) => { m.template[0].address = '/a/fader/{n}'; });
    await undo_redo('undo');
    expect([program.mapping.template[0].address, program.mapping.template[1].address]).toEqual(['/a/fader/{n}', '{prefix}/pad/{n}']);
    await undo_redo('redo');
    expect([program.mapping.template[0].address, program.mapping.template[1].address]).toEqual(['/a/fader/{n}', '/b/pad/{n}']);
  });

  it('a page that keeps losing the race gives up with the failure after a few tries', async () => {
    const set = program.backend.mappingSet;
    let tries = 0;
    program.backend.mappingSet = async (mapping, base) => {
      tries += 1;
      program.mapping.output.rate_hz = 10 + tries;
      return set(mapping, base);
    };
    await mapping_edit((m) => { m.template[1].address = '/b/pad/{n}'; });
    expect(tries).toBe(4);
    expect(page_state.notice?.tone).toBe('error');
  });
});

describe('the mapping revision poll', () => {
  beforeEach(opened);

  it('shows another page\'s edit as no step of its own, and an undo here keeps it', async () => {
    await mapping_edit((m) => { m.template[1].address = '/b/pad/{n}'; });
    const steps = history.undo.length;
    other_page((m) => { m.template[0].address = '/a/fader/{n}'; });
    await mapping_revision_poll();
    expect(page_state.mapping.template[0].address).toBe('/a/fader/{n}');
    expect(page_meta.mapping_revision).toBe(revision_of(program.mapping));
    expect(history.undo.length).toBe(steps);
    await undo_redo('undo');
    expect([program.mapping.template[0].address, program.mapping.template[1].address]).toEqual(['/a/fader/{n}', '{prefix}/pad/{n}']);
    expect(page_state.mapping).toEqual(program.mapping);
  });

  it('asks for nothing more while the mapping is unchanged', async () => {
    await mapping_revision_poll();
    await mapping_revision_poll();
    expect(program.count('mapping_revision')).toBe(2);
    expect(program.count('mapping_get')).toBe(0);
  });

  // The page's view is taken on its redraw, after the typing ends: an edit typed while another
  // page's edit was shown is no edit on an outdated view.
  it('keeps an address typed while another page\'s edit was shown, and undoes just that address', async () => {
    other_page((m) => { m.template[0].address = '/a/fader/{n}'; });
    await mapping_revision_poll();
    await mapping_edit((m) => { m.template[1].address = '/b/pad/{n}'; });
    expect(page_state.notice?.tone).not.toBe('error');
    expect([program.mapping.template[0].address, program.mapping.template[1].address]).toEqual(['/a/fader/{n}', '/b/pad/{n}']);
    await undo_redo('undo');
    expect([program.mapping.template[0].address, program.mapping.template[1].address]).toEqual(['/a/fader/{n}', '{prefix}/pad/{n}']);
  });

  it('still refuses an edit made on a view whose rows another page changed', async () => {
    other_page((m) => { m.template.pop(); });
    await mapping_revision_poll();
    await mapping_edit((m) => { m.template[0].invert = true; });
    expect(page_state.notice?.tone).toBe('error');
    expect(program.mapping.template[0].invert).toBe(false);
  });

  const quiet_programs = [
    ['refuses the question', (p) => {
      p.backend.mappingRevision = async () => {
        p.calls.push(['mapping_revision', {}]);
        throw new Error('Command mapping_revision not found');
      };
    }, 1],
    ['names no revision in its mapping', (p) => {
      p.backend.mappingGet = async () => {
        p.calls.push(['mapping_get', {}]);
        return { ...mapping_state(p.mapping), revision: undefined };
      };
    }, 1],
  ];
  for (const [name, make, asked] of quiet_programs) {
    it(`asks a program that ${name} no more until another unit is taken up`, async () => {
      make(program);
      other_page((m) => { m.output.rate_hz = 5; });
      await mapping_revision_poll();
      await mapping_revision_poll();
      expect(program.count('mapping_revision')).toBe(asked);
      expect(page_state.mapping.output.rate_hz).toBe(60);
      connection_set(report());
      await mapping_revision_poll();
      expect(program.count('mapping_revision')).toBe(asked + 1);
    });
  }

  // The working copy's poll names the mapping's revision: a quiet page asks the program once a
  // cycle, and the mapping's poll asks on its own only when that answer did not tell it.
  const cycles = [
    {
      name: 'a quiet page asks once a cycle',
      make: () => {},
      theirs: null,
      asked: { config_revision: 2, mapping_revision: 0, mapping_get: 0 },
      rate: 60,
    },
    {
      name: 'another page\'s mapping edit shows from the working copy\'s answer',
      make: () => {},
      theirs: (m) => { m.output.rate_hz = 5; },
      asked: { config_revision: 2, mapping_revision: 0, mapping_get: 1 },
      rate: 5,
    },
    {
      name: 'a program whose answer names no mapping is asked for it apart',
      make: (p) => {
        const plain = p.backend.configRevision;
        p.backend.configRevision = async () => ({ ...(await plain()), mapping: undefined });
      },
      theirs: (m) => { m.output.rate_hz = 5; },
      asked: { config_revision: 2, mapping_revision: 2, mapping_get: 1 },
      rate: 5,
    },
    {
      name: 'a program that refuses the working copy\'s question is asked for the mapping apart',
      make: (p) => {
        p.backend.configRevision = async () => {
          p.calls.push(['config_revision', {}]);
          throw new Error('not_connected');
        };
      },
      theirs: (m) => { m.output.rate_hz = 5; },
      asked: { config_revision: 1, mapping_revision: 2, mapping_get: 1 },
      rate: 5,
    },
  ];
  for (const c of cycles) {
    it(`both revisions in one cycle: ${c.name}`, async () => {
      config_state_apply(config_state(program.working, program.stored));
      c.make(program);
      if (c.theirs) other_page(c.theirs);
      await revisions_poll();
      await revisions_poll();
      for (const [name, count] of Object.entries(c.asked)) expect(program.count(name), name).toBe(count);
      expect(page_state.mapping.output.rate_hz).toBe(c.rate);
      expect(page_meta.mapping_revision).toBe(revision_of(program.mapping));
    });
  }

  // The page's own mapping answer applied while the working copy's question was on its way is
  // newer than the revision that question was told: the cycle leaves the mapping as the page has it.
  it('leaves a mapping of the page\'s own, applied while the cycle asked, as it is', async () => {
    config_state_apply(config_state(program.working, program.stored));
    const plain = program.backend.configRevision;
    program.backend.configRevision = async () => {
      const told = await plain();
      program.mapping.output.rate_hz = 90;
      mapping_state_apply(mapping_state(program.mapping));
      return told;
    };
    await revisions_poll();
    expect(program.count('mapping_get')).toBe(0);
    expect(program.count('mapping_revision')).toBe(0);
    expect(page_state.mapping.output.rate_hz).toBe(90);
    expect(page_meta.mapping_revision).toBe(revision_of(program.mapping));
  });

  it('waits for the page\'s first mapping before it asks', async () => {
    page_meta.mapping_revision = null;
    await mapping_revision_poll();
    expect(program.count('mapping_revision')).toBe(0);
  });
});
