// Measures how deep the WebAssembly compiler can nest in a Chromium worker before the browser's
// own stack runs out, for each kind of nesting the compiler counts. Run it on a site built with
// no nesting bound of its own: PL0_WEB_MAX_NESTING=100000000 bash web/build.sh build/web-probe,
// then PL0_WEB_DIR=build/web-probe node web/bench/nesting.mjs
import { serve, launch, openPage } from "../test/harness.mjs";

const kinds = {
  parentheses: (n) => `var x; begin x := ${"(".repeat(n)}1${")".repeat(n)} end.`,
  begin: (n) => `${"begin ".repeat(n)}${"end ".repeat(n)}.`,
  "begin and parentheses": (n) => `var x; ${"begin ".repeat(n / 2)}x := ${"(".repeat(n / 2)}1${")".repeat(n / 2)}${" end".repeat(n / 2)}.`,
};

const { server, url } = await serve();
const browser = await launch();
const { page } = await openPage(browser.context, url);
// Every probe gets a fresh worker, whose code has not been optimised by earlier runs yet.
const probe = (text) =>
  page.evaluate(async (t) => {
    playground.restartWorker();
    return playground.probe(new TextEncoder().encode(t));
  }, text);

for (const [kind, make] of Object.entries(kinds)) {
  let low = 100; // compiles
  let high = 4000000; // traps (or is not reached)
  let used = 0;
  const first = await probe(make(high));
  if (!first.trapped) {
    console.log(`${kind}: ${high} levels compile without a trap`);
    continue;
  }
  while (high - low > Math.max(10, low / 200)) {
    const mid = Math.round((low + high) / 2 / 2) * 2;
    const r = await probe(make(mid));
    if (r.trapped) high = mid;
    else {
      low = mid;
      used = r.dataStackUsed;
    }
  }
  console.log(`${kind}: compiles at ${low} levels, traps at ${high}; data stack used at ${low}: ${used} bytes (${(used / low).toFixed(1)} per level)`);
}
await browser.close();
server.close();
