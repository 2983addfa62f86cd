// The Compiler view: the compile recorded as events in the worker (see web/bindings.cpp,
// pg_events), stepped forwards and backwards beside the source, the identifier table and the code
// as they grow. Everything is worked out from the events; only what is in sight is drawn.
import { escapeHtml } from "./machine_view.js";
import { vocab, setSpellings } from "./vocabulary.js";

// The fields of one packed event, the kinds of event, the parsing procedures and the symbols the
// view decides by, all as the core names them (vocabulary.js); set when the first events come.
let F, EV, P, S;
function named() {
  ({ fields: F, EV, P, S } = vocab);
}
// Children of a tree node drawn at once; more come with a click.
const CHILDREN_SHOWN = 200;
// Procedures of the chain shown in full; the outer others are counted.
const CHAIN_SHOWN = 12;

const code = (s) => `<code>${escapeHtml(s)}</code>`;

// A set of symbols of event i (its field `field`) in words.
function setWords(ev, i, field) {
  const names = setSpellings(ev.data, i * ev.stride + field);
  return names.length ? names.join(" ") : "nothing";
}
const procName = (p) => vocab.procedures[p].name;
const spelling = (sym) => vocab.symbols[sym].spelling;

// The events and what can be read from them at any event: the parsing procedures active, the
// symbol current, the names, the code, the errors and skipped text so far.
export class CompileEvents {
  constructor({ count, stride, dropped, data }, bytes) {
    named();
    this.n = count;
    this.stride = stride;
    this.dropped = dropped;
    this.data = data;
    this.bytes = data.length ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : new Uint8Array(0);
    this.source = bytes;
    const n = count;
    // The innermost active procedure after each event (its ENTERED event), -1 for none.
    this.active = new Int32Array(n);
    this.parent = new Int32Array(n).fill(-1);
    this.leave = new Int32Array(n).fill(n);
    // Each node's children (procedures entered and symbols delivered inside it), as a list.
    this.firstChild = new Int32Array(n).fill(-1);
    this.lastChild = new Int32Array(n).fill(-1);
    this.nextSibling = new Int32Array(n).fill(-1);
    this.roots = [];
    const symbols = [];
    this.emitted = [];
    this.errors = [];
    this.skips = [];
    this.tableEvents = [];
    this.fixedAt = new Map(); // instruction -> event that filled it in
    this.emittedAt = new Map(); // instruction -> event that emitted it
    const statements = [];
    let top = -1;
    const addChild = (parent, i) => {
      if (parent < 0) {
        this.roots.push(i);
        return;
      }
      if (this.firstChild[parent] < 0) this.firstChild[parent] = i;
      else this.nextSibling[this.lastChild[parent]] = i;
      this.lastChild[parent] = i;
    };
    for (let i = 0; i < n; i++) {
      const k = this.f(i, F.kind);
      if (k === EV.ENTERED) {
        this.parent[i] = top;
        addChild(top, i);
        top = i;
        if (this.f(i, F.proc) === P.STATEMENT) statements.push(i);
      } else if (k === EV.LEFT) {
        if (top >= 0) {
          this.leave[top] = i;
          top = this.parent[top];
        }
      } else if (k === EV.SYMBOL) {
        symbols.push(i);
        addChild(top, i);
      } else if (k === EV.EMITTED) {
        this.emitted.push(i);
        this.emittedAt.set(this.f(i, F.index), i);
      } else if (k === EV.FIXED) {
        this.fixedAt.set(this.f(i, F.index), i);
        this.tableEvents.push(i);
      } else if (k === EV.ERROR) {
        this.errors.push(i);
      } else if (k === EV.SKIPPED) {
        this.skips.push(i);
      } else if (k === EV.NAME_ENTERED || k === EV.NAME_PLACED || k === EV.HIDDEN) {
        this.tableEvents.push(i);
      }
      this.active[i] = top;
    }
    this.symbols = Int32Array.from(symbols);
    this.emittedIdx = Int32Array.from(this.emitted);
    this.errorIdx = Int32Array.from(this.errors);
    // Statements by the text they cover, with the instructions they generated.
    this.statements = [];
    for (const s of statements) {
      const range = this.textOf(s);
      if (!range) continue;
      const first = this.after(this.emittedIdx, s);
      const lastEvent = this.leave[s];
      let firstCode = -1;
      let lastCode = -1;
      for (let j = first; j < this.emittedIdx.length && this.emittedIdx[j] < lastEvent; j++) {
        const ix = this.f(this.emittedIdx[j], F.index);
        if (firstCode < 0) firstCode = ix;
        lastCode = ix;
      }
      this.statements.push({ node: s, from: range.from, to: range.to, firstCode, lastCode });
    }
    this.statements.sort((a, b) => a.from - b.from || b.to - a.to);
  }

