// The seven pages, built as one multi-page bundle whose shared code falls into fixed named chunks,
// so that the documents, their preloads and their sheet order stay the same from build to build.
import { createHash } from "node:crypto";
import { relative, resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

export const pages = {
  main: "main.html",
  overlay: "overlay.html",
  settings: "settings.html",
  share: "share.html",
  editor: "editor.html",
  imageEditor: "image-editor.html",
  onboarding: "onboarding.html",
};

// Source folders that make up one shared chunk each; the kit, the client, the stores and every
// package go into `ipc`, which all pages load.
const sharedChunks: Record<string, string> = {
  icon: "icon",
  titleBar: "titleBar",
  keyLetter: "keyLetter",
  recording: "recording",
  shares: "shares",
  useEditorLifecycle: "useEditorLifecycle",
};

export function chunkOf(id: string): string | undefined {
  if (id.includes("/node_modules/") || id.startsWith("\0") || /\/src\/(ipc|kit|store)\//.test(id)) return "ipc";
  const folder = /\/src\/([^/]+)\//.exec(id)?.[1];
  return folder ? sharedChunks[folder] : undefined;
}

export function scopedName(name: string, file: string): string {
  const path = relative(__dirname, file.split("?")[0]);
  return `${name}_${createHash("sha256").update(path).digest("base64url").slice(0, 5)}`;
}

export default defineConfig(({ mode }) => ({
  root: __dirname,
  base: "/",
  plugins: [react()],
  // A class keeps its name, made unique by its file, and carries no source line, which only
  // lengthens every sheet and the scripts that name its classes; one hash per file compresses.
  css: { modules: { generateScopedName: scopedName } },
  build: {
    outDir: process.env.PIMO_PAGES_OUT ?? resolve(__dirname, "dist"),
    emptyOutDir: true,
    target: "es2022",
    // Every sheet and script stays a file of its own: the pages' policy admits no inline code.
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    modulePreload: { polyfill: false },
    sourcemap: false,
    // terser's further passes write the scripts smaller than esbuild does; the pages run only in
    // current WebKitGTK and Chromium, which need none of its Safari 10 workarounds.
    minify: mode !== "development" ? "terser" : false,
    terserOptions: { ecma: 2020, safari10: false, compress: { passes: 3 } },
    reportCompressedSize: false,
    rollupOptions: {
      input: Object.fromEntries(Object.entries(pages).map(([name, file]) => [name, resolve(__dirname, file)])),
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
        manualChunks: chunkOf,
      },
    },
  },
}));
