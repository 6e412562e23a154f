import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'
import { noInjectedStyles } from './build/no-injected-styles.ts'
import { noticesPlugin } from './build/notices.ts'

export default defineConfig({
  plugins: [
    noInjectedStyles(),
    react(),
    tailwindcss(),
    // Tailwind's generated CSS ends up in the stylesheet without passing through the module graph.
    noticesPlugin({ extraPackages: ['tailwindcss'] }),
  ],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    target: 'es2022',
    // Fonts and pictures stay files: the policy admits them from our origin only.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'build/**/*.test.ts'],
    restoreMocks: true,
    // Room for a loaded machine; no test relies on it to pass.
    testTimeout: 20_000,
  },
})