  f(i, field) {
    return this.data[i * this.stride + field];
  }
  span(i, field = F.at) {
    const b = i * this.stride + field;
    return { offset: this.data[b], line: this.data[b + 1], column: this.data[b + 2], length: this.data[b + 3] };
  }
  name(i) {
    const at = (i * this.stride + F.name) * 4;
    let s = "";
    for (let k = 0; k < 10; k++) s += String.fromCharCode(this.bytes[at + k]);
    return s.trimEnd();
  }
  // The source's text of a span, as bytes read as Latin-1.
  text(span) {
    let s = "";
    const end = Math.min(span.offset + span.length, this.source.length);
    for (let k = span.offset; k < end && s.length < 40; k++) s += String.fromCharCode(this.source[k]);
    return s.replace(/[\r\n\f]/g, "");
  }
  // Index in `list` (ascending event indices) of the first entry after event i.
  after(list, i) {
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid] <= i) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  // The latest symbol delivered at or before event i; -1 for none.
  symbolAt(i) {
    const j = this.after(this.symbols, i) - 1;
    return j >= 0 ? this.symbols[j] : -1;
  }
  // The text a procedure's activation covers: from the symbol current when it began to the last
  // one it took (the one before the symbol current when it ended); null when it took none.
  textOf(node) {
    const first = this.symbolAt(node);
    if (first < 0) return null;
    let last;
    if (this.leave[node] >= this.n) {
      last = this.symbols[this.symbols.length - 1];
    } else {
      const j = this.after(this.symbols, this.symbolAt(this.leave[node])) - 2;
      last = j >= 0 ? this.symbols[j] : -1;
    }
    if (last < first) return null;
    const a = this.span(first);
    const b = this.span(last);
    return { from: a.offset, to: b.offset + b.length };
  }
  // The parsing procedures active after event i, the outermost first.
  chain(i) {
    const list = [];
    for (let node = this.active[i]; node >= 0; node = this.parent[node]) list.push(node);
    return list.reverse();
  }
  // The identifier table after event i: entries 1.. with kind, level, address, size, value, hidden.
  table(i) {
    const rows = [null];
    for (const e of this.tableEvents) {
      if (e > i) break;
      const k = this.f(e, F.kind);
      const ix = this.f(e, F.index);
      if (k === EV.NAME_ENTERED) {
        rows[ix] = { name: this.name(e), kind: this.f(e, F.nameKind), level: this.f(e, F.level), address: this.f(e, F.address), size: this.f(e, F.size), value: this.f(e, F.value), hidden: false, latest: e };
      } else if (k === EV.NAME_PLACED && rows[ix]) {
        Object.assign(rows[ix], { address: this.f(e, F.address), size: this.f(e, F.size), latest: e });
      } else if (k === EV.HIDDEN) {
        for (let x = ix; x <= this.f(e, F.value); x++) if (rows[x]) rows[x].hidden = true;
      }
    }
    return rows;
  }
  // The code after event i: each instruction with whether its jump target is still open.
  code(i) {
    const rows = [];
    const j = this.after(this.emittedIdx, i);
    for (let k = 0; k < j; k++) {
      const e = this.emittedIdx[k];
      const ix = this.f(e, F.index);
      const fixed = this.fixedAt.get(ix);
      const open = fixed !== undefined && fixed > i;
      const filled = fixed !== undefined && fixed <= i;
      rows[ix] = { op: this.f(e, F.op), l: this.f(e, F.l), a: filled ? this.f(fixed, F.value) : this.f(e, F.a), open, event: e, at: this.span(e) };
    }
    return rows;
  }
  // The innermost statement covering byte offset `at`, or null: of those that begin at or before
  // it, the latest that has not ended before it (statements nest, so it lies inside the others).
  statementAt(at) {
    const list = this.statements;
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid].from <= at) lo = mid + 1;
      else hi = mid;
    }
    for (let j = lo - 1; j >= 0; j--) if (at < list[j].to) return list[j];
    return null;
  }

  // One line in words about event i.
  describe(i, meanings) {
    const k = this.f(i, F.kind);
    const p = procName(this.f(i, F.proc));
    const sym = this.symbolAt(i);
    const current = sym >= 0 ? this.symbolWords(sym) : "nothing yet";
    const place = (s) => `${s.line}:${s.column}`;
    switch (k) {
      case EV.ENTERED: {
        const proc = this.f(i, F.proc);
        if (proc === P.TEST) {
          return `${code(p)} checks that ${current} is among {${setWords(this, i, F.given)}}; if not, it reports an error and skips to a symbol of that set or of {${setWords(this, i, F.stop)}}`;
        }
        if (proc === P.STATEMENT) return `${code(p)} sees ${current}: ${statementPlan(sym >= 0 ? this.f(sym, F.sym) : -1)}`;
        if (proc === P.BLOCK) return `${code(p)} begins: it emits a ${mnemonic(vocab.OP.JMP)} over the procedures' code (target left open), compiles the declarations, then ${mnemonic(vocab.OP.INT)} and the statement`;
        const given = vocab.procedures[proc].given ? `; what may follow it: {${setWords(this, i, F.given)}}` : "";
        return `${code(p)} begins at ${current}${given}`;
      }
      case EV.LEFT:
        return `${code(p)} ends; the current symbol is ${current}`;
      case EV.SYMBOL:
        return `${code("getsym")} delivers ${this.symbolWords(i)} at ${place(this.span(i))}`;
      case EV.NAME_ENTERED: {
        const kind = this.f(i, F.nameKind);
        const what = kind === vocab.KIND.CONST ? `a constant of value ${this.f(i, F.value)}` : kind === vocab.KIND.VAR ? `a variable at level ${this.f(i, F.level)}, address ${this.f(i, F.address)}` : `a procedure at level ${this.f(i, F.level)}; its address and frame size are set when its block is compiled`;
        return `${code("enter")}: ${code(this.name(i))} becomes entry ${this.f(i, F.index)}, ${what}`;
      }
      case EV.NAME_PLACED:
        return this.f(i, F.size) === 0
          ? `procedure ${code(this.name(i))}: its address holds ${this.f(i, F.address)}, where its entry jump is, until its code begins`
          : `procedure ${code(this.name(i))}: its code begins at ${this.f(i, F.address)} (its INT), its frame has ${this.f(i, F.size)} cells`;
      case EV.LOOKUP:
        return this.f(i, F.index) > 0 ? `${code("position")} finds ${code(this.name(i))} at entry ${this.f(i, F.index)}` : `${code("position")} does not find ${code(this.name(i))}: it is not declared, or not visible here`;
      case EV.EMITTED: {
        const ix = this.f(i, F.index);
        const fixed = this.fixedAt.get(ix);
        const open = fixed !== undefined && fixed > i ? ", its target left open until it is known" : "";
        return `${code("gen")} emits ${ix}: ${vocab.mnemonics[this.f(i, F.op)]} ${this.f(i, F.l)} ${this.f(i, F.a)} for ${code(this.text(this.span(i)))} at ${place(this.span(i))}${open}`;
      }
      case EV.FIXED:
        return `the jump at ${this.f(i, F.index)} gets its target: ${this.f(i, F.value)}`;
      case EV.ERROR: {
        const n = this.f(i, F.value);
        return `${code("error")} ${n} at ${place(this.span(i))}: ${escapeHtml(meanings.get(n) ?? "")}`;
      }
      case EV.SKIPPED: {
        const count = this.f(i, F.index);
        const by = this.f(i, F.stoppedBy);
        const who = procName(this.f(i, F.proc));
        const what = count === 0 ? "skips nothing" : `skips ${count} symbol${count === 1 ? "" : "s"} (${place(this.span(i))} to ${place(this.span(i, F.to))})`;
        if (by === 0) return `${code(who)} ${what}: the text ended`;
        const sets = [vocab.procedures[this.f(i, F.proc)].given, "stop"];
        const which = by === 3 ? `the ${sets[0]} and the ${sets[1]} set` : `the ${sets[by - 1]} set`;
        return `${code(who)} ${what}, up to ${code(spelling(this.f(i, F.sym)))}, which is in ${which}`;
      }
      case EV.LISTED:
        return `${code("listcode")} prints the block's instructions ${this.f(i, F.index)} to ${this.f(i, F.value)}`;
      case EV.HIDDEN:
        return `the names of entries ${this.f(i, F.index)} to ${this.f(i, F.value)} are hidden: their procedure's body is finished`;
      case EV.ENDED:
        return this.f(i, F.ending) === 0 ? "The compile is complete." : `The compile ended early: ${vocab.endings[this.f(i, F.ending)]?.words ?? "?"}.`;
      default:
        return "";
    }
  }
  symbolWords(i) {
    const s = this.f(i, F.sym);
    if (s === S.IDENT) return `the name ${code(this.name(i))}`;
    if (s === S.NUMBER) return `the number ${this.f(i, F.value)}`;
    if (s === S.NUL) return `${code(this.text(this.span(i)))} (no symbol)`;
    return code(spelling(s));
  }
}

