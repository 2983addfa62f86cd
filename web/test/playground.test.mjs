// The playground in headless Chromium: the WebAssembly build against the golden cases and the
// native binary, and the page's editor, panes and machine view.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { serve, launch, openPage, root, site } from "./harness.mjs";
import { driver, latin1, nativeRun, cellsOf } from "./helpers.mjs";

const golden = join(root, "tests/golden");
const TOO_DEEP = "program too deeply nested";

let server, url, browser, page, requests, problems;

before(async () => {
  ({ server, url } = await serve());
  browser = await launch();
  ({ page, requests, problems } = await openPage(browser.context, url));
  d = driver(page);
  // The first compile also waits for the worker to load the WebAssembly module.
  await page.evaluate(() => playground.compile(false));
});

after(async () => {
  await browser?.close();
  server?.close();
});

let d;
const drawn = () => d.drawn();
const openBytes = (bytes, name) => d.openBytes(bytes, name);
const consoleText = () => d.consoleText();
const loadSample = (id) => d.loadSample(id);
const machine = () => d.machine();

// How deep statements and parentheses nest in a source (a coarse count: begin/end, ( and )).
function nestingDepth(text) {
  let depth = 0;
  let deepest = 0;
  for (const t of text.matchAll(/begin|end|\(|\)/g)) {
    depth += t[0] === "begin" || t[0] === "(" ? 1 : -1;
    deepest = Math.max(deepest, depth);
  }
  return deepest;
}

test("every golden case through the WebAssembly build", async () => {
  const bound = await page.evaluate(() => playground.state().compiled.nesting);
  let exact = 0;
  let deep = 0;
  for (const name of readdirSync(golden).sort()) {
    const dir = join(golden, name);
    if (!existsSync(join(dir, "ZDROJ.PL0"))) continue; // a missing file has no in-memory form
    const source = readFileSync(join(dir, "ZDROJ.PL0"));
    const expectedOut = readFileSync(join(dir, "expected_stdout"));
    const expectedListing = readFileSync(join(dir, "expected_TAB.SYM"));
    const expectedStatus = Number(readFileSync(join(dir, "expected_status"), "utf8").trim());
    const r = await page.evaluate(async (b) => {
      const r = await playground.whole(new Uint8Array(b));
      return { status: r.status, out: Array.from(r.out), listing: Array.from(r.listing) };
    }, Array.from(source));
    const out = Buffer.from(r.out);
    const listing = Buffer.from(r.listing);
    assert.equal(r.status, expectedStatus, `${name}: status`);
    if (nestingDepth(source.toString("latin1")) > bound) {
      // Deeper than this build allows: the run ends where the bound is passed, after the same
      // output as the console's up to there.
      deep++;
      assert.ok(out.toString("latin1").endsWith(TOO_DEEP), `${name}: ends as too deeply nested`);
      const before = out.subarray(0, out.length - TOO_DEEP.length);
      assert.ok(before.equals(expectedOut.subarray(0, before.length)), `${name}: output before the bound`);
      assert.equal(listing.toString("latin1"), "\n", `${name}: TAB.SYM`);
      continue;
    }
    exact++;
    assert.ok(out.equals(expectedOut), `${name}: standard output differs:\n${out.toString("latin1").slice(0, 2000)}`);
    assert.ok(listing.equals(expectedListing), `${name}: TAB.SYM differs:\n${listing.toString("latin1").slice(0, 2000)}`);
  }
  assert.ok(exact > 90 && deep >= 5, `${exact} exact, ${deep} deeper than the bound`);
});

