// Vitest runs the client against the fake backend (jsdom) and drives Chromium through
// playwright-core for the kit gallery and the built pages (node).
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
    // A page test on a loaded 2-core machine takes several times its idle time.
    testTimeout: 90000,
    hookTimeout: 120000,
    // CTest runs each file as its own test, side by side; a run of the whole suite by hand keeps
    // to one browser at a time.
    fileParallelism: false,
  },
});
