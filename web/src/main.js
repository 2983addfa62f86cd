// The playground page: the editor, the console and listing panes, the error list, and the
// machine view, all fed by the worker that holds the compiler and machine.
//
// The page is made of views (index.html): each is a tab of #views and a <section class="view">
// whose data-column says where it goes in the wide layout. Adding a view is one tab and one
// section there; tabList() (tabs.js) lays it out and switches it like the others, and
// playground.showTab(name) reaches it. A view that draws the machine's state reads page.machine
// in draw() and may skip the work while viewTabs.inSight(name) is false.
import { createEditor } from "./editor.js";
import { createCompilerView } from "./compiler_view.js";
import { samples } from "./samples.js";
import { deflateSync, Inflate } from "fflate";
import { bytesToText, textToBytes, toBase64Url, fromBase64Url } from "./bytes.js";
import { Program, codeListingHtml, StackView, escapeHtml, breakpointWords } from "./machine_view.js";
import { ConsoleText, ConsoleView } from "./console_view.js";
import { tabList } from "./tabs.js";
import { mountHelp, errorHelpLink, showHelp } from "./help.js";

const TRACE_KEEP = 10000;
const TRACE_ROW = 18;
// A longer address is not offered as a link (the source goes into it compressed).
const FRAGMENT_MAX = 64 * 1024;
// The longest source a link holds: Link makes none of a longer one, and a link's source is
// inflated no further than one byte past it (a few kilobytes of address can expand to gigabytes).
const LINK_SOURCE_MAX = 1 << 20;
// Compressed bytes inflated at a time: deflate expands a byte to at most 1032, so the inflater
// stops within about 64 KiB of the bound.
const INFLATE_PIECE = 64;
// Below this width the views stack into one column behind tabs.
const WIDE = "(min-width: 1000px)";

const ENDINGS = [
  "running",
  "a file could not be written",
  "ran to END PL/0",
  "runtime failure",
  "compile errors: the code was not run",
  "the 31st error ended the compile",
  "program too long",
  "program incompleted",
  "program too deeply nested",
  "a check failed in the compiler",
  "stopped",
];
const CAUSES = [
  "",
  "division by zero",
  "division of -2147483648 by -1",
  "stack cell outside 0..500 (stack overflow)",
  "instruction fetched outside the code",
  "unknown operation",
];
const STATES = ["ready", "ended", "failed"];

const $ = (id) => document.getElementById(id);

const page = {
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
  stale: true, // the source changed since the last compile
  waiters: [],
  sequence: 0,
  sharing: Promise.resolve(), // the last Link, done once the clipboard has been written
  states: 0,
  generation: 0,
};

const editor = createEditor($("editor"), { onChange: sourceChanged, onCompile: () => compileAndShow(), onPoint: pointedAt });

// The Compiler view (compiler_view.js): its marks go to the editor while it is the right view
// chosen last (on a phone, also while the source is in sight), the Machine view's mark while that
// one is; a construct clicked in either view's code, always.
let rightView = "machine";
const compilerView = createCompilerView($("view-compiler"), {
  mark(list) {
    const shown = rightView === "compiler" ? list : list.filter((m) => m.cls === "cv-construct");
    editor.setMarks(shown.map((m) => ({ from: textPosition(m.from), to: textPosition(m.to), cls: m.cls })));
    const construct = shown.find((m) => m.cls === "cv-construct");
    if (construct) editor.scrollTo(textPosition(construct.from));
  },
  linkCode: markLinkedCode,
});

// The instructions of the statement under the cursor or the mouse, in the Machine view's code.
function markLinkedCode(range) {
  for (const r of $("code").querySelectorAll(".code-row")) {
    const ix = Number(r.dataset.index);
    r.classList.toggle("linked", !!range && ix >= range[0] && ix <= range[1]);
  }
}

function pointedAt(pos) {
  if (!page.stale) compilerView.linkAt(byteOffset(pos));
}

