// The compiler and machine, in WebAssembly, behind the page. The machine runs in slices so that
// the worker always gets back to its messages: Pause and Reset take effect between two slices.
import createPl0 from "pl0-wasm";

// How long one slice of a full-speed run may take, in milliseconds.
const SLICE_MS = 8;
// A state goes to the page at most this often during a full-speed run.
const REPORT_MS = 50;

// The compiler's vocabulary (vocabulary.js), read once the compiler is loaded.
let vocabulary = null;

let wasm = null;
let pg = 0;
let rec = null;
let running = null; // { kind, speed, target } while a run or step over goes on
let sliceSize = 100000;
let lastReport = 0;
let storesSent = 0;
let pending = Promise.resolve();
let generation = 0; // of the compile the states belong to
// Standard output not yet sent to the page: the head (everything up to and including the line
// "START PL/0" and HEAD_LINES lines after it, at most HEAD_MAX bytes) is always sent whole; of the
// rest, at most TAIL_KEEP bytes of its end, with the count of the bytes before them left out.
const TAIL_KEEP = 256 * 1024;
const HEAD_MAX = 2 << 20;
const HEAD_LINES = 100;
const START = "START PL/0\n";
let headSent = []; // head bytes not yet sent
let headSize = 0;
let headDone = false;
let startMatched = 0; // bytes of START matched so far; START.length once found
let linesAfter = 0;
let outTail = [];
let outTailSize = 0;
let outDropped = 0;
// Going back cuts the output to the length the machine's state accounts for: the bytes taken in
// all, those up to the machine's start, and where the head's lines after "START PL/0" end.
let outTotal = 0;
let outputBase = 0;
let headLineEnds = [];
// What the page's trace ring holds (mirrors machine_pane.js appendTrace): the line numbers from
// traceLow up to storesSent.
const TRACE_KEEP = 10000;
let traceLow = 0;
let pacer = 0; // the timer of a paced run
// A download of the whole output holds at most this much (a program that never ends has no end
// to its output).
const DOWNLOAD_MAX = 256 << 20;

function resetOutput() {
  headSent = [];
  headSize = 0;
  headDone = false;
  startMatched = 0;
  linesAfter = 0;
  outTail = [];
  outTailSize = 0;
  outDropped = 0;
  outTotal = 0;
  outputBase = 0;
  headLineEnds = [];
}

// How many of `data`'s bytes still belong to the head.
function headPart(data) {
  let i = 0;
  for (; i < data.length && !headDone; i++) {
    const b = data[i];
    if (startMatched < START.length) {
      startMatched = b === START.charCodeAt(startMatched) ? startMatched + 1 : b === START.charCodeAt(0) ? 1 : 0;
    } else if (b === 10) {
      headLineEnds.push(headSize + i);
      if (++linesAfter === HEAD_LINES) headDone = true;
    }
    if (headSize + i + 1 >= HEAD_MAX) headDone = true;
  }
  return i;
}

async function instantiate() {
  wasm = await createPl0();
  pg = wasm._pg_new();
  rec = () => new Float64Array(wasm.HEAPU8.buffer, wasm._pg_record(pg), 16);
  const at = wasm._pg_vocabulary(pg);
  vocabulary = JSON.parse(text(at, rec()[0]));
}

function bytesAt(pointer, length) {
  return wasm.HEAPU8.slice(pointer, pointer + length);
}

function text(pointer, length) {
  let s = "";
  for (const b of wasm.HEAPU8.subarray(pointer, pointer + length)) s += String.fromCharCode(b);
  return s;
}

function setInput(bytes) {
  const at = wasm._pg_input(pg, bytes.length);
  wasm.HEAPU8.set(bytes, at);
}

// Moves what standard output gained into the head and the tail kept for the page.
function collectOutput() {
  const n = wasm._pg_take_output(pg);
  if (n === 0) return;
  outTotal += n;
  let data = wasm.HEAPU8.subarray(wasm._pg_output_data(pg), wasm._pg_output_data(pg) + n);
  if (!headDone) {
    const h = headPart(data);
    headSent.push(data.slice(0, h));
    headSize += h;
    data = data.subarray(h);
  }
  const keep = Math.min(data.length, TAIL_KEEP);
  outDropped += data.length - keep;
  if (keep === 0) return;
  outTail.push(data.slice(data.length - keep));
  outTailSize += keep;
  while (outTailSize - outTail[0].length >= TAIL_KEEP) {
    outTailSize -= outTail[0].length;
    outDropped += outTail.shift().length;
  }
}

