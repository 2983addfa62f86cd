// The machine pane: the registers, the code listing's marks, the console and the trace of
// stores, drawn from the worker's last state once per animation frame.
import { escapeHtml } from "./machine_view.js";
import { $, page, ui, TRACE_KEEP, textPosition } from "./page.js";
import { endingText } from "./compiling.js";
import { vocab } from "./vocabulary.js";

const TRACE_ROW = 18;
// The fastest paced run whose instructions are marked in the source and the code as they run.
const SEEN_PACE = 100;

// The instructions of the statement under the cursor or the mouse, in the Machine view's code.
export function markLinkedCode(range) {
  for (const r of $("code").querySelectorAll(".code-row")) {
    const ix = Number(r.dataset.index);
    r.classList.toggle("linked", !!range && ix >= range[0] && ix <= range[1]);
  }
}

// A construct of the Machine view's code, marked in the source.
export function markConstruct(index) {
  const c = page.program?.code[index];
  if (c) ui.compilerView.markRange({ from: c.construct.offset, to: c.construct.offset + c.construct.length });
}

export function consoleBytes() {
  const text = page.console.text();
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

export function omittedText() {
  const n = page.console.omitted;
  return `… ${n.toLocaleString("en-US")} bytes between the head and the tail are not shown …`;
}

// The whole standard output of the run so far, made again by a worker of its own from the source
// and the number of instructions executed (and the failing one), and downloaded.
export async function downloadOutput() {
  const m = page.machine;
  if (!page.sourceBytes || !m) return;
  const w = new Worker("worker.js", { type: "module" });
  const done = new Promise((resolve) => {
    w.onmessage = (e) => e.data.op === "replayed" && resolve(e.data);
  });
  $("console-download").disabled = true;
  $("ending").textContent = "Making the whole output again for the download…";
  // A run that failed failed at one more instruction than it counts as executed.
  const failed = m.machine.state === vocab.STATE.FAILED;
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
  if (trace.first < page.traceTotal && trace.first >= page.traceTotal - page.traceCount) {
    // Gone back: the lines from `first` on are no more.
    page.traceCount -= page.traceTotal - trace.first;
  } else if (trace.first !== page.traceTotal) {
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

// What the console printed last (for a failure, "c_e na konci interpret"), labelled as its output.
function consoleSaid() {
  const said = document.createElement("span");
  said.className = "console-said";
  said.innerHTML = `<span class="label">console output:</span> <samp></samp>`;
  said.querySelector("samp").textContent = page.console.row(page.console.rowCount - 1) ?? "";
  return said;
}

let drawPending = null;
export function showState(m) {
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

export function draw() {
  const m = page.machine;
  if (!m) return;
  const t = performance.now();
  if (ui.outputTabs.inSight("console")) ui.consoleView.draw();
  const omitted = page.console.omitted;
  $("console-omitted").textContent = omitted ? `${omittedText().slice(2, -2)}.` : "";
  $("console-download").disabled = !page.sourceBytes;
  const failed = m.machine.state === vocab.STATE.FAILED;
  $("ending").textContent = endingText(m);
  $("ending").className = failed ? "failed" : "";
  if (failed) $("ending").append(consoleSaid());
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
  $("reg-back").textContent = hasSession ? mc.history : "–";
  $("machine-state").textContent = hasSession ? (m.running ? "running" : vocab.states[mc.state]) : "–";
  $("machine-state").dataset.state = hasSession ? (m.running ? "running" : vocab.states[mc.state]) : "";
  const at = mc.state === vocab.STATE.FAILED ? mc.failure.codeIndex : mc.pc;
  const c = hasSession && mc.state !== vocab.STATE.ENDED ? program.code[at] : null;
  const place = c ? placeOf(c) : null;
  // The source's mark follows a run paced slowly enough to be seen; a faster one only flickers.
  const seen = !m.running || (page.pace > 0 && page.pace <= SEEN_PACE);
  ui.editor.markExecuting(place && seen && ui.rightView !== "compiler" ? { from: textPosition(place.offset), to: textPosition(place.offset + place.length) } : null);
  // The machine view out of sight (a narrow window): the registers and the editor's mark are enough.
  if (!ui.viewTabs.inSight("machine")) return;
  const code = $("code");
  code.querySelector(".current")?.classList.remove("current");
  code.querySelector(".failing")?.classList.remove("failing");
  if (c) {
    const row = code.querySelector(`[data-index="${at}"]`);
    row?.classList.add(mc.state === vocab.STATE.FAILED ? "failing" : "current");
    if (row && seen) scrollIntoViewWithin(code, row);
  }
  $("words").textContent = c ? program.words(at) : hasSession ? "The program has ended." : "The program was not compiled: see the errors.";
  ui.stackView.draw(program, mc, m.cells, m.frames);
}

// Positions go through the style object: the page's policy refuses inline style attributes.
function placeRows(container) {
  for (const el of container.querySelectorAll("[data-top]")) {
    el.style.top = `${el.dataset.top}px`;
    if (el.dataset.height) el.style.height = `${el.dataset.height}px`;
  }
}

export function scrollIntoViewWithin(container, row) {
  const top = row.offsetTop - container.offsetTop;
  if (top < container.scrollTop || top + row.offsetHeight > container.scrollTop + container.clientHeight) {
    container.scrollTop = top - container.clientHeight / 3;
  }
}

// The trace: only the rows in sight are in the page, made again only when they or the lines
// changed (a step that stores nothing leaves them).
let traceDrawn = "";
export function drawTrace() {
  const box = $("trace");
  const n = page.traceCount;
  const dropped = page.traceTotal - n;
  const note = `${page.traceTotal} stores` + (dropped > 0 ? `; ${dropped} earlier lines dropped, the last ${n} kept` : "");
  if ($("trace-note").textContent !== note) $("trace-note").textContent = note;
  const follow = box.scrollTop + box.clientHeight >= box.scrollHeight - TRACE_ROW * 2;
  const height = `${n * TRACE_ROW}px`;
  if ($("trace-spacer").style.height !== height) $("trace-spacer").style.height = height;
  if ((follow || page.running) && box.scrollTop < box.scrollHeight - box.clientHeight) box.scrollTop = box.scrollHeight;
  const first = Math.max(0, Math.floor(box.scrollTop / TRACE_ROW) - 2);
  const last = Math.min(n, first + Math.ceil(box.clientHeight / TRACE_ROW) + 4);
  const key = `${page.program?.code.length}:${page.traceTotal}:${n}:${first}:${last}`;
  if (key === traceDrawn && page.program === traceProgram) return;
  traceDrawn = key;
  traceProgram = page.program;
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

let traceProgram = null;

function traceName(codeIndex) {
  const c = page.program?.code[codeIndex];
  const n = c && c.entry >= 0 ? page.program.names[c.entry] : null;
  return n ? `${n.name} :=` : "?";
}

export function showCrash(message) {
  page.running = false;
  $("ending").textContent = `The WebAssembly machine stopped: ${message}`;
  $("ending").className = "failed";
  updateButtons();
}

export function showUnavailable() {
  page.unavailable = true;
  page.running = false;
  $("ending").textContent = "The compiler could not be loaded (pl0.wasm is missing or damaged on this site), so nothing can be compiled or run. Reload the page to try again.";
  $("ending").className = "failed";
  $("words").textContent = "The compiler could not be loaded.";
  updateButtons();
}

export function updateButtons() {
  // A run that has ended or failed starts again at Step or Run.
  const ready = page.compiled?.info.session && !!page.machine;
  const off = page.unavailable;
  $("pause").disabled = off || !page.running;
  $("compile").disabled = off;
  $("reset").disabled = off;
  for (const id of ["step", "over", "run"]) $(id).disabled = off || page.running || (!ready && !page.stale && !!page.compiled);
  // Back needs a machine with something to undo: an instruction kept, or a failure to step back from.
  const m = page.machine?.machine;
  const canBack = !page.stale && page.compiled?.info.session && m && (m.history > 0 || m.state === vocab.STATE.FAILED);
  for (const id of ["back", "back-over"]) $(id).disabled = off || page.running || !canBack;
}

// The keyboard's row of the code listing (aria-activedescendant), marked by a ring of its own.
export function selectCodeRow(index, scroll) {
  const code = $("code");
  code.querySelector(".code-row.selected")?.classList.remove("selected");
  code.querySelector('[aria-selected="true"]')?.setAttribute("aria-selected", "false");
  const row = code.querySelector(`[data-index="${index}"]`);
  if (!row) {
    code.removeAttribute("aria-activedescendant");
    return;
  }
  ui.selectedRow = index;
  row.classList.add("selected");
  row.setAttribute("aria-selected", "true");
  code.setAttribute("aria-activedescendant", row.id);
  if (scroll) scrollIntoViewWithin(code, row);
}

