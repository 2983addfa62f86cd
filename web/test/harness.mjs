// Serves the built site on 127.0.0.1 and opens it in headless Chromium.
import { join, resolve, dirname } from "node:path";
import { siteServer } from "../serve.mjs";
import { fileURLToPath } from "node:url";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { chromium } from "playwright-core";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const site = resolve(process.env.PL0_WEB_DIR ?? join(root, "build/web"));

// The same server as `make serve`, with its headers. `extra` maps a path to a file outside the
// site (a test's own worker), `missing` names files of the site answered with 404.
export async function serve({ extra = {}, missing = [] } = {}) {
  const server = siteServer(site, {
    extra: (path) => extra[path] ?? (missing.includes(path) ? join(site, "no such file") : null),
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), "pl0-chromium-"));
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`,
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  // A persistent context is the way to give Chromium a profile directory of its own.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: args.filter((a) => !a.startsWith("--user-data-dir")),
    viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page and waits until the worker has answered once. `requests` collects every URL the
// page asks for, `problems` every console error, page error and CSP violation.
export async function openPage(context, url, { viewport, colorScheme } = {}) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  if (colorScheme) await page.emulateMedia({ colorScheme });
  const requests = [];
  const problems = [];
  page.on("request", (r) => requests.push(r.url()));
  page.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warning") problems.push(`${m.type()}: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
  await page.goto(url);
  await page.waitForFunction(() => window.playground !== undefined);
  return { page, requests, problems };
}
