// The source editor: CodeMirror with PL/0's reserved words, numbers and operators highlighted,
// compile errors and warnings underlined and the statement of the instruction about to run marked.
import { EditorView } from "codemirror";
import { EditorState, StateEffect, StateField, Prec, Compartment } from "@codemirror/state";
import {
  Decoration, keymap, lineNumbers, highlightActiveLineGutter, highlightSpecialChars, drawSelection, dropCursor,
  rectangularSelection, crosshairCursor, highlightActiveLine,
} from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, insertNewlineKeepIndent } from "@codemirror/commands";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { StreamLanguage, HighlightStyle, syntaxHighlighting, defaultHighlightStyle, bracketMatching, foldGutter, foldKeymap } from "@codemirror/language";
import { tags } from "@lezer/highlight";
import { setDiagnostics, lintGutter, forEachDiagnostic, lintKeymap } from "@codemirror/lint";

// CodeMirror's basic setup without what types for the student: no brackets closed, no
// completions, no reindenting; Enter keeps the line's indent, so that a new line does not start
// at column 0 by surprise (a line end does not separate symbols: `begin` and a word at the start
// of the next line are one word).
const setup = [
  lineNumbers(),
  highlightActiveLineGutter(),
  highlightSpecialChars(),
  history(),
  foldGutter(),
  drawSelection(),
  dropCursor(),
  EditorState.allowMultipleSelections.of(true),
  syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
  bracketMatching(),
  rectangularSelection(),
  crosshairCursor(),
  highlightActiveLine(),
  highlightSelectionMatches(),
  keymap.of([{ key: "Enter", run: insertNewlineKeepIndent }, ...defaultKeymap, ...searchKeymap, ...historyKeymap, ...foldKeymap, ...lintKeymap]),
];

// Reserved words are lower case only: "BEGIN" is a name. The words and operators are the
// compiler's own (setVocabulary, from the vocabulary of vocabulary.js); until they come, only
// names and numbers are told apart.
function pl0Language(symbols = []) {
  const spelt = (kind) => symbols.filter((s) => s.kind === kind).map((s) => s.spelling);
  const reserved = new Set(spelt("word"));
  // Longest first, so that an operator is not taken for a shorter one it begins with.
  const escaped = (t) => t.replace(/[.*+?^$|()[\]{}\\/-]/g, "\\$&");
  const anyOf = (list) => (list.length ? new RegExp(`^(?:${list.sort((a, b) => b.length - a.length).map(escaped).join("|")})`) : null);
  const operator = anyOf(spelt("operator"));
  const punctuation = anyOf(spelt("punctuation"));
  return StreamLanguage.define({
    name: "pl0",
    token(stream) {
      if (stream.eatSpace()) return null;
      if (stream.match(/^[a-zA-Z][a-zA-Z0-9]*/)) {
        return reserved.has(stream.current()) ? "keyword" : "variableName";
      }
      if (stream.match(/^[0-9]+/)) return "number";
      if (operator && stream.match(operator)) return "operator";
      if (punctuation && stream.match(punctuation)) return "punctuation";
      stream.next();
      return "invalid";
    },
  });
}
const language = new Compartment();

const markExecuting = StateEffect.define();
const executingLine = Decoration.line({ class: "cm-executing-line" });
const executingSymbol = Decoration.mark({ class: "cm-executing" });

const executingField = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    marks = marks.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(markExecuting)) continue;
      if (e.value === null) return Decoration.none;
      const { from, to } = e.value;
      const line = tr.state.doc.lineAt(from);
      const ranges = [executingLine.range(line.from)];
      if (to > from) ranges.push(executingSymbol.range(from, to));
      return Decoration.set(ranges, true);
    }
    return marks;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// The Compiler view's marks: the current symbol, skipped text, errors so far, a construct clicked.
// One decoration per kind of mark, and the kind of each, so that what is marked can be read back.
const markOfKind = new Map();
const kindOfMark = new Map();
function markFor(kind) {
  let mark = markOfKind.get(kind);
  if (!mark) {
    mark = Decoration.mark({ class: `cm-${kind}` });
    markOfKind.set(kind, mark);
    kindOfMark.set(mark, kind);
  }
  return mark;
}
const setMarks = StateEffect.define();
const marksField = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    marks = marks.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(setMarks)) continue;
      const ranges = e.value
        .filter((m) => m.to > m.from)
        .map((m) => markFor(m.cls).range(m.from, m.to));
      return Decoration.set(ranges, true);
    }
    return marks;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// The editor's own styles, which it keeps in the shadow root below. The colours are the page's
