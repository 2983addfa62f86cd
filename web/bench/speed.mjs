// The speed of the WebAssembly machine in the page against the native binary, on the bench's
// store-, compute- and call-heavy programs (bench/workloads.py). Both the whole console run on the
// source held in memory and the page's own Run (the machine in slices in its worker) are timed,
// the Run with the console pane in sight and behind another tab; the native binary runs as a
// process with standard output to /dev/null. Best of three each.
//
// Then the page under a student's hands: one Step and one Back with a stack of about 500 cells in
// frames (the worker's answer, and the draw with its layout), and the never-ending sample with the console in
// sight: how long the page takes to answer, how long Pause takes, and the page's memory.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, openSync, closeSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { serve, launch, openPage, root } from "../test/harness.mjs";

const binary = process.env.PL0_BINARY ?? join(root, "build/pl0");
const work = mkdtempSync(join(tmpdir(), "pl0-bench-web-"));
const workloads = ["store", "compute", "call"];
const best = (xs) => Math.min(...xs);

function native(dir) {
  const times = [];
  for (let i = 0; i < 3; i++) {
    const out = openSync("/dev/null", "w");
    const t = process.hrtime.bigint();
    const r = spawnSync(binary, { cwd: dir, stdio: ["ignore", out, "inherit"] });
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
    closeSync(out);
    if (r.status !== 0) throw new Error(`native run failed in ${dir}`);
  }
  return best(times);
}

const { server, url } = await serve();
const browser = await launch();
const { page } = await openPage(browser.context, url);
await page.evaluate(() => playground.compile(false));
const pageRun = (source, pane) =>
  page.evaluate(async ({ b, pane }) => {
    playground.loadBytes(new Uint8Array(b));
    await playground.compile(false);
    playground.showTab(pane);
    const t = performance.now();
    await playground.run();
    const s = await playground.untilStopped();
    await playground.drawn();
    return { ms: performance.now() - t, state: s.machine.state, stores: s.machine.stores };
  }, { b: Array.from(source), pane });

console.log("workload   native ms   wasm whole ms  ratio   Run, console in sight ms  ratio   Run, console hidden ms  ratio   in sight/hidden   stores");
for (const w of workloads) {
  const dir = join(work, w);
  execFileSync("python3", [join(root, "bench/workloads.py"), w, dir]);
  const source = readFileSync(join(dir, "ZDROJ.PL0"));
  const n = native(dir);
  const whole = [];
  const runs = [];
  const hidden = [];
  let stores = 0;
  for (let i = 0; i < 3; i++) {
    whole.push(await page.evaluate(async (b) => {
      const bytes = new Uint8Array(b);
      const t = performance.now();
      const r = await playground.whole(bytes);
      if (r.ending !== 2) throw new Error(`ended with ${r.ending}`);
      return performance.now() - t;
    }, Array.from(source)));
    for (const [pane, list] of [["console", runs], ["listing", hidden]]) {
      const r = await pageRun(source, pane);
      if (r.state !== 1) throw new Error(`${w}: the page's run did not end`);
      list.push(r.ms);
      stores = r.stores;
    }
  }
  const wh = best(whole);
  const ru = best(runs);
  const hi = best(hidden);
  console.log(`${w.padEnd(9)} ${n.toFixed(0).padStart(9)} ${wh.toFixed(0).padStart(15)} ${(wh / n).toFixed(2).padStart(6)} ${ru.toFixed(0).padStart(26)} ${(ru / n).toFixed(2).padStart(6)} ${hi.toFixed(0).padStart(24)} ${(hi / n).toFixed(2).padStart(6)} ${(ru / hi).toFixed(2).padStart(17)} ${String(stores).padStart(9)}`);
}

