import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The QR encoder is Debian's node-qrcode-generator, the same file the web
// portal's pages carry. It is a plain script that defines `qrcode` and then
// offers it to whatever module system it finds, so it is given to the
// interface as a module exporting that function instead.
const QRCODE_JS = '/usr/share/nodejs/qrcode-generator/qrcode.js';
const QRCODE_EXPORTS = '\n(function (factory) {';

function qrcodeGenerator(): Plugin {
  return {
    name: 'qrcode-generator',
    enforce: 'pre',
    resolveId: (id) => (id === 'qrcode-generator' ? QRCODE_JS : null),
    transform(code, id) {
      if (id !== QRCODE_JS) return null;
      const end = code.indexOf(QRCODE_EXPORTS);
      if (end < 0) this.error(`${QRCODE_JS} no longer ends as expected`);
      return { code: `${code.slice(0, end)}\nexport default qrcode;\n`, map: null };
    },
  };
}

export default defineConfig(({ mode }) => ({
  base: '/',
  plugins: [svelte(), qrcodeGenerator()],
  // Components mounted by the unit tests need the framework's browser build.
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: '_app/immutable',
    target: 'es2020',
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Room for a machine loaded by the rest of the test suite.
    testTimeout: 30000,
  },
}));
