import { sveltekit } from '@sveltejs/kit/vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vite';

// Vitest runs components without the kit plugin; the build uses the full kit pipeline.
const testing = process.env.VITEST !== undefined;

export default defineConfig({
  plugins: testing ? [svelte()] : [sveltekit()],
  server: { port: 1420, strictPort: true },
  resolve: testing ? { conditions: ['browser'], alias: { $lib: '/ui/lib', '$app/navigation': '/ui/test/app-navigation.ts', '$app/state': '/ui/test/app-state.svelte.ts' } } : undefined,
  test: {
    include: ['ui/**/*.test.ts'],
    environment: 'jsdom',
    setupFiles: ['ui/test/setup.ts'],
    // Component tests wait on real timers and a cold module graph; on a busy machine the first test
    // of a file has been seen to take over 5 s, so the default limit failed tests that were right.
    testTimeout: 30000
  }
});