test("compiling the example shows the console's standard output byte for byte", async () => {
  const example = readFileSync(join(root, "examples/ZDROJ.PL0"));
  await page.selectOption("#sample", "example");
  await page.keyboard.press("Escape");
  await page.click("#editor");
  await page.keyboard.press("Control+Enter");
  await page.waitForFunction(() => window.playground.state().machine?.machine.state === 1);
  await drawn();
  assert.ok(latin1(await consoleText()).equals(nativeRun(example)));
  assert.match(await page.textContent("#ending"), /Ran to END PL\/0/);
  const listing = await page.$eval("#listing", (e) => e.textContent);
  assert.ok(latin1(listing).length > 100 && listing.includes("Tabulka symbolu:"));
});

test("stepping the nested procedures: registers, frames, links and named cells", async () => {
  await loadSample("nested");
  await d.show("machine");
  // JMP, INT, LIT 5, STO x, CAL outer, INT, LIT 10, STO y, CAL inner, INT, LOD x (2 levels out).
  for (let i = 0; i < 11; i++) await page.keyboard.press("F10");
  await page.waitForFunction(() => window.playground.state().machine.machine.executed === 11);
  const m = await machine();
  assert.deepEqual([m.machine.pc, m.machine.base, m.machine.top], [5, 9, 13]);
  // inner at 9 (static link: outer at 5; dynamic link: outer; back to 17), outer at 5 (static and
  // dynamic link: main at 1; back to 24), main at 1; x = 5 in 4, y = 10 in 8, z in 12, x pushed.
  assert.deepEqual(
    m.frames.map((f) => [f.base, f.block, f.staticLink, f.dynamicLink, f.returnAddress]),
    [[9, 4, 5, 5, 17], [5, 2, 1, 1, 24], [1, 0, 0, 0, 0]],
  );
  assert.deepEqual(cellsOf(m, 1, 13), [0, 0, 0, 5, 1, 1, 24, 10, 5, 5, 17, 0, 5]);
  const rows = await page.$$eval("#stack-rows .cell", (rs) => rs.map((r) => [r.dataset.cell, r.querySelector(".name").textContent, r.querySelector(".val").textContent]));
  const byCell = Object.fromEntries(rows.map(([c, n, v]) => [c, [n, v]]));
  assert.deepEqual(byCell[4], ["x", "5"]);
  assert.deepEqual(byCell[8], ["y", "10"]);
  assert.deepEqual(byCell[12], ["z", "0"]);
  assert.deepEqual([byCell[9][0], byCell[10][0], byCell[11][0]], ["static link", "dynamic link", "return addr."]);
  assert.deepEqual(byCell[13], ["temporary", "5"]);
  const frames = await page.$$eval(".frame-label", (ls) => ls.map((l) => l.firstChild.textContent));
  assert.deepEqual(frames, ["inner", "outer", "main program"]);
  assert.equal(await page.locator("#stack-links path.arrow.static").count(), 2);
  assert.equal(await page.locator("#stack-links path.arrow.dynamic").count(), 2);
  assert.equal(await page.textContent("#words"), "LOD 1 3: push y of the enclosing frame");
  assert.equal(await page.textContent("#code .code-row.current .ix"), "5");
  // The statement about to run is marked in the editor: the y of "z := x + y".
  const marked = await page.locator("#editor .cm-executing").evaluate((e) => e.textContent);
  assert.equal(marked, "y");
  await page.screenshot({ path: join(site, "..", "playground-stepping.png") });
  const trace = await page.$$eval("#trace-rows .trace-row .name", (rs) => rs.map((r) => r.textContent));
  assert.deepEqual(trace, ["x :=", "y :=", ]);
});

