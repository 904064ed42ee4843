import { defineConfig } from "vitest/config";

// Component and unit tests run in jsdom against a scripted bridge
// (test/scriptedBridge.ts); the page's stylesheet is not loaded.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  test: {
    environment: "jsdom",
    setupFiles: ["./test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // Benchmarks, run with `npm run bench`; never part of the test run.
    benchmark: { include: ["bench/**/*.bench.{ts,tsx}"] },
    restoreMocks: true,
  },
});
