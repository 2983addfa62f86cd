// The Compiler view in headless Chromium: the compile of a small program stepped forwards and
// back against values worked out from the parser by hand (the same program and event numbers as
// the unit test of the events), error recovery shaded, source and code linked both ways, and a
// 5 MB source; and the page's vocabulary, which is the core's.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { execFileSync } from "node:child_process";
import { readFileSync, mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { serve, launch, openPage } from "./harness.mjs";
import { binary, latin1 } from "./helpers.mjs";
import { setVocabulary, setSpellings } from "../src/vocabulary.js";

let server, browser, page, problems;

// Event numbers below count from 0; event k is line k + 1 of its --trace-compile.
const SMALL = "const n = 2;\nvar x;\nprocedure p;\n  x := x - 1;\nbegin\n  x := n;\n  while x > 0 do\n    if odd x then call p\n end.\n";
const RECOVERY = "var x;\nbegin x := then do 3;\n x := ) ;\nend.";

before(async () => {
  let url;
  ({ server, url } = await serve());
  browser = await launch();
  ({ page, problems } = await openPage(browser.context, url));
  await page.evaluate(() => playground.compile(false));
  await page.evaluate(() => playground.showTab("compiler"));
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function compileText(text) {
  await page.evaluate(async (t) => {
    playground.editor.setText(t);
    await playground.compile(false);
  }, text);
  await page.evaluate(() => playground.drawn());
}

async function at(k) {
  await page.evaluate((i) => playground.compiler.goTo(i), k);
  return view();
}

// What the view shows now.
function view() {
  return page.evaluate(() => {
    const texts = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent.trim());
    return {
      where: document.querySelector(".cv-where").textContent,
      words: document.querySelector(".cv-words").textContent,
      chain: texts(".cv-chain .cv-link b"),
      names: [...document.querySelectorAll(".cv-table tbody tr")].map((r) => [...r.children].map((c) => c.textContent)),
      code: [...document.querySelectorAll(".cv-code .cv-code-row")].map((r) => [...r.children].map((c) => c.textContent).join(" ")),
      latest: document.querySelector(".cv-code .cv-latest .ix")?.textContent ?? null,
      // By place, and by name at one place.
      marks: playground.editorMarks().sort((a, b) => a.from - b.from || a.cls.localeCompare(b.cls)).map((m) => [m.cls, m.text]),
    };
  });
}

test("stepping the compile forwards and back shows the chain, the symbol, the table and the code", async () => {
  await compileText(SMALL);
  let v = await at(0);
  assert.equal(v.where, "event 1 of 180");
  assert.match(v.words, /getsym delivers const at 1:1/);
  assert.deepEqual(v.marks, [["cv-symbol", "const"]]);
  assert.deepEqual(v.chain, []);

  // Event 22: p's block has begun; p's address holds its entry jump's index until its code begins.
  v = await at(22);
  assert.deepEqual(v.chain, ["block", "block"]);
  assert.deepEqual(v.marks, [["cv-symbol", "x"]]);
  assert.deepEqual(v.names, [
    ["1", "n", "const", "", "", "2"],
    ["2", "x", "var", "0", "3", ""],
    ["3", "p", "proc", "0", "1", "0"],
  ]);
  assert.deepEqual(v.code, ["0 JMP 0 ? open"]);
  assert.match(v.words, /its address holds 1, where its entry jump is/);

  // Event 107: the LOD of the while's condition, deep inside the main block's compound statement.
  v = await at(107);
  assert.deepEqual(v.chain, ["block", "statement", "statement", "condition", "expression", "term", "factor"]);
  assert.deepEqual(v.marks, [["cv-symbol", "x"]]);
  assert.equal(v.code.length, 12);
  assert.equal(v.code[0], "0 JMP 0 8");
  assert.equal(v.code[11], "11 LOD 0 3");
  assert.equal(v.latest, "11");
  assert.deepEqual(v.names[2], ["3", "p", "proc", "0", "2", "3"]);
  assert.match(v.words, /gen emits 11: LOD 0 3 for x at 7:9/);

  // One back: the lookup before it, and the code without it.
  await page.click(".cv-controls [data-act=back]");
  v = await view();
  assert.equal(v.where, "event 107 of 180");
  assert.match(v.words, /position finds x at entry 2/);
  assert.equal(v.code.length, 11);

  // Running to the next instruction four times: the LOD again, the LIT 0, the relation, then the
  // JPC of the while, left open.
  for (let i = 0; i < 4; i++) await page.click(".cv-controls [data-act=gen]");
  v = await view();
  assert.equal(v.where, "event 130 of 180");
  assert.equal(v.code[14], "14 JMC 0 ? open");
  assert.match(v.words, /its target left open/);
  assert.deepEqual(v.chain, ["block", "statement", "statement"]);
  // The while's JPC is filled in at event 165, after the loop's JMP back.
  v = await at(165);
  assert.equal(v.code[14], "14 JMC 0 20");
  assert.equal(v.code[19], "19 JMP 0 11");
  assert.match(v.words, /the jump at 14 gets its target: 20/);

  // The keys of the machine view: F10 one forward, Shift+F10 one back.
  await page.keyboard.press("F10");
  assert.equal((await view()).where, "event 167 of 180");
  await page.keyboard.press("Shift+F10");
  assert.equal((await view()).where, "event 166 of 180");

  // At the end every name of the main block is hidden and the compile is complete.
  v = await at(179);
  assert.deepEqual(v.names.map((r) => r[1]), ["n (hidden)", "x (hidden)", "p (hidden)"]);
  assert.equal(v.words, "The compile is complete.");
  assert.equal(v.code.length, 21);
  assert.deepEqual(problems, []);
});

test("error recovery: the skipped text is shaded and the set that stopped it named", async () => {
  await compileText(RECOVERY);
  await at(0);
  await page.click(".cv-controls [data-act=error]");
  let v = await view();
  assert.match(v.words, /error 24 at 2:12/);
  assert.deepEqual(v.marks, [["cv-error", "then"], ["cv-symbol", "then"]]);
  // The symbols skipped come one by one; then the skip, stopped by the number the test expects.
  for (let i = 0; i < 3; i++) await page.click(".cv-controls [data-act=step]");
  v = await view();
  assert.match(v.words, /test skips 2 symbols \(2:12 to 2:17\), up to number, which is in the expected set/);
  assert.deepEqual(v.marks.filter((m) => m[0] === "cv-skipped"), [["cv-skipped", "then do"]]);
  // The second: ")" skipped up to the ";" of the stop set.
  await page.click(".cv-controls [data-act=error]");
  for (let i = 0; i < 2; i++) await page.click(".cv-controls [data-act=step]");
  v = await view();
  assert.match(v.words, /test skips 1 symbol \(3:7 to 3:7\), up to ;, which is in the stop set/);
  assert.deepEqual(v.marks.filter((m) => m[0] === "cv-skipped"), [["cv-skipped", "then do"], ["cv-skipped", ")"]]);
  assert.deepEqual(v.marks.filter((m) => m[0] === "cv-error").map((m) => m[1]), ["then", ")"]);
});

test("a statement pointed at marks its instructions; an instruction clicked marks its construct", async () => {
  await compileText(SMALL);
  await at(179);
  // The cursor in "x := n" (line 6): its LIT and STO, in both views.
  await page.evaluate((offset) => playground.editor.setCursor(offset), SMALL.indexOf("x := n") + 2);
  const linked = (sel) => page.$$eval(sel, (rows) => rows.map((r) => r.dataset.index));
  assert.deepEqual(await linked(".cv-code .cv-code-row.linked"), ["9", "10"]);
  assert.deepEqual(await linked("#code .code-row.linked"), ["9", "10"]);
  // In "call p" inside the if: the CAL alone; on "if": the whole if statement.
  await page.evaluate((offset) => playground.editor.setCursor(offset), SMALL.indexOf("call p") + 1);
  assert.deepEqual(await linked(".cv-code .cv-code-row.linked"), ["18"]);
  await page.evaluate((offset) => playground.editor.setCursor(offset), SMALL.indexOf("if odd"));
  assert.deepEqual(await linked("#code .code-row.linked"), ["15", "16", "17", "18"]);
  // A statement's end lies after it: just past "x := n" is the compound statement around it.
  await page.evaluate((offset) => playground.editor.setCursor(offset), SMALL.indexOf("x := n") + "x := n".length);
  assert.deepEqual(await linked(".cv-code .cv-code-row.linked"), ["9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19"]);

  // The comparison of the while names its ">"; in the Machine view, the OPR 6 names its "odd".
  await page.click('.cv-code .cv-code-row[data-index="13"]');
  let marks = await page.evaluate(() => playground.editorMarks().filter((m) => m.cls === "cv-construct").map((m) => m.text));
  assert.deepEqual(marks, [">"]);
  // A tree node marks the text of its activation: the while statement.
  await page.evaluate(() => playground.compiler.goTo(130));
  await page.click(".cv-tree .cv-node.cv-current");
  marks = await page.evaluate(() => playground.editorMarks().filter((m) => m.cls === "cv-construct").map((m) => m.text));
  assert.deepEqual(marks, ["while x > 0 do\n    if odd x then call p"]);

  await page.evaluate(() => playground.showTab("machine"));
  await page.click('#code .code-row[data-index="16"]');
  marks = await page.evaluate(() => playground.editorMarks().map((m) => [m.cls, m.text]));
  assert.deepEqual(marks, [["cv-construct", "odd"]]);
  await page.click('#code .code-row[data-index="16"]'); // the breakpoint off again
  await page.evaluate(() => playground.showTab("compiler"));
});

test("the view passes the accessibility checks", async () => {
  await compileText(SMALL);
  await at(130);
  const axe = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
  // Evaluated through the debugging protocol, which the page's script policy does not govern.
  await page.evaluate(readFileSync(axe, "utf8"));
  const violations = await page.evaluate(async () =>
    (await window.axe.run(document.querySelector("#view-compiler"))).violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.html).join(" ")}`),
  );
  assert.deepEqual(violations, []);
});

test("a 5 MB source keeps the page answering; the first events and the ending are kept", async () => {
  const big = "var x;\nbegin" + " ;".repeat(2500000) + "\n x := 1 end.\n";
  await compileText(big);
  let v = await view();
  assert.match(v.where, /^event 1 of 200000 \(\d+ later events not kept\)$/);
  const dropped = Number(/\((\d+) later/.exec(v.where)[1]);
  assert.ok(dropped > 10000000, v.where);
  v = await at(199999);
  assert.equal(v.words, "The compile is complete.");
  // Only what is in sight is drawn: the tree holds the chain and a bounded number of rows.
  const rows = await page.$$eval(".cv-tree > *", (r) => r.length);
  assert.ok(rows < 1000, `${rows} rows in the tree`);
  v = await at(150000);
  assert.deepEqual(v.chain, ["block", "statement", "statement"]);
  assert.equal(await page.evaluate(() => 6 * 7), 42);
  assert.deepEqual(problems, []);
});

// The --json document of the native binary on `text`.
function nativeJson(text) {
  const dir = mkdtempSync(join(tmpdir(), "pl0-json-"));
  try {
    writeFileSync(join(dir, "p.pl0"), latin1(text));
    return JSON.parse(execFileSync(binary, ["--json", "p.pl0"], { cwd: dir }).toString("latin1"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test("the page's vocabulary is the core's: hint kinds, endings, causes, and sets as wide as the symbols", async () => {
  const v = await page.evaluate(() => playground.vocabulary());
  const schema = JSON.parse(readFileSync(new URL("../../docs/result.schema.json", import.meta.url), "utf8")).properties;
  assert.deepEqual(v.hints, schema.hints.items.properties.kind.enum);
  assert.deepEqual(v.endings.map((e) => e.name).filter((n) => n !== "not_ended").sort(), [...schema.ending.enum].sort());
  assert.deepEqual(v.causes.map((c) => c.name).filter((n) => n !== "none"), schema.failure.oneOf[1].properties.cause.enum);

  // A compile's warnings are of the kinds --json names, the odd relation (the sixth) among them.
  const text = "var x, X;\nbegin\n  { note } if odd x = 0 then x := 1;\n  x := 12\n34\nend.\n";
  await compileText(text);
  const kinds = await page.evaluate(() => playground.state().compiled.hints.map((h) => h.kind));
  assert.deepEqual(kinds, nativeJson(text).hints.map((h) => h.kind));
  assert.ok(kinds.includes("odd_relation"), kinds.join());

  // An event's set takes as many numbers as the symbols need; the last symbol's bit decodes.
  assert.equal(v.setWords, Math.ceil(v.symbols.length / 32));
  assert.equal(v.fields.stop - v.fields.given, v.setWords);
  setVocabulary(v);
  const last = v.symbols.length - 1;
  const set = new Int32Array(v.setWords);
  set[last >> 5] |= 1 << (last & 31);
  assert.deepEqual(setSpellings(set, 0), [v.symbols[last].spelling]);
  // With a 33rd symbol, the sets take a second number and its bit is the 33rd spelling.
  const symbols = [...v.symbols];
  while (symbols.length < 33) symbols.push({ name: `EXTRA${symbols.length}`, spelling: `%${symbols.length}`, kind: "operator" });
  setVocabulary({ ...v, symbols, setWords: Math.ceil(symbols.length / 32) });
  assert.deepEqual(setSpellings(Int32Array.of(0, 1), 0), [symbols[32].spelling]);
  assert.deepEqual(setSpellings(Int32Array.of(1, 0), 0), [v.symbols[0].spelling]);
});
