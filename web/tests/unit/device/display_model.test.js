import { describe, expect, it } from 'vitest';
import {
  FONT,
  frame_from_panel_view,
  frame_new,
  frame_path,
  frame_pixel,
  frame_runs,
  frame_softkey,
  frame_text,
  frame_text_double,
  glyph,
  home_screen_frame,
  panel_view_display_key,
  picture_to_frame,
  version_at_least,
  contrast_percent,
  contrast_raw,
} from '../../../src/device/display_model.js';

const page_bytes = (frame, line, from, n) => Array.from(frame.slice(line * 128 + from, line * 128 + from + n));
const hex = (bytes) => bytes.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');

describe('the display font', () => {
  it('holds 95 glyphs of five columns with the bottom row empty', () => {
    expect(FONT).toHaveLength(95);
    for (const g of FONT) {
      expect(g).toHaveLength(5);
      for (const b of g) expect(b & 0x80).toBe(0);
    }
  });

  it.each([
    ['A', '7E 11 11 11 7E 00'],
    [' ', '00 00 00 00 00 00'],
    ['0', '3E 51 49 45 3E 00'],
    ['~', '10 08 08 10 08 00'],
    ['g', '0C 52 52 52 3E 00'],
    ['é', '02 01 51 09 06 00'],
    ['\n', '02 01 51 09 06 00'],
  ])('draws %j at column 0 as %s', (ch, bytes) => {
    expect(hex(page_bytes(frame_text(frame_new(), 0, 0, ch), 0, 0, 6))).toBe(bytes);
  });

  it('answers "?" for characters outside 32-126', () => {
    expect(glyph('\u00ff')).toBe(glyph('?'));
    expect(glyph('😀')).toBe(glyph('?'));
  });
});

describe('text on a frame', () => {
  it('writes cells 6 pixels wide on the line\'s page', () => {
    const f = frame_text(frame_new(), 2, 3, 'AB');
    expect(hex(page_bytes(f, 3, 12, 12))).toBe('7E 11 11 11 7E 00 7F 49 49 49 36 00');
    expect(f.reduce((n, b) => n + (b ? 1 : 0), 0)).toBe(10);
  });

  it.each([
    ['cut at column 21', 0, 0, 'X'.repeat(30), 21],
    ['starts left of the frame', -2, 0, 'XXXX', 2],
    ['on a line outside 0-7', 0, 8, 'XXXX', 0],
    ['on a negative line', 0, -1, 'XXXX', 0],
  ])('%s', (_, col, line, text, cells) => {
    const f = frame_text(frame_new(), col, line, text);
    let drawn = 0;
    for (let c = 0; c < 21; c += 1) if (f[(line < 0 || line > 7 ? 0 : line) * 128 + c * 6] !== 0) drawn += 1;
    expect(drawn).toBe(cells);
    expect(f[126] | f[127]).toBe(0);
  });

  it('inverts a cell into a lit block with the glyph dark', () => {
    const f = frame_text(frame_new(), 0, 0, 'A', true);
    expect(hex(page_bytes(f, 0, 0, 6))).toBe('81 EE EE EE 81 FF');
  });

  it('doubles a glyph: each column twice, each bit twice, over two pages', () => {
    const f = frame_text_double(frame_new(), 0, 1, 'A');
    // column 7E: bits 1-3 of the low nibble -> upper page FC, bits 4-6 -> lower page 3F
    expect(hex(page_bytes(f, 1, 0, 12))).toBe('FC FC 03 03 03 03 03 03 FC FC 00 00');
    expect(hex(page_bytes(f, 2, 0, 12))).toBe('3F 3F 03 03 03 03 03 03 3F 3F 00 00');
  });

  it('draws no double-size text on the last line and stops before the right edge', () => {
    expect(frame_text_double(frame_new(), 0, 7, 'A').some((b) => b)).toBe(false);
    const f = frame_text_double(frame_new(), 0, 0, 'X'.repeat(20));
    // ten characters of 12 columns fit in 128, the eleventh would pass it
    expect(f[119]).toBe(0);
    expect(f[108]).not.toBe(0);
    expect(f[120]).toBe(0);
  });

  it('puts softkeys on line 7: the left one cut to eight characters, the right one ending at column 125', () => {
    const f = frame_new();
    frame_softkey(f, 0, 'ABCDEFGHI');
    frame_softkey(f, 1, 'OK');
    // left: 8 characters and a blank, inverted, from pixel 0 to 53
    expect(f[7 * 128 + 0]).toBe(~0x7e & 0xff);
    expect(f[7 * 128 + 53]).toBe(0xff);
    expect(f[7 * 128 + 54]).toBe(0);
    // right: " OK" ends at pixel column 125
    expect(f[7 * 128 + 125]).toBe(0xff);
    expect(f[7 * 128 + 126]).toBe(0);
    expect(f[7 * 128 + 108]).toBe(0xff);
    expect(f[7 * 128 + 107]).toBe(0);
  });

  it('draws nothing for an empty softkey label', () => {
    expect(frame_softkey(frame_new(), 1, '').some((b) => b)).toBe(false);
  });
});