const joined = (pieces, size) => {
  const all = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    all.set(piece, at);
    at += piece.length;
  }
  return all;
};

function takeOutput() {
  collectOutput();
  const head = joined(headSent, headSent.reduce((n, p) => n + p.length, 0));
  const bytes = joined(outTail, outTailSize);
  const omitted = outDropped;
  headSent = [];
  outTail = [];
  outTailSize = 0;
  outDropped = 0;
  return { head, bytes, omitted, total: outTotal };
}

// After going back: the output the page keeps ends where the machine's state says (the bytes
// already sent are cut there by the page, which is told the new total).
function cutOutput(total) {
  collectOutput();
  if (total >= outTotal) return;
  outTotal = total;
  if (total < headSize) {
    headSize = total;
    headDone = false;
    while (headLineEnds.length && headLineEnds.at(-1) >= total) headLineEnds.pop();
    linesAfter = headLineEnds.length;
  }
}

function span(r, at) {
  return { offset: r[at], line: r[at + 1], column: r[at + 2], length: r[at + 3] };
}

// The compile's events, packed as the bindings give them (see pg_events), for the Compiler view.
function compileEvents() {
  const count = wasm._pg_events(pg);
  const r = rec();
  const stride = r[0];
  const dropped = r[1];
  const at = wasm._pg_event_data(pg);
  const data = new Int32Array(wasm.HEAPU8.buffer.slice(at, at + count * stride * 4));
  return { count, stride, dropped, data };
}

function compile(bytes) {
  stopRunning();
  storesSent = 0;
  traceLow = 0;
  resetOutput();
  setInput(bytes);
  wasm._pg_compile(pg, 1);
  collectOutput();
  outputBase = outTotal; // up to and with "START PL/0"
  let r = rec();
  const info = {
    compiled: r[0] === 1,
    ending: r[1],
    errorCount: r[2],
    codeSize: r[3],
    nameCount: r[4],
    session: r[5] === 1,
    hintCount: r[6],
    hintsDropped: r[7],
    nestingBound: r[8],
  };
  const errors = [];
  for (let i = 0; i < info.errorCount; i++) {
    wasm._pg_error(pg, i);
    r = rec();
    const number = r[0];
    const meaningAt = wasm._pg_error_meaning(pg, number);
    errors.push({ number, at: span(r, 1), meaning: text(meaningAt, rec()[0]) });
  }
  const hints = [];
  for (let i = 0; i < info.hintCount; i++) {
    const at = wasm._pg_hint(pg, i);
    r = rec();
    hints.push({ kind: vocabulary.hints[r[0]], at: span(r, 1), text: text(at, r[5]) });
  }
  const code = [];
  for (let i = 0; i < info.codeSize; i++) {
    wasm._pg_code(pg, i);
    r = rec();
    code.push({
      op: r[0],
      level: r[1],
      arg: r[2],
      block: r[3],
      entry: r[4],
      at: span(r, 5),
      construct: span(r, 9),
    });
  }
  const names = [null];
  for (let i = 1; i <= info.nameCount; i++) {
    const at = wasm._pg_name(pg, i);
    r = rec();
    names.push({
      kind: r[0],
      level: r[1],
      address: r[2],
      size: r[3],
      value: r[4],
      block: r[5],
      name: text(at, r[6]),
    });
  }
  const listing = bytesAt(wasm._pg_listing_data(pg), wasm._pg_listing_size(pg));
  return { op: "compiled", info, errors, hints, code, names, listing, nesting: wasm._pg_max_nesting(), events: compileEvents() };
}

function machineState(stop) {
  wasm._pg_machine(pg);
  const r = rec();
  const m = {
    state: r[0],
    pc: r[1],
    base: r[2],
    top: r[3],
    failure: { cause: r[4], codeIndex: r[5], index: r[6] },
    executed: r[7],
    stores: r[8],
    ending: r[10],
    history: r[11],
    historyMax: r[12],
  };
  const cellsAt = wasm._pg_cells(pg);
  const cells = cellsAt ? new Int32Array(wasm.HEAPU8.buffer.slice(cellsAt, cellsAt + 501 * 4)) : null;
  const frameCount = wasm._pg_frames(pg);
  const fd = new Int32Array(wasm.HEAPU8.buffer, wasm._pg_frame_data(pg), frameCount * 5);
  const frames = [];
  for (let i = 0; i < frameCount; i++) {
    const f = fd.subarray(i * 5, i * 5 + 5);
    frames.push({ base: f[0], block: f[1], staticLink: f[2], dynamicLink: f[3], returnAddress: f[4] });
  }
  const n = wasm._pg_stores_since(pg, storesSent);
  const first = rec()[0];
  const stores = new Int32Array(wasm.HEAPU8.buffer.slice(wasm._pg_store_data(pg), wasm._pg_store_data(pg) + n * 12));
  traceLow = first === storesSent ? Math.max(traceLow, first + n - TRACE_KEEP) : first;
  storesSent = m.stores;
  return {
    op: "state",
    generation,
    stop,
    running: running !== null,
    machine: m,
    cells,
    frames,
    trace: { first, stores },
    output: takeOutput(),
  };
}

