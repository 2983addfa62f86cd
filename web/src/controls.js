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
    // The machine's keys step the Compiler view while it is in sight.
    if (ui.rightView === "compiler" && ui.compilerView.key(e)) return;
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

