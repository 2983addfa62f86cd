// What the machine view draws: instruction names and their meaning in words, the code listing,
// and the stack as frames with their links.
import { vocab } from "./vocabulary.js";

export function escapeHtml(s) {
  return s.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
}

// What the compiled program is: its code, names, and each block's frame size.
export class Program {
  constructor(compiled) {
    this.code = compiled.code;
    this.names = compiled.names;
  }
  blockName(block) {
    return block === 0 ? "main program" : this.names[block]?.name ?? `block ${block}`;
  }
  // The INT at a block's entry reserves its frame.
  frameSize(block) {
    const start = block === 0 ? this.code[0]?.arg : this.names[block]?.address;
    const entry = this.code[start];
    return entry && entry.op === vocab.OP.INT ? entry.arg : 3;
  }
  // The variable of `block` at offset `address`.
  variable(block, address) {
    for (let i = 1; i < this.names.length; i++) {
      const n = this.names[i];
      if (n.kind === vocab.KIND.VAR && n.block === block && n.address === address) return n.name;
    }
    return null;
  }
  line(i) {
    const c = this.code[i];
    return `${vocab.mnemonics[c.op]} ${c.level} ${c.arg}`;
  }
  words(i) {
    const c = this.code[i];
    if (!c) return "";
    const name = c.entry >= 0 ? this.names[c.entry]?.name : null;
    const where = frameWords(c.level);
    const head = `${this.line(i)}: `;
    const { OP, OPR } = vocab;
    switch (c.op) {
      case OP.LIT:
        return head + (name ? `push the constant ${name} = ${c.arg}` : `push ${c.arg}`);
      case OP.OPR:
        if (c.arg === OPR.RET) {
          return head + (c.block === 0 ? "return from the main program: the run ends" : `return from ${this.blockName(c.block)} to its caller`);
        }
        return head + (vocab.oprs[c.arg]?.meaning ?? "no effect");
      case OP.LOD:
        return head + `push ${name ?? `cell ${c.arg}`} of ${where}`;
      case OP.STO:
        return head + `pop the top into ${name ?? `cell ${c.arg}`} of ${where}, and print it`;
      case OP.CAL:
        return head + `call ${name ?? `the code at ${c.arg}`}; its static link is the base of ${where}`;
      case OP.INT:
        return head + `reserve the frame of ${this.blockName(c.block)}: ${c.arg} cells (3 links, ${plural(c.arg - 3, "variable")})`;
      case OP.JMP:
        return head + `jump to ${c.arg}`;
      case OP.JMC:
        return head + `pop the top; jump to ${c.arg} if it was 0 (false)`;
      default:
        return head;
    }
  }
}