// The byte offset of a text position (the inverse of textPosition).
function byteOffset(pos) {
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

// A construct of the Machine view's code, marked in the source.
function markConstruct(index) {
  const c = page.program?.code[index];
  if (c) compilerView.markRange({ from: c.construct.offset, to: c.construct.offset + c.construct.length });
}

function startWorker() {
  page.worker = new Worker("worker.js", { type: "module" });
  page.worker.onmessage = (e) => received(e.data);
}

function send(message, transfer) {
  page.worker.postMessage(message, transfer ?? []);
}

// Waits for the next message of kind `op` from the worker.
function next(op) {
  return new Promise((resolve) => page.waiters.push({ op, resolve }));
}

function received(m) {
  // States of an earlier compile still on their way are of no interest.
  if (m.op === "state" && m.generation !== page.generation) return;
  if (m.op === "compiled") showCompiled(m);
  else if (m.op === "state") showState(m);
  else if (m.op === "crashed") showCrash(m.message);
  else if (m.op === "unavailable") showUnavailable();
  const waiting = page.waiters.filter((w) => w.op === m.op);
  page.waiters = page.waiters.filter((w) => w.op !== m.op);
  for (const w of waiting) w.resolve(m);
}

// ---- source ----

function currentBytes() {
  const { bytes, position } = textToBytes(editor.getText());
  return { bytes, position };
}

function loadBytes(bytes) {
  editor.setText(bytesToText(bytes));
}

let fragmentTimer = 0;
function sourceChanged() {
  page.stale = true;
  clearTimeout(fragmentTimer);
  fragmentTimer = setTimeout(updateFragment, 300);
}

// The source goes into the address compressed (#z=, raw deflate in base64url); links of the
// earlier form (#src=, the bytes in base64url) are still read. Returns whether it fitted.
function updateFragment() {
  const { bytes } = currentBytes();
  const z = bytes.length <= LINK_SOURCE_MAX ? `#z=${toBase64Url(deflateSync(bytes, { level: 9 }))}` : "";
  const hash = z.length <= FRAGMENT_MAX ? z : "";
  if (location.hash !== hash) history.replaceState(null, "", hash || location.pathname + location.search);
  return hash !== "";
}

// The raw deflate stream `data` inflated, or null once it gives more than `max` bytes.
function inflateAtMost(data, max) {
  const parts = [];
  let size = 0;
  const inflater = new Inflate((chunk) => {
    if (size <= max) parts.push(chunk);
    size += chunk.length;
  });
  for (let i = 0; i < data.length && size <= max; i += INFLATE_PIECE) inflater.push(data.subarray(i, i + INFLATE_PIECE));
  if (size <= max) inflater.push(new Uint8Array(0), true); // throws for a stream cut short
  if (size > max) return null;
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    bytes.set(p, at);
    at += p.length;
  }
  return bytes;
}

// Loads the source of the address, if it holds one; false if it holds none. A link that cannot be
// read, or whose source is longer than a link holds, loads the first sample and says so.
function loadFromFragment() {
  const m = /^#(src|z)=(.*)$/s.exec(location.hash);
  if (!m) return false;
  let why = "it is cut short or damaged";
  try {
    if (!/^[A-Za-z0-9_-]*$/.test(m[2])) throw new Error("not base64url");
    const data = fromBase64Url(m[2]);
    const bytes = m[1] === "z" ? inflateAtMost(data, LINK_SOURCE_MAX) : data.length <= LINK_SOURCE_MAX ? data : null;
    if (bytes === null) {
      why = `its source is too large: a link holds at most ${LINK_SOURCE_MAX >> 20} MiB`;
      throw new Error(why);
    }
    loadBytes(bytes);
  } catch {
    loadDefault();
    $("ending").textContent = `The link could not be read (${why}); the first sample is loaded instead.`;
    $("ending").className = "failed";
  }
  return true;
}

function loadDefault() {
  $("sample").value = samples[0].id;
  chooseSample(samples[0].id, false);
}

// Puts the source into the address and says whether a link can be made of it.
async function share() {
  if (!updateFragment()) {
    const { bytes } = currentBytes();
    const why = bytes.length > LINK_SOURCE_MAX ? `a link holds at most ${LINK_SOURCE_MAX >> 20} MiB` : "even compressed";
    $("ending").textContent = `This source (${bytes.length.toLocaleString("en-US")} bytes) is too long to share as a link, ${why}; use Save to download it instead.`;
    $("ending").className = "failed";
    return;
  }
  // Said at once: the word of the last compile must not stand while the clipboard is written.
  $("ending").className = "";
  const said = "The link to this source is in the address bar.";
  $("ending").textContent = said;
  try {
    await navigator.clipboard.writeText(location.href);
    // Unless something else has been said meanwhile.
    if ($("ending").textContent === said) $("ending").textContent = "The link to this source is in the address bar and the clipboard.";
  } catch {
    // The address bar holds it all the same.
  }
}

