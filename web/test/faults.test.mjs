// The page as a student uses it: long and never-ending output, links, keys on the error list, paced
// runs, breakpoints across a new compile, a compiler that cannot be loaded, and the worker under
// the site's security policy.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { join, dirname } from "node:path";
import { tmpdir } from "node:os";
import { deflateSync } from "fflate";
import { fileURLToPath } from "node:url";
import { serve, launch, openPage } from "./harness.mjs";
import { driver, latin1, nativeRun, nativePrefix, contrast } from "./helpers.mjs";

const here = dirname(fileURLToPath(import.meta.url));
let server, url, browser, page, problems, d;

before(async () => {
  ({ server, url } = await serve({ extra: { "/probe-worker.js": join(here, "probe_worker.js") } }));
  browser = await launch();
  ({ page, problems } = await openPage(browser.context, url));
  d = driver(page);
  await page.evaluate(() => playground.compile(false));
});

after(async () => {
  await browser?.close();
  server?.close();
});

const ms = async (action) => {
  const t = Date.now();
  await action();
  return Date.now() - t;
};

test("a never-ending program that stores: the page answers, Pause is quick, the console draws only what is in sight", async () => {
  await page.selectOption("#sample", "endless");
  await d.show("console");
  await page.evaluate(() => playground.compile(true));
  // Well past the megabyte the console pane keeps.
  await page.waitForFunction(() => window.playground.state().machine?.machine.stores > 300000, null, { timeout: 20000 });
  let worst = 0;
  for (let i = 0; i < 15; i++) {
    worst = Math.max(worst, await ms(() => page.evaluate(() => 1)));
    await page.waitForTimeout(100);
  }
  assert.ok(worst < 500, `the page took ${worst} ms to answer`);
  const clicked = await ms(() => page.click('#views [role=tab][data-view="machine"]'));
  // Bounds far above what the page takes (about 100 ms on two busy cores) and far below what a
  // page that redraws the whole console took (4 to 9 s).
  assert.ok(clicked < 1500, `a click on a tab took ${clicked} ms`);
  await d.show("console");
  const paused = await ms(async () => {
    await page.click("#pause");
    await page.waitForFunction(() => !window.playground.state().running);
  });
  assert.ok(paused < 1500, `Pause took ${paused} ms`);
  await d.drawn();
  const rows = await page.$$eval("#console .console-row", (rs) => rs.map((r) => r.textContent));
  assert.ok(rows.length > 5 && rows.length < 200, `${rows.length} rows in the page`);
  // Followed to the end: the last row in sight is the last line written.
  const lines = (await d.consoleText()).split("\n");
  const last = lines.at(-1) === "" ? lines.at(-2) : lines.at(-1);
  assert.equal(rows.filter((r) => r !== "").at(-1), last);
  const stores = (await d.machine()).machine.stores;
  assert.equal(Number(last.trim()), stores - 1);
});

test("the whole output of a paused run is made again for the download", async () => {
  await d.loadSample("endless");
  await d.show("console");
  await page.click("#run");
  await page.waitForFunction(() => window.playground.state().machine.machine.stores > 50000);
  await page.click("#pause");
  await d.stopped();
  const info = await page.evaluate(() => playground.consoleInfo());
  assert.ok(info.omitted > 0);
  const kept = latin1(await d.consoleText());
  const download = page.waitForEvent("download");
  await page.click("#console-download");
  const whole = readFileSync(await (await download).path());
  assert.equal(whole.length, info.head + info.omitted + info.tail);
  assert.ok(whole.subarray(0, info.head).equals(kept.subarray(0, info.head)));
  assert.ok(whole.subarray(whole.length - info.tail).equals(kept.subarray(info.head)));
});

