// Serves the built playground on 127.0.0.1 with the response headers a host should send: the
// security policy as a header covers the worker too (a <meta> policy binds the document only),
// nosniff keeps scripts and the WebAssembly module to their declared types, and the opener policy
// keeps other windows out of the page's process.
//
// Any page the user has open can send requests here, so the server answers only what the
// playground needs: GET and HEAD of files under its root (links resolved), asked for by its own
// loopback host name (a rebound DNS name is refused). Every answer, Node's own parse errors
// included, carries the headers.
//
//   node web/serve.mjs [dir] [port]      (make serve; port 0 picks a free one)
import { createServer, STATUS_CODES } from "node:http";
import { readFile, realpath, stat } from "node:fs/promises";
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

// A path of the characters a URL path may hold; anything else (a bracket, a quote) names no file.
const PATH = /^\/[A-Za-z0-9\-._~!$&'()*+,;=:@%/]*$/;

class Refusal extends Error {
  constructor(status, reason, headers = {}) {
    super(reason);
    Object.assign(this, { status, headers });
  }
}

function plain(status, reason, headers = {}) {
  const body = `${status} ${STATUS_CODES[status]}${reason ? `: ${reason}` : ""}\n`;
  return [{ ...HEADERS, ...headers, "content-type": "text/plain; charset=utf-8", "content-length": Buffer.byteLength(body) }, body];
}

// The names this server answers to: the address it is bound to, and localhost.
function checkHost(host, address) {
  if (host === undefined) throw new Refusal(400, "no Host header");
  const { address: ip, family, port } = address;
  const names = [family === "IPv6" ? `[${ip}]` : ip, "localhost"];
  const allowed = names.flatMap((n) => (port === 80 ? [n, `${n}:80`] : [`${n}:${port}`]));
  if (!allowed.includes(host.toLowerCase())) throw new Refusal(421, `this server answers to ${allowed.join(" and ")} only`);
}

// The request target as a path: origin form only, well-formed escapes of UTF-8, no NUL.
function targetPath(url) {
  const path = url.split("?")[0];
  if (!PATH.test(path)) throw new Refusal(400, "malformed path");
  let decoded;
  try {
    decoded = decodeURIComponent(path);
  } catch {
    throw new Refusal(400, "malformed escape in the path");
  }
  if (decoded.includes("\0")) throw new Refusal(400, "NUL in the path");
  return decoded;
}

const inside = (root, file) => file === root || file.startsWith(root + sep);

// The file a path names, links resolved; a file whose real place is out of the root is refused.
async function siteFile(site, path) {
  const file = join(site, path === "/" ? "index.html" : path);
  if (!inside(site, file)) throw new Refusal(403, "out of the served folder");
  let real;
  try {
    real = await realpath(file);
  } catch {
    throw new Refusal(404);
  }
  // The root itself may be a link (and be built afresh while we serve), so it is resolved each time.
  const root = await realpath(site).catch(() => {
    throw new Refusal(404);
  });
  if (!inside(root, real)) throw new Refusal(403, "out of the served folder");
  return real;
}

async function answer(req, res, site, extra, address) {
  checkHost(req.headers.host, address);
  if (req.method !== "GET" && req.method !== "HEAD") throw new Refusal(405, "GET and HEAD only", { allow: "GET, HEAD" });
  const path = targetPath(req.url);
  const file = extra(path) ?? (await siteFile(site, path));
  let body;
  try {
    if (!(await stat(file)).isFile()) throw new Refusal(404);
    body = await readFile(file);
  } catch (e) {
    throw e instanceof Refusal ? e : new Refusal(404);
  }
  res.writeHead(200, {
    ...HEADERS,
    "content-type": TYPES[extname(file)] ?? "application/octet-stream",
    "content-length": body.length,
    "cache-control": "no-cache",
  });
  res.end(body);
}

// `extra(path)` may give other files' paths (the tests serve a file of their own this way).
export function siteServer(dir, { extra = () => null } = {}) {
  const site = resolve(dir);
  // Without a Host header Node would answer 400 itself, without the headers.
  const server = createServer({ requireHostHeader: false }, async (req, res) => {
    try {
      await answer(req, res, site, extra, server.address());
    } catch (e) {
      if (res.headersSent) return res.destroy();
      const refusal = e instanceof Refusal ? e : new Refusal(500);
      const [headers, body] = plain(refusal.status, refusal.message, refusal.headers);
      res.writeHead(refusal.status, headers).end(body);
    }
  });
  // A request the parser refuses (a malformed request line, too many header bytes).
  server.on("clientError", (err, socket) => {
    if (err.code === "ECONNRESET" || !socket.writable) return socket.destroy();
    const status = err.code === "HPE_HEADER_OVERFLOW" ? 431 : err.code === "ERR_HTTP_REQUEST_TIMEOUT" ? 408 : 400;
    const [headers, body] = plain(status);
    const lines = Object.entries({ ...headers, connection: "close" }).map(([k, v]) => `${k}: ${v}\r\n`);
    socket.end(`HTTP/1.1 ${status} ${STATUS_CODES[status]}\r\n${lines.join("")}\r\n${body}`);
  });
  return server;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] ?? "build/web";
  const given = process.argv[3] ?? "8000";
  const port = /^[0-9]{1,5}$/.test(given) ? Number(given) : NaN;
  if (!(port <= 65535)) {
    console.error(`serve.mjs: the port must be a whole number from 0 to 65535, not "${given}"`);
    process.exit(2);
  }
  const server = siteServer(dir);
  // A port in use or not allowed is said in a line, not with a stack trace.
  server.on("error", (error) => {
    console.error(`serve.mjs: cannot serve on port ${port}: ${error.message}`);
    process.exit(1);
  });
  server.listen(port, "127.0.0.1", () => {
    console.log(`serving ${resolve(dir)} on http://127.0.0.1:${server.address().port}/`);
  });
}
