/// <reference types="vitest" />
import { type Plugin, defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The page's first text waits for its fonts (font-display: block); found
// only once the first render is laid out, they would load after the script.
// Asked for by the page itself, they load beside it.
function preloadFonts(names: RegExp): Plugin {
  return {
    name: 'talvoro-preload-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        // In a fixed order: the bundle lists its files in the order they were made.
        const fonts = Object.keys(ctx.bundle ?? {}).filter((f) => f.endsWith('.woff2') && names.test(f)).sort();
        return fonts.map((f) => ({
          tag: 'link',
          attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: '', href: `./${f}` },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

// One script chunk and one stylesheet, every asset a file of its own (the
// policy allows no inline data for fonts or scripts).
export default defineConfig({
  plugins: [react(), preloadFonts(/^assets\/(GeistVF|BricolageGrotesque)/)],
  base: './',
  server: { port: 1420, strictPort: true, fs: { allow: ['..'] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    target: 'es2021',
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        assetFileNames: (info) =>
          info.name === 'style.css' ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
    env: { TZ: 'Asia/Jakarta' },
  },
});