// Each way a run can end, downloaded: the bytes are the native binary's standard output.
test("Download the whole output gives the binary's standard output for every ending", async () => {
  const cases = [
    ["ran to END", latin1("var x;\nbegin x := 6; x := x * 7 end.\n")],
    ["compile errors", latin1("var x;\nbegin x := y; z := 1 end.\n")],
    ["program incompleted", latin1("var x;\nbegin x := 1 end")],
    ["program too long", readFileSync(new URL("../../tests/golden/code_202_program_too_long/ZDROJ.PL0", import.meta.url))],
    ["division by zero", latin1("var a, b;\nbegin a := 7; b := 0; a := a / b end.\n")],
    ["stack overflow", latin1("procedure p;\n  call p;\ncall p.\n")],
  ];
  for (const [ending, source] of cases) {
    await d.openBytes(source);
    const native = nativeRun(source);
    const download = page.waitForEvent("download");
    await page.click("#console-download");
    const got = readFileSync(await (await download).path());
    assert.ok(got.equals(native), `${ending}: ${got.length} bytes ending ${JSON.stringify(got.toString("latin1").slice(-30))}, the binary's ${native.length} ending ${JSON.stringify(native.toString("latin1").slice(-30))}`);
    assert.equal(await page.textContent("#ending"), `The whole output (${native.length.toLocaleString("en-US")} bytes) is downloaded.`, ending);
  }
  // A never-ending program, paused: as far as the binary's output goes after as many instructions.
  await d.loadSample("endless");
  await page.click("#run");
  await page.waitForFunction(() => window.playground.state().machine.machine.stores > 2000);
  await page.click("#pause");
  await d.stopped();
  const info = await page.evaluate(() => playground.consoleInfo());
  const source = latin1(await page.evaluate(() => playground.editor.getText()));
  const download = page.waitForEvent("download");
  await page.click("#console-download");
  const got = readFileSync(await (await download).path());
  assert.equal(got.length, info.head + info.omitted + info.tail);
  assert.ok(got.equals(await nativePrefix(source, got.length)), "paused: the binary's output differs");
});

test("a long output keeps its head and its tail, says what lies between, and downloads whole", async () => {
  // It ends in a division by zero: the last line has no line end.
  const source = latin1("var i, j;\nbegin\n  i := 0;\n  while i < 300 do\n    begin\n      j := 0;\n      while j < 300 do j := j + 1;\n      i := i + 1\n    end;\n  i := i / (j - j)\n end.\n");
  await d.openBytes(source);
  const whole = nativeRun(source);
  const kept = latin1(await d.consoleText());
  const info = await page.evaluate(() => playground.consoleInfo());
  assert.equal(info.head + info.omitted + info.tail, whole.length);
  assert.ok(info.omitted > 0 && info.tail > 0);
  const head = kept.subarray(0, info.head).toString("latin1");
  assert.ok(head.startsWith("Zadej jmeno souboru"));
  // The head runs on a hundred lines past the line that starts the run.
  assert.equal(head.split("START PL/0\n")[1].split("\n").length, 101);
  assert.ok(kept.equals(Buffer.concat([whole.subarray(0, info.head), whole.subarray(whole.length - info.tail)])));
  const note = await page.textContent("#console-note");
  assert.match(note, new RegExp(`${info.omitted.toLocaleString("en-US")} bytes`));
  // The first rows in the pane are the head's.
  await page.$eval("#console", (e) => (e.scrollTop = 0));
  await d.drawn();
  assert.equal(await page.textContent("#console .console-row"), "Zadej jmeno souboru obsahujiciho zdrojovy text: ");
  // What is kept after the gap begins with a whole line of the output, and the pane's row after
  // the gap is that line.
  assert.equal(whole[whole.length - info.tail - 1], 10);
  const headRows = head.split("\n").length - 1;
  await page.$eval("#console", (e, row) => (e.scrollTop = row * 17), headRows);
  await d.drawn();
  const afterGap = await page.$eval("#console .console-gap", (g) => g.nextElementSibling.textContent);
  assert.equal(afterGap, kept.subarray(info.head).toString("latin1").split("\n")[0]);
  // And its last rows are the output's last lines, the one without a line end too.
  await page.$eval("#console", (e) => (e.scrollTop = e.scrollHeight));
  await d.drawn();
  const rows = await page.$$eval("#console .console-row", (rs) => rs.map((r) => r.textContent));
  assert.deepEqual(rows.slice(-2), ["        300", "c_e na konci interpret"]);
  const download = page.waitForEvent("download");
  await page.click("#console-download");
  assert.ok(readFileSync(await (await download).path()).equals(whole));
});

test("Enter on an error row moves the cursor there and leaves the source alone", async () => {
  await page.selectOption("#sample", "errors");
  await page.evaluate(() => playground.compile(true));
  await d.drawn();
  const text = await page.evaluate(() => playground.editor.getText());
  const errors = await page.evaluate(() => playground.state().compiled.errors);
  await page.focus('#errors tr[data-error="3"]');
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => playground.editor.cursor()), errors[3].at.offset);
  await page.focus('#errors tr[data-error="1"]');
  await page.keyboard.press(" ");
  assert.equal(await page.evaluate(() => playground.editor.cursor()), errors[1].at.offset);
  assert.equal(await page.evaluate(() => playground.editor.getText()), text);
});