// One Step at the deepest point of a recursion that fills the stack: 160 frames of 3 cells.
const deep = "var n;\nprocedure p;\n  begin\n    if n > 0 then\n      begin\n        n := n - 1;\n        call p\n      end\n  end;\nbegin\n  n := 160;\n  call p\n end.\n";
const steps = await page.evaluate(async (text) => {
  playground.editor.setText(text);
  await playground.compile(false);
  playground.showTab("machine");
  const code = playground.state().compiled.code;
  const ret = code.findIndex((c) => c.op === 1 && c.arg === 0 && c.block !== 0);
  playground.toggleBreakpoint(ret);
  await playground.run();
  await playground.untilStopped();
  playground.toggleBreakpoint(ret);
  await playground.drawn();
  const top = playground.state().machine.machine.top;
  // Each Step (then each Back) from the click to the registers and stack drawn: the worker's
  // answer, then the draw with its layout.
  const timed = async (action) => {
    const round = [];
    const drawing = [];
    const total = [];
    for (let i = 0; i < 60; i++) {
      const t = performance.now();
      await action();
      round.push(performance.now() - t);
      drawing.push(playground.drawNow());
      total.push(performance.now() - t);
      // The frame's own draw comes after, outside the time.
      await playground.drawn();
    }
    return { round, drawing, total, top: playground.state().machine.machine.top };
  };
  const forward = await timed(() => playground.step());
  const back = await timed(() => playground.back());
  return { top, forward, back };
}, deep);
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const most = (xs) => Math.max(...xs);
for (const [name, r, from, to] of [["Step", steps.forward, steps.top, steps.forward.top], ["Back", steps.back, steps.forward.top, steps.back.top]]) {
  console.log(`${name === "Step" ? "\n" : ""}${name}, 60 of them (stack top ${from} to ${to}, 160 frames at the deepest): ` +
    `whole step median ${median(r.total).toFixed(2)} ms, max ${most(r.total).toFixed(2)} ms ` +
    `(the worker's answer median ${median(r.round).toFixed(2)} ms; the draw with its layout median ${median(r.drawing).toFixed(2)} ms, max ${most(r.drawing).toFixed(2)} ms)`);
}

// The never-ending sample that stores, with the console in sight, for 12 seconds.
await page.selectOption("#sample", "endless");
await page.evaluate(() => {
  playground.showTab("console");
  playground.compile(true);
});
const heap = () => page.evaluate(() => performance.memory?.usedJSHeapSize ?? NaN);
let answer = 0;
let early = 0;
const t0 = Date.now();
while (Date.now() - t0 < 12000) {
  const t = Date.now();
  await page.evaluate(() => 1);
  answer = Math.max(answer, Date.now() - t);
  if (!early && Date.now() - t0 > 2000) early = await heap();
  await page.waitForTimeout(150);
}
const late = await heap();
const clickTab = Date.now();
await page.click('#outputs [role=tab][data-tab="listing"]');
const clicked = Date.now() - clickTab;
await page.click('#outputs [role=tab][data-tab="console"]');
const paused = await page.evaluate(async () => {
  const t = performance.now();
  playground.pause();
  await playground.untilStopped();
  return performance.now() - t;
});
const endless = await page.evaluate(() => playground.state().machine.machine);
// After that run a Step is an ordinary one; the first Back makes the record of the run's last
// instructions (run again from a checkpoint), the next Back is an ordinary one.
const afterRun = await page.evaluate(async () => {
  const time = async (action) => {
    const t = performance.now();
    await action();
    return performance.now() - t;
  };
  const step = await time(() => playground.step());
  const back = await time(() => playground.back());
  const next = await time(() => playground.back());
  return { step, back, next, history: playground.state().machine.machine.history };
});
console.log(`Never-ending program, console in sight, 12 s (${endless.stores} stores): the page answered within ${answer} ms at worst, ` +
  `a tab click took ${clicked} ms, Pause took ${paused.toFixed(1)} ms; JS heap ${(early / 2 ** 20).toFixed(1)} MiB after 2 s, ${(late / 2 ** 20).toFixed(1)} MiB after 12 s`);
console.log(`After it, a Step took ${afterRun.step.toFixed(1)} ms, the first Back (making the record of the last ` +
  `${(afterRun.history + 2).toLocaleString("en-US")} instructions) ${afterRun.back.toFixed(1)} ms, the next Back ${afterRun.next.toFixed(1)} ms`);
await browser.close();
server.close();
rmSync(work, { recursive: true, force: true });
