// The unit's 128 x 64 one-bit display as the page models it: a frame of 1,024 bytes in the unit's
// own layout (8 pages of 128 column bytes, bit 0 the top row of its page), the unit's 5 x 7 font
// on a grid of 8 lines of 21 characters, and the pictures built from frames and images.

export const DISPLAY_WIDTH = 128;
export const DISPLAY_HEIGHT = 64;
export const FRAME_BYTES = 1024;
export const TEXT_COLUMNS = 21;
export const TEXT_LINES = 8;

// Five column bytes per character code 32 to 126.
const FONT_HEX = [
  '0000000000 00005F0000 0007000700 147F147F14 242A7F2A12 2313086462 3649552250 0005030000',
  '001C224100 0041221C00 14083E0814 08083E0808 0050300000 0808080808 0060600000 2010080402',
  '3E5149453E 00427F4000 4261514946 2141454B31 1814127F10 2745454539 3C4A494930 0171090503',
  '3649494936 064949291E 0036360000 0056360000 0814224100 1414141414 0041221408 0201510906',
  '324979413E 7E1111117E 7F49494936 3E41414122 7F4141221C 7F49494941 7F09090901 3E4149497A',
  '7F0808087F 00417F4100 2040413F01 7F08142241 7F40404040 7F020C027F 7F0408107F 3E4141413E',
  '7F09090906 3E4151215E 7F09192946 4649494931 01017F0101 3F4040403F 1F2040201F 3F4038403F',
  '6314081463 0708700807 6151494543 007F414100 0204081020 0041417F00 0402010204 4040404040',
  '0001020400 2054545478 7F48444438 3844444420 384444487F 3854545418 087E090102 0C5252523E',
  '7F08040478 00447D4000 2040443D00 7F10284400 00417F4000 7C04180478 7C08040478 3844444438',
  '7C14141408 081414187C 7C08040408 4854545420 043F444020 3C4040207C 1C2040201C 3C4030403C',
  '4428102844 0C5050503C 4464544C44 0008364100 00007F0000 0041360800 1008081008',
].join('').replace(/ /g, '');

export const FONT = Object.freeze(Array.from({ length: 95 }, (_, i) => Object.freeze(Array.from({ length: 5 }, (_, j) => parseInt(FONT_HEX.slice(i * 10 + j * 2, i * 10 + j * 2 + 2), 16)))));

// The five columns of a character; "?" for anything the font does not hold.
export function glyph(ch) {
  const code = ch.codePointAt(0);
  return FONT[code >= 32 && code <= 126 ? code - 32 : 0x3f - 32];
}

export function frame_new() {
  return new Uint8Array(FRAME_BYTES);
}

export function frame_clear(frame) {
  frame.fill(0);
  return frame;
}

export function frame_load(frame, bytes) {
  const n = Math.min(FRAME_BYTES, bytes?.length ?? 0);
  for (let i = 0; i < n; i += 1) frame[i] = bytes[i] & 0xff;
  return frame;
}

export function frame_pixel(frame, x, y) {
  if (x < 0 || x >= DISPLAY_WIDTH || y < 0 || y >= DISPLAY_HEIGHT) return false;
  return (frame[(y >> 3) * DISPLAY_WIDTH + x] >> (y & 7)) & 1 ? true : false;
}

// Characters of a text, by code point (a character beyond the basic plane is one cell).
const chars = (text) => Array.from(String(text ?? ''));

export function frame_text(frame, column, line, text, inverted = false) {
  if (line < 0 || line >= TEXT_LINES) return frame;
  let c = column;
  for (const ch of chars(text)) {
    if (c >= TEXT_COLUMNS) break;
    if (c >= 0) {
      const base = line * DISPLAY_WIDTH + c * 6;
      const cols = [...glyph(ch), 0];
      cols.forEach((b, i) => {
        frame[base + i] = inverted ? ~b & 0xff : b;
      });
    }
    c += 1;
  }
  return frame;
}

export function frame_text_right(frame, column, line, text, inverted = false) {
  return frame_text(frame, column - chars(text).length, line, text, inverted);
}

// Bit n of a nibble becomes bits 2n and 2n+1.
function spread(nibble) {
  let out = 0;
  for (let n = 0; n < 4; n += 1) if ((nibble >> n) & 1) out |= 3 << (2 * n);
  return out;
}

export function frame_text_double(frame, column, line, text, inverted = false) {
  if (line < 0 || line + 1 >= TEXT_LINES) return frame;
  let x = 6 * column;
  for (const ch of chars(text)) {
    if (x < 0 || x + 12 > DISPLAY_WIDTH) break;
    const cols = [...glyph(ch), 0];
    for (const b of cols) {
      let upper = spread(b & 0x0f);
      let lower = spread(b >> 4);
      if (inverted) {
        upper = ~upper & 0xff;
        lower = ~lower & 0xff;
      }
      for (let k = 0; k < 2; k += 1) {
        frame[line * DISPLAY_WIDTH + x] = upper;
        frame[(line + 1) * DISPLAY_WIDTH + x] = lower;
        x += 1;
      }
    }
  }
  return frame;
}

