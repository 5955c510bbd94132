// UF2 images made in the test: `blocks` blocks of 256 payload bytes; `text` written into the
// payload at `at` (it may run across a block boundary).
export function uf2_image({ blocks = 4, text = '', at = 40, payload = 256, spoil = null } = {}) {
  const bytes = new Uint8Array(blocks * 512);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < blocks; i += 1) {
    const o = i * 512;
    view.setUint32(o, 0x0a324655, true);
    view.setUint32(o + 4, 0x9e5d5157, true);
    view.setUint32(o + 8, 0x2000, true);
    view.setUint32(o + 12, 0x10000000 + i * 256, true);
    view.setUint32(o + 16, payload, true);
    view.setUint32(o + 20, i, true);
    view.setUint32(o + 24, blocks, true);
    view.setUint32(o + 28, 0xe48bff56, true);
    view.setUint32(o + 508, 0x0ab16f30, true);
  }
  const t = new TextEncoder().encode(text);
  t.forEach((b, k) => {
    const pos = at + k;
    const block = Math.floor(pos / payload);
    bytes[block * 512 + 32 + (pos % payload)] = b;
  });
  if (spoil !== null) bytes[spoil] ^= 0xff;
  return bytes;
}
