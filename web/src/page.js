// The page's state shared by its parts (main.js puts them together): the worker, the program
// compiled, the machine's last state and the views, and the mapping of byte offsets in what was
// compiled to positions in the editor's text.
import { ConsoleText } from "./console_view.js";

// Trace lines kept of a run (the ring page.trace).
export const TRACE_KEEP = 10000;

export const $ = (id) => document.getElementById(id);

export const page = {
  worker: null,
  program: null,
  compiled: null,
  positions: null, // byte offset -> text position, when not one to one
  sourceBytes: null, // what was compiled
  console: new ConsoleText(),
  unavailable: false, // the compiler could not be loaded
  outputUrl: null, // of the last download of the whole output
  trace: new Int32Array(TRACE_KEEP * 3), // ring of (instruction, cell, value)
  traceStart: 0, // ring index of the oldest line kept
  traceCount: 0,
  traceTotal: 0, // lines written in the whole run
  breakpoints: new Set(),
  machine: null,
  running: false,
  pace: 0, // instructions a second of the run going on; 0 at full speed
  stale: true, // the source changed since the last compile
  waiters: [],
  sequence: 0,
  sharing: Promise.resolve(), // the last Link, done once the clipboard has been written
  states: 0,
  generation: 0,
};

// The views, made by main.js; `rightView` is the right view chosen last, `selectedRow` the
// keyboard's row of the code listing.
export const ui = {
  editor: null,
  compilerView: null,
  viewTabs: null,
  outputTabs: null,
  consoleView: null,
  stackView: null,
  rightView: "machine",
  selectedRow: 0,
};

// The worker; each message from it goes to `received`, then to those waiting for its kind.
export function startWorker(received) {
  page.worker = new Worker("worker.js", { type: "module" });
  page.worker.onmessage = (e) => {
    received(e.data);
    settle(e.data);
  };
}

export function send(message, transfer) {
  page.worker.postMessage(message, transfer ?? []);
}

// Waits for the next message of kind `op` from the worker.
export function next(op) {
  return new Promise((resolve) => page.waiters.push({ op, resolve }));
}

function settle(m) {
  const waiting = page.waiters.filter((w) => w.op === m.op);
  page.waiters = page.waiters.filter((w) => w.op !== m.op);
  for (const w of waiting) w.resolve(m);
}

// The byte offset of a text position (the inverse of textPosition).
export function byteOffset(pos) {
  const p = page.positions;
  if (p === null) return pos;
  let lo = 0;
  let hi = p.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (p[mid] < pos) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function textPosition(offset) {
  if (page.positions === null) return offset;
  return page.positions[Math.min(offset, page.positions.length - 1)];
}