test("step over a call, then run to a breakpoint", async () => {
  await loadSample("nested");
  for (let i = 0; i < 4; i++) await page.evaluate(() => playground.step());
  let m = await machine();
  assert.equal(m.machine.pc, 23); // CAL 0 13: call outer
  await page.evaluate(() => playground.stepOver());
  m = await machine();
  // outer and inner ran: x = 30, y = 30, and the machine is back in the main frame after the CAL.
  assert.deepEqual([m.machine.pc, m.machine.base, m.machine.top], [24, 1, 4]);
  assert.equal(m.cells[4], 30);
  assert.equal(m.machine.stores, 5);
  // A breakpoint on inner's STO into x, from a fresh start.
  await page.evaluate(() => playground.reset());
  await page.click('#code .code-row[data-index="11"]');
  assert.equal(await page.locator('#code .code-row.breakpoint').count(), 1);
  await page.evaluate(() => playground.run());
  await page.evaluate(() => playground.untilStopped());
  m = await machine();
  assert.equal(m.stop, "breakpoint");
  assert.deepEqual([m.machine.pc, m.machine.base], [11, 9]);
  assert.equal(m.cells[m.machine.top], 30); // z * 2 on top, about to be stored into x
  assert.match(await page.textContent("#ending"), /breakpoint at 11/);
  await page.click('#code .code-row[data-index="11"]');
  await page.evaluate(() => playground.run());
  await page.evaluate(() => playground.untilStopped());
  assert.equal((await machine()).machine.state, 1);
});

test("the faulty sample: error list, underlines, and a click moves the cursor", async () => {
  await page.selectOption("#sample", "errors");
  await page.evaluate(() => playground.compile(true));
  await drawn();
  const errors = await page.$$eval("#errors tbody tr", (rs) => rs.map((r) => [...r.children].map((c) => c.textContent)));
  const ours = await page.evaluate(() => playground.state().compiled.errors);
  // Worked out from the sample: ";" missing after "const max = 100" (5 at var); ";" missing
  // after "i := 1" (23: the factor 1 is followed by j); "+ ;" (24 at ;); undeclared k (11);
  // "if i > j i := j" (23 at the second i, then 16 at ";" once the rest is skipped); "i = i + 1"
  // (13 at "=", and 24 as the expression then begins with "=").
  assert.deepEqual(errors.map((e) => [Number(e[0]), Number(e[1]), Number(e[2])]), [
    [2, 1, 5], [5, 3, 23], [5, 12, 24], [6, 3, 11], [7, 12, 23], [7, 18, 16], [8, 22, 13], [8, 22, 24],
  ]);
  // The meanings are the README's table of error numbers, word for word.
  const readme = new Map();
  const table = readFileSync(join(root, "README.md"), "utf8").split("| no. | meaning |")[1].split("\n\n")[0];
  for (const m of table.matchAll(/^\| (\d+) \| (.+) \|$/gm)) {
    readme.set(m[1], m[2]);
  }
  for (const e of errors) assert.equal(e[3], readme.get(e[2]), `meaning of ${e[2]}`);
  assert.equal(errors.find((e) => e[2] === "11")[3], "the name is not declared (or not visible here, see Scoping)");
  assert.equal(await page.locator("#editor .cm-lintRange-error").count() > 0, true);
  await page.click('#errors tr[data-error="3"]');
  const head = await page.evaluate(() => playground.editor.cursor());
  assert.equal(head, ours[3].at.offset);
  const line = await page.evaluate(() => {
    const v = playground.editor.view;
    const l = v.state.doc.lineAt(v.state.selection.main.head);
    return [l.number, v.state.selection.main.head - l.from + 1];
  });
  assert.deepEqual(line, [6, 3]);
  assert.match(await page.textContent("#ending"), /compile errors/i);
});

