import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: process.env.PELLIVAR_PAGE_OUT || 'build', assets: process.env.PELLIVAR_PAGE_OUT || 'build', fallback: 'index.html', strict: false }),
    files: {
      routes: 'ui/routes',
      lib: 'ui/lib',
      appTemplate: 'ui/app.html',
      assets: 'ui/static',
      errorTemplate: 'ui/error.html'
    },
    output: { bundleStrategy: 'single' }
  }
};

export default config;
