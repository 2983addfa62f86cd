// The development server (`make serve`) as a page the user has open elsewhere can reach it: every
// answer carries the security headers, malformed requests are answered and leave it running, and
// it serves GET and HEAD of files under its root only, to its own loopback host name.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, symlinkSync, rmSync } from "node:fs";
import { request } from "node:http";
import { connect } from "node:net";
import { join, dirname } from "node:path";
import { tmpdir } from "node:os";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// Written out here rather than imported, so that a header dropped from the server is seen.
const SECURITY = {
  "content-security-policy": "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; " +
    "style-src 'self'; img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; " +
    "form-action 'none'; frame-ancestors 'none'",
  "x-content-type-options": "nosniff",
  "cross-origin-opener-policy": "same-origin",
  "cross-origin-resource-policy": "same-origin",
  "referrer-policy": "no-referrer",
};

// tmp/web is the root; tmp/web-obj is a sibling whose name starts with the root's, the case a
// prefix check without the separator lets through.
let tmp, child, port;

before(async () => {
  tmp = mkdtempSync(join(tmpdir(), "pl0-serve-"));
  const site = join(tmp, "web");
  mkdirSync(join(site, "sub"), { recursive: true });
  mkdirSync(join(tmp, "web-obj"));
  writeFileSync(join(site, "index.html"), "<p>index</p>");
  writeFileSync(join(site, "app.js"), "export {};");
  writeFileSync(join(tmp, "secret.txt"), "secret");
  writeFileSync(join(tmp, "web-obj", "flags"), "flags");
  symlinkSync("app.js", join(site, "alias.js"));
  symlinkSync("../secret.txt", join(site, "out.txt"));
  symlinkSync("../web-obj", join(site, "peer"));
  child = spawn(process.execPath, [join(here, "..", "serve.mjs"), site, "0"], { stdio: ["ignore", "pipe", "inherit"] });
  // The server's own line says where it listens.
  for await (const line of createInterface({ input: child.stdout })) {
    const m = /on http:\/\/127\.0\.0\.1:(\d+)\//.exec(line);
    if (m) { port = Number(m[1]); break; }
  }
  assert.ok(port > 0, `listening on port ${port}`);
});

