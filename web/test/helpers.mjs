// What the page tests share: the native binary's run of a source, and the page's own controls
// driven as a user would, bound to one open page.
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { execFileSync, spawn } from "node:child_process";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { root } from "./harness.mjs";

export const binary = process.env.PL0_BINARY ?? join(root, "build/pl0");
export const latin1 = (s) => Buffer.from(s, "latin1");

// Standard output of the native binary on `bytes` as ZDROJ.PL0.
export function nativeRun(bytes) {
  const dir = mkdtempSync(join(tmpdir(), "pl0-native-"));
  try {
    writeFileSync(join(dir, "ZDROJ.PL0"), bytes);
    return execFileSync(binary, { cwd: dir, maxBuffer: 1 << 28 });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The first `size` bytes of the native binary's standard output on `bytes` (a program that need
// not end: the binary is stopped once it has written them).
export async function nativePrefix(bytes, size) {
  const dir = mkdtempSync(join(tmpdir(), "pl0-native-"));
  try {
    writeFileSync(join(dir, "ZDROJ.PL0"), bytes);
    const child = spawn(binary, { cwd: dir, stdio: ["ignore", "pipe", "ignore"] });
    const parts = [];
    let got = 0;
    await new Promise((resolve, reject) => {
      child.on("error", reject);
      child.on("close", resolve);
      child.stdout.on("data", (chunk) => {
        parts.push(chunk);
        got += chunk.length;
        if (got >= size) child.kill();
      });
    });
    return Buffer.concat(parts).subarray(0, size);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export function driver(page) {
  // Waits until what the worker reported has been drawn.
  const drawn = () => page.evaluate(() => playground.drawn());
  const d = {
    drawn,
    // Puts `bytes` into the editor as a file opened from disk would be, and compiles and runs it.
    async openBytes(bytes, name = "ZDROJ.PL0") {
      const before = await page.evaluate(() => playground.state().generation);
      await page.setInputFiles("#file", { name, mimeType: "application/octet-stream", buffer: Buffer.from(bytes) });
      await page.waitForFunction((g) => {
        const s = window.playground.state();
        // The state shown is this compile's own, not the one before it still on screen.
        return s.generation > g && s.machine?.generation === s.generation && !s.running;
      }, before);
      await drawn();
    },
    // The console's text as the page keeps it (the pane draws only the rows in sight).
    consoleText: () => page.evaluate(() => playground.consoleText()),
    async loadSample(id) {
      await page.selectOption("#sample", id);
      await page.evaluate(() => playground.reset());
      await drawn();
    },
    async machine() {
      await drawn();
      return page.evaluate(() => playground.state().machine);
    },
    async stopped() {
      await page.evaluate(() => playground.untilStopped());
      return d.machine();
    },
    // Shows one of the views (source, console, machine) or output panes (console, listing, errors).
    async show(tab) {
      await page.evaluate((t) => playground.showTab(t), tab);
    },
  };
  return d;
}

export const cellsOf = (m, from, to) => Array.from({ length: to - from + 1 }, (_, i) => m.cells[from + i]);

// WCAG contrast of two CSS colours given as rgb()/rgba() (an alpha is laid over white or `under`).
export function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [la, lb] = [lum(parseColour(a)), lum(parseColour(b))];
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export function parseColour(c) {
  const m = /rgba?\(([^)]+)\)/.exec(c);
  if (!m) throw new Error(`not a colour: ${c}`);
  return m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
}
