// The Help view in headless Chromium: the syntax diagrams, the instruction table and the error
// catalogue of docs/ are in the page, nothing is fetched for them, an error's number in the error
// list opens its entry, and the view reads well in both schemes and on a phone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { serve, launch, openPage, root } from "./harness.mjs";
import { driver } from "./helpers.mjs";

const axeSource = readFileSync(join(root, "web/node_modules/axe-core/axe.min.js"), "utf8");
let server, url, browser, page, requests, problems, d;

before(async () => {
  ({ server, url } = await serve());
  browser = await launch();
  ({ page, requests, problems } = await openPage(browser.context, url, { viewport: { width: 1280, height: 800 } }));
  d = driver(page);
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

const showDocument = (p, id) => p.click(`#help-panel button[data-help-document=${id}]`);
const fromTop = (p, id) => p.evaluate((i) =>
  document.getElementById(i).getBoundingClientRect().top -
  document.querySelector("#help-panel .help-body").getBoundingClientRect().top, id);

test("the Help view shows the language with every syntax diagram", async () => {
  await page.click("#views [role=tab][data-view=help]");
  assert.equal(await page.isVisible("#help-panel"), true);
  await showDocument(page, "language");
  const labels = await page.$$eval("#help-panel article[data-help-document=language] svg",
    (svgs) => svgs.map((s) => s.getAttribute("aria-label")));
  const drawn = readdirSync(join(root, "docs/diagrams")).filter((f) => f.endsWith(".svg"))
    .map((f) => `syntax diagram of ${f.slice(0, -4)}`);
  assert.deepEqual([...labels].sort(), drawn.sort());
  assert.equal(await page.isVisible("#help-language-statement"), true);
});

test("the machine's instruction tables are the README's", async () => {
  await showDocument(page, "machine");
  const shown = await page.$$eval("#help-panel article[data-help-document=machine] table", (tables) =>
    tables.slice(0, 2).flatMap((t) => [...t.rows].map((r) => [...r.cells].map((c) => c.textContent.trim()))));
  assert.deepEqual(shown, tableRows("README.md", "Instructions"));
});

test("every error of the README's table has its entry, and its number in the error list opens it", async () => {
  const numbers = tableRows("README.md", "Errors").slice(1).map((r) => r[0]).filter((n) => /^\d+$/.test(n));
  assert.ok(numbers.length > 20);
  for (const n of numbers) assert.equal(await page.$(`#help-error-${n}`) !== null, true, `error ${n}`);

  await d.show("machine");
  await d.openBytes("var x, y;\nbegin\n  x := 1\n  y := 2\nend.\n");
  await d.show("errors");
  const address = await page.evaluate(() => location.href);
  await page.click("#errors a[data-help-target=help-error-23]");
  assert.equal(await page.isVisible("#help-panel"), true);
  assert.equal(await page.getAttribute("#views [role=tab][data-view=help]", "aria-selected"), "true");
  // The entry stands at the top of the view's scrolled body, and has the focus.
  assert.ok(Math.abs(await fromTop(page, "help-error-23")) < 2);
  assert.equal(await page.evaluate(() => document.activeElement?.id), "help-error-23");
  assert.match(await page.textContent("#help-error-23 ~ p"), /a factor is followed by a wrong symbol/);
  // A link inside the view moves inside it and leaves the page address (the source) alone.
  await page.click("#help-panel a[data-help-target=help-errors-traps]");
  assert.ok(Math.abs(await fromTop(page, "help-errors-traps")) < 2);
  assert.equal(await page.evaluate(() => location.href), address);
});

test("the view fetches nothing and breaks no rule of the page", async () => {
  assert.deepEqual(requests.filter((r) => !r.startsWith(url)), []);
  assert.deepEqual(requests.filter((r) => /\.(md|svg)$/.test(r)), []);
  assert.deepEqual(problems, []);
});

test("axe-core finds nothing serious or moderate in the Help view, light and dark, wide and on a phone", async () => {
  for (const [scheme, viewport] of [["light", { width: 1280, height: 800 }], ["dark", { width: 390, height: 844 }]]) {
    const { page: p, problems: found } = await openPage(browser.context, url, { viewport, colorScheme: scheme });
    await p.click("#views [role=tab][data-view=help]");
    for (const doc of ["language", "machine", "errors"]) {
      await showDocument(p, doc);
      if (!(await p.evaluate(() => typeof window.axe !== "undefined"))) await p.evaluate(axeSource);
      const violations = await p.evaluate(async () => {
        const r = await window.axe.run("#view-help", { resultTypes: ["violations"] });
        return r.violations.filter((v) => ["serious", "critical", "moderate"].includes(v.impact))
          .map((v) => `${v.id}: ${v.nodes.slice(0, 2).map((n) => n.target.join(" ")).join(", ")}`);
      });
      assert.deepEqual(violations, [], `${scheme}, ${doc}`);
    }
    // A wide diagram scrolls inside the view; the page itself does not get wider.
    const width = await p.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= viewport.width, `${scheme}: the page is ${width} px wide`);
    assert.deepEqual(found, []);
    await p.close();
  }
});