function report(stop) {
  lastReport = performance.now();
  const s = machineState(stop);
  const transfer = [s.output.head.buffer, s.output.bytes.buffer, s.trace.stores.buffer];
  if (s.cells) transfer.push(s.cells.buffer);
  postMessage(s, transfer);
}

function advance(kind, limit) {
  const stop = wasm._pg_advance(pg, kind, limit);
  return { stop: vocabulary.stops[stop], executed: rec()[0] };
}

function currentRegisters() {
  wasm._pg_machine(pg);
  const r = rec();
  return { pc: r[1], base: r[2] };
}

// A message channel gets back to the worker's messages without a timer's delay.
const channel = new MessageChannel();
channel.port1.onmessage = () => slice();
const yieldThenSlice = () => channel.port2.postMessage(0);

// One slice of a run or of a step over.
function slice() {
  const job = running;
  if (job === null) return;
  if (job.speed > 0) {
    // A paced run: one instruction, then a pause that gives the chosen number per second.
    const { stop } = advance(0, 1);
    const atBreakpoint = stop === "done" && job.breakpoints.has(currentRegisters().pc);
    const ends = stop !== "done" || atBreakpoint;
    if (ends) running = null;
    report(atBreakpoint ? "breakpoint" : stop);
    if (!ends) pace(job);
    return;
  }
  const started = performance.now();
  const { stop, executed } = advance(2, sliceSize);
  collectOutput();
  const took = performance.now() - started;
  // Keep each slice near SLICE_MS whatever the program does.
  if (stop === "done" && executed === sliceSize) {
    sliceSize = Math.max(1000, Math.min(5e7, Math.round(sliceSize * Math.min(4, SLICE_MS / Math.max(took, 0.1)))));
  }
  let ends = stop !== "done";
  if (job.target && stop === "breakpoint") {
    const r = currentRegisters();
    const back = r.pc === job.target.pc && r.base === job.target.base;
    if (!back && !job.breakpoints.has(r.pc)) ends = false; // a recursive call reached the return point
  }
  if (ends) {
    running = null;
    if (job.target && !job.breakpoints.has(job.target.pc)) wasm._pg_breakpoint(pg, job.target.pc, 0);
    report(stop === "breakpoint" && job.target && !job.breakpoints.has(currentRegisters().pc) ? "done" : stop);
    return;
  }
  if (performance.now() - lastReport >= REPORT_MS) report("running");
  yieldThenSlice();
}

// The next instruction of a paced run: one timer at a time, and none once the run has stopped.
function pace(job) {
  clearTimeout(pacer);
  pacer = setTimeout(() => {
    if (running === job) slice();
  }, 1000 / job.speed);
}

function stopRunning() {
  const job = running;
  running = null;
  clearTimeout(pacer);
  if (job && job.target && !job.breakpoints.has(job.target.pc)) wasm._pg_breakpoint(pg, job.target.pc, 0);
}

