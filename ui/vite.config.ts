import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// The output is embedded into the executable, which serves it under the
// application's own origin, so every path is absolute from "/".
export default defineConfig({
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic" },
  build: {
    target: "es2022",
    assetsDir: "assets",
    // Keep every asset a file of its own: the page's policy allows no inline scripts.
    assetsInlineLimit: 0,
    rollupOptions: {
      onwarn(warning, warn) {
        // Libraries carry "use client" for server renderers; it means nothing here.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        // The shell's two bridge modules stay separate chunks that the command
        // layer loads on first use, even if a static import ever creeps in.
        manualChunks(id: string) {
          if (id.endsWith("/src/bridge/core.ts")) return "core";
          if (id.endsWith("/src/bridge/event.ts")) return "event";
          return undefined;
        },
      },
    },
  },
});