describe('the display of a virtual unit', () => {
  it('is none without a view or while the unit shows nothing', () => {
    expect(frame_from_panel_view(null)).toBeNull();
    expect(frame_from_panel_view({ oled_shown: false, oled_lines: ['x'] })).toBeNull();
  });

  it('leaves the leading blanks of an inverted line dark and inverts the rest', () => {
    const f = frame_from_panel_view({ oled_shown: true, oled_lines: ['', '  AB'], oled_inverted: [false, true], oled_softkeys: [] });
    expect(page_bytes(f, 1, 0, 12).every((b) => b === 0)).toBe(true);
    expect(hex(page_bytes(f, 1, 12, 6))).toBe('81 EE EE EE 81 FF');
  });

  it('loads the frame first and draws the lines and softkeys over it', () => {
    const bytes = new Array(1024).fill(0);
    bytes[1023] = 0x80;
    const f = frame_from_panel_view({ oled_shown: true, oled_frame: bytes, oled_lines: ['A'], oled_softkeys: ['', 'Go'] });
    expect(frame_pixel(f, 127, 63)).toBe(true);
    expect(hex(page_bytes(f, 0, 0, 6))).toBe('7E 11 11 11 7E 00');
    expect(f[7 * 128 + 125]).toBe(0xff);
  });

  it('keys the picture on what the display shows', () => {
    const a = { oled_shown: true, oled_lines: ['A'], oled_inverted: [false], oled_softkeys: ['x', ''] };
    expect(panel_view_display_key(a)).toBe(panel_view_display_key({ ...a }));
    expect(panel_view_display_key(a)).not.toBe(panel_view_display_key({ ...a, oled_lines: ['B'] }));
    expect(panel_view_display_key({ ...a, oled_shown: false })).toBe('');
  });
});

describe('the home screen', () => {
  it('is empty without a configuration', () => {
    expect(home_screen_frame(null).some((b) => b)).toBe(false);
  });

  it('shows the active preset number and its name in double size', () => {
    const f = home_screen_frame({ device: { active_preset: 2 }, preset: [{ name: 'One' }, { name: 'Drums and more' }] });
    const expected = frame_text_double(frame_text_double(frame_new(), 1, 1, '2'), 4, 1, 'Drums an');
    expect(Array.from(f)).toEqual(Array.from(expected));
  });

  it('names a preset the configuration lacks "Preset n"', () => {
    const f = home_screen_frame({ device: { active_preset: 0 } });
    const expected = frame_text_double(frame_text_double(frame_new(), 1, 1, '1'), 4, 1, 'Preset 1');
    expect(Array.from(f)).toEqual(Array.from(expected));
  });
});

describe('pictures to frames', () => {
  const image = (set) => {
    const px = new Uint8ClampedArray(128 * 64 * 4);
    for (let i = 0; i < 128 * 64; i += 1) px[i * 4 + 3] = 255;
    for (const [x, y, rgba] of set) px.set(rgba, (y * 128 + x) * 4);
    return px;
  };

  it.each([
    ['opaque white', [255, 255, 255, 255], true, 0],
    ['opaque black', [0, 0, 0, 255], false, 0],
    ['half-transparent white', [255, 255, 255, 128], true, 1],
    ['mostly transparent white', [255, 255, 255, 127], false, 1],
    ['fully transparent white', [255, 255, 255, 0], false, 0],
    ['light gray', [200, 200, 200, 255], true, 1],
    ['dark gray', [100, 100, 100, 255], false, 1],
    ['pure blue (luminance 29)', [0, 0, 255, 255], false, 1],
  ])('%s', (_, rgba, lit, gray) => {
    const out = picture_to_frame(image([[5, 9, rgba]]));
    expect(frame_pixel(out.frame, 5, 9)).toBe(lit);
    expect(out.gray).toBe(gray);
  });

  it('paints lit pixels as row runs', () => {
    const f = frame_text(frame_new(), 0, 0, '-');
    expect(frame_runs(f)).toEqual([[0, 3, 5]]);
    expect(frame_path(f)).toBe('M0 3h5v1h-5z');
  });
});

describe('settings of the display', () => {
  it.each([
    ['0.11.4', [0, 11, 4], true],
    ['0.11.3', [0, 11, 4], false],
    ['1.0.0', [0, 11, 4], true],
    ['0.12.0', [0, 11, 3], true],
    ['0.11', [0, 11, 4], null],
    ['v0.11.4', [0, 11, 4], null],
    [null, [0, 11, 4], null],
  ])('version %s at least %j: %s', (text, want, out) => {
    expect(version_at_least(text, want)).toBe(out);
  });

  it.each([[255, 100], [0, 0], [128, 50], [undefined, 100]])('contrast %s shows %s %%', (raw, pct) => {
    expect(contrast_percent(raw)).toBe(pct);
  });

  it.each([[100, 255], [50, 128], [0, 0]])('%s %% stores %s', (pct, raw) => {
    expect(contrast_raw(pct)).toBe(raw);
  });
});
