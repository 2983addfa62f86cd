// The controls: stepping and running the machine, breakpoints, the tabs, the keys, and the
// wiring of every button and list of the page.
import { samples } from "./samples.js";
import { escapeHtml, breakpointWords } from "./machine_view.js";
import { mountHelp, showHelp } from "./help.js";
import { $, page, ui, send, next, byteOffset, textPosition } from "./page.js";
import { compile } from "./compiling.js";
import { chooseSample, openFile, save, share, loadFromFragment } from "./source.js";
import { vocab } from "./vocabulary.js";
import { wireCharacters } from "./characters.js";
import { downloadOutput, drawTrace, selectCodeRow, markConstruct, updateButtons } from "./machine_pane.js";

export function pointedAt(pos) {
  if (!page.stale) ui.compilerView.linkAt(byteOffset(pos));
}

// Stepping a changed source first compiles it, stopped before its first instruction; so does
// stepping or running once the run has ended or failed: the same code starts again.
async function ensureLoaded() {
  if (page.stale || !page.compiled || (page.compiled.info.session && page.machine?.machine.state !== vocab.STATE.READY)) await compile(false);
  return page.compiled.info.session && page.machine.machine.state === vocab.STATE.READY;
}

export async function step() {
  if (page.running || !(await ensureLoaded())) return;
  const s = next("state");
  send({ op: "step" });
  await s;
}

// Going back: one instruction ("one"), a whole call ("over"), or to the last store into a cell
// ("store", with the cell and the variable's name for what the page says).
export async function back(kind = "one", cell = 0, name = "") {
  if (page.running || page.stale || !page.compiled?.info.session || !page.machine) return;
  const s = next("state");
  send({ op: "back", kind, cell });
  const m = await s;
  $("back-note").textContent = backNote(m, kind, name);
  return m;
}

export const backOver = () => back("over");

function backNote(m, kind, name) {
  const { history, historyMax } = m.machine;
  const kept = `the page keeps the last ${historyMax.toLocaleString("en-US")} instructions`;
  if (m.stop === "refused" && kind === "store") {
    return history === m.machine.executed
      ? `No store into ${name} since the start of the run.`
      : `No store into ${name} in the last ${history.toLocaleString("en-US")} instructions, as far back as the page can go (${kept}).`;
  }
  if (m.stop === "refused" || m.stop === "oldest") {
    return m.machine.executed === 0 ? "This is the start of the run: nothing before it." : `Nothing further back is kept: ${kept}.`;
  }
  return "";
}

// The cell of variable `entry` (a names index) as the running code sees it: in the frame of its
// block along the static links from the current frame, or else the nearest frame of its block.
export function cellOf(entry) {
  const n = page.program?.names[entry];
  const frames = page.machine?.frames ?? [];
  if (!n || n.kind !== vocab.KIND.VAR || frames.length === 0) return null;
  let f = frames[0];
  for (let i = 0; f && f.block !== n.block && i < frames.length; i++) f = frames.find((g) => g.base === f.staticLink);
  if (!f || f.block !== n.block) f = frames.find((g) => g.block === n.block);
  return f ? f.base + n.address : null;
}

// The variable named at the cursor: the one an instruction made from there names, or else one of
// that name whose block has a frame.
function variableAtCursor() {
  const program = page.program;
  if (!program) return null;
  const at = byteOffset(ui.editor.cursor());
  const made = program.code.find((c) => c.entry > 0 && c.construct.offset <= at && at <= c.construct.offset + c.construct.length && program.names[c.entry]?.kind === vocab.KIND.VAR);
  if (made) return made.entry;
  const text = ui.editor.getText();
  const word = /[A-Za-z0-9]*$/.exec(text.slice(0, ui.editor.cursor()))[0] + /^[A-Za-z0-9]*/.exec(text.slice(ui.editor.cursor()))[0];
  const candidates = program.names.map((n, i) => (n && n.kind === vocab.KIND.VAR && n.name === word ? i : -1)).filter((i) => i > 0);
  return candidates.find((i) => cellOf(i) !== null) ?? null;
}

