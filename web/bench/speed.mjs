// The speed of the WebAssembly machine in the page against the native binary, on the bench's
// store-, compute- and call-heavy programs (bench/workloads.py). Both the whole console run on the
// source held in memory and the page's own Run (the machine in slices in its worker) are timed;
// the native binary runs as a process with standard output to /dev/null. Best of three each.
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
console.log("workload   native ms   wasm whole ms  ratio   page Run ms  ratio   stores");
for (const w of workloads) {
  const dir = join(work, w);
  execFileSync("python3", [join(root, "bench/workloads.py"), w, dir]);
  const source = readFileSync(join(dir, "ZDROJ.PL0"));
  const n = native(dir);
  const whole = [];
  const runs = [];
  let stores = 0;
  for (let i = 0; i < 3; i++) {
    whole.push(await page.evaluate(async (b) => {
      const bytes = new Uint8Array(b);
      const t = performance.now();
      const r = await playground.whole(bytes);
      if (r.ending !== 2) throw new Error(`ended with ${r.ending}`);
      return performance.now() - t;
    }, Array.from(source)));
    const r = await page.evaluate(async (b) => {
      playground.loadBytes(new Uint8Array(b));
      await playground.compile(false);
      const t = performance.now();
      await playground.run();
      const s = await playground.untilStopped();
      return { ms: performance.now() - t, state: s.machine.state, stores: s.machine.stores };
    }, Array.from(source));
    if (r.state !== 1) throw new Error(`${w}: the page's run did not end`);
    runs.push(r.ms);
    stores = r.stores;
  }
  const wh = best(whole);
  const ru = best(runs);
  console.log(`${w.padEnd(9)} ${n.toFixed(0).padStart(9)} ${wh.toFixed(0).padStart(15)} ${(wh / n).toFixed(2).padStart(6)} ${ru.toFixed(0).padStart(13)} ${(ru / n).toFixed(2).padStart(6)} ${String(stores).padStart(9)}`);
}
await browser.close();
server.close();
rmSync(work, { recursive: true, force: true });
