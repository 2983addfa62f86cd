// The page as a first-year student tries it: the source mark during a paced run, an editor that
// types only what is typed, Step and Run after the end, the keys in the Compiler view, text pasted
// from a document, a runtime failure in words, the keyboard in the Compiler view and the code, and
// the small things (underlines while the Compiler view looks back, a slow compiler, the code's
// ring, the phone's targets, the console's role, the file input).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { serve, launch, openPage } from "./harness.mjs";
import { driver, binary, latin1, nativeRun } from "./helpers.mjs";

let server, url, browser, page, problems, d;

before(async () => {
  ({ server, url } = await serve());
  browser = await launch();
  ({ page, problems } = await openPage(browser.context, url));
  d = driver(page);
  await page.evaluate(() => playground.compile(false));
});

after(async () => {
  await browser?.close();
  server?.close();
});

// Standard error of `pl0 --explain` on `bytes`.
function explained(bytes) {
  const dir = mkdtempSync(join(tmpdir(), "pl0-explain-"));
  try {
    writeFileSync(join(dir, "ZDROJ.PL0"), bytes);
    return spawnSync(binary, ["--explain"], { cwd: dir, encoding: "latin1" }).stderr;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// axe-core finds nothing serious, critical or moderate in `selector`, in either scheme.
async function noAxeFindings(selector) {
  if (!(await page.evaluate(() => typeof window.axe !== "undefined"))) await page.evaluate(axeSource);
  for (const colorScheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme });
    const found = await page.evaluate(async (s) => (await window.axe.run(s, { resultTypes: ["violations"] })).violations
      .filter((v) => ["serious", "critical", "moderate"].includes(v.impact)).map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`), selector);
    assert.deepEqual(found, [], `${selector}, ${colorScheme}`);
  }
  await page.emulateMedia({ colorScheme: "light" });
}

// The text marked as executing in the editor and the construct of the instruction the machine
// stands at, read together.
const executing = () => page.evaluate(async () => {
  await playground.drawn();
  const v = playground.editor.view;
  const el = v.contentDOM.querySelector(".cm-executing");
  const { machine, running } = playground.state();
  const c = playground.state().compiled.code[machine.machine.pc]?.construct;
  return { running, marked: el ? v.posAtDOM(el) : null, construct: c ? c.offset : null };
});

test("a paced Run marks the running code in the source as it goes", async () => {
  await d.loadSample("nested");
  await d.show("machine");
  await page.selectOption("#speed", "10");
  await page.click("#run");
  // A state drawn while running, its mark on its construct (the sample's text is ASCII, so
  // offsets are positions).
  let seen = null;
  for (let i = 0; i < 20 && !seen; i++) {
    const s = await executing();
    if (s.running && s.marked !== null && s.marked === s.construct) seen = s;
  }
  assert.ok(seen, JSON.stringify(await executing()));
  await page.click("#pause");
  await d.stopped();
  await page.selectOption("#speed", "0");
});

test("the editor types what is typed: no brackets closed, the line's indent kept", async () => {
  await page.evaluate(() => playground.editor.setText(""));
  await page.click("#editor .cm-content");
  await page.keyboard.type("  abc := (1 + 2;");
  await page.keyboard.press("Enter");
  await page.keyboard.type("ab");
  await page.keyboard.press("Enter");
  await page.keyboard.type("end.");
  await page.keyboard.press("Enter");
  await page.keyboard.type("x := [a] {b} 'c' \"d\"");
  assert.equal(await page.evaluate(() => playground.editor.getText()), "  abc := (1 + 2;\n  ab\n  end.\n  x := [a] {b} 'c' \"d\"");
});

test("after the end or a failure, Step and Run start a new run of the same code", async () => {
  await d.loadSample("divide");
  await page.click("#run");
  await page.waitForFunction(() => window.playground.state().machine.machine.state === 2);
  await d.drawn();
  const failed = await d.consoleText();
  assert.deepEqual(await page.$$eval("#step, #over, #run, #reset", (bs) => bs.map((b) => b.disabled)), [false, false, false, false]);
  const g = await page.evaluate(() => playground.state().generation);
  await page.click("#step");
  await page.waitForFunction((g0) => {
    const s = window.playground.state();
    return s.generation === g0 + 1 && s.machine.machine.executed === 1 && s.machine.machine.state === 0;
  }, g);
  await page.click("#run");
  await page.waitForFunction(() => window.playground.state().machine.machine.state === 2);
  assert.equal(await d.consoleText(), failed);
  // An ended run too, from the key.
  await d.loadSample("factorial");
  await page.click("#run");
  await page.waitForFunction(() => window.playground.state().machine.machine.state === 1);
  const ended = await d.consoleText();
  const g1 = await page.evaluate(() => playground.state().generation);
  await page.keyboard.press("F8");
  await page.waitForFunction((g0) => {
    const s = window.playground.state();
    return s.generation === g0 + 1 && s.machine.generation === s.generation && s.machine.machine.state === 1;
  }, g1);
  assert.equal(await d.consoleText(), ended);
});

test("Shift+F9 resets with the Compiler view in sight; F9 alone still goes to the next error there", async () => {
  await d.loadSample("errors");
  await d.show("compiler");
  const g = await page.evaluate(() => playground.state().generation);
  await page.keyboard.press("F9");
  assert.ok((await page.evaluate(() => playground.compiler.at)) > 0);
  await page.keyboard.press("Shift+F9");
  await page.waitForFunction((g0) => window.playground.state().generation === g0 + 1, g);
  await d.show("machine");
});

// The lines of --explain's note on the characters outside printable ASCII, without their indent.
const namedByConsole = (bytes) => {
  const err = explained(bytes);
  const from = err.indexOf("note: the source holds characters outside printable ASCII");
  assert.ok(from >= 0, err);
  return err.slice(err.indexOf("\n", from) + 1).split("\n").filter((l) => l.startsWith("    ")).map((l) => l.trim());
};

test("characters pasted from a document are named as --explain names them, and replaced by ASCII on request", async () => {
  // A file that holds a byte order mark, an en dash, a no-break space and a typographic quote.
  const file = latin1("\xef\xbb\xbfvar x;\nbegin\n  x := 3 \xe2\x80\x93 1;\n\xc2\xa0 x := x\xe2\x80\x99\nend.\n");
  await d.openBytes(file);
  const shown = () => page.$$eval("#characters li", (ls) => ls.map((l) => l.textContent));
  assert.deepEqual(await shown(), namedByConsole(file));
  assert.equal((await shown())[1], "U+2013 EN DASH, bytes E2 80 93, at 3:10");
  await noAxeFindings("#view-source");
  // What is compiled is what the file holds.
  assert.ok(latin1(await d.consoleText()).equals(nativeRun(file)));
  // A name goes to its place.
  await page.click("#characters li:nth-child(2) button");
  assert.equal(await page.evaluate(() => playground.editor.cursor()), 3 + 7 + 6 + 9);
  await page.click("#characters-replace");
  assert.ok(latin1(await page.evaluate(() => playground.editor.getText())).equals(latin1("\xef\xbb\xbfvar x;\nbegin\n  x := 3 - 1;\n  x := x'\nend.\n")));
  assert.deepEqual(await shown(), ["U+FEFF BYTE ORDER MARK, bytes EF BB BF, at 1:1"]);

  // Pasted into the editor: the dash is sent as its UTF-8 bytes, the no-break space as one byte.
  await page.evaluate(async () => {
    playground.editor.setText("var x;\nbegin x := 5 \u2013 2;\u00a0x := 1 end.");
    await playground.compile(false);
  });
  await d.drawn();
  const sent = Buffer.concat([latin1("var x;\nbegin x := 5 "), Buffer.from("\u2013", "utf8"), latin1(" 2;\xa0x := 1 end.")]);
  assert.deepEqual(await shown(), namedByConsole(sent));
  assert.deepEqual(await shown(), ["U+2013 EN DASH, bytes E2 80 93, at 2:14", "byte A0 (not UTF-8; in Latin-1 U+00A0 NO-BREAK SPACE), at 2:20"]);
  await page.click("#characters-replace");
  assert.equal(await page.evaluate(() => playground.editor.getText()), "var x;\nbegin x := 5 - 2; x := 1 end.");
  assert.match(await page.textContent("#characters"), /2 replaced by ASCII/);
});

test("a runtime failure in words, as --explain says it, with the console's own text beside it", async () => {
  const cases = [
    latin1("var x, y;\nbegin x := 0; y := 5 / x end.\n"),
    latin1("procedure p;\n  call p;\ncall p.\n"),
  ];
  for (const bytes of cases) {
    await d.openBytes(bytes);
    const first = explained(bytes).split("\n")[0];
    const ending = await page.evaluate(() => {
      const e = document.getElementById("ending");
      const said = e.querySelector(".console-said");
      return { words: e.firstChild.textContent, label: said?.querySelector(".label")?.textContent, said: said?.querySelector("samp")?.textContent };
    });
    assert.equal(ending.words, `${first[0].toUpperCase()}${first.slice(1)}.`);
    assert.match(ending.label ?? "", /console/i);
    assert.equal(ending.said, (await d.consoleText()).split("\n").at(-1));
    assert.equal(ending.said, "c_e na konci interpret");
  }
  await noAxeFindings("#status");
});

test("the parse tree takes the arrow keys and Enter; the Compiler view's code and the Machine view's take Enter", async () => {
  await d.loadSample("nested");
  await d.show("compiler");
  await page.evaluate(() => playground.compiler.goTo(40));
  await d.drawn();
  const active = (sel) => page.evaluate((s) => {
    const box = document.querySelector(s);
    const id = box.getAttribute("aria-activedescendant");
    const el = id && document.getElementById(id);
    return el ? { text: el.textContent, level: el.getAttribute("aria-level"), expanded: el.getAttribute("aria-expanded"), inside: box.contains(el) } : null;
  }, sel);
  await page.focus(".cv-tree");
  await page.keyboard.press("Home");
  assert.equal((await active(".cv-tree")).level, "1");
  // Down to the first open node: the outermost procedure active.
  for (let i = 0; i < 5 && (await active(".cv-tree")).expanded !== "true"; i++) await page.keyboard.press("ArrowDown");
  const outer = await active(".cv-tree");
  assert.deepEqual([outer.level, outer.expanded, outer.inside], ["1", "true", true]);
  // Left on an open node folds it; Right opens it, and again goes to its first child.
  const items = () => page.locator(".cv-tree [role=treeitem]").count();
  const unfolded = await items();
  await page.keyboard.press("ArrowLeft");
  assert.equal((await active(".cv-tree")).expanded, "false");
  assert.ok((await items()) < unfolded - 10, `${await items()} of ${unfolded} items`);
  await page.keyboard.press("ArrowRight");
  assert.equal((await active(".cv-tree")).expanded, "true");
  assert.equal(await items(), unfolded);
  await page.keyboard.press("ArrowRight");
  const child = await active(".cv-tree");
  assert.equal(child.level, "2");
  await page.keyboard.press("ArrowDown");
  assert.notDeepEqual(await active(".cv-tree"), child);
  await page.keyboard.press("ArrowUp");
  assert.deepEqual(await active(".cv-tree"), child);
  await page.keyboard.press("Enter");
  const marked = await page.evaluate(() => playground.editorMarks().filter((m) => m.cls === "cv-construct"));
  assert.equal(marked.length, 1);
  // The code: arrow keys move, Enter marks the construct.
  await page.focus(".cv-code");
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowDown");
  assert.match((await active(".cv-code")).text, /^1/);
  await page.keyboard.press("Enter");
  const construct = await page.evaluate(() => {
    const c = playground.state().compiled.code[1].construct;
    return [c.offset, c.offset + c.length];
  });
  const marks = await page.evaluate(() => playground.editorMarks().filter((m) => m.cls === "cv-construct").map((m) => [m.from, m.to]));
  assert.deepEqual(marks, [construct]);
  // The Machine view's code: Enter sets the breakpoint and marks the construct, as a click does.
  await d.show("machine");
  await page.focus("#code");
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  const two = await page.evaluate(() => {
    const c = playground.state().compiled.code[2].construct;
    return [c.offset, c.offset + c.length];
  });
  assert.equal(await page.locator('#code [data-index="2"].breakpoint').count(), 1);
  assert.deepEqual(await page.evaluate(() => playground.editorMarks().filter((m) => m.cls === "cv-construct").map((m) => [m.from, m.to])), [two]);
  await page.keyboard.press("Enter");
});

test("while the Compiler view looks back, the editor underlines only the errors reported so far", async () => {
  await d.loadSample("errors");
  const all = (await page.evaluate(() => playground.editor.diagnostics())).filter((x) => x.severity === "error").length;
  assert.ok(all >= 2);
  await d.show("compiler");
  const errorsAt = async (i) => {
    await page.evaluate((k) => playground.compiler.goTo(k), i);
    return (await page.evaluate(() => playground.editor.diagnostics())).filter((x) => x.severity === "error").length;
  };
  assert.equal(await errorsAt(0), 0);
  const firstError = await page.evaluate(() => {
    playground.compiler.goTo(0);
    playground.compiler.nextError();
    return playground.compiler.at;
  });
  assert.equal(await errorsAt(firstError - 1), 0);
  assert.equal(await errorsAt(firstError), 1);
  assert.equal(await errorsAt(1e9), all);
  await page.evaluate(() => playground.compiler.goTo(0));
  await d.show("machine");
  await d.drawn();
  assert.equal((await page.evaluate(() => playground.editor.diagnostics())).filter((x) => x.severity === "error").length, all);
});

test("while pl0.wasm loads, the page says so, and a Compile pressed meanwhile waits for it", async () => {
  const p = await browser.context.newPage();
  let release;
  const gate = new Promise((r) => (release = r));
  await p.route("**/pl0.wasm", async (route) => {
    await gate;
    await route.continue();
  });
  await p.goto(url);
  await p.waitForFunction(() => window.playground !== undefined);
  assert.match(await p.textContent("#ending"), /Loading the compiler/);
  await p.click("#compile");
  assert.match(await p.textContent("#ending"), /Loading the compiler/);
  release();
  await p.waitForFunction(() => window.playground.state().machine?.machine.state === 1);
  assert.match(await p.textContent("#ending"), /ran to END PL\/0/i);
  await p.close();
});

test("the code's keyboard ring shows only with the focus there, and starts again with a new program", async () => {
  await d.loadSample("nested");
  await d.show("machine");
  await page.focus("#code");
  await page.keyboard.press("End");
  const ring = () => page.$eval("#code .code-row.selected", (r) => getComputedStyle(r).outlineStyle).catch(() => "none");
  assert.equal(await ring(), "solid");
  await page.focus("#compile");
  assert.equal(await ring(), "none");
  await d.loadSample("factorial");
  assert.equal(await page.$eval("#code .code-row.selected", (r) => r.dataset.index), "0");
});

test("the file input is cleared after an open; the console is a log inside its tab panel", async () => {
  await d.openBytes(latin1("var x; x := 1."));
  assert.equal(await page.$eval("#file", (f) => f.files.length), 0);
  const roles = await page.evaluate(() => {
    const panel = document.getElementById(document.querySelector('#outputs [data-tab="console"]').getAttribute("aria-controls"));
    const log = panel.matches("[role=log]") ? null : panel.querySelector("[role=log]");
    return { panel: panel.getAttribute("role"), log: log?.getAttribute("aria-label") ?? null };
  });
  assert.deepEqual(roles, { panel: "tabpanel", log: "Standard output" });
});

test("on a phone the download of the whole output is a 44 px target", async () => {
  const p = await browser.context.newPage();
  await p.setViewportSize({ width: 390, height: 844 });
  await p.goto(url);
  await p.waitForFunction(() => window.playground !== undefined);
  await p.evaluate(() => playground.showTab("console"));
  const box = await p.$eval("#console-download", (b) => b.getBoundingClientRect().toJSON());
  assert.ok(box.height >= 44, `${box.height} px`);
  await p.close();
});

test("nothing the student did broke a rule of the page", () => {
  assert.deepEqual(problems, []);
});
