// The README's pictures were taken of the page as its sources are now (make web-screenshots takes
// them again and writes their sums); no browser is needed to tell.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { root } from "./harness.mjs";
import { screenshotSums, SUMS } from "./screenshot_sums.mjs";

test("the README's pictures are those of the page's current sources", () => {
  const recorded = readFileSync(join(root, "docs", SUMS), "utf8");
  assert.equal(screenshotSums(), recorded, "the page's sources or pictures changed since the pictures were taken: run make web-screenshots");
});