test("warnings in the error list: distinct from the errors, underlined, a click moves the cursor", async () => {
  // "Y" is no letter, so the statement begins with a wrong symbol (10); "call p" at a line end and
  // "end." on the next read "call pend." ("pend" undeclared: 11, then 19, and 17 at ".").
  const source = "var x, y;\nprocedure p;\n  x := 1;\nbegin\n  Y := 2;\n  call p\nend.\n";
  await openBytes(latin1(source));
  const rows = await page.$$eval("#errors tbody tr", (rs) => rs.map((r) => [r.className, ...[...r.children].map((c) => c.textContent)]));
  assert.deepEqual(rows, [
    ["error", "5", "3", "10", "a statement begins with a wrong symbol, or `;` is missing between two statements"],
    ["warning", "5", "3", "warning", "`Y` has a capital letter, which is no letter here: names and reserved words are lower case (`y`)"],
    ["error", "6", "8", "11", "the name is not declared (or not visible here, see Scoping)"],
    ["error", "6", "8", "19", "a statement is followed by a wrong symbol"],
    ["warning", "6", "8", "warning", "`p` at the end of a line and `end` on the next are read as one word, `pend`: a line end does not separate symbols"],
    ["error", "7", "4", "17", "`end` expected (or `;` missing before the next statement)"],
  ]);
  assert.equal(await page.textContent("#error-count"), "(4, 2 warnings)");
  // Drawn differently: the warning rows have a colour of their own.
  const colour = (sel) => page.$eval(sel, (r) => getComputedStyle(r).backgroundColor);
  assert.notEqual(await colour("#errors tr.warning"), await colour("#errors tr.error"));
  // Lint diagnostics of warning severity on "Y" and on the joined word, across its line end
  // (where an error covers the same symbol, the editor draws the error's red underline).
  const warnings = await page.evaluate(() => {
    const text = playground.editor.getText();
    return playground.editor.diagnostics().filter((d) => d.severity === "warning").map((d) => [text.slice(d.from, d.to), d.message]);
  });
  assert.deepEqual(warnings, [["Y", `warning: ${rows[1][4]}`], ["p\nend", `warning: ${rows[4][4]}`]]);
  assert.equal(await page.locator("#editor .cm-lintRange-error").count() > 0, true);
  await page.click('#errors tr[data-hint="1"]');
  const at = await page.evaluate(() => {
    const v = playground.editor.view;
    const l = v.state.doc.lineAt(v.state.selection.main.head);
    return [l.number, v.state.selection.main.head - l.from + 1];
  });
  assert.deepEqual(at, [6, 8]);
  await page.screenshot({ path: join(site, "..", "playground-warnings.png") });

  // 36 declarations of one name: 35 warnings, of which the list holds 32 and counts the rest.
  const many = `var ${Array(36).fill("a").join(", ")};\nbegin a := 1 end.\n`;
  await openBytes(latin1(many));
  assert.equal(await page.locator("#errors tr.warning").count(), 32);
  assert.equal(await page.textContent("#errors tr.dropped"), "3 more warnings not shown");
  assert.equal(await page.textContent("#error-count"), "(35 warnings)");
  // With no error over them, the underlines are drawn as warnings.
  assert.equal(await page.locator("#editor .cm-lintRange-error").count(), 0);
  assert.ok((await page.locator("#editor .cm-lintRange-warning").count()) >= 32);
});

test("the never-ending program: the page answers, Pause stops it, the trace counts dropped lines", async () => {
  await page.selectOption("#sample", "endless");
  await page.evaluate(() => playground.compile(true));
  await page.waitForFunction(() => window.playground.state().traceTotal > 30000);
  // The page itself still answers while the machine runs.
  const t0 = Date.now();
  assert.equal(await page.evaluate(() => 6 * 7), 42);
  assert.ok(Date.now() - t0 < 1000);
  assert.equal(await page.isEnabled("#pause"), true);
  await page.click("#pause");
  await page.waitForFunction(() => !window.playground.state().running);
  await drawn();
  const s = await page.evaluate(() => playground.state());
  assert.equal(s.traceKept, 10000);
  const note = await page.textContent("#trace-note");
  assert.match(note, new RegExp(`${s.traceTotal - 10000} earlier lines dropped`));
  const m = s.machine.machine;
  assert.equal(m.state, 0);
  assert.match(await page.textContent("#ending"), /Paused/);
  // Paused means paused: nothing more is executed.
  await page.waitForTimeout(200);
  assert.equal((await machine()).machine.executed, m.executed);
  await page.click("#reset");
  await page.waitForFunction(() => window.playground.state().machine.machine.executed === 0);
  await drawn();
  const r = await page.evaluate(() => playground.state());
  assert.equal(r.traceTotal, 0);
  assert.equal(await page.textContent("#trace-note"), "0 stores");
});