function textPosition(offset) {
  if (page.positions === null) return offset;
  return page.positions[Math.min(offset, page.positions.length - 1)];
}

// ---- compiling ----

// Compiles what the editor holds; with `run`, the program then runs as the console runs it.
async function compile(run) {
  const { bytes, position } = currentBytes();
  page.positions = position;
  page.sourceBytes = bytes;
  page.stale = false;
  page.console.reset();
  consoleView.follow();
  page.traceStart = page.traceCount = page.traceTotal = 0;
  page.running = run;
  const compiled = next("compiled");
  const ready = next("state");
  page.generation++;
  send({ op: "compile", generation: page.generation, bytes, run, breakpoints: [...page.breakpoints] });
  await compiled;
  await ready;
}

function showCompiled(m) {
  page.compiled = m;
  page.program = new Program(m);
  for (const b of [...page.breakpoints]) if (b >= m.code.length) page.breakpoints.delete(b);
  $("listing").textContent = bytesToText(m.listing);
  const { rows, count } = diagnosticRows(m);
  $("errors").querySelector("tbody").innerHTML = rows.join("");
  $("error-count").textContent = count;
  editor.setDiagnostics([
    ...m.errors.map((e) => ({ at: e.at, severity: "error", message: `${e.number}: ${e.meaning}` })),
    ...m.hints.map((h) => ({ at: h.at, severity: "warning", message: `warning: ${h.text}` })),
  ].map((d) => ({
    from: textPosition(d.at.offset),
    to: textPosition(d.at.offset + d.at.length),
    severity: d.severity,
    message: d.message,
  })));
  $("code").innerHTML = codeListingHtml(page.program, page.breakpoints);
  compilerView.load(m, page.sourceBytes);
  stackView.clear();
  selectCodeRow(Math.min(selectedRow, m.code.length - 1), false);
  outputTabs.show(m.errors.length ? "errors" : "console");
}

// The error list: errors and warnings in the order of their places in the source, an error before
// a warning at the same place, as the console's --explain gives them; and the count for the tab.
function diagnosticRows(m) {
  const rows = [];
  let h = 0;
  const warningRow = (i) => {
    const w = m.hints[i];
    return `<tr class="warning" data-hint="${i}" tabindex="0"><td>${w.at.line}</td><td>${w.at.column}</td>` +
      `<td><span class="badge">warning</span></td><td>${escapeHtml(w.text)}</td></tr>`;
  };
  m.errors.forEach((e, i) => {
    while (h < m.hints.length && m.hints[h].at.offset < e.at.offset) rows.push(warningRow(h++));
    rows.push(`<tr class="error" data-error="${i}" tabindex="0"><td>${e.at.line}</td><td>${e.at.column}</td>` +
      `<td>${errorHelpLink(e.number)}</td><td>${escapeHtml(e.meaning)}</td></tr>`);
  });
  while (h < m.hints.length) rows.push(warningRow(h++));
  const dropped = m.info.hintsDropped;
  if (dropped > 0) {
    rows.push(`<tr class="dropped"><td colspan="4">${dropped} more warning${dropped === 1 ? "" : "s"} not shown</td></tr>`);
  }
  const warnings = m.hints.length + dropped;
  const parts = [];
  if (m.errors.length) parts.push(String(m.errors.length));
  if (warnings) parts.push(`${warnings} warning${warnings === 1 ? "" : "s"}`);
  return { rows, count: parts.length ? `(${parts.join(", ")})` : "" };
}

function endingText(m) {
  const info = page.compiled?.info;
  if (!info) return "Not compiled yet.";
  if (!info.session) {
    let text = ENDINGS[info.ending] ?? "";
    if (info.ending === 8) text += ` (this page allows ${page.compiled.nesting} levels)`;
    return text[0].toUpperCase() + text.slice(1) + ".";
  }
  if (!m) return "Compiled.";
  const mc = m.machine;
  if (mc.state === 2) {
    return `Runtime failure: ${CAUSES[mc.failure.cause]} at instruction ${mc.failure.codeIndex} (c_e na konci interpret).`;
  }
  if (mc.state === 1) return "Ran to END PL/0.";
  if (m.running) return "Running…";
  if (m.stop === "breakpoint") return `Stopped at the breakpoint at ${mc.pc}.`;
  if (m.stop === "paused") return `Paused at ${mc.pc}.`;
  return mc.executed === 0 ? "Compiled; the machine waits before instruction 0." : `Stopped at ${mc.pc}.`;
}

