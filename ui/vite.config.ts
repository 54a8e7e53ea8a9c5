import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The desktop shell serves these files from its own URI scheme at the origin's
// root and answers unknown paths with index.html, so client routes such as
// /courses/ load the entry document: asset references are therefore rooted
// paths without scheme or host.
export default defineConfig(({ mode }) => ({
  base: '/',
  plugins: [svelte()],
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
