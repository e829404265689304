// Vitest runs the client against the fake backend (jsdom) and drives Chromium through
// playwright-core for the kit gallery and the built pages (node).
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
    testTimeout: 30000,
    hookTimeout: 60000,
    // One browser at a time on a shared machine.
    fileParallelism: false,
  },
});