// A source of about 60 KiB: a program repeated, and bytes that do not compress.
const bigProgram = latin1(`var x;\nbegin\n${"  x := x + 1;\n".repeat(4400)}  x := 0\n end.\n`);
let seed = 2463534242;
const noise = Buffer.from(Array.from({ length: 60 * 1024 }, () => {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return seed & 255;
}));

test("Link: a long source goes into the address compressed; one too long for it is refused, and old links still load", async () => {
  assert.ok(bigProgram.length > 60000);
  await d.openBytes(bigProgram);
  // The ending as the console's --explain words it.
  assert.equal(await page.textContent("#ending"), "The code needs more than 201 instructions.");
  // The word of the compile goes at the click itself, not once the clipboard has been written.
  const said = await page.evaluate(() => {
    document.getElementById("share").click();
    return document.getElementById("ending").textContent;
  });
  assert.match(said, /^The link to this source is in the address bar/);
  await page.evaluate(() => playground.shared());
  assert.match(await page.textContent("#ending"), /^The link to this source is in the address bar( and the clipboard)?\.$/);
  const link = await page.evaluate(() => location.href);
  assert.match(link, /#z=/);
  assert.ok(link.length < 8000, `${link.length} characters`);
  const other = await browser.context.newPage();
  for (const address of [link, `${url}#src=${latin1("var x;\r\nbegin x := 1 end.\xe9").toString("base64url")}`]) {
    await other.goto(address);
    await other.waitForFunction(() => window.playground !== undefined);
    const text = latin1(await other.evaluate(() => playground.editor.getText()));
    assert.ok(text.equals(address === link ? bigProgram : latin1("var x;\r\nbegin x := 1 end.\xe9")));
  }
  await other.close();

  await d.openBytes(noise);
  await page.click("#share");
  await page.evaluate(() => playground.shared());
  assert.match(await page.textContent("#ending"), /too long to share as a link.*Save/);
  assert.equal(await page.evaluate(() => location.hash), "");
});

test("a link that cannot be read says so and loads the first sample", async () => {
  const other = await browser.context.newPage();
  const errors = [];
  other.on("pageerror", (e) => errors.push(e.message));
  for (const hash of ["#src=A", "#z=AAAA", "#z=%%"]) {
    await other.goto(`${url}${hash}`);
    await other.waitForFunction(() => window.playground !== undefined);
    assert.match(await other.textContent("#ending"), /link could not be read/i);
    assert.equal(await other.evaluate(() => playground.editor.getText()), latin1(readFileSync(new URL("../../examples/ZDROJ.PL0", import.meta.url))).toString("latin1"));
  }
  assert.deepEqual(errors, []);
  await other.close();
});

// A link holds a source of at most 1 MiB; a few kilobytes of address can expand to gigabytes.
const LINK_SOURCE_MAX = 1 << 20;
const sourceOf = (size) => {
  const body = latin1(`var x;\nbegin\n${"  x := x + 1;\n".repeat(Math.floor(size / 14) - 2)}  x := 0\n end.`);
  return Buffer.concat([body, Buffer.alloc(size - body.length, "\n")]);
};

test("a link whose source is longer than a link holds is refused as too large, unexpanded; one at the bound loads", async () => {
  const atBound = sourceOf(LINK_SOURCE_MAX);
  const z = (bytes) => `#z=${Buffer.from(deflateSync(bytes, { level: 9 })).toString("base64url")}`;
  const cases = [
    // 87 KB of address that expands to 64 MiB of one byte.
    ["bomb", z(Buffer.alloc(64 << 20, "x")), null],
    ["one byte past the bound", z(Buffer.concat([atBound, latin1("\n")])), null],
    ["one byte past the bound, uncompressed", `#src=${Buffer.concat([atBound, latin1("\n")]).toString("base64url")}`, null],
    ["at the bound", z(atBound), atBound],
  ];
  const example = latin1(readFileSync(new URL("../../examples/ZDROJ.PL0", import.meta.url))).toString("latin1");
  for (const [name, hash, loads] of cases) {
    const other = await browser.context.newPage();
    await other.goto(`${url}${hash}`);
    await other.waitForFunction(() => window.playground !== undefined);
    const [text, ending] = await other.evaluate(() => [playground.editor.getText(), document.getElementById("ending").textContent]);
    if (loads) {
      assert.ok(latin1(text).equals(loads), `${name}: the source loads`);
      // Link makes a link of it again.
      await other.click("#share");
      await other.evaluate(() => playground.shared());
      assert.match(await other.textContent("#ending"), /link to this source is in the address bar/, name);
    } else {
      assert.equal(text, example, `${name}: the first sample, not the link's source`);
      assert.equal(ending, "The link could not be read (its source is too large: a link holds at most 1 MiB); the first sample is loaded instead.", name);
    }
    await other.close();
  }
  // Link makes no link of a source past the bound, however well it compresses.
  await page.evaluate(() => playground.editor.setText(" ".repeat((1 << 20) + 1)));
  await page.click("#share");
  assert.match(await page.textContent("#ending"), /too long to share as a link, a link holds at most 1 MiB; use Save/);
  assert.equal(await page.evaluate(() => location.hash), "");
});

// The division fails on line 6; the symbol read after it is the `end` on line 7.
test("the failing division is marked on its own line, at its operator", async () => {
  const source = latin1("var a, b;\nbegin\n  a := 1;\n  b := 0;\n  a :=\n    a / b\n end.\n");
  await d.openBytes(source);
  assert.equal((await d.machine()).machine.state, 2);
  const line = await page.evaluate(() => {
    const v = playground.editor.view;
    const marked = v.contentDOM.querySelector(".cm-executing");
    return [v.state.doc.lineAt(v.posAtDOM(marked)).number, marked.textContent];
  });
  assert.deepEqual(line, [6, "/"]);
});

test("Run, Pause, Run at 100 per second keeps one pace", async () => {
  await d.loadSample("endless");
  await page.selectOption("#speed", "100");
  await page.click("#run");
  await page.click("#pause");
  await page.click("#run");
  const start = (await d.machine()).machine.executed;
  const t0 = Date.now();
  await page.waitForTimeout(1000);
  await page.click("#pause");
  const m = await d.stopped();
  // The rate over the whole window, the time the click took included: one pacing timer gives
  // about 100 a second, two give 200, however busy the machine is.
  const seconds = (Date.now() - t0) / 1000;
  const n = m.machine.executed - start;
  assert.ok(n > 20 && n / seconds < 150, `${n} instructions in ${seconds} s`);
  await page.selectOption("#speed", "0");
});

test("a missing or damaged pl0.wasm: the page says the compiler could not be loaded and disables what needs it", async () => {
  const dir = mkdtempSync(join(tmpdir(), "pl0-wasm-"));
  writeFileSync(join(dir, "pl0.wasm"), "not a module");
  try {
    for (const options of [{ missing: ["/pl0.wasm"] }, { extra: { "/pl0.wasm": join(dir, "pl0.wasm") } }]) {
      const broken = await serve(options);
      const other = await browser.context.newPage();
      await other.goto(broken.url);
      await other.waitForFunction(() => /could not be loaded/.test(document.getElementById("ending").textContent));
      const disabled = await other.$$eval("#compile, #step, #over, #run, #pause, #reset", (bs) => bs.map((b) => b.disabled));
      assert.deepEqual(disabled, [true, true, true, true, true, true]);
      assert.doesNotMatch(await other.textContent("#ending"), /Aborted|emscripten|RuntimeError/);
      await other.close();
      broken.server.close();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("the site's policy binds its workers: no request reaches another origin", async () => {
  let reached = 0;
  const elsewhere = createServer((req, res) => {
    reached++;
    res.writeHead(200, { "access-control-allow-origin": "*" }).end("ok");
  });
  await new Promise((ok) => elsewhere.listen(0, "127.0.0.1", ok));
  try {
    const target = `http://127.0.0.1:${elsewhere.address().port}/`;
    const answer = await page.evaluate((t) => new Promise((resolve) => {
      const w = new Worker("/probe-worker.js");
      w.onmessage = (e) => resolve(e.data);
      w.postMessage(t);
    }), target);
    assert.match(answer, /^refused/);
    assert.equal(reached, 0);
    const headers = (await fetch(`${url}worker.js`)).headers;
    assert.match(headers.get("content-security-policy"), /default-src 'self'.*connect-src 'self'/);
    assert.equal(headers.get("x-content-type-options"), "nosniff");
    assert.equal(headers.get("cross-origin-opener-policy"), "same-origin");
  } finally {
    elsewhere.close();
  }
});

test("breakpoints hold across Reset and Compile", async () => {
  await d.loadSample("nested");
  await page.click('#code [data-index="11"]');
  await page.click("#reset");
  await page.click("#run");
  let m = await d.stopped();
  assert.deepEqual([m.stop, m.machine.pc], ["breakpoint", 11]);
  await page.evaluate(() => playground.compile(true));
  m = await d.stopped();
  assert.deepEqual([m.stop, m.machine.pc], ["breakpoint", 11]);
  await page.click('#code [data-index="11"]');
});

test("the hovered Compile button keeps its text readable", async () => {
  await page.hover("#compile");
  await page.waitForTimeout(50);
  const [fg, bg] = await page.$eval("#compile", (b) => [getComputedStyle(b).color, getComputedStyle(b).backgroundColor]);
  assert.ok(contrast(fg, bg) >= 4.5, `${fg} on ${bg}`);
  await page.mouse.move(0, 600);
});

test("a breakpoint on the last instruction goes when the program is shortened by one", async () => {
  const long = latin1("var x;\nbegin x := 1; x := -2 end.\n");
  await d.openBytes(long);
  const last = (await page.evaluate(() => playground.state().compiled.code.length)) - 1;
  await page.click(`#code [data-index="${last}"]`);
  await d.openBytes(latin1("var x;\nbegin x := 1; x := 2 end.\n"));
  assert.equal(await page.evaluate(() => playground.state().compiled.code.length), last);
  // The longer program again: the breakpoint is not back, and the run goes to its end.
  await d.openBytes(long);
  assert.equal(await page.locator("#code .code-row.breakpoint").count(), 0);
  assert.equal((await d.machine()).machine.state, 1);
});

// Faults that once passed every test.
test("a paced run stops at a breakpoint", async () => {
  await d.loadSample("nested");
  await page.click('#code [data-index="11"]');
  await page.selectOption("#speed", "1000");
  await page.click("#run");
  const m = await d.stopped();
  assert.deepEqual([m.stop, m.machine.pc, m.machine.base], ["breakpoint", 11, 9]);
  await page.selectOption("#speed", "0");
  await page.click('#code [data-index="11"]');
});

test("Step over a call stops at a breakpoint inside it", async () => {
  await d.loadSample("nested");
  for (let i = 0; i < 4; i++) await page.evaluate(() => playground.step());
  assert.equal((await d.machine()).machine.pc, 23);
  await page.click('#code [data-index="11"]');
  await page.click("#over");
  const m = await d.stopped();
  assert.deepEqual([m.stop, m.machine.pc, m.machine.base], ["breakpoint", 11, 9]);
  await page.click('#code [data-index="11"]');
});

test("each frame's label spans exactly its frame's rows", async () => {
  await d.loadSample("recursion");
  await d.show("machine");
  // Into the third call of add: three frames of add above the main program's.
  for (let i = 0; i < 60; i++) await page.evaluate(() => playground.step());
  const m = await d.machine();
  assert.ok(m.frames.length >= 3);
  const boxes = await page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect();
    const cell = (c) => box(document.querySelector(`#stack-rows .cell[data-cell="${c}"]`));
    const s = playground.state().machine;
    return [...document.querySelectorAll(".frame-label")].map((l, k) => {
      const f = s.frames[k];
      const end = k === 0 ? Math.max(s.machine.top, f.base + 2) : s.frames[k - 1].base - 1;
      return { label: [box(l).top, box(l).bottom], cells: [cell(end).top, cell(f.base).bottom] };
    });
  });
  assert.equal(boxes.length, m.frames.length);
  for (const b of boxes) {
    assert.ok(Math.abs(b.label[0] - b.cells[0]) < 1.5 && Math.abs(b.label[1] - b.cells[1]) < 1.5, JSON.stringify(b));
  }
});

test("an edit during a paced run that then fails leaves Step and Run ready", async () => {
  await d.loadSample("divide");
  await page.selectOption("#speed", "1000");
  await page.click("#run");
  await page.evaluate(() => playground.editor.view.dispatch({ changes: { from: 0, insert: " " } }));
  await page.waitForFunction(() => window.playground.state().machine.machine.state === 2);
  await d.drawn();
  assert.deepEqual(await page.$$eval("#step, #over, #run", (bs) => bs.map((b) => b.disabled)), [false, false, false]);
  await page.selectOption("#speed", "0");
  await page.click("#step");
  await page.waitForFunction(() => window.playground.state().machine.machine.executed === 1);
  assert.deepEqual(problems, []);
});
