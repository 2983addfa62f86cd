// The README's pictures of the page (make web-screenshots) and the page's sources they were taken
// of, by SHA-256: docs/screenshots.sha256 holds the sum of the sources and of each picture as they
// were when the pictures were written. Sums, not file times: a fresh clone gives every file the
// same time.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { root } from "./harness.mjs";

export const SUMS = "screenshots.sha256";
export const PICTURES = ["playground.png", "playground-dark.png", "playground-phone.png", "playground-phone-source.png", "compiler-view.png"];

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// Every file under web/src, and the script that takes the pictures, in one sum (their paths too).
function sourcesSum() {
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.push(path);
    }
  };
  walk(join(root, "web/src"));
  files.push(join(root, "web/screenshots.mjs"));
  const h = createHash("sha256");
  for (const f of files) h.update(`${relative(root, f)}\n`).update(sha256(readFileSync(f))).update("\n");
  return h.digest("hex");
}

// The lines of docs/screenshots.sha256 for the files as they are now.
export function screenshotSums() {
  const lines = [`${sourcesSum()}  web/src and web/screenshots.mjs`];
  for (const p of PICTURES) lines.push(`${sha256(readFileSync(join(root, "docs", p)))}  docs/${p}`);
  return `${lines.join("\n")}\n`;
}