function plural(n, word) {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

function frameWords(levels) {
  if (levels === 0) return "this frame";
  if (levels === 1) return "the enclosing frame";
  return `the frame ${levels} levels out`;
}

// The code listing: every instruction, each block under its procedure's name (a group of options
// of the listbox, so that a screen reader says the block and whether a row holds a breakpoint).
export function codeListingHtml(program, breakpoints) {
  const rows = [];
  let block = -1;
  program.code.forEach((c, i) => {
    if (c.block !== block) {
      if (block !== -1) rows.push("</div>");
      block = c.block;
      const name = escapeHtml(program.blockName(block));
      rows.push(`<div role="group" aria-label="${name}"><div class="code-block" aria-hidden="true">${name}</div>`);
    }
    const bp = breakpoints.has(i);
    rows.push(
      `<div class="code-row${bp ? " breakpoint" : ""}" id="code-${i}" role="option" aria-selected="false" data-index="${i}">` +
        `<span class="bp">${breakpointWords(bp)}</span>` +
        `<span class="ix">${i}</span><span class="op">${vocab.mnemonics[c.op]}</span>` +
        `<span class="num">${c.level}</span><span class="num">${c.arg}</span></div>`,
    );
  });
  if (block !== -1) rows.push("</div>");
  return rows.join("");
}

// Read out for a row with a breakpoint; not drawn.
export const breakpointWords = (on) => (on ? `<span class="unseen">breakpoint </span>` : "");

export const ROW = 20; // height of one stack row, in pixels (style.css too)
const CELLS = 500; // the cells above cell 0, all of which a stack may use

// What each cell from 1 to the top holds: its kind, its name and the frame it belongs to.
function cellLabels(program, top, frames) {
  const kind = new Array(top + 1).fill("temp");
  const text = new Array(top + 1).fill("");
  const frameOf = new Array(top + 1).fill(-1);
  frames.forEach((f, k) => {
    const size = program.frameSize(f.block);
    const end = k === 0 ? top : frames[k - 1].base - 1;
    for (let c = f.base; c <= end && c <= 500; c++) {
      frameOf[c] = k;
      const offset = c - f.base;
      if (offset < 3) [kind[c], text[c]] = ["link", ["static link", "dynamic link", "return addr."][offset]];
      else if (offset < size) [kind[c], text[c]] = ["var", program.variable(f.block, offset) ?? `offset ${offset}`];
      else [kind[c], text[c]] = ["temp", "temporary"];
    }
  });
  return { kind, text, frameOf };
}

// The stack from the top down to cell 1, grouped into frames (current frame on top), with the
// static and dynamic links as arrows. Rows are placed from the bottom, so a push or a pop moves
// none of the others, and a draw touches only the cells, labels and arrows that changed.
export class StackView {
  constructor(rows, links, inner) {
    Object.assign(this, { rows, links, inner });
    this.cells = [null]; // the row of each cell, made when first needed
    this.shown = 0; // cells 1..shown are in the page
    this.drawnCell = []; // what each row shows, as "class|name|value"
    this.labels = [];
    this.drawnLabel = [];
    this.svg = null;
  }
  clear() {
    this.rows.replaceChildren();
    this.links.replaceChildren();
    this.cells = [null];
    this.shown = 0;
    this.drawnCell = [];
    this.labels = [];
    this.drawnLabel = [];
    this.svg = null;
    this.inner.style.height = "0px";
    this.rows.style.transform = this.links.style.transform = "";
  }
  draw(program, machine, cells, frames) {
    if (!cells || frames.length === 0) {
      if (this.shown || this.labels.length) this.clear();
      return;
    }
    const top = Math.min(500, Math.max(machine.top, frames[0].base + 2));
    const { kind, text, frameOf } = cellLabels(program, top, frames);
    for (let c = this.shown + 1; c <= top; c++) {
      if (!this.cells[c]) {
        const el = document.createElement("div");
        el.dataset.cell = String(c);
        el.innerHTML = `<span class="ix">${c}</span><span class="name"></span><span class="val"></span>`;
        el.style.bottom = `${(c - 1) * ROW}px`;
        this.cells[c] = el;
      }
      this.rows.append(this.cells[c]);
    }
    for (let c = this.shown; c > top; c--) {
      this.cells[c].remove();
      this.drawnCell[c] = undefined;
    }
    this.shown = top;
    for (let c = 1; c <= top; c++) {
      const k = frameOf[c];
      const f = frames[k];
      // Shaded by the frame's depth from the bottom, which a call or a return leaves alone.
      const depth = frames.length - 1 - k;
      const cls = `cell ${kind[c]}${f && c === f.base ? " frame-base" : ""}${k === 0 ? " current" : ""}${k >= 0 ? ` f${depth % 2}` : ""}`;
      const value = String(cells[c]);
      const key = `${cls}|${text[c]}|${value}`;
      if (this.drawnCell[c] === key) continue;
      const before = this.drawnCell[c]?.split("|") ?? [];
      const el = this.cells[c];
      if (before[0] !== cls) el.className = cls;
      const wasVar = before[0]?.split(" ")[1] === "var";
      if (before[1] !== text[c] || wasVar !== (kind[c] === "var")) nameCell(el.children[1], kind[c], text[c], c);
      if (before[2] !== value) el.children[2].textContent = value;
      this.drawnCell[c] = key;
    }
    // The rows and arrows sit in layers as high as the whole stack, moved so the top is at the
    // top: a push or a pop lays out nothing but the scrolled height.
    const shift = `translateY(${-(CELLS - top) * ROW}px)`;
    this.inner.style.height = `${top * ROW}px`;
    this.rows.style.transform = shift;
    this.links.style.transform = shift;
    this.drawLabels(program, top, frames);
    this.drawArrows(top, frames);
  }
  // Each frame's heading spans its rows, from its base to the cell below the next frame's base
  // (the top, for the current frame). Headings are kept by depth from the bottom, so a call or a
  // return changes only the frames on top; in the page they come current first.
  drawLabels(program, top, frames) {
    for (let depth = 0; depth < frames.length; depth++) {
      const k = frames.length - 1 - depth;
      const f = frames[k];
      const end = k === 0 ? top : frames[k - 1].base - 1;
      const key = `${f.block}|${f.base}|${end}`;
      if (this.drawnLabel[depth] === key) continue;
      let el = this.labels[depth];
      if (!el) {
        el = this.labels[depth] = document.createElement("div");
        el.className = "frame-label";
        el.append(document.createTextNode(""), document.createElement("small"));
        this.labelLayer().prepend(el);
      }
      el.firstChild.textContent = program.blockName(f.block);
      el.lastChild.textContent = `base ${f.base}`;
      el.style.bottom = `${(f.base - 1) * ROW}px`;
      el.style.height = `${(end - f.base + 1) * ROW}px`;
      this.drawnLabel[depth] = key;
    }
    for (let k = frames.length; k < this.labels.length; k++) this.labels[k].remove();
    this.labels.length = Math.min(this.labels.length, frames.length);
    this.drawnLabel.length = this.labels.length;
  }
  labelLayer() {
    if (!this.labelBox || !this.labelBox.isConnected) {
      this.labelBox = document.createElement("div");
      this.labelBox.className = "frame-labels";
      this.rows.prepend(this.labelBox);
    }
    return this.labelBox;
  }
  // Arrows are drawn in a layer flipped upside down, so y counts from cell 1 and does not change
  // with the top. Each frame's two arrows are kept by its depth, as the headings are.
  drawArrows(top, frames) {
    if (!this.svg) {
      const height = CELLS * ROW;
      this.links.innerHTML =
        `<svg class="links" width="100%" height="${height}" viewBox="0 0 60 ${height}" preserveAspectRatio="none">` +
        `<defs><marker id="head-static" markerWidth="8" markerHeight="8" refX="7" refY="4" orient="auto"><path d="M0,0 L8,4 L0,8 z" class="head static"/></marker>` +
        `<marker id="head-dynamic" markerWidth="8" markerHeight="8" refX="7" refY="4" orient="auto"><path d="M0,0 L8,4 L0,8 z" class="head dynamic"/></marker></defs>` +
        `<g></g></svg>`;
      this.svg = this.links.firstChild;
      this.arrows = [];
    }
    const y = (cell) => (cell - 1) * ROW + ROW / 2;
    const layer = this.svg.lastChild;
    for (let depth = 0; depth < frames.length; depth++) {
      const f = frames[frames.length - 1 - depth];
      const d = [
        f.staticLink >= 1 && f.staticLink <= top ? arrowPath(y(f.base), y(f.staticLink), "static") : "",
        f.dynamicLink >= 1 && f.dynamicLink <= top ? arrowPath(y(f.base + 1), y(f.dynamicLink), "dynamic") : "",
      ];
      let pair = this.arrows[depth];
      if (!pair) {
        pair = this.arrows[depth] = ["static", "dynamic"].map((kind) => {
          const p = document.createElementNS("http://www.w3.org/2000/svg", "path");
          p.setAttribute("class", `arrow ${kind}`);
          p.setAttribute("marker-end", `url(#head-${kind})`);
          return p;
        });
      }
      // A link to no cell (the main program's) has no arrow in the page.
      pair.forEach((p, i) => {
        if (!d[i]) return p.remove();
        if (p.getAttribute("d") !== d[i]) p.setAttribute("d", d[i]);
        if (!p.isConnected) layer.append(p);
      });
    }
    for (let depth = frames.length; depth < this.arrows.length; depth++) for (const p of this.arrows[depth]) p.remove();
    this.arrows.length = Math.min(this.arrows.length, frames.length);
  }
}

// A variable's name is a button that goes back to its last store; other cells' names are text.
function nameCell(el, kind, text, cell) {
  if (kind !== "var") {
    el.textContent = text;
    return;
  }
  const b = document.createElement("button");
  b.className = "to-store";
  b.dataset.cell = String(cell);
  b.title = `Back to the last store into ${text}`;
  b.textContent = text;
  el.replaceChildren(b);
}

// An arrow from the middle of one row to the middle of another, bowed out to the right; static
// links bow further than dynamic ones so the two never overlap.
function arrowPath(y1, y2, kind) {
  const dy = Math.abs(y2 - y1);
  const bow = kind === "static" ? 34 + Math.min(22, dy / 20) : 12 + Math.min(12, dy / 30);
  return `M2,${y1} C${bow},${y1} ${bow},${y2} 4,${y2}`;
}
