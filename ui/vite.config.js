import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { readFileSync } from 'node:fs'

const balik = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'))

export default defineConfig({
  plugins: [vue()],
  // The version and the build stamp the header shows.
  define: { __VERZIA__: JSON.stringify(balik.version), __ZOSTAVENIE__: JSON.stringify('2026-10-25 22:02') },
  // Relative asset URLs: the page is served from the application's own scheme and,
  // for tests, from the test host's loopback address.
  base: './',
  // In development the page talks to a running tarvenida-testhost (TARVENIDA_TESTHOST_URL,
  // e.g. http://127.0.0.1:5185) through the development server's own address.
  server: {
    host: '127.0.0.1',
    port: 5184,
    strictPort: true,
    // The channel's Origin is rewritten to the host's own, which alone it accepts.
    proxy: process.env.TARVENIDA_TESTHOST_URL
      ? {
          ...Object.fromEntries(['/invoke', '/shell', '/events', '/test'].map((p) => [p, process.env.TARVENIDA_TESTHOST_URL])),
          '/kanal': { target: process.env.TARVENIDA_TESTHOST_URL, ws: true, changeOrigin: true, rewriteWsOrigin: true },
        }
      : undefined,
  },
  build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 0, modulePreload: { polyfill: false } },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.js'],
  },
})
