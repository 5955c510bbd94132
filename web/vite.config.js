import { mkdirSync, writeFileSync } from 'node:fs';
import { defineConfig } from 'vite';
import { licence_text_build } from '../tools/licence_text.mjs';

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

// The page is built into ../dist, which the program packs into itself when it is built.
export default defineConfig({
  root: '.',
  base: '/',
  publicDir: 'public',
  plugins: [licence_text()],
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