// ---- the machine ----

function consoleBytes() {
  const text = page.console.text();
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

function omittedText() {
  const n = page.console.omitted;
  return `… ${n.toLocaleString("en-US")} bytes between the head and the tail are not shown …`;
}

// The whole standard output of the run so far, made again by a worker of its own from the source
// and the number of instructions executed (and the failing one), and downloaded.
async function downloadOutput() {
  const m = page.machine;
  if (!page.sourceBytes || !m) return;
  const w = new Worker("worker.js", { type: "module" });
  const done = new Promise((resolve) => {
    w.onmessage = (e) => e.data.op === "replayed" && resolve(e.data);
  });
  $("console-download").disabled = true;
  $("ending").textContent = "Making the whole output again for the download…";
  // A run that failed failed at one more instruction than it counts as executed.
  const failed = m.machine.state === 2;
  w.postMessage({ op: "replay", bytes: page.sourceBytes, executed: m.machine.executed + (failed ? 1 : 0) });
  const { blob, cut } = await done;
  w.terminate();
  $("console-download").disabled = false;
  $("ending").textContent = cut
    ? `The output is longer than ${blob.size >> 20} MiB; the download holds its first ${blob.size >> 20} MiB.`
    : `The whole output (${blob.size.toLocaleString("en-US")} bytes) is downloaded.`;
  // The address stays valid while the browser writes the file; the next download frees it.
  if (page.outputUrl) URL.revokeObjectURL(page.outputUrl);
  page.outputUrl = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = page.outputUrl;
  a.download = "output.txt";
  a.click();
}

// The worker sends the lines written since its last state; when more than the kept number were
// written, it sends the last ones kept, which then replace all.
function appendTrace(trace) {
  const s = trace.stores;
  const n = s.length / 3;
  if (trace.first !== page.traceTotal) {
    page.traceStart = page.traceCount = 0;
  }
  for (let i = 0; i < n; i++) {
    const slot = (page.traceStart + page.traceCount) % TRACE_KEEP;
    page.trace.set(s.subarray(i * 3, i * 3 + 3), slot * 3);
    if (page.traceCount < TRACE_KEEP) page.traceCount++;
    else page.traceStart = (page.traceStart + 1) % TRACE_KEEP;
  }
  page.traceTotal = trace.first + n;
}

function traceLine(k) {
  const slot = ((page.traceStart + k) % TRACE_KEEP) * 3;
  return [page.traceTotal - page.traceCount + k, page.trace[slot], page.trace[slot + 1], page.trace[slot + 2]];
}

let drawPending = null;
function showState(m) {
  page.states++;
  page.console.append(m.output);
  appendTrace(m.trace);
  page.machine = m;
  page.running = m.running;
  // Draw once per animation frame, whatever the number of states that arrived.
  if (drawPending === null) {
    drawPending = requestAnimationFrame(() => {
      drawPending = null;
      draw();
    });
  }
}

// The highlight in the editor: the construct that made the instruction (its operator, name,
// number or keyword).
const placeOf = (c) => c.construct;

function draw() {
  const m = page.machine;
  if (!m) return;
  const t = performance.now();
  if (outputTabs.inSight("console")) consoleView.draw();
  const omitted = page.console.omitted;
  $("console-omitted").textContent = omitted ? `${omittedText().slice(2, -2)}.` : "";
  $("console-download").disabled = !page.sourceBytes;
  $("ending").textContent = endingText(m);
  $("ending").className = m.machine.state === 2 ? "failed" : "";
  drawMachine(m);
  drawTrace();
  updateButtons();
  page.drawMs = performance.now() - t;
}

function drawMachine(m) {
  const mc = m.machine;
  const program = page.program;
  const hasSession = page.compiled?.info.session;
  $("reg-p").textContent = hasSession ? mc.pc : "–";
  $("reg-b").textContent = hasSession ? mc.base : "–";
  $("reg-t").textContent = hasSession ? mc.top : "–";
  $("reg-n").textContent = mc.executed;
  $("machine-state").textContent = hasSession ? (m.running ? "running" : STATES[mc.state]) : "–";
  $("machine-state").dataset.state = hasSession ? (m.running ? "running" : STATES[mc.state]) : "";
  const at = mc.state === 2 ? mc.failure.codeIndex : mc.pc;
  const c = hasSession && mc.state !== 1 ? program.code[at] : null;
  const place = c ? placeOf(c) : null;
  editor.markExecuting(place && !m.running && rightView !== "compiler" ? { from: textPosition(place.offset), to: textPosition(place.offset + place.length) } : null);
  // The machine view out of sight (a narrow window): the registers and the editor's mark are enough.
  if (!viewTabs.inSight("machine")) return;
  const code = $("code");
  code.querySelector(".current")?.classList.remove("current");
  code.querySelector(".failing")?.classList.remove("failing");
  if (c) {
    const row = code.querySelector(`[data-index="${at}"]`);
    row?.classList.add(mc.state === 2 ? "failing" : "current");
    if (row && !m.running) scrollIntoViewWithin(code, row);
  }
  $("words").textContent = c ? program.words(at) : hasSession ? "The program has ended." : "The program was not compiled: see the errors.";
  stackView.draw(program, mc, m.cells, m.frames);
}

// Positions go through the style object: the page's policy refuses inline style attributes.
function placeRows(container) {
  for (const el of container.querySelectorAll("[data-top]")) {
    el.style.top = `${el.dataset.top}px`;
    if (el.dataset.height) el.style.height = `${el.dataset.height}px`;
  }
}

function scrollIntoViewWithin(container, row) {
  const top = row.offsetTop - container.offsetTop;
  if (top < container.scrollTop || top + row.offsetHeight > container.scrollTop + container.clientHeight) {
    container.scrollTop = top - container.clientHeight / 3;
  }
}

// The trace: only the rows in sight are in the page.
function drawTrace() {
  const box = $("trace");
  const n = page.traceCount;
  const dropped = page.traceTotal - n;
  $("trace-note").textContent = `${page.traceTotal} stores` + (dropped > 0 ? `; ${dropped} earlier lines dropped, the last ${n} kept` : "");
  const follow = box.scrollTop + box.clientHeight >= box.scrollHeight - TRACE_ROW * 2;
  $("trace-spacer").style.height = `${n * TRACE_ROW}px`;
  if (follow || page.running) box.scrollTop = box.scrollHeight;
  const first = Math.max(0, Math.floor(box.scrollTop / TRACE_ROW) - 2);
  const last = Math.min(n, first + Math.ceil(box.clientHeight / TRACE_ROW) + 4);
  const rows = [];
  for (let i = first; i < last; i++) {
    const [line, codeIndex, cell, value] = traceLine(i);
    rows.push(`<div class="trace-row" data-top="${i * TRACE_ROW}"><span class="ix">${line + 1}</span>` +
      `<span class="name">${escapeHtml(traceName(codeIndex))}</span><span class="val">${value}</span>` +
      `<span class="where">cell ${cell}, STO at ${codeIndex}</span></div>`);
  }
  $("trace-rows").innerHTML = rows.join("");
  placeRows($("trace-rows"));
}

function traceName(codeIndex) {
  const c = page.program?.code[codeIndex];
  const n = c && c.entry >= 0 ? page.program.names[c.entry] : null;
  return n ? `${n.name} :=` : "?";
}

function showCrash(message) {
  page.running = false;
  $("ending").textContent = `The WebAssembly machine stopped: ${message}`;
  $("ending").className = "failed";
  updateButtons();
}

function showUnavailable() {
  page.unavailable = true;
  page.running = false;
  $("ending").textContent = "The compiler could not be loaded (pl0.wasm is missing or damaged on this site), so nothing can be compiled or run. Reload the page to try again.";
  $("ending").className = "failed";
  $("words").textContent = "The compiler could not be loaded.";
  updateButtons();
}

function updateButtons() {
  const ready = page.compiled?.info.session && page.machine?.machine.state === 0;
  const off = page.unavailable;
  $("pause").disabled = off || !page.running;
  $("compile").disabled = off;
  $("reset").disabled = off;
  for (const id of ["step", "over", "run"]) $(id).disabled = off || page.running || (!ready && !page.stale && !!page.compiled);
}

// ---- controls ----

// Stepping a changed source first compiles it, stopped before its first instruction.
async function ensureLoaded() {
  if (page.stale || !page.compiled) await compile(false);
  return page.compiled.info.session && page.machine.machine.state === 0;
}

async function step() {
  if (page.running || !(await ensureLoaded())) return;
  const s = next("state");
  send({ op: "step" });
  await s;
}

async function stepOver() {
  if (page.running || !(await ensureLoaded())) return;
  const pc = page.machine.machine.pc;
  const s = next("state");
  send({ op: "over", isCall: page.program.code[pc]?.op === 4, breakpoints: [...page.breakpoints] });
  page.running = true;
  updateButtons();
  await untilStopped(s);
}

async function run() {
  if (page.running || !(await ensureLoaded())) return;
  page.running = true;
  updateButtons();
  send({ op: "run", speed: Number($("speed").value), breakpoints: [...page.breakpoints] });
}

async function untilStopped(first) {
  let s = await first;
  while (s.running) s = await next("state");
  return s;
}

function pause() {
  if (!page.running) return;
  send({ op: "pause" });
}

async function reset() {
  await compile(false);
}

function toggleBreakpoint(index) {
  if (!page.program || index < 0 || index >= page.program.code.length) return;
  const on = !page.breakpoints.has(index);
  if (on) page.breakpoints.add(index);
  else page.breakpoints.delete(index);
  const row = $("code").querySelector(`[data-index="${index}"]`);
  row?.classList.toggle("breakpoint", on);
  if (row) row.querySelector(".bp").innerHTML = breakpointWords(on);
  send({ op: "breakpoint", index, on, breakpoints: [...page.breakpoints] });
}

// Shows the view or output pane of that name (both, for "console").
function showTab(name) {
  const view = viewTabs.show(name);
  const output = outputTabs.show(name);
  return view || output;
}

function save() {
  const { bytes } = currentBytes();
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  a.download = "ZDROJ.PL0";
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

async function openFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  loadBytes(bytes);
  $("sample").value = "";
  updateFragment();
  await compile(true);
}

function chooseSample(id, intoAddress = true) {
  const s = samples.find((x) => x.id === id);
  if (!s) return;
  editor.setText(s.text);
  if (intoAddress) updateFragment();
}

// ---- wiring ----

function wire() {
  const select = $("sample");
  select.innerHTML = `<option value="">(your own)</option>` + samples.map((s) => `<option value="${s.id}">${escapeHtml(s.title)}</option>`).join("");
  select.onchange = () => chooseSample(select.value);
  $("open").onclick = () => $("file").click();
  $("file").onchange = () => $("file").files[0] && openFile($("file").files[0]);
  $("save").onclick = save;
  $("share").onclick = () => {
    page.sharing = share();
  };
  $("console-download").onclick = downloadOutput;
  $("compile").onclick = () => compileAndShow();
  $("step").onclick = step;
  $("over").onclick = stepOver;
  $("run").onclick = run;
  $("pause").onclick = pause;
  $("reset").onclick = reset;
  $("code").addEventListener("click", (e) => {
    const row = e.target.closest(".code-row");
    if (!row) return;
    selectCodeRow(Number(row.dataset.index), false);
    toggleBreakpoint(Number(row.dataset.index));
    markConstruct(Number(row.dataset.index));
  });
  $("code").addEventListener("keydown", (e) => {
    if (!page.program) return;
    const n = page.program.code.length;
    const to = { ArrowDown: selectedRow + 1, ArrowUp: selectedRow - 1, Home: 0, End: n - 1, PageDown: selectedRow + 10, PageUp: selectedRow - 10 }[e.key];
    if (to !== undefined) {
      selectCodeRow(Math.max(0, Math.min(n - 1, to)), true);
      e.preventDefault();
    } else if (e.key === "Enter" || e.key === " ") {
      toggleBreakpoint(selectedRow);
      e.preventDefault();
    }
  });
  mountHelp($("help-panel"));
  $("errors").addEventListener("click", (e) => {
    const help = e.target.closest("a[data-help-target]");
    if (help) {
      // An error's number opens its entry in the Help view.
      e.preventDefault();
      showTab("help");
      showHelp(help.dataset.helpTarget);
      return;
    }
    goToDiagnostic(e.target.closest("tr"));
  });
  $("errors").addEventListener("keydown", (e) => {
    // Activating a row moves the cursor, as a click does; the key itself goes nowhere. Enter on an
    // error's number is the link's own.
    if ((e.key === "Enter" || e.key === " ") && !(e.key === "Enter" && e.target.closest("a"))) {
      e.preventDefault();
      goToDiagnostic(e.target.closest("tr"));
    }
  });
  $("trace").addEventListener("scroll", () => requestAnimationFrame(drawTrace));
  // The keys work wherever the focus is; a key the editor has used (Ctrl+Enter there) is not
  // taken twice.
  document.addEventListener("keydown", (e) => {
    if (e.defaultPrevented) return;
    // The machine's keys step the Compiler view while it is in sight.
    if (rightView === "compiler" && compilerView.key(e)) return;
    let action = null;
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) action = compileAndShow;
    else if (e.key === "F10") action = e.shiftKey ? stepOver : step;
    else if (e.key === "F8") action = run;
    else if (e.key === "F9") action = e.shiftKey ? reset : pause;
    if (action) {
      e.preventDefault();
      if (!page.unavailable) action();
    }
  });
  window.addEventListener("hashchange", () => loadFromFragment());
}

