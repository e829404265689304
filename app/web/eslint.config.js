// Lint rules for the pages: the recommended JavaScript and TypeScript rules and the rules of hooks.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig(
  // Build output, installed packages and the modules the C++ declarations generate.
  { ignores: ["dist/", "dist-gallery/", "test-results/", "src/ipc/bindings.ts", "src/ipc/scheme.ts"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    rules: {
      // Leaving a field out of a copy by destructuring the rest is how the pages drop a field.
      "@typescript-eslint/no-unused-vars": ["error", { ignoreRestSiblings: true }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    files: ["*.config.{ts,js}", "scripts/**/*.mjs"],
    languageOptions: { globals: globals.node },
  },
);
