// The Help panel in headless Chromium: the syntax diagrams, the instruction table and the error
// catalogue of docs/ are in the page, nothing is fetched for them, and an error's number in the
// error list opens its entry.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { serve, launch, openPage, root } from "./harness.mjs";

let server, url, browser, page, requests, problems;

before(async () => {
  ({ server, url } = await serve());
  browser = await launch();
  ({ page, requests, problems } = await openPage(browser.context, url));
  await page.evaluate(() => playground.compile(false));
});

after(async () => {
  await browser?.close();
  server?.close();
});

// The rows of the tables in a "## title" section of a markdown file, cells trimmed.
function tableRows(file, title) {
  const rows = [];
  let inside = false;
  for (const line of readFileSync(join(root, file), "utf8").split("\n")) {
    if (line.startsWith("## ")) inside = line === `## ${title}`;
    if (inside && line.startsWith("|") && !/^\|[-| ]+\|$/.test(line)) {
      rows.push(line.slice(1, -1).split("|").map((c) => c.trim().replace(/`/g, "")));
    }
  }
  return rows;
}

const showDocument = (id) => page.click(`#help-panel button[data-help-document=${id}]`);

test("the Help tab shows the language with every syntax diagram", async () => {
  await page.click("[role=tab][data-tab=help]");
  assert.equal(await page.isVisible("#help-panel"), true);
  await showDocument("language");
  const labels = await page.$$eval("#help-panel article[data-help-document=language] svg",
    (svgs) => svgs.map((s) => s.getAttribute("aria-label")));
  const drawn = readdirSync(join(root, "docs/diagrams")).filter((f) => f.endsWith(".svg"))
    .map((f) => `syntax diagram of ${f.slice(0, -4)}`);
  assert.deepEqual([...labels].sort(), drawn.sort());
  assert.equal(await page.isVisible("#help-language-statement"), true);
});

test("the machine's instruction tables are the README's", async () => {
  await showDocument("machine");
  const shown = await page.$$eval("#help-panel article[data-help-document=machine] table", (tables) =>
    tables.slice(0, 2).flatMap((t) => [...t.rows].map((r) => [...r.cells].map((c) => c.textContent.trim()))));
  assert.deepEqual(shown, tableRows("README.md", "Instructions"));
});

test("every error of the README's table has its entry, and its number in the error list opens it", async () => {
  const numbers = tableRows("README.md", "Errors").slice(1).map((r) => r[0]).filter((n) => /^\d+$/.test(n));
  assert.ok(numbers.length > 20);
  for (const n of numbers) assert.equal(await page.$(`#help-error-${n}`) !== null, true, `error ${n}`);

  const generation = await page.evaluate(() => playground.state().generation);
  await page.setInputFiles("#file", { name: "x.pl0", mimeType: "application/octet-stream",
    buffer: Buffer.from("var x, y;\nbegin\n  x := 1\n  y := 2\nend.\n") });
  await page.waitForFunction((g) => playground.state().generation > g && !playground.state().running, generation);
  await page.evaluate(() => playground.drawn());
  const address = await page.evaluate(() => location.href);
  await page.click("#errors a[data-help-target=help-error-23]");
  assert.equal(await page.isVisible("#help-panel"), true);
  assert.equal(await page.isVisible("#errors"), false);
  assert.equal(await page.getAttribute("[role=tab][data-tab=help]", "aria-selected"), "true");
  // The entry stands at the top of the panel's scrolled body, and has the focus.
  const place = await page.evaluate(() => {
    const body = document.querySelector("#help-panel .help-body").getBoundingClientRect();
    const entry = document.getElementById("help-error-23").getBoundingClientRect();
    return { offset: entry.top - body.top, focused: document.activeElement?.id };
  });
  assert.ok(Math.abs(place.offset) < 2, `entry ${place.offset}px from the top`);
  assert.equal(place.focused, "help-error-23");
  assert.match(await page.textContent("#help-error-23 ~ p"), /a factor is followed by a wrong symbol/);
  // A link inside the panel moves inside it and leaves the page address (the source) alone.
  await page.click("#help-panel a[data-help-target=help-errors-traps]");
  const traps = await page.evaluate(() =>
    document.getElementById("help-errors-traps").getBoundingClientRect().top -
    document.querySelector("#help-panel .help-body").getBoundingClientRect().top);
  assert.ok(Math.abs(traps) < 2);
  assert.equal(await page.evaluate(() => location.href), address);
});

test("the panel fetches nothing and breaks no rule of the page", async () => {
  assert.deepEqual(requests.filter((r) => !r.startsWith(url)), []);
  assert.deepEqual(requests.filter((r) => /\.(md|svg)$/.test(r)), []);
  assert.deepEqual(problems, []);
});
