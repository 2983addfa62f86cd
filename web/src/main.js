// The playground page: the editor, the console and listing panes, the error list, and the
// machine view, all fed by the worker that holds the compiler and machine.
import { createEditor } from "./editor.js";
import { samples } from "./samples.js";
import { bytesToText, textToBytes, toBase64Url, fromBase64Url } from "./bytes.js";
import { Program, codeListingHtml, stackHtml, escapeHtml, ROW } from "./machine_view.js";

// Standard output kept for the console pane; a longer run keeps its last part.
const CONSOLE_KEEP = 1 << 20;
const TRACE_KEEP = 10000;
const TRACE_ROW = 18;
// A longer source is not put into the page address.
const FRAGMENT_MAX = 48 * 1024;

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
  consoleChunks: [],
  consoleSize: 0,
  consoleDropped: 0,
  trace: new Int32Array(TRACE_KEEP * 3), // ring of (instruction, cell, value)
  traceStart: 0, // ring index of the oldest line kept
  traceCount: 0,
  traceTotal: 0, // lines written in the whole run
  consoleDrawn: 0,
  breakpoints: new Set(),
  machine: null,
  running: false,
  stale: true, // the source changed since the last compile
  waiters: [],
  sequence: 0,
  states: 0,
  generation: 0,
};

const editor = createEditor($("editor"), { onChange: sourceChanged, onCompile: () => compile(true) });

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

function updateFragment() {
  const { bytes } = currentBytes();
  const hash = bytes.length <= FRAGMENT_MAX ? `#src=${toBase64Url(bytes)}` : "";
  if (location.hash !== hash) history.replaceState(null, "", hash || location.pathname);
}

function loadFromFragment() {
  const m = /^#src=([A-Za-z0-9_-]*)$/.exec(location.hash);
  if (!m) return false;
  loadBytes(fromBase64Url(m[1]));
  return true;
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
  page.consoleChunks = [];
  page.consoleSize = 0;
  page.consoleDropped = 0;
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
  if (m.errors.length) showTab("errors");
  else showTab("console");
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
      `<td>${e.number}</td><td>${escapeHtml(e.meaning)}</td></tr>`);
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

function appendConsole({ bytes, dropped }) {
  page.consoleDropped += dropped;
  if (bytes.length === 0) return;
  page.consoleChunks.push(bytes);
  page.consoleSize += bytes.length;
  while (page.consoleSize - page.consoleChunks[0].length >= CONSOLE_KEEP) {
    const first = page.consoleChunks.shift();
    page.consoleSize -= first.length;
    page.consoleDropped += first.length;
  }
}

