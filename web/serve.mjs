// Serves the built playground on 127.0.0.1 with the response headers a host should send: the
// security policy as a header covers the worker too (a <meta> policy binds the document only),
// nosniff keeps scripts and the WebAssembly module to their declared types, and the opener policy
// keeps other windows out of the page's process.
//
//   node web/serve.mjs [dir] [port]      (make serve)
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { join, extname, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

export const POLICY = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "worker-src 'self'",
  "style-src 'self'",
  "img-src 'self' data:",
  "connect-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join("; ");

export const HEADERS = {
  "content-security-policy": POLICY,
  "x-content-type-options": "nosniff",
  "cross-origin-opener-policy": "same-origin",
  "cross-origin-resource-policy": "same-origin",
  "referrer-policy": "no-referrer",
};

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
  ".png": "image/png",
};

// `extra(path)` may give other files' paths (the tests serve a file of their own this way).
export function siteServer(dir, { extra = () => null } = {}) {
  const site = resolve(dir);
  return createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    const file = extra(path) ?? join(site, path === "/" ? "index.html" : path);
    if (!extra(path) && file !== site && !file.startsWith(site + sep)) return res.writeHead(403, HEADERS).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { ...HEADERS, "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-cache" });
      res.end(body);
    } catch {
      res.writeHead(404, HEADERS).end();
    }
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] ?? "build/web";
  const port = Number(process.argv[3] ?? 8000);
  siteServer(dir).listen(port, "127.0.0.1", () => console.log(`serving ${resolve(dir)} on http://127.0.0.1:${port}/`));
}