// The keyboard's row of the code listing (aria-activedescendant), marked by a ring of its own.
let selectedRow = 0;
function selectCodeRow(index, scroll) {
  const code = $("code");
  code.querySelector(".code-row.selected")?.classList.remove("selected");
  code.querySelector('[aria-selected="true"]')?.setAttribute("aria-selected", "false");
  const row = code.querySelector(`[data-index="${index}"]`);
  if (!row) {
    code.removeAttribute("aria-activedescendant");
    return;
  }
  selectedRow = index;
  row.classList.add("selected");
  row.setAttribute("aria-selected", "true");
  code.setAttribute("aria-activedescendant", row.id);
  if (scroll) scrollIntoViewWithin(code, row);
}

// Compile from the button or the key: on a phone the output view comes to the front.
function compileAndShow() {
  if (!viewTabs.inSight("console")) viewTabs.show("console");
  return compile(true);
}

// Puts the cursor at the symbol of an error or warning row.
function goToDiagnostic(row) {
  if (!row || !page.compiled) return;
  const d = row.dataset.error !== undefined ? page.compiled.errors[Number(row.dataset.error)]
    : row.dataset.hint !== undefined ? page.compiled.hints[Number(row.dataset.hint)] : null;
  if (d) editor.setCursor(textPosition(d.at.offset));
}

