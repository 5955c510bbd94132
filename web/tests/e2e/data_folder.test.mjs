// The program's start on a data folder a crash left behind: the side files of its own writes are
// gone once it serves, and nothing else in the folder is touched.
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { start_program } from './harness.mjs';

// The data folder within XDG_DATA_HOME: the program's identifier.
const IDENTIFIER = 'com.brisel-ware.orvane-yarro';

describe('start on a data folder with leftovers of a stopped write', () => {
  let program;
  after(async () => {
    await program?.stop();
  });

  it('removes only the side files of the files the program keeps', async () => {
    const leftovers = [
      'devices.toml.partial', 'osc-mapping.toml.partial', 'yarro-session.toml.partial', 'window-state.json.partial',
      'library/presets.json.partial', 'inspections/inspections.csv.partial',
      'osc-mapping.toml.partial-a1b2c3', 'library/presets.json.partial-zz99aa', 'inspections/inspections.csv.partial-000000',
    ];
    const others = [
      'notes.partial', 'library/presets.json', 'inspections/inspections.jsonl.partial', 'devices.toml.partial-too-long',
    ];
    program = await start_program({
      prepare(home) {
        const folder = join(home, IDENTIFIER);
        for (const name of [...leftovers, ...others]) {
          mkdirSync(join(folder, name, '..'), { recursive: true });
          writeFileSync(join(folder, name), leftovers.includes(name) ? 'x'.repeat(1 << 20) : 'kept\n');
        }
        writeFileSync(join(home, 'elsewhere.toml'), 'not the program\'s\n');
        symlinkSync(join(home, 'elsewhere.toml'), join(folder, 'library', 'other.json.partial'));
      },
    });
    const folder = join(program.data, IDENTIFIER);
    for (const name of leftovers) assert.equal(existsSync(join(folder, name)), false, name);
    for (const name of others) assert.equal(readFileSync(join(folder, name), 'utf8'), 'kept\n', name);
    assert.throws(() => lstatSync(join(folder, 'library', 'other.json.partial')), /ENOENT/);
    assert.equal(readFileSync(join(program.data, 'elsewhere.toml'), 'utf8'), 'not the program\'s\n');
  });
});
