// Compiling: the source sent to the worker, and what came back shown (the listing, the error
// list, the editor's underlines, the code) and said (the ending).
import { bytesToText } from "./bytes.js";
import { Program, codeListingHtml, escapeHtml } from "./machine_view.js";
import { errorHelpLink } from "./help.js";
import { $, page, ui, send, next, textPosition } from "./page.js";
import { currentBytes } from "./source.js";
import { selectCodeRow } from "./machine_pane.js";
import { showCharacters } from "./characters.js";
import { vocab, endingWords, causeWords } from "./vocabulary.js";

const capital = (text) => text[0].toUpperCase() + text.slice(1);
const sameBytes = (a, b) => !!b && a.length === b.length && a.every((x, i) => x === b[i]);

// Compiles what the editor holds; with `run`, the program then runs as the console runs it.
export async function compile(run) {
  const { bytes, position } = currentBytes();
  // Another program starts with the code's keyboard row at its first instruction.
  if (!sameBytes(bytes, page.sourceBytes)) ui.selectedRow = 0;
  page.positions = position;
  page.sourceBytes = bytes;
  page.stale = false;
  page.console.reset();
  ui.consoleView.follow();
  page.traceStart = page.traceCount = page.traceTotal = 0;
  page.running = run;
  page.pace = 0;
  const compiled = next("compiled");
  const ready = next("state");
  page.generation++;
  send({ op: "compile", generation: page.generation, bytes, run, breakpoints: [...page.breakpoints] });
  await compiled;
  await ready;
}

export function showCompiled(m) {
  page.compiled = m;
  page.program = new Program(m);
  for (const b of [...page.breakpoints]) if (b >= m.code.length) page.breakpoints.delete(b);
  $("listing").textContent = bytesToText(m.listing);
  const { rows, count } = diagnosticRows(m);
  $("errors").querySelector("tbody").innerHTML = rows.join("");
  $("error-count").textContent = count;
  underlined = null;
  underline();
  $("code").innerHTML = codeListingHtml(page.program, page.breakpoints);
  ui.compilerView.load(m, page.sourceBytes);
  showCharacters(page.sourceBytes);
  ui.stackView.clear();
  selectCodeRow(Math.min(ui.selectedRow, m.code.length - 1), false);
  ui.outputTabs.show(m.errors.length ? "errors" : "console");
}

// The errors (the first `errors` of them) and, with `hints`, the warnings underlined in the editor:
// all of them, or while the Compiler view looks back, those reported so far.
let underlined = null;
export function underline(errors = Infinity, hints = true) {
  const m = page.compiled;
  if (!m) return;
  const key = `${Math.min(errors, m.errors.length)}:${hints}`;
  if (key === underlined) return;
  underlined = key;
  ui.editor.setDiagnostics([
    ...m.errors.slice(0, errors).map((e) => ({ at: e.at, severity: "error", message: `${e.number}: ${e.meaning}` })),
    ...(hints ? m.hints : []).map((h) => ({ at: h.at, severity: "warning", message: `warning: ${h.text}` })),
  ].map((d) => ({
    from: textPosition(d.at.offset),
    to: textPosition(d.at.offset + d.at.length),
    severity: d.severity,
    message: d.message,
  })));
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

export function endingText(m) {
  const info = page.compiled?.info;
  if (!info) return "Not compiled yet.";
  // The ending in the console's words: --explain's sentence where it has one.
  if (!info.session) return `${capital(endingWords(info.ending, info.nestingBound))}.`;
  if (!m) return "Compiled.";
  const mc = m.machine;
  if (mc.state === vocab.STATE.FAILED) {
    // As --explain says it; the console's own words are shown beside it (machine_pane.js).
    const at = mc.failure.codeIndex;
    const instruction = page.program.code[at] ? ` (${page.program.line(at)})` : "";
    return `${capital(vocab.failureBefore)}${at}${instruction}: ${causeWords(mc.failure)}.`;
  }
  if (mc.state === vocab.STATE.ENDED) return `${capital(endingWords(mc.ending))}.`;
  if (m.running) return "Running…";
  if (m.stop === "breakpoint") return `Stopped at the breakpoint at ${mc.pc}.`;
  if (m.stop === "paused") return `Paused at ${mc.pc}.`;
  return mc.executed === 0 ? "Compiled; the machine waits before instruction 0." : `Stopped at ${mc.pc}.`;
}