test("a file with CR LF, a lone CR, a tab, a NUL and bytes above 127 reaches the compiler as is", async () => {
  const bytes = Buffer.concat([
    latin1("var x, y;\r\nbegin\r\n\tx := 1;\r y := x + 2;\r\n"),
    Buffer.from([0]),
    latin1(" x := y \xe9\xfe"),
    latin1("\r\n end.\r\n"),
  ]);
  await openBytes(bytes);
  assert.ok(latin1(await consoleText()).equals(nativeRun(bytes)));
  // Saving gives back the very same bytes.
  const download = page.waitForEvent("download");
  await page.click("#save");
  const saved = readFileSync(await (await download).path());
  assert.ok(saved.equals(bytes));
  // The source is in the page address too; loading that link gives the same bytes.
  await page.waitForFunction(() => location.hash.startsWith("#z="));
  const link = await page.evaluate(() => location.href);
  const other = await browser.context.newPage();
  await other.goto(link);
  await other.waitForFunction(() => window.playground !== undefined);
  const text = await other.evaluate(() => playground.editor.getText());
  assert.ok(latin1(text).equals(bytes));
  await other.close();
});

test("division by zero reached by Run: the failure and its cause, with the state kept", async () => {
  await loadSample("divide");
  await page.click("#run");
  await page.waitForFunction(() => window.playground.state().machine.machine.state === 2);
  const m = await machine();
  assert.equal(m.machine.failure.cause, 1);
  // a := 10, b := 2, then c := a / b and b := b - 1 while b >= 0: 5, 1, 10, 0, and a / 0 fails.
  assert.match(await page.textContent("#ending"), /^Runtime error at instruction \d+ \(OPR 0 5\): division by zero\./);
  assert.equal(await page.textContent("#machine-state"), "failed");
  assert.equal(await page.locator("#code .code-row.failing").count(), 1);
  const text = await consoleText();
  assert.ok(text.endsWith("START PL/0\n         10\n          2\n          5\n          1\n         10\n          0\nc_e na konci interpret"), text.slice(-200));
  // The pane's last row is the one without a line end.
  await d.show("console");
  await drawn();
  const rows = await page.$$eval("#console .console-row", (rs) => rs.map((r) => r.textContent));
  assert.deepEqual(rows.slice(-2), ["          0", "c_e na konci interpret"]);
  assert.deepEqual(cellsOf(m, 4, 6), [10, 0, 10]); // a, b, c
  assert.equal((await page.$$("#stack-rows .cell")).length, m.machine.top);
  // Step would start the run again.
  assert.equal(await page.isDisabled("#step"), false);
});

test("10 million parentheses end as too deeply nested, never as a trap", async () => {
  const n = 10_000_000;
  const source = Buffer.concat([latin1("var x; begin x := "), Buffer.alloc(n, "("), latin1("1 end.")]);
  await openBytes(source, "deep.pl0");
  const text = await consoleText();
  assert.ok(text.endsWith(TOO_DEEP));
  // As the console's --explain says it, with this page's bound.
  assert.equal(await page.textContent("#ending"), "More than 1000 statements and expressions are being compiled at once.");
  assert.equal(await page.$eval("#listing", (e) => e.textContent), "\n");
  // And the page goes on working.
  await loadSample("nested");
  await page.evaluate(() => playground.step());
  assert.equal((await machine()).machine.pc, 20);
});

test("the page stays on its own origin and reports no problems", async () => {
  const origin = new URL(url).origin;
  for (const r of requests) assert.ok(r.startsWith(origin) || r.startsWith("data:") || r.startsWith("blob:"), r);
  assert.deepEqual(problems, []);
  const csp = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
  assert.match(csp, /default-src 'self'/);
});