const mnemonic = (op) => vocab.mnemonics[op];

function statementPlan(sym) {
  switch (sym) {
    case S.IDENT:
      return `an assignment: it will emit the expression, then ${mnemonic(vocab.OP.STO)}`;
    case S.CALLSYM:
      return `a call: it will emit ${mnemonic(vocab.OP.CAL)}`;
    case S.IFSYM:
      return `it will emit the condition, then ${mnemonic(vocab.OP.JMC)} with the target left open, then the statement; the ${mnemonic(vocab.OP.JMC)} is filled in after it`;
    case S.WHILESYM:
      return `it will emit the condition, then ${mnemonic(vocab.OP.JMC)} with the target left open, the statement and a ${mnemonic(vocab.OP.JMP)} back to the condition`;
    case S.BEGINSYM:
      return "a compound statement: statements separated by ; up to end";
    default:
      // A statement added to the compiler is not described here; every other symbol begins none.
      return "a statement of another kind that begins with this symbol, or else the empty statement";
  }
}

const HTML = `
<div class="cv-controls">
  <button data-act="back" title="One event back (Shift+F10)">Back</button>
  <button data-act="step" title="One event forward (F10)">Step</button>
  <button data-act="gen" title="Run to the next emitted instruction (F8)">Next instruction</button>
  <button data-act="error" title="Run to the next error (F9)">Next error</button>
  <input type="range" class="cv-slider" min="0" max="0" value="0" aria-label="Event">
  <span class="cv-where"></span>
</div>
<div class="cv-words" aria-live="polite"></div>
<div class="cv-chain" role="group" tabindex="0" aria-label="Parsing procedures active"></div>
<div class="cv-grid">
  <div class="cv-pane"><h2>Parse tree <small>click or Enter: its text</small></h2><div class="cv-tree" tabindex="0" role="tree" aria-label="Parse tree"></div></div>
  <div class="cv-pane"><h2>Names</h2><div class="cv-table" tabindex="0" role="region" aria-label="Identifier table as it grows"></div></div>
  <div class="cv-pane"><h2>Code <small>click or Enter: its construct</small></h2><div class="cv-code" tabindex="0" role="listbox" aria-label="Code as it grows"></div></div>
</div>`;

