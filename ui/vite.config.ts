import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// The bundled typeface's faces name a WOFF2 file and a WOFF fallback; every
// web view the window runs in reads WOFF2, so the fallbacks are left out of
// the build rather than embedded for nothing.
const woff2Only = {
  name: "dovoz-woff2-only",
  enforce: "pre" as const,
  transform(code: string, id: string) {
    if (!id.includes("/@fontsource/") || !id.endsWith(".css")) return null;
    return code.replace(/,\s*url\([^)]*\.woff\)\s*format\(["']woff["']\)/g, "");
  },
};

// The first screen needs the bundled faces and the shell's bridge modules.
// Naming them in the page lets the web view fetch them beside the program
// rather than after it, so the first text is laid out in the bundled face
// without first looking up the stack's other families. The bridge modules
// are only fetched here; they still run on first use.
const preloadFirstScreen = {
  name: "dovoz-preload-first-screen",
  transformIndexHtml: {
    order: "post" as const,
    handler(_html: string, context: { bundle?: Record<string, { fileName: string }> }) {
      const links = [];
      for (const { fileName } of Object.values(context.bundle ?? {})) {
        const href = "/" + fileName;
        if (/^assets\/(core|event)-[^/]*\.js$/.test(fileName))
          links.push({ tag: "link", attrs: { rel: "modulepreload", crossorigin: "anonymous", href }, injectTo: "head" as const });
        else if (/^assets\/inter-latin-(400|500|600)-normal-[^/]*\.woff2$/.test(fileName))
          links.push({
            tag: "link",
            attrs: { rel: "preload", as: "font", type: "font/woff2", crossorigin: "anonymous", href },
            injectTo: "head" as const,
          });
      }
      return links;
    },
  },
};

// The output is embedded into the executable, which serves it under the
// application's own origin, so every path is absolute from "/".
export default defineConfig({
  plugins: [woff2Only, tailwindcss(), preloadFirstScreen],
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
