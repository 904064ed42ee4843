// A small loopback server that lets a browser run the built interface against
// a running dovoz-harness: it serves ui/dist with the window's policy, adds
// a page script that installs the interface's alternative bridge
// (window.__DOVOZ_BRIDGE__), and forwards that bridge's calls and the event
// stream to the harness. The harness key stays here; the page never sees it.
import { readFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";

const bridgeScriptPath = "/__relay/bridge.js";
const invokePath = "/__relay/invoke";
const eventsPath = "/__relay/events";

// The window's policy, less the shell's own bridge origins.
const policy = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
  "connect-src 'self'",
  "object-src 'none'",
  "base-uri 'self'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join("; ");

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

// Runs in the page. Commands resolve with the core's value or reject with
// its error text, as the shell's bridge does; events arrive over one stream.
const bridgeScript = `(() => {
  const listeners = new Map();
  let stream = null;
  const openStream = () => {
    if (stream) return;
    stream = new EventSource(${JSON.stringify(eventsPath)});
    stream.onmessage = (message) => {
      let envelope;
      try { envelope = JSON.parse(message.data); } catch { return; }
      for (const handler of [...(listeners.get(envelope.event) || [])]) {
        try { handler(envelope.payload); } catch (error) { console.error(error); }
      }
    };
  };
  window.__DOVOZ_BRIDGE__ = {
    async invoke(cmd, args) {
      const response = await fetch(${JSON.stringify(invokePath)}, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args: args === undefined ? {} : args }),
      });
      const reply = await response.json();
      if (reply.ok) return reply.value;
      throw reply.error;
    },
    async listen(event, handler) {
      openStream();
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => { listeners.get(event)?.delete(handler); };
    },
  };
})();
`;

function send(response, status, type, body, headers = {}) {
  response.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store", ...headers });
  response.end(body);
}

async function readBody(request, limit = 16 * 1024 * 1024) {
  const chunks = [];
  let size = 0;
  for await (const chunk of request) {
    size += chunk.length;
    if (size > limit) throw new Error("request too large");
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
}

// Options: harness {port, key}, distDir. Resolves with {url, close()}.
export async function startRelay({ harness, distDir }) {
  const root = path.resolve(distDir);
  const index = await readFile(path.join(root, "index.html"), "utf8");
  // A classic script runs before the deferred module, so the bridge is there first.
  // The root is marked as the window marks it where it paints without a GPU,
  // as Chromium does here (--disable-gpu), so the pages show those surfaces.
  const page = index
    .replace("<html", '<html data-compositing="software"')
    .replace("<head>", `<head>\n    <script src="${bridgeScriptPath}"></script>`);
  const upstream = { host: "127.0.0.1", port: harness.port, headers: { "X-Bridge-Key": harness.key } };
  const streams = new Set();
  let origin = "";

  const server = http.createServer(async (request, response) => {
    try {
      // Only this relay's own pages, reached by its own address, get through.
      if (request.headers.host !== new URL(origin).host) return send(response, 421, "text/plain", "Wrong host");
      if (request.headers.origin && request.headers.origin !== origin) return send(response, 403, "text/plain", "Forbidden");
      const url = new URL(request.url, origin);

      if (url.pathname === invokePath && request.method === "POST") {
        const body = await readBody(request);
        const forwarded = http.request(
          { ...upstream, path: "/invoke", method: "POST", headers: { ...upstream.headers, "Content-Type": "application/json" } },
          (reply) => {
            response.writeHead(reply.statusCode ?? 502, { "Content-Type": "application/json", "Cache-Control": "no-store" });
            reply.pipe(response);
          },
        );
        forwarded.on("error", (error) =>
          send(response, 502, "application/json", JSON.stringify({ ok: false, error: `Relay: ${error.message}` })),
        );
        forwarded.end(body);
        return;
      }

      if (url.pathname === eventsPath && request.method === "GET") {
        const forwarded = http.request({ ...upstream, path: "/events", method: "GET" }, (reply) => {
          response.writeHead(reply.statusCode ?? 502, {
            "Content-Type": "text/event-stream",
            "Cache-Control": "no-store",
            Connection: "keep-alive",
          });
          reply.pipe(response);
        });
        streams.add(forwarded);
        const end = () => {
          streams.delete(forwarded);
          forwarded.destroy();
        };
        request.on("close", end);
        forwarded.on("error", () => response.destroy());
        forwarded.end();
        return;
      }

      if (request.method !== "GET" && request.method !== "HEAD") return send(response, 405, "text/plain", "Method not allowed");
      if (url.pathname === bridgeScriptPath) return send(response, 200, contentTypes[".js"], bridgeScript);
      // The application has no page icon; the browser asks anyway.
      if (url.pathname === "/favicon.ico") return send(response, 204, "image/x-icon", "");
      if (url.pathname === "/" || url.pathname === "/index.html")
        return send(response, 200, contentTypes[".html"], page, { "Content-Security-Policy": policy });

      const file = path.resolve(root, "." + decodeURIComponent(url.pathname));
      if (!file.startsWith(root + path.sep)) return send(response, 404, "text/plain", "Not found");
      let bytes;
      try {
        bytes = await readFile(file);
      } catch {
        return send(response, 404, "text/plain", "Not found");
      }
      send(response, 200, contentTypes[path.extname(file)] ?? "application/octet-stream", bytes);
    } catch (error) {
      if (!response.headersSent) send(response, 500, "text/plain", String(error));
      else response.destroy();
    }
  });

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  origin = `http://127.0.0.1:${server.address().port}`;

  return {
    url: `${origin}/`,
    close: () =>
      new Promise((resolve) => {
        for (const stream of streams) stream.destroy();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