after(() => {
  child?.kill();
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

function get(path, { method = "GET", host = `127.0.0.1:${port}` } = {}) {
  return new Promise((ok, fail) => {
    const req = request({ host: "127.0.0.1", port, path, method, headers: { host } }, (res) => {
      let body = "";
      res.setEncoding("latin1");
      res.on("data", (c) => (body += c));
      res.on("end", () => ok({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on("error", fail);
    req.end();
  });
}

// Bytes the HTTP client would not send; the server closes the connection after its answer.
function raw(bytes) {
  return new Promise((ok, fail) => {
    const socket = connect(port, "127.0.0.1", () => socket.write(bytes));
    let text = "";
    socket.setEncoding("latin1");
    socket.on("data", (c) => (text += c));
    socket.on("error", fail);
    socket.on("close", () => {
      const [head, ...rest] = text.split("\r\n\r\n");
      const [statusLine, ...lines] = head.split("\r\n");
      const headers = {};
      for (const l of lines) {
        const i = l.indexOf(":");
        headers[l.slice(0, i).trim().toLowerCase()] = l.slice(i + 1).trim();
      }
      ok({ status: Number(statusLine.split(" ")[1]), headers, body: rest.join("\r\n\r\n") });
    });
  });
}

const request11 = (target, headers = `Host: 127.0.0.1:${port}\r\n`) => raw(`GET ${target} HTTP/1.1\r\n${headers}Connection: close\r\n\r\n`);

// Each kind of answer: [what, how to ask, status, body (or null: not checked)].
const kinds = [
  ["a file", () => get("/app.js"), 200, "export {};"],
  ["the index", () => get("/"), 200, "<p>index</p>"],
  ["HEAD of a file", () => get("/app.js", { method: "HEAD" }), 200, ""],
  ["a link inside the root", () => get("/alias.js"), 200, "export {};"],
  ["localhost as the host", () => get("/app.js", { host: `localhost:${port}` }), 200, "export {};"],
  ["a missing file", () => get("/nothing.js"), 404, null],
  ["a directory", () => get("/sub"), 404, null],
  ["an invalid UTF-8 escape", () => get("/%ff"), 400, null],
  ["a lone percent sign", () => get("/%"), 400, null],
  ["a target the URL parser reads as a host", () => get("//["), 400, null],
  ["a NUL byte", () => get("/app.js%00"), 400, null],
  ["a target in absolute form", () => request11(`http://127.0.0.1:${port}/app.js`), 400, null],
  ["POST", () => get("/app.js", { method: "POST" }), 405, null],
  ["PUT", () => get("/app.js", { method: "PUT" }), 405, null],
  ["DELETE", () => get("/app.js", { method: "DELETE" }), 405, null],
  ["OPTIONS", () => get("/app.js", { method: "OPTIONS" }), 405, null],
  ["a dot-dot path out of the root", () => get("/../secret.txt"), 403, null],
  ["an escaped dot-dot into a sibling named like the root", () => get("/..%2fweb-obj%2fflags"), 403, null],
  ["a link to a file out of the root", () => get("/out.txt"), 403, null],
  ["a link to a sibling named like the root", () => get("/peer/flags"), 403, null],
  ["another host name (DNS rebinding)", () => get("/app.js", { host: `attacker.example:${port}` }), 421, null],
  ["a loopback address on another port", () => get("/app.js", { host: `127.0.0.1:${port + 1}` }), 421, null],
  ["no Host header (HTTP/1.0)", () => raw("GET /app.js HTTP/1.0\r\n\r\n"), 400, null],
  ["no Host header (HTTP/1.1)", () => raw("GET /app.js HTTP/1.1\r\nConnection: close\r\n\r\n"), 400, null],
  ["a request line the parser refuses", () => raw("NOT A REQUEST\r\n\r\n"), 400, null],
  ["a header block over the parser's limit", () => request11("/app.js", `Host: 127.0.0.1:${port}\r\nX-Big: ${"a".repeat(20000)}\r\n`), 431, null],
];

test("every kind of answer carries every security header, and the server keeps running", async () => {
  for (const [what, ask, status, body] of kinds) {
    const res = await ask();
    assert.equal(res.status, status, what);
    for (const [name, value] of Object.entries(SECURITY)) assert.equal(res.headers[name], value, `${what}: ${name}`);
    if (body !== null) assert.equal(res.body, body, what);
    if (status === 405) assert.equal(res.headers.allow, "GET, HEAD", what);
    if (status !== 200) assert.doesNotMatch(res.body, /secret|flags|export/, what);
  }
  assert.equal(child.exitCode, null);
  assert.equal((await get("/app.js")).status, 200);
});

test("files are sent with their type, the module as application/wasm", async () => {
  writeFileSync(join(tmp, "web", "pl0.wasm"), "\0asm");
  for (const [path, type] of [["/", "text/html; charset=utf-8"], ["/app.js", "text/javascript; charset=utf-8"], ["/pl0.wasm", "application/wasm"]]) {
    assert.equal((await get(path)).headers["content-type"], type, path);
  }
});

// The server started with `port` as its port: its status and what it says on standard error.
function start(port) {
  return new Promise((ok) => {
    const p = spawn(process.execPath, [join(here, "..", "serve.mjs"), join(tmp, "web"), port], { stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    p.stderr.setEncoding("utf8");
    p.stderr.on("data", (c) => (err += c));
    p.on("close", (status) => ok({ status, err }));
  });
}

test("a port that is no port, or one in use, is said in one line and ends the server", async () => {
  for (const given of ["abc", "-1", "65536", "1e3", "80x", ""]) {
    const { status, err } = await start(given);
    assert.equal(status, 2, given);
    assert.equal(err, `serve.mjs: the port must be a whole number from 0 to 65535, not "${given}"\n`, given);
  }
  const { status, err } = await start(String(port));
  assert.equal(status, 1);
  assert.match(err, new RegExp(`^serve\\.mjs: cannot serve on port ${port}: .*EADDRINUSE.*\\n$`));
});