export function backToStoreAtCursor() {
  const entry = variableAtCursor();
  const cell = entry === null ? null : cellOf(entry);
  if (cell === null) {
    $("back-note").textContent = "Put the cursor on a variable's name (one with a frame on the stack) to go back to its last store.";
    return;
  }
  return back("store", cell, page.program.names[entry].name);
}

export async function stepOver() {
  if (page.running || !(await ensureLoaded())) return;
  const pc = page.machine.machine.pc;
  const s = next("state");
  send({ op: "over", isCall: page.program.code[pc]?.op === vocab.OP.CAL, breakpoints: [...page.breakpoints] });
  page.running = true;
  page.pace = 0;
  updateButtons();
  await untilStopped(s);
}

export async function run() {
  if (page.running || !(await ensureLoaded())) return;
  page.running = true;
  page.pace = Number($("speed").value);
  updateButtons();
  send({ op: "run", speed: page.pace, breakpoints: [...page.breakpoints] });
}

export async function untilStopped(first) {
  let s = await first;
  while (s.running) s = await next("state");
  return s;
}

export function pause() {
  if (!page.running) return;
  send({ op: "pause" });
}

export async function reset() {
  await compile(false);
}

export function toggleBreakpoint(index) {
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
export function showTab(name) {
  const view = ui.viewTabs.show(name);
  const output = ui.outputTabs.show(name);
  return view || output;
}

export function wire() {
  const select = $("sample");
  select.innerHTML = `<option value="">(your own)</option>` + samples.map((s) => `<option value="${s.id}">${escapeHtml(s.title)}</option>`).join("");
  select.onchange = () => chooseSample(select.value);
  $("open").onclick = () => $("file").click();
  $("file").onchange = () => {
    const file = $("file").files[0];
    // Cleared, so that choosing the same file again opens it again.
    $("file").value = "";
    if (file) openFile(file);
  };
  $("save").onclick = save;
  $("share").onclick = () => {
    page.sharing = share();
  };
  $("console-download").onclick = downloadOutput;
  $("compile").onclick = () => compileAndShow();
  $("step").onclick = step;
  $("over").onclick = stepOver;
  $("back").onclick = () => back();
  $("back-over").onclick = backOver;
  $("stack-rows").addEventListener("click", (e) => {
    const b = e.target.closest("button.to-store");
    if (b) back("store", Number(b.dataset.cell), b.textContent);
  });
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
    const to = { ArrowDown: ui.selectedRow + 1, ArrowUp: ui.selectedRow - 1, Home: 0, End: n - 1, PageDown: ui.selectedRow + 10, PageUp: ui.selectedRow - 10 }[e.key];
    if (to !== undefined) {
      selectCodeRow(Math.max(0, Math.min(n - 1, to)), true);
      e.preventDefault();
    } else if (e.key === "Enter" || e.key === " ") {
      // As a click: the breakpoint, and the construct marked in the source.
      toggleBreakpoint(ui.selectedRow);
      markConstruct(ui.selectedRow);
      e.preventDefault();
    }
  });
  mountHelp($("help-panel"));
  wireCharacters();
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
    // The machine's keys step the Compiler view while it is in sight; going back in the machine
    // (the Alt keys) is the machine's wherever.
    if (ui.rightView === "compiler" && !e.altKey && ui.compilerView.key(e)) return;
    let action = null;
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) action = compileAndShow;
    else if (e.key === "F10" && e.altKey) action = e.shiftKey ? backOver : () => back();
    else if (e.key === "F8" && e.altKey) action = backToStoreAtCursor;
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

// Compile from the button or the key: on a phone the output view comes to the front.
export function compileAndShow() {
  if (!ui.viewTabs.inSight("console")) ui.viewTabs.show("console");
  return compile(true);
}

// Puts the cursor at the symbol of an error or warning row.
function goToDiagnostic(row) {
  if (!row || !page.compiled) return;
  const d = row.dataset.error !== undefined ? page.compiled.errors[Number(row.dataset.error)]
    : row.dataset.hint !== undefined ? page.compiled.hints[Number(row.dataset.hint)] : null;
  if (d) ui.editor.setCursor(textPosition(d.at.offset));
}

