// The kit gallery: a test-only page that shows every shared control, built apart from the
// seven pages so it never reaches the program.
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

export default defineConfig({
  root: resolve(__dirname, "tests/gallery"),
  base: "/",
  plugins: [react()],
  build: {
    outDir: process.env.PIMO_GALLERY_OUT ?? resolve(__dirname, "dist-gallery"),
    emptyOutDir: true,
    target: "es2021",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    minify: false,
    reportCompressedSize: false,
    rollupOptions: { input: { gallery: resolve(__dirname, "tests/gallery/gallery.html") } },
  },
});
