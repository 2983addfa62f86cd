// Going back in the page's machine: Back, Back over and back to the last store into a variable
// (from the stack and from the source) bring back exactly the earlier state, drawn, with the
// console and the trace cut to it; over the golden cases too.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { serve, launch, openPage, root } from "./harness.mjs";

let server, url, browser, page;

before(async () => {
  ({ server, url } = await serve());
  browser = await launch();
  ({ page } = await openPage(browser.context, url));
  await page.evaluate(() => playground.compile(false));
  // What a state is, for comparing: everything the Machine view and the output panes show of it.
  await page.evaluate(() => {
    window.snap = () => {
      const s = playground.state();
      const m = s.machine.machine;
      const top = Math.max(0, Math.min(500, m.top));
      return JSON.stringify({
        pc: m.pc, base: m.base, top: m.top, state: m.state, executed: m.executed, stores: m.stores,
        cells: Array.from(s.machine.cells.slice(0, top + 1)), frames: s.machine.frames,
        console: playground.consoleText(), traceTotal: s.traceTotal, traceKept: s.traceKept,
      });
    };
    // The registers and stack as drawn.
    window.drawnState = () => ({
      p: document.getElementById("reg-p").textContent,
      t: document.getElementById("reg-t").textContent,
      n: document.getElementById("reg-n").textContent,
      cells: [...document.querySelectorAll("#stack-rows .cell .val")].map((v) => v.textContent).join(","),
    });
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

const calls = [
  "var x, y;",
  "procedure p;",
  "  procedure q;",
  "    begin y := 7 end;",
  "  begin call q; x := x + 1 end;",
  "begin x := 1; call p; call p; y := x / (x - 3) end.",
].join("\n");

async function load(text) {
  await page.evaluate(async (t) => {
    playground.editor.setText(t);
    await playground.compile(false);
    playground.showTab("machine");
  }, text);
}

test("Back after steps, a step over, a run to a breakpoint and a failure meets every earlier state", async () => {
  await load(calls);
  const r = await page.evaluate(async () => {
    const states = [snap()];
    const drawn = [];
    let s;
    // Every fourth state is also compared as drawn (a draw waits for two frames).
    do {
      s = await playground.step();
      if (states.length % 4 === 0) await playground.drawn();
      states.push(snap());
      drawn.push(states.length % 4 === 1 ? drawnState() : null);
    } while (playground.state().machine.machine.state === 0);
    const failed = playground.state().machine.machine;
    const consoleFailed = playground.consoleText();
    // Back from the failure: the state before the failing instruction.
    await playground.back();
    const afterFailure = snap();
    const backs = [];
    while (playground.state().machine.machine.executed > 0) {
      await playground.back();
      const executed = playground.state().machine.machine.executed;
      const compared = executed > 0 && executed % 4 === 0;
      if (compared) await playground.drawn();
      backs.push({ state: snap(), drawn: compared ? drawnState() : null });
    }
    await playground.back();
    await playground.drawn();
    return { states, drawn, failed, consoleFailed, afterFailure, backs, note: document.getElementById("back-note").textContent, back: document.getElementById("back").disabled };
  });
  assert.equal(r.failed.state, 2, "the program fails at the division by zero");
  assert.match(r.consoleFailed, /c_e na konci interpret$/);
  const n = r.states.length;
  // The last state pushed is the failed one; back from it is the one before the failing step.
  assert.deepEqual(JSON.parse(r.afterFailure), JSON.parse(r.states[n - 2]));
  assert.equal(r.backs.length, n - 2);
  for (let k = 0; k < r.backs.length; k++) {
    const want = n - 3 - k;
    assert.deepEqual(JSON.parse(r.backs[k].state), JSON.parse(r.states[want]), `back to ${want} instructions`);
    if (r.backs[k].drawn) assert.deepEqual(r.backs[k].drawn, r.drawn[want - 1], `drawn at ${want}`);
  }
  assert.match(r.note, /start of the run/);
  assert.equal(r.back, true, "nothing to undo at the start");

  // A run to the end, then back over the last call: the state before the call, the console cut.
  const over = await page.evaluate(async () => {
    await playground.reset();
    const code = playground.state().compiled.code;
    // The main program's second "call p" (its CAL is the last CAL of the code).
    const secondCall = code.map((c, i) => (c.op === 4 ? i : -1)).filter((i) => i >= 0).at(-1);
    playground.toggleBreakpoint(secondCall);
    await playground.run();
    await playground.untilStopped();
    playground.toggleBreakpoint(secondCall);
    const atCall = snap();
    await playground.stepOver();
    const afterCall = snap();
    await playground.backOver();
    const backOver = snap();
    await playground.stepOver();
    return { atCall, afterCall, backOver, again: snap() };
  });
  assert.notEqual(over.afterCall, over.atCall);
  assert.deepEqual(JSON.parse(over.backOver), JSON.parse(over.atCall));
  assert.deepEqual(JSON.parse(over.again), JSON.parse(over.afterCall));
});

test("back to the last store into a variable, from its name in the stack and from the source", async () => {
  await load(calls);
  const r = await page.evaluate(async () => {
    const states = [snap()];
    while (playground.state().machine.machine.state === 0) {
      await playground.step();
      states.push(snap());
    }
    await playground.back(); // from the failure
    await playground.drawn();
    // x's name in the main program's frame is a button: the last store into x (cell 4).
    const button = [...document.querySelectorAll("#stack-rows button.to-store")].find((b) => b.textContent === "x");
    const waiting = new Promise((resolve) => {
      const seen = playground.state().states;
      const poll = () => (playground.state().states > seen ? resolve() : requestAnimationFrame(poll));
      poll();
    });
    button.click();
    await waiting;
    const fromStack = snap();
    // The cursor on y in "y := 7": the last store into y before here.
    const text = playground.editor.getText();
    playground.editor.setCursor(text.indexOf("y := 7"));
    await playground.backToStoreAtCursor();
    const fromSource = snap();
    await playground.backToStoreAtCursor();
    const firstY = snap();
    // No store into y before its first.
    await playground.backToStoreAtCursor();
    return { states, code: playground.state().compiled.code, fromStack, fromSource, firstY, again: snap(), note: document.getElementById("back-note").textContent };
  });
  const parsed = r.states.map((s) => JSON.parse(s));
  // The cell a state's next instruction stores into, if it is a STO.
  const target = (s) => {
    const c = r.code[s.pc];
    if (c.op !== 3 || s.state !== 0) return -1;
    let f = s.frames[0];
    for (let i = 0; i < c.level; i++) f = s.frames.find((g) => g.base === f.staticLink);
    return f.base + c.arg;
  };
  const lastBefore = (cell, executed) => parsed.filter((s) => s.executed < executed && target(s) === cell).at(-1);
  const failedAt = parsed.at(-1).executed;
  assert.deepEqual(JSON.parse(r.fromStack), lastBefore(4, failedAt), "the state before the last store into x");
  const fromSource = JSON.parse(r.fromSource);
  assert.deepEqual(fromSource, lastBefore(5, JSON.parse(r.fromStack).executed), "then the last store into y");
  assert.equal(fromSource.stores, 3, "the second call's y := 7");
  assert.equal(JSON.parse(r.firstY).stores, 1, "then the first call's");
  assert.deepEqual(JSON.parse(r.again), JSON.parse(r.firstY), "nothing changes without an earlier store");
  assert.match(r.note, /No store into y since the start of the run/);
});

test("Alt+F10 goes back and Alt+Shift+F10 goes back over, wherever the focus is", async () => {
  await load(calls);
  await page.evaluate(async () => {
    for (let i = 0; i < 6; i++) await playground.step();
  });
  const six = await page.evaluate(() => snap());
  await page.evaluate(() => playground.step());
  await page.focus("#code");
  // The next state from the worker; a key that reached no machine brings none.
  const waitState = () => page.evaluate(() => new Promise((resolve, reject) => {
    const seen = playground.state().states;
    const given = performance.now();
    const poll = () => {
      if (playground.state().states > seen) resolve();
      else if (performance.now() - given > 10000) reject(new Error("no state came from the worker"));
      else setTimeout(poll, 5);
    };
    poll();
  }));
  let w = waitState();
  await page.keyboard.press("Alt+F10");
  await w;
  assert.deepEqual(JSON.parse(await page.evaluate(() => snap())), JSON.parse(six));
  w = waitState();
  await page.keyboard.press("Alt+Shift+F10");
  await w;
  assert.equal(JSON.parse(await page.evaluate(() => snap())).executed, 5);
  // With the Compiler view in sight, F10 steps the compile's events, Alt+F10 still the machine.
  await page.evaluate(() => playground.showTab("compiler"));
  const at = await page.evaluate(() => playground.compiler.at);
  w = waitState();
  await page.keyboard.press("Alt+F10");
  await w;
  assert.equal(JSON.parse(await page.evaluate(() => snap())).executed, 4);
  assert.equal(await page.evaluate(() => playground.compiler.at), at, "the Compiler view stays where it was");
  await page.evaluate(() => playground.showTab("machine"));
});

// Every runnable golden case: forwards a bounded number of steps (and over the failure when it
// comes sooner), then back as many, every state equal to the forward one.
test("the golden cases stepped forwards and back through the page", async () => {
  const golden = join(root, "tests/golden");
  let cases = 0;
  for (const name of readdirSync(golden).sort()) {
    const file = join(golden, name, "ZDROJ.PL0");
    if (!existsSync(file)) continue;
    const r = await page.evaluate(async (b) => {
      playground.loadBytes(new Uint8Array(b));
      await playground.compile(false);
      if (!playground.state().compiled.info.session) return null;
      const states = [snap()];
      for (let i = 0; i < 15 && playground.state().machine.machine.state === 0; i++) {
        await playground.step();
        if (playground.state().machine.machine.state !== 2) states.push(snap());
      }
      const backs = [];
      if (playground.state().machine.machine.state === 2) await playground.back();
      while (playground.state().machine.machine.executed > 0) {
        await playground.back();
        backs.push(snap());
      }
      return { states, backs };
    }, Array.from(readFileSync(file)));
    if (r === null) continue;
    cases++;
    const n = r.states.length;
    assert.equal(r.backs.length, n - 1, name);
    r.backs.forEach((s, k) => assert.deepEqual(JSON.parse(s), JSON.parse(r.states[n - 2 - k]), `${name}: back to ${n - 2 - k}`));
  }
  assert.ok(cases >= 30, `${cases} runnable cases`);
});
