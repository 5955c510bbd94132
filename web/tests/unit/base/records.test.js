import { describe, expect, it } from 'vitest';
import { version_compare } from '../../../src/base/records.js';

describe('firmware versions', () => {
  it.each([
    ['1.4.0', '1.4.0', 'current'],
    ['1.10.0', '1.4.0', 'current'],
    ['1.3.9', '1.4.0', 'behind'],
    ['2.0', '1.4.0', 'unknown'],
    ['1.4.0-beta', '1.4.0', 'unknown'],
  ])('%s against %s is %s', (v, ref, answer) => {
    expect(version_compare(v, ref)).toBe(answer);
  });
});