export function frame_softkey(frame, index, label) {
  const text = chars(label).slice(0, 8).join('');
  if (text === '') return frame;
  if (index === 0) return frame_text(frame, 0, 7, `${text} `, true);
  return frame_text_right(frame, TEXT_COLUMNS, 7, ` ${text}`, true);
}

// The frame a virtual unit's display shows, from its PanelView; null when it shows nothing.
export function frame_from_panel_view(view) {
  if (!view || view.oled_shown !== true) return null;
  const frame = frame_new();
  if (Array.isArray(view.oled_frame)) frame_load(frame, view.oled_frame);
  const lines = Array.isArray(view.oled_lines) ? view.oled_lines.slice(0, TEXT_LINES) : [];
  const inverted = Array.isArray(view.oled_inverted) ? view.oled_inverted : [];
  lines.forEach((raw, line) => {
    const text = chars(raw).slice(0, TEXT_COLUMNS).join('');
    if (!inverted[line]) {
      frame_text(frame, 0, line, text);
      return;
    }
    const lead = text.length - text.replace(/^ +/, '').length;
    frame_text(frame, lead, line, text.slice(lead), true);
  });
  const keys = Array.isArray(view.oled_softkeys) ? view.oled_softkeys : [];
  frame_softkey(frame, 0, keys[0] ?? '');
  frame_softkey(frame, 1, keys[1] ?? '');
  return frame;
}

// What tells two PanelViews' displays apart.
export function panel_view_display_key(view) {
  if (!view || view.oled_shown !== true) return '';
  const list = (v) => (Array.isArray(v) ? v : []);
  return [
    list(view.oled_frame).join(','),
    list(view.oled_lines).join('\n'),
    list(view.oled_inverted).join(','),
    list(view.oled_softkeys).join('|'),
  ].join('|');
}

// The page's imitation of the unit's home screen: the active preset's number and name, large.
export function home_screen_frame(config) {
  const frame = frame_new();
  if (!config) return frame;
  const p = config.device?.active_preset || 1;
  const name = config.preset?.[p - 1]?.name ?? `Preset ${p}`;
  frame_text_double(frame, 1, 1, String(p));
  frame_text_double(frame, 4, 1, chars(name).slice(0, 8).join(''));
  return frame;
}

// An image's RGBA pixels (128 x 64) as a frame: light opaque pixels are lit; pixels between
// black and white, or partly transparent, are counted as gray.
export function picture_to_frame(rgba) {
  const frame = frame_new();
  let gray = 0;
  for (let y = 0; y < DISPLAY_HEIGHT; y += 1) {
    for (let x = 0; x < DISPLAY_WIDTH; x += 1) {
      const i = (y * DISPLAY_WIDTH + x) * 4;
      const a = rgba[i + 3];
      const l = (299 * rgba[i] + 587 * rgba[i + 1] + 114 * rgba[i + 2]) / 1000;
      if (a >= 128 && l >= 128) frame[(y >> 3) * DISPLAY_WIDTH + x] |= 1 << (y & 7);
      if ((a > 0 && a < 255) || (a === 255 && l > 0 && l < 255)) gray += 1;
    }
  }
  return { frame, gray };
}

// The lit pixels as horizontal runs [x, y, width], row by row: what a picture paints.
export function frame_runs(frame) {
  const runs = [];
  for (let y = 0; y < DISPLAY_HEIGHT; y += 1) {
    let start = -1;
    for (let x = 0; x <= DISPLAY_WIDTH; x += 1) {
      const lit = x < DISPLAY_WIDTH && frame_pixel(frame, x, y);
      if (lit && start < 0) start = x;
      else if (!lit && start >= 0) {
        runs.push([start, y, x - start]);
        start = -1;
      }
    }
  }
  return runs;
}

// An SVG path of the lit pixels on a 128 x 64 grid.
export function frame_path(frame) {
  return frame_runs(frame).map(([x, y, w]) => `M${x} ${y}h${w}v1h-${w}z`).join('');
}

// Whether a version text "a.b.c" is at least the given one; null for a text that is not three
// numbers.
export function version_at_least(text, [a, b, c]) {
  const m = /^(\d+)\.(\d+)\.(\d+)$/.exec(String(text ?? '').trim());
  if (!m) return null;
  const v = [Number(m[1]), Number(m[2]), Number(m[3])];
  const want = [a, b, c];
  for (let i = 0; i < 3; i += 1) if (v[i] !== want[i]) return v[i] > want[i];
  return true;
}

// The OLED lines of the test pattern: [line, flags, text].
export const TEST_PATTERN = Object.freeze([
  [0, 0, 'ORVANE Yarro'],
  [1, 0, 'Display test'],
  [2, 0, ''],
  [3, 2, '0123456789 ABCXYZ'],
]);

// Display settings: contrast is kept 0-255 and shown as a percentage.
export const contrast_percent = (raw) => Math.round(((raw ?? 255) / 255) * 100);
export const contrast_raw = (percent) => Math.round((percent * 255) / 100);