function handle(msg) {
  switch (msg.op) {
    case "compile": {
      stopRunning();
      generation = msg.generation;
      const compiled = compile(msg.bytes);
      postMessage(compiled, [compiled.events.data.buffer]);
      // The breakpoints set before hold for the new program.
      for (const b of msg.breakpoints ?? []) wasm._pg_breakpoint(pg, b, 1);
      report("ready");
      if (msg.run) {
        running = { speed: 0, breakpoints: new Set(msg.breakpoints) };
        yieldThenSlice();
      }
      return;
    }
    case "step": {
      stopRunning();
      report(advance(0, 1).stop);
      return;
    }
    case "over": {
      stopRunning();
      // Anything but a CAL is one step; a CAL runs until it has returned to this frame.
      if (!msg.isCall) {
        report(advance(0, 1).stop);
        return;
      }
      const here = currentRegisters();
      const target = { pc: here.pc + 1, base: here.base };
      wasm._pg_breakpoint(pg, target.pc, 1);
      running = { speed: 0, target, breakpoints: new Set(msg.breakpoints) };
      const first = advance(0, 1); // the CAL itself, so that a breakpoint here does not count
      if (first.stop !== "done") {
        stopRunning();
        report(first.stop);
        return;
      }
      slice();
      return;
    }
    case "run": {
      stopRunning();
      running = { speed: msg.speed, breakpoints: new Set(msg.breakpoints) };
      if (msg.speed > 0) {
        // The instruction at a breakpoint where the run starts is executed.
        const { stop } = advance(0, 1);
        if (stop !== "done") {
          running = null;
          report(stop);
          return;
        }
        report("running");
        pace(running);
        return;
      }
      slice();
      return;
    }
    case "back": {
      // One instruction back, back over a call, or back to the last store into a cell. The
      // page's output and trace are cut to what the state then accounts for.
      stopRunning();
      const kind = { one: 3, over: 4, store: 5 }[msg.kind];
      const { stop } = advance(kind, msg.cell ?? 0);
      wasm._pg_machine(pg);
      const r = rec();
      const stores = r[8];
      const kept = r[9];
      cutOutput(outputBase + r[13]);
      // The trace lines the page still holds stay; when the session holds older ones than the
      // page, they are all sent again.
      storesSent = Math.min(storesSent, stores);
      if (traceLow > stores - kept) {
        storesSent = stores - kept;
        traceLow = storesSent;
      }
      report(stop);
      return;
    }
    case "pause": {
      stopRunning();
      report("paused");
      return;
    }
    case "breakpoint": {
      wasm._pg_breakpoint(pg, msg.index, msg.on ? 1 : 0);
      if (running) running.breakpoints = new Set(msg.breakpoints);
      return;
    }
    case "load":
      return;
    case "replay": {
      // The whole standard output of a run of `executed` instructions (a failing one counted),
      // made again (a worker of its own does this, so the page's machine goes on meanwhile).
      setInput(msg.bytes);
      wasm._pg_compile(pg, 1);
      const parts = [];
      let size = 0;
      const take = () => {
        const n = Math.min(wasm._pg_take_output(pg), DOWNLOAD_MAX - size);
        if (n > 0) parts.push(bytesAt(wasm._pg_output_data(pg), n));
        size += Math.max(n, 0);
      };
      take();
      let left = msg.executed;
      while (left > 0 && size < DOWNLOAD_MAX) {
        const stop = wasm._pg_advance(pg, 2, Math.min(left, 1e7));
        const done = rec()[0];
        take();
        left -= done;
        if (vocabulary.stops[stop] !== "done" && vocabulary.stops[stop] !== "breakpoint") break;
        if (done === 0) break;
      }
      take();
      postMessage({ op: "replayed", blob: new Blob(parts, { type: "application/octet-stream" }), cut: size >= DOWNLOAD_MAX });
      return;
    }
    case "whole": {
      stopRunning();
      setInput(msg.bytes);
      const status = wasm._pg_run_whole(pg);
      const ending = rec()[0];
      const out = bytesAt(wasm._pg_output_data(pg), wasm._pg_output_size(pg));
      const listing = bytesAt(wasm._pg_listing_data(pg), wasm._pg_listing_size(pg));
      postMessage({ op: "whole", id: msg.id, status, ending, out, listing });
      return;
    }
    case "probe": {
      // Measures what a compile of the given text takes of the two stacks.
      stopRunning();
      setInput(msg.bytes);
      wasm._pg_stack_mark();
      let trapped = null;
      try {
        wasm._pg_compile(pg, 0);
      } catch (e) {
        trapped = String(e);
      }
      const used = wasm._pg_stack_used(pg);
      postMessage({ op: "probe", id: msg.id, trapped, dataStackUsed: used, dataStackSize: rec()[0] });
      return;
    }
    default:
  }
}

onmessage = (event) => {
  pending = pending.then(async () => {
    if (wasm === null) {
      try {
        await instantiate();
        postMessage({ op: "vocabulary", vocabulary });
      } catch (e) {
        // No compiler: the page says so; nothing here can go on.
        wasm = null;
        postMessage({ op: "unavailable", message: String(e) });
        return;
      }
    }
    try {
      handle(event.data);
    } catch (e) {
      // A trap leaves the instance in no state to go on with: start a fresh one.
      running = null;
      wasm = null;
      postMessage({ op: "crashed", message: String(e) });
    }
  });
};
