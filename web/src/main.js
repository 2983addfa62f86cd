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
import { StackView } from "./machine_view.js";
import { ConsoleView } from "./console_view.js";
import { tabList } from "./tabs.js";
import { vocab, setVocabulary } from "./vocabulary.js";
import { $, page, ui, startWorker, send, next, textPosition } from "./page.js";
import { sourceChanged, loadBytes, loadFromFragment, loadDefault, openFile } from "./source.js";
import { compile, showCompiled, underline } from "./compiling.js";
import { consoleBytes, omittedText, showState, draw, showCrash, showUnavailable, updateButtons, markLinkedCode } from "./machine_pane.js";
import { pointedAt, compileAndShow, step, stepOver, run, pause, reset, toggleBreakpoint, showTab, untilStopped, wire, back, backOver, backToStoreAtCursor, cellOf } from "./controls.js";

// Below this width the views stack into one column behind tabs.
const WIDE = "(min-width: 1000px)";

ui.editor = createEditor($("editor"), { onChange: sourceChanged, onCompile: () => compileAndShow(), onPoint: pointedAt });

// The Compiler view (compiler_view.js): its marks go to the editor while it is the right view
// chosen last (on a phone, also while the source is in sight), the Machine view's mark while that
// one is; a construct clicked in either view's code, always.
ui.compilerView = createCompilerView($("view-compiler"), {
  mark(list) {
    const looking = ui.rightView === "compiler";
    const shown = looking ? list : list.filter((m) => m.cls === "cv-construct");
    // The errors reported so far (the view's own marks count them); the warnings at the end.
    const events = ui.compilerView?.events;
    if (looking && events) underline(list.filter((m) => m.cls === "cv-error").length, ui.compilerView.at === events.n - 1);
    else underline();
    ui.editor.setMarks(shown.map((m) => ({ from: textPosition(m.from), to: textPosition(m.to), cls: m.cls })));
    const construct = shown.find((m) => m.cls === "cv-construct");
    if (construct) ui.editor.scrollTo(textPosition(construct.from));
  },
  linkCode: markLinkedCode,
});

function received(m) {
  // States of an earlier compile still on their way are of no interest.
  if (m.op === "state" && m.generation !== page.generation) return;
  if (m.op === "vocabulary") {
    ui.editor.setVocabulary(setVocabulary(m.vocabulary));
    if ($("ending").textContent === LOADING) $("ending").textContent = "Not compiled yet.";
  }
  else if (m.op === "compiled") showCompiled(m);
  else if (m.op === "state") showState(m);
  else if (m.op === "crashed") showCrash(m.message);
  else if (m.op === "unavailable") showUnavailable();
}

// What the tests and the benchmark drive: the page's own controls and state, and the whole
// console run in the worker.
window.playground = {
  editor: ui.editor,
  compile,
  step,
  stepOver,
  // Going back: one instruction, a whole call, to the last store into a cell (or into the
  // variable at the editor's cursor); cellOf gives a variable's cell (a names index).
  back: () => back(),
  backOver,
  backToStore: (cell, name = `cell ${cell}`) => back("store", cell, name),
  backToStoreAtCursor,
  cellOf,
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
    startWorker(received);
  },
  loadBytes,
  openFile,
  compiler: ui.compilerView,
  editorMarks: () => ui.editor.marks(),
  // The compiler's vocabulary, as the worker handed it over.
  vocabulary: () => vocab,
};

ui.viewTabs = tabList($("views"), {
  wide: matchMedia(WIDE),
  onShow: (name) => {
    if (name === "machine" || name === "compiler") ui.rightView = name;
    requestAnimationFrame(() => {
      ui.consoleView.drawn = "";
      ui.compilerView.redraw();
      draw();
    });
  },
});
ui.outputTabs = tabList($("outputs"), { onShow: () => requestAnimationFrame(() => ui.consoleView.draw()) });
if (!matchMedia(WIDE).matches) ui.viewTabs.show("source");
ui.consoleView = new ConsoleView($("console"), page.console, omittedText);
ui.stackView = new StackView($("stack-rows"), $("stack-links"), $("stack-inner"));

// Until the worker has the compiler (pl0.wasm can take seconds on a slow line), the status says so;
// a Compile pressed meanwhile waits for it.
const LOADING = "Loading the compiler (pl0.wasm)…";
$("ending").textContent = LOADING;
startWorker(received);
// The worker loads the compiler at once, so that a missing one is known before the first click.
send({ op: "load" });
wire();
if (!loadFromFragment()) loadDefault();
page.stale = true;
updateButtons();