// What the tests and the benchmark drive: the page's own controls and state, and the whole
// console run in the worker.
window.playground = {
  editor,
  compile,
  step,
  stepOver,
  run,
  pause,
  reset,
  toggleBreakpoint,
  showTab,
  consoleText: () => page.console.text(),
  consoleInfo: () => ({ head: page.console.headBytes, tail: page.console.tailBytes, omitted: page.console.omitted }),
  // How long the last draw took, in milliseconds, and a draw done at once (for the benchmark).
  drawMs: () => page.drawMs,
  drawNow() {
    const t = performance.now();
    draw();
    void document.body.offsetHeight;
    return performance.now() - t;
  },
  untilStopped: () => (page.running ? untilStopped(next("state")) : Promise.resolve(page.machine)),
  consoleBytes,
  // Resolves once the last Link has said where the link is.
  shared: () => page.sharing,
  // Resolves once the states received so far have been drawn.
  drawn: () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
  state: () => ({ generation: page.generation, compiled: page.compiled, machine: page.machine, traceTotal: page.traceTotal, traceKept: page.traceCount, running: page.running, states: page.states }),
  async whole(bytes) {
    const id = ++page.sequence;
    const done = next("whole");
    send({ op: "whole", id, bytes });
    return done;
  },
  async probe(bytes) {
    const done = next("probe");
    send({ op: "probe", bytes });
    return done;
  },
  restartWorker() {
    page.worker.terminate();
    startWorker();
  },
  loadBytes,
  openFile,
  compiler: compilerView,
  editorMarks: () => editor.marks(),
};

const viewTabs = tabList($("views"), {
  wide: matchMedia(WIDE),
  onShow: (name) => {
    if (name === "machine" || name === "compiler") rightView = name;
    requestAnimationFrame(() => {
      consoleView.drawn = "";
      compilerView.redraw();
      draw();
    });
  },
});
const outputTabs = tabList($("outputs"), { onShow: () => requestAnimationFrame(() => consoleView.draw()) });
if (!matchMedia(WIDE).matches) viewTabs.show("source");
const consoleView = new ConsoleView($("console"), page.console, omittedText);
const stackView = new StackView($("stack-rows"), $("stack-links"), $("stack-inner"));

startWorker();
// The worker loads the compiler at once, so that a missing one is known before the first click.
send({ op: "load" });
wire();
if (!loadFromFragment()) loadDefault();
page.stale = true;
updateButtons();