function consoleBytes() {
  const all = new Uint8Array(page.consoleSize);
  let at = 0;
  for (const c of page.consoleChunks) {
    all.set(c, at);
    at += c.length;
  }
  page.consoleChunks = page.consoleSize ? [all] : [];
  return all;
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
  appendConsole(m.output);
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

function draw() {
  const m = page.machine;
  if (!m) return;
  // While a run goes on, the console is drawn a few times a second only.
  const now = performance.now();
  if (!m.running || now - page.consoleDrawn > 250) {
    page.consoleDrawn = now;
    const text = (page.consoleDropped ? `[${page.consoleDropped} earlier bytes not kept]\n` : "") + bytesToText(consoleBytes());
    const pane = $("console");
    const atEnd = pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 4;
    if (pane.textContent !== text) pane.textContent = text;
    if (atEnd) pane.scrollTop = pane.scrollHeight;
  }
  $("ending").textContent = endingText(m);
  $("ending").className = m.machine.state === 2 ? "failed" : "";
  drawMachine(m);
  drawTrace();
  updateButtons();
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
  const code = $("code");
  code.querySelector(".current")?.classList.remove("current");
  code.querySelector(".failing")?.classList.remove("failing");
  if (hasSession && mc.state !== 1) {
    const row = code.querySelector(`[data-index="${at}"]`);
    row?.classList.add(mc.state === 2 ? "failing" : "current");
    if (row && !m.running) scrollIntoViewWithin(code, row);
  }
  const c = hasSession && mc.state !== 1 ? program.code[at] : null;
  $("words").textContent = c ? program.words(at) : hasSession ? "The program has ended." : "—";
  // The construct that made the instruction: its operator, name, number or keyword.
  editor.markExecuting(
    c && !m.running ? { from: textPosition(c.construct.offset), to: textPosition(c.construct.offset + c.construct.length) } : null,
  );
  const { html, svg, height } = stackHtml(program, mc, m.cells, m.frames);
  $("stack-rows").innerHTML = html;
  placeRows($("stack-rows"));
  $("stack-links").innerHTML = svg;
  $("stack-inner").style.height = `${height}px`;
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

function updateButtons() {
  const ready = page.compiled?.info.session && page.machine?.machine.state === 0;
  $("pause").disabled = !page.running;
  for (const id of ["step", "over", "run"]) $(id).disabled = page.running || (!ready && !page.stale && !!page.compiled);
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
  $("code").querySelector(`[data-index="${index}"]`)?.classList.toggle("breakpoint", on);
  send({ op: "breakpoint", index, on, breakpoints: [...page.breakpoints] });
}

function showTab(name) {
  for (const t of document.querySelectorAll(".tabs [role=tab]")) t.setAttribute("aria-selected", String(t.dataset.tab === name));
  for (const p of document.querySelectorAll(".pane")) p.hidden = p.dataset.pane !== name;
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

function chooseSample(id) {
  const s = samples.find((x) => x.id === id);
  if (!s) return;
  editor.setText(s.text);
  updateFragment();
}

// ---- wiring ----

function wire() {
  const select = $("sample");
  select.innerHTML = `<option value="">(your own)</option>` + samples.map((s) => `<option value="${s.id}">${escapeHtml(s.title)}</option>`).join("");
  select.onchange = () => chooseSample(select.value);
  $("open").onclick = () => $("file").click();
  $("file").onchange = () => $("file").files[0] && openFile($("file").files[0]);
  $("save").onclick = save;
  $("share").onclick = async () => {
    updateFragment();
    try {
      await navigator.clipboard.writeText(location.href);
      $("ending").textContent = "The link to this source is in the address bar and the clipboard.";
    } catch {
      $("ending").textContent = "The link to this source is in the address bar.";
    }
  };
  $("compile").onclick = () => compile(true);
  $("step").onclick = step;
  $("over").onclick = stepOver;
  $("run").onclick = run;
  $("pause").onclick = pause;
  $("reset").onclick = reset;
  for (const t of document.querySelectorAll(".tabs [role=tab]")) t.onclick = () => showTab(t.dataset.tab);
  $("code").addEventListener("click", (e) => {
    const row = e.target.closest(".code-row");
    if (row) toggleBreakpoint(Number(row.dataset.index));
  });
  let selected = 0;
  $("code").addEventListener("keydown", (e) => {
    if (!page.program) return;
    const rows = [...$("code").querySelectorAll(".code-row")];
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      selected = Math.max(0, Math.min(rows.length - 1, selected + (e.key === "ArrowDown" ? 1 : -1)));
      rows.forEach((r, i) => r.classList.toggle("selected", i === selected));
      scrollIntoViewWithin($("code"), rows[selected]);
      e.preventDefault();
    } else if (e.key === "Enter" || e.key === " ") {
      toggleBreakpoint(selected);
      e.preventDefault();
    }
  });
  $("errors").addEventListener("click", (e) => goToDiagnostic(e.target.closest("tr")));
  $("errors").addEventListener("keydown", (e) => {
    if (e.key === "Enter") goToDiagnostic(e.target.closest("tr"));
  });
  $("trace").addEventListener("scroll", () => requestAnimationFrame(drawTrace));
  document.addEventListener("keydown", (e) => {
    const keys = { F10: e.shiftKey ? stepOver : step, F8: run, F9: pause };
    const action = keys[e.key];
    if (action) {
      e.preventDefault();
      action();
    }
  });
  window.addEventListener("hashchange", () => loadFromFragment());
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
  untilStopped: () => (page.running ? untilStopped(next("state")) : Promise.resolve(page.machine)),
  consoleBytes,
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
};

startWorker();
wire();
if (!loadFromFragment()) {
  $("sample").value = "example";
  chooseSample("example");
}
page.stale = true;
updateButtons();