// The view in `root`; `hooks` reach the editor: mark(list of { from, to, cls }) with byte offsets,
// and linkCode(first, last) to mark instructions in the other views.
export function createCompilerView(root, hooks) {
  root.classList.add("compiler-view");
  root.innerHTML = HTML;
  const q = (sel) => root.querySelector(sel);
  const view = {
    events: null,
    meanings: new Map(),
    at: 0,
    expanded: new Set(),
    collapsed: new Set(),
    shownChildren: new Map(),
    selectedCode: -1,
    keyItem: null, // the id of the parse tree's keyboard item
    keyCode: 0, // the code's keyboard row
    linked: null,
    mark: null, // a range clicked in the tree or code
  };

  function load(compiled, bytes) {
    view.events = compiled.events ? new CompileEvents(compiled.events, bytes) : null;
    view.meanings = new Map(compiled.errors.map((e) => [e.number, e.meaning]));
    view.expanded.clear();
    view.collapsed.clear();
    view.shownChildren.clear();
    view.selectedCode = -1;
    view.keyItem = null;
    view.keyCode = 0;
    view.mark = null;
    view.at = 0;
    const n = view.events?.n ?? 0;
    q(".cv-slider").max = String(Math.max(0, n - 1));
    draw();
  }

  function goTo(i) {
    const ev = view.events;
    if (!ev || ev.n === 0) return;
    view.at = Math.max(0, Math.min(ev.n - 1, i));
    view.mark = null;
    draw();
  }
  const step = () => goTo(view.at + 1);
  const back = () => goTo(view.at - 1);
  function nextIn(list) {
    const ev = view.events;
    if (!ev) return;
    const j = ev.after(list, view.at);
    goTo(j < list.length ? list[j] : ev.n - 1);
  }
  const nextEmitted = () => nextIn(view.events?.emittedIdx ?? []);
  const nextError = () => nextIn(view.events?.errorIdx ?? []);

  function draw() {
    const ev = view.events;
    if (!ev || ev.n === 0) {
      q(".cv-where").textContent = "no events";
      q(".cv-words").textContent = "Compile to see the compiler at work.";
      for (const sel of [".cv-chain", ".cv-tree", ".cv-table", ".cv-code"]) q(sel).innerHTML = "";
      hooks.mark([]);
      return;
    }
    const i = view.at;
    q(".cv-slider").value = String(i);
    q(".cv-where").textContent = `event ${i + 1} of ${ev.n}` + (ev.dropped ? ` (${ev.dropped} later events not kept)` : "");
    q(".cv-words").innerHTML = ev.describe(i, view.meanings);
    drawChain(ev, i);
    drawTree(ev, i);
    drawTable(ev, i);
    drawCode(ev, i);
    markSource(ev, i);
  }

  function drawChain(ev, i) {
    const chain = ev.chain(i);
    const shown = chain.slice(Math.max(0, chain.length - CHAIN_SHOWN));
    const parts = [];
    if (chain.length > shown.length) parts.push(`<span class="cv-more">${chain.length - shown.length} more ›</span>`);
    for (const node of shown) {
      const proc = ev.f(node, F.proc);
      const { given, stop } = vocab.procedures[proc];
      const set = [given && `${given} {${setWords(ev, node, F.given)}}`, stop && `${stop} {${setWords(ev, node, F.stop)}}`].filter(Boolean).join(", ");
      parts.push(`<span class="cv-link" data-node="${node}"><b>${procName(proc)}</b>${set ? ` <small>${escapeHtml(set)}</small>` : ""}</span>`);
    }
    q(".cv-chain").innerHTML = parts.length ? parts.join(`<span class="cv-sep"> › </span>`) : "<i>no parsing procedure active</i>";
  }

  function isOpen(node, onChain) {
    if (view.collapsed.has(node)) return false;
    return onChain.has(node) || view.expanded.has(node);
  }

  function drawTree(ev, i) {
    const onChain = new Set(ev.chain(i));
    const current = ev.active[i];
    const rows = [];
    const item = (node, depth) => {
      const k = ev.f(node, F.kind);
      if (k === EV.SYMBOL) {
        const cls = node === ev.symbolAt(i) ? " cv-current" : "";
        rows.push(`<div class="cv-leaf${cls}" id="cv-s${node}" role="treeitem" aria-level="${depth + 1}" data-symbol="${node}" data-depth="${depth}">${ev.symbolWords(node)}</div>`);
        return;
      }
      const open = isOpen(node, onChain);
      const hasChildren = ev.firstChild[node] >= 0 && ev.firstChild[node] <= i;
      const cls = (node === current ? " cv-current" : "") + (onChain.has(node) ? " cv-active" : "");
      rows.push(`<div class="cv-node${cls}" id="cv-n${node}" role="treeitem" aria-level="${depth + 1}"${hasChildren ? ` aria-expanded="${open}"` : ""} data-node="${node}" data-depth="${depth}">` +
        `<span class="cv-toggle">${hasChildren ? (open ? "▾" : "▸") : "·"}</span>${procName(ev.f(node, F.proc))}</div>`);
      if (!open) return;
      let shown = 0;
      const limit = view.shownChildren.get(node) ?? CHILDREN_SHOWN;
      // Children on the chain are always drawn, however many come before them.
      for (let c = ev.firstChild[node]; c >= 0 && c <= i; c = ev.nextSibling[c]) {
        if (shown < limit || onChain.has(c)) item(c, depth + 1);
        else if (shown === limit) rows.push(`<div class="cv-more" id="cv-m${node}" role="treeitem" aria-level="${depth + 2}" data-more="${node}" data-depth="${depth + 1}">more…</div>`);
        shown++;
      }
    };
    for (const r of ev.roots) if (r <= i) item(r, 0);
    const tree = q(".cv-tree");
    tree.innerHTML = rows.join("");
    for (const el of tree.querySelectorAll("[data-depth]")) el.style.paddingLeft = `${4 + 14 * Number(el.dataset.depth)}px`;
    const cur = tree.querySelector(".cv-node.cv-current, .cv-leaf.cv-current");
    if (cur) scrollWithin(tree, cur);
    focusItem(view.keyItem && tree.querySelector(`#${view.keyItem}`), false);
  }

  // The parse tree's keyboard item (aria-activedescendant), ringed while the tree has the focus.
  function focusItem(el, scroll) {
    const tree = q(".cv-tree");
    tree.querySelector(".cv-focus")?.classList.remove("cv-focus");
    if (!el) {
      tree.removeAttribute("aria-activedescendant");
      return;
    }
    view.keyItem = el.id;
    el.classList.add("cv-focus");
    tree.setAttribute("aria-activedescendant", el.id);
    if (scroll) scrollWithin(tree, el);
  }

  // The WAI-ARIA tree's keys: up and down through the items in sight, right opens a node or goes
  // to its first child, left folds it or goes to its parent, Enter marks its text.
  function treeKey(e) {
    const ev = view.events;
    const items = [...q(".cv-tree").querySelectorAll("[role=treeitem]")];
    if (!ev || !items.length) return;
    const current = (view.keyItem && q(`.cv-tree #${view.keyItem}`)) || q(".cv-tree .cv-current") || items[0];
    const at = items.indexOf(current);
    const level = Number(current.getAttribute("aria-level"));
    const open = current.getAttribute("aria-expanded");
    let to = null;
    if (e.key === "ArrowDown") to = items[at + 1];
    else if (e.key === "ArrowUp") to = items[at - 1];
    else if (e.key === "Home") to = items[0];
    else if (e.key === "End") to = items.at(-1);
    else if (e.key === "ArrowRight" && open === "false") toggle(Number(current.dataset.node));
    else if (e.key === "ArrowRight" && open === "true") to = items[at + 1];
    else if (e.key === "ArrowLeft" && open === "true") toggle(Number(current.dataset.node));
    else if (e.key === "ArrowLeft") to = items.slice(0, at).reverse().find((x) => Number(x.getAttribute("aria-level")) === level - 1);
    else if (e.key === "Enter" || e.key === " ") activate(current);
    else return;
    e.preventDefault();
    if (to) focusItem(to, true);
    else if (!current.isConnected || e.key.startsWith("Arrow")) focusItem(q(`.cv-tree #${current.id}`), true);
  }

  function toggle(n) {
    const ev = view.events;
    const open = isOpen(n, new Set(ev.chain(view.at)));
    if (open) {
      view.collapsed.add(n);
      view.expanded.delete(n);
    } else {
      view.collapsed.delete(n);
      view.expanded.add(n);
    }
    drawTree(ev, view.at);
  }

  // What a click on a tree item does: a node or a chain's link marks its text, a leaf its symbol,
  // "more…" draws more children.
  function activate(el) {
    const ev = view.events;
    if (el.dataset.more !== undefined) {
      const node = Number(el.dataset.more);
      view.shownChildren.set(node, (view.shownChildren.get(node) ?? CHILDREN_SHOWN) * 4);
      return drawTree(ev, view.at);
    }
    if (el.dataset.symbol !== undefined) {
      const at = ev.span(Number(el.dataset.symbol));
      return markRange({ from: at.offset, to: at.offset + at.length });
    }
    const n = Number(el.dataset.node);
    const range = ev.textOf(n);
    markRange(range ? { from: range.from, to: range.to } : null);
    for (const x of root.querySelectorAll(".cv-node.cv-selected")) x.classList.remove("cv-selected");
    root.querySelector(`.cv-node[data-node="${n}"]`)?.classList.add("cv-selected");
  }

  function drawTable(ev, i) {
    const rows = ev.table(i);
    const lines = ["<table><thead><tr><th>#</th><th>name</th><th>kind</th><th title=\"level\">lev</th><th title=\"address\">adr</th><th title=\"frame size of a procedure, value of a constant\">size/val</th></tr></thead><tbody>"];
    for (let x = 1; x < rows.length; x++) {
      const r = rows[x];
      if (!r) continue;
      const cls = (r.hidden ? "cv-hidden" : "") + (r.latest === i ? " cv-latest" : "");
      const located = r.kind !== vocab.KIND.CONST;
      lines.push(`<tr class="${cls}" data-entry="${x}"><td>${x}</td><td>${escapeHtml(r.name)}${r.hidden ? " <small>(hidden)</small>" : ""}</td><td>${vocab.identKinds[r.kind]}</td>` +
        `<td>${located ? r.level : ""}</td><td>${located ? r.address : ""}</td><td>${r.kind === vocab.KIND.CONST ? r.value : r.kind === vocab.KIND.PROC ? r.size : ""}</td></tr>`);
    }
    lines.push("</tbody></table>");
    q(".cv-table").innerHTML = lines.join("");
  }

  function drawCode(ev, i) {
    const rows = ev.code(i);
    const latest = ev.f(i, F.kind) === EV.EMITTED || ev.f(i, F.kind) === EV.FIXED ? ev.f(i, F.index) : -1;
    const lines = [];
    rows.forEach((r, ix) => {
      if (!r) return;
      const cls = ["cv-code-row"];
      if (ix === latest) cls.push("cv-latest");
      if (r.open) cls.push("cv-open");
      if (ix === view.selectedCode) cls.push("cv-selected");
      if (ix === view.keyCode) cls.push("cv-focus");
      if (view.linked && ix >= view.linked[0] && ix <= view.linked[1]) cls.push("linked");
      lines.push(`<div class="${cls.join(" ")}" id="cv-c${ix}" role="option" aria-selected="${ix === view.keyCode}" data-index="${ix}"><span class="ix">${ix}</span><span>${vocab.mnemonics[r.op]}</span><span class="num">${r.l}</span>` +
        `<span class="num">${r.open ? "?" : r.a}</span>${r.open ? "<small>open</small>" : ""}</div>`);
    });
    const box = q(".cv-code");
    box.innerHTML = lines.join("") || `<div class="cv-empty" role="option" aria-selected="false" aria-disabled="true">no code yet</div>`;
    const row = box.querySelector(".cv-latest");
    if (row) scrollWithin(box, row);
    if (box.querySelector(".cv-focus")) box.setAttribute("aria-activedescendant", `cv-c${view.keyCode}`);
    else box.removeAttribute("aria-activedescendant");
  }

  // The code's keys: up and down move the keyboard row, Enter marks its construct as a click does.
  function codeKey(e) {
    const box = q(".cv-code");
    const rows = [...box.querySelectorAll(".cv-code-row")];
    if (!rows.length) return;
    const at = Math.max(0, rows.findIndex((r) => Number(r.dataset.index) === view.keyCode));
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: rows.length - 1, PageDown: at + 10, PageUp: at - 10 }[e.key];
    if (to !== undefined) {
      const row = rows[Math.max(0, Math.min(rows.length - 1, to))];
      box.querySelector(".cv-focus")?.classList.remove("cv-focus");
      box.querySelector('[aria-selected="true"]')?.setAttribute("aria-selected", "false");
      view.keyCode = Number(row.dataset.index);
      row.classList.add("cv-focus");
      row.setAttribute("aria-selected", "true");
      box.setAttribute("aria-activedescendant", row.id);
      scrollWithin(box, row);
    } else if (e.key === "Enter" || e.key === " ") {
      selectCode(rows[at]);
    } else {
      return;
    }
    e.preventDefault();
  }

  function selectCode(row) {
    const ev = view.events;
    const ix = Number(row.dataset.index);
    view.selectedCode = ix;
    const at = ev.span(ev.emittedAt.get(ix));
    for (const r of root.querySelectorAll(".cv-code-row.cv-selected")) r.classList.remove("cv-selected");
    row.classList.add("cv-selected");
    markRange({ from: at.offset, to: at.offset + at.length });
  }

  function markSource(ev, i) {
    const marks = [];
    for (const s of ev.skips) {
      if (s > i) break;
      const from = ev.span(s);
      const to = ev.span(s, F.to);
      if (ev.f(s, F.index) > 0) marks.push({ from: from.offset, to: to.offset + to.length, cls: "cv-skipped" });
    }
    for (const e of ev.errors) {
      if (e > i) break;
      const at = ev.span(e);
      marks.push({ from: at.offset, to: at.offset + Math.max(1, at.length), cls: "cv-error" });
    }
    const sym = ev.symbolAt(i);
    if (sym >= 0) {
      const at = ev.span(sym);
      marks.push({ from: at.offset, to: at.offset + at.length, cls: "cv-symbol" });
    }
    if (view.mark) marks.push({ ...view.mark, cls: "cv-construct" });
    hooks.mark(marks);
  }

  function markRange(range) {
    view.mark = range;
    if (view.events) markSource(view.events, view.at);
  }

  // The instructions generated by the statement at byte offset `at` (from the editor).
  function linkAt(at) {
    const s = view.events?.statementAt(at);
    const range = s && s.firstCode >= 0 ? [s.firstCode, s.lastCode] : null;
    view.linked = range;
    for (const r of q(".cv-code").querySelectorAll(".cv-code-row")) {
      const ix = Number(r.dataset.index);
      r.classList.toggle("linked", !!range && ix >= range[0] && ix <= range[1]);
    }
    hooks.linkCode(range);
    return range;
  }

  function scrollWithin(container, row) {
    const top = row.offsetTop - container.offsetTop;
    if (top < container.scrollTop || top + row.offsetHeight > container.scrollTop + container.clientHeight) {
      container.scrollTop = Math.max(0, top - container.clientHeight / 3);
    }
  }

  root.addEventListener("click", (e) => {
    const act = e.target.closest("[data-act]")?.dataset.act;
    if (act) return { back, step, gen: nextEmitted, error: nextError }[act]();
    const ev = view.events;
    if (!ev) return;
    const item = e.target.closest("[data-more], .cv-node, .cv-link, .cv-leaf");
    if (item) {
      if (item.matches(".cv-node") && e.target.closest(".cv-toggle")) return toggle(Number(item.dataset.node));
      return activate(item);
    }
    const row = e.target.closest(".cv-code-row");
    if (row) selectCode(row);
  });
  q(".cv-tree").addEventListener("keydown", treeKey);
  q(".cv-code").addEventListener("keydown", codeKey);
  q(".cv-slider").addEventListener("input", (e) => goTo(Number(e.target.value)));

  // The keys of the machine view, for this one while it is in sight; Shift+F9 (Reset) stays the
  // machine's.
  function key(e) {
    const keys = { F10: e.shiftKey ? back : step, F8: nextEmitted, F9: e.shiftKey ? null : nextError };
    const action = keys[e.key];
    if (!action) return false;
    e.preventDefault();
    action();
    return true;
  }

  return {
    load,
    goTo,
    step,
    back,
    nextEmitted,
    nextError,
    key,
    linkAt,
    markRange,
    redraw: draw,
    get at() {
      return view.at;
    },
    get events() {
      return view.events;
    },
  };
}
