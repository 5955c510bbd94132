import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { defineConfig } from 'vite';
import { licence_text_build } from '../tools/licence_text.mjs';
import { release_notes } from './src/updates/release_notes.js';
import { APP_VERSION } from './src/updates/release_model.js';

// The licence text is made from the machine's packages when the page is built; the page imports
// it by address, so it is carried as one hashed asset.
function licence_text() {
  const dir = new URL('./generated/', import.meta.url);
  const write = () => {
    mkdirSync(dir, { recursive: true });
    writeFileSync(new URL('host-licenses.txt', dir), licence_text_build());
  };
  return { name: 'orvane-licence-text', buildStart: write };
}

// The copy of the release manifest the program carries: this release and its firmware image (the
// entry's digest made from the image built in; no signature, as this build holds no release key).
function manifest_copy() {
  return {
    name: 'orvane-manifest-copy',
    generateBundle() {
      const notes = (kind, v) => ({ items: release_notes[kind][v]?.en ?? [], items_ja: release_notes[kind][v]?.ja ?? [] });
      const manifest = { app: { version: APP_VERSION, ...notes('app', APP_VERSION) }, web: { version: APP_VERSION, ...notes('app', APP_VERSION) } };
      const image = new URL('./public/firmware/ORVANE-firmware-1.4.1.uf2', import.meta.url);
      if (existsSync(image)) {
        manifest.firmware = {
          version: '1.4.1',
          file: 'firmware/ORVANE-firmware-1.4.1.uf2',
          sha256: createHash('sha256').update(readFileSync(image)).digest('hex'),
          ...notes('firmware', '1.4.1'),
        };
      }
      this.emitFile({ type: 'asset', fileName: 'latest.json', source: `${JSON.stringify(manifest, null, 2)}\n` });
    },
  };
}

// The page is built into ../dist, which the program packs into itself when it is built.
export default defineConfig({
  root: '.',
  base: '/',
  publicDir: 'public',
  plugins: [licence_text(), manifest_copy()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  server: { port: 5173, strictPort: true },
  test: {
    include: ['tests/unit/**/*.test.js'],
    environment: 'node',
  },
});