// (custom properties reach into the shadow root), so the light and dark schemes hold here too.
const theme = EditorView.theme({
  "&": { height: "100%", backgroundColor: "var(--panel)", color: "var(--text)" },
  ".cm-scroller": { fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace', fontSize: "13px" },
  ".cm-content": { caretColor: "var(--text)" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--text)" },
  ".cm-gutters": { backgroundColor: "var(--gutter-bg)", color: "var(--gutter)", borderRight: "1px solid var(--line)" },
  ".cm-activeLine": { backgroundColor: "transparent" },
  ".cm-activeLineGutter": { backgroundColor: "var(--panel2)", color: "var(--text)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection": { backgroundColor: "var(--selection) !important" },
  "&.cm-focused": { outline: "2px solid var(--focus)", outlineOffset: "-2px" },
  ".cm-executing-line": { backgroundColor: "var(--current-line)" },
  ".cm-executing": { backgroundColor: "var(--current)", outline: "1px solid var(--warn)" },
  ".cm-cv-symbol": { backgroundColor: "var(--current)", outline: "1px solid var(--warn)" },
  ".cm-cv-skipped": { backgroundColor: "var(--panel2)", color: "var(--muted)", textDecoration: "line-through" },
  ".cm-cv-error": { textDecoration: "underline wavy var(--fail)" },
  ".cm-cv-construct": { backgroundColor: "var(--selection)", outline: "1px solid var(--accent)" },
  ".cm-tooltip": { backgroundColor: "var(--panel)", color: "var(--text)", border: "1px solid var(--line)" },
});

const highlight = HighlightStyle.define([
  { tag: tags.keyword, color: "var(--kw)", fontWeight: "600" },
  { tag: tags.number, color: "var(--num)" },
  { tag: tags.operator, color: "var(--op)" },
  { tag: tags.variableName, color: "var(--name)" },
  { tag: tags.invalid, color: "var(--bad)" },
]);

export function createEditor(host, { onChange, onCompile, onPoint }) {
  // In a shadow root CodeMirror adds its styles as constructed style sheets, which a
  // Content-Security-Policy without inline styles allows; in the document it would add a <style>
  // element.
  const root = host.attachShadow({ mode: "open" });
  const view = new EditorView({
    parent: root,
    root,
    state: EditorState.create({
      doc: "",
      extensions: [
        Prec.highest(keymap.of([{ key: "Mod-Enter", run: () => (onCompile(), true) }])),
        setup,
        theme,
        // Only LF ends a line: a CR stays a character of the text, as it is in the file.
        EditorState.lineSeparator.of("\n"),
        language.of(pl0Language()),
        syntaxHighlighting(highlight),
        lintGutter(),
        executingField,
        marksField,
        EditorView.updateListener.of((u) => {
          if (u.docChanged) onChange();
          if (u.selectionSet && !u.docChanged && onPoint) onPoint(u.state.selection.main.head);
        }),
        // An explicit tab stop: the text is known as focusable content of its scrolling box.
        EditorView.contentAttributes.of({ "aria-label": "PL/0 source", tabindex: "0" }),
      ],
    }),
  });

  const clamp = (pos) => Math.max(0, Math.min(pos, view.state.doc.length));
  let executing = null; // the executing mark set last, and the text it was set on
  // Hovering points at a place as the cursor does.
  view.dom.addEventListener("mousemove", (e) => {
    const pos = onPoint ? view.posAtCoords({ x: e.clientX, y: e.clientY }) : null;
    if (pos !== null) onPoint(pos);
  });
  return {
    view,
    getText: () => view.state.doc.toString(),
    setText(text) {
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, selection: { anchor: 0 } });
    },
    setCursor(pos) {
      view.dispatch({ selection: { anchor: clamp(pos) }, scrollIntoView: true });
      view.focus();
    },
    cursor: () => view.state.selection.main.head,
    // Underlines each { from, to, severity ("error" or "warning"), message }.
    setDiagnostics(list) {
      const diagnostics = list.map((d) => ({
        from: clamp(d.from),
        to: clamp(Math.max(d.to, d.from + 1)),
        severity: d.severity,
        message: d.message,
      }));
      view.dispatch(setDiagnostics(view.state, diagnostics));
    },
    // What is underlined now, as { from, to, severity, message }.
    diagnostics() {
      const list = [];
      forEachDiagnostic(view.state, (d, from, to) => list.push({ from, to, severity: d.severity, message: d.message }));
      return list;
    },
    // The Compiler view's marks, each { from, to, cls } in text positions.
    setMarks(list) {
      const marks = list.map((m) => ({ from: clamp(m.from), to: clamp(m.to), cls: m.cls }));
      view.dispatch({ effects: setMarks.of(marks) });
    },
    // What is marked now, as { from, to, cls, text }.
    marks() {
      const list = [];
      const set = view.state.field(marksField);
      for (let it = set.iter(); it.value; it.next()) {
        list.push({ from: it.from, to: it.to, cls: kindOfMark.get(it.value), text: view.state.sliceDoc(it.from, it.to) });
      }
      return list;
    },
    scrollTo(pos) {
      view.dispatch({ effects: EditorView.scrollIntoView(clamp(pos), { y: "nearest" }) });
    },
    // The compiler's symbols (the vocabulary's), for the highlighting.
    setVocabulary(vocabulary) {
      view.dispatch({ effects: language.reconfigure(pl0Language(vocabulary.symbols)) });
    },
    markExecuting(range) {
      const mark = range && { from: clamp(range.from), to: clamp(range.to) };
      // The same mark on the same text again (a draw that moved nothing in the source) costs
      // nothing, and leaves the editor scrolled where the reader put it.
      const same = executing && executing.doc === view.state.doc &&
        (mark === null ? executing.mark === null : executing.mark?.from === mark.from && executing.mark?.to === mark.to);
      if (same) return;
      executing = { doc: view.state.doc, mark };
      view.dispatch({ effects: [markExecuting.of(mark)], scrollIntoView: false });
      if (mark) view.dispatch({ effects: EditorView.scrollIntoView(mark.from, { y: "nearest" }) });
    },
  };
}
