// What the machine view draws: instruction names and their meaning in words, the code listing,
// and the stack as frames with their links.

export const MNEMONICS = ["LIT", "OPR", "LOD", "STO", "CAL", "INT", "JMP", "JMC"];
const OPR_WORDS = {
  1: "negate the top",
  2: "add: pop two, push left + right",
  3: "subtract: pop two, push left - right",
  4: "multiply: pop two, push left * right",
  5: "divide: pop two, push left / right (truncated)",
  6: "odd: replace the top by 1 if it is odd, else 0",
  8: "compare: pop two, push 1 if left = right",
  9: "compare: pop two, push 1 if left # right",
  10: "compare: pop two, push 1 if left < right",
  11: "compare: pop two, push 1 if left >= right",
  12: "compare: pop two, push 1 if left > right",
  13: "compare: pop two, push 1 if left <= right",
};
export const KIND = { CONSTANT: 0, VARIABLE: 1, PROCEDURE: 2 };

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
    return entry && entry.op === 5 ? entry.arg : 3;
  }
  // The variable of `block` at offset `address`.
  variable(block, address) {
    for (let i = 1; i < this.names.length; i++) {
      const n = this.names[i];
      if (n.kind === KIND.VARIABLE && n.block === block && n.address === address) return n.name;
    }
    return null;
  }
  line(i) {
    const c = this.code[i];
    return `${MNEMONICS[c.op]} ${c.level} ${c.arg}`;
  }
  words(i) {
    const c = this.code[i];
    if (!c) return "";
    const name = c.entry >= 0 ? this.names[c.entry]?.name : null;
    const where = frameWords(c.level);
    const head = `${this.line(i)}: `;
    switch (c.op) {
      case 0:
        return head + (name ? `push the constant ${name} = ${c.arg}` : `push ${c.arg}`);
      case 1:
        if (c.arg === 0) {
          return head + (c.block === 0 ? "return from the main program: the run ends" : `return from ${this.blockName(c.block)} to its caller`);
        }
        return head + (OPR_WORDS[c.arg] ?? "no effect");
      case 2:
        return head + `push ${name ?? `cell ${c.arg}`} of ${where}`;
      case 3:
        return head + `pop the top into ${name ?? `cell ${c.arg}`} of ${where}, and print it`;
      case 4:
        return head + `call ${name ?? `the code at ${c.arg}`}; its static link is the base of ${where}`;
      case 5:
        return head + `reserve the frame of ${this.blockName(c.block)}: ${c.arg} cells (3 links, ${plural(c.arg - 3, "variable")})`;
      case 6:
        return head + `jump to ${c.arg}`;
      case 7:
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

// The code listing: every instruction, each block under its procedure's name.
export function codeListingHtml(program, breakpoints) {
  const rows = [];
  let block = -1;
  program.code.forEach((c, i) => {
    if (c.block !== block) {
      block = c.block;
      rows.push(`<div class="code-block">${escapeHtml(program.blockName(block))}</div>`);
    }
    const bp = breakpoints.has(i) ? " breakpoint" : "";
    rows.push(
      `<div class="code-row${bp}" data-index="${i}" title="click: breakpoint"><span class="bp"></span>` +
        `<span class="ix">${i}</span><span class="op">${MNEMONICS[c.op]}</span>` +
        `<span class="num">${c.level}</span><span class="num">${c.arg}</span></div>`,
    );
  });
  return rows.join("");
}

export const ROW = 20; // height of one stack row, in pixels

// The stack from the top down to cell 1, grouped into frames (current frame on top), and the
// static and dynamic links as arrows. Returns the rows' HTML and the arrows' SVG.
export function stackHtml(program, machine, cells, frames) {
  if (!cells || frames.length === 0) return { html: "", svg: "", height: 0 };
  const top = Math.max(machine.top, frames[0].base + 2);
  const label = new Array(top + 1).fill(null);
  const frameOf = new Array(top + 1).fill(-1);
  frames.forEach((f, k) => {
    const size = program.frameSize(f.block);
    const end = k === 0 ? top : frames[k - 1].base - 1;
    for (let c = f.base; c <= end && c <= 500; c++) {
      frameOf[c] = k;
      const offset = c - f.base;
      if (offset === 0) label[c] = ["link", "static link"];
      else if (offset === 1) label[c] = ["link", "dynamic link"];
      else if (offset === 2) label[c] = ["link", "return addr."];
      else if (offset < size) label[c] = ["var", program.variable(f.block, offset) ?? `offset ${offset}`];
      else label[c] = ["temp", "temporary"];
    }
  });
  const rowOf = (cell) => top - cell; // row 0 is the top cell
  const rows = [];
  for (let c = top; c >= 1; c--) {
    const k = frameOf[c];
    const f = frames[k];
    const [kind, text] = label[c] ?? ["temp", ""];
    const head = f && c === f.base ? " frame-base" : "";
    const current = k === 0 ? " current" : "";
    const shade = k >= 0 ? ` f${k % 2}` : "";
    rows.push(
      `<div class="cell ${kind}${head}${current}${shade}" data-cell="${c}"><span class="ix">${c}</span>` +
        `<span class="name">${escapeHtml(text)}</span><span class="val">${cells[c]}</span></div>`,
    );
  }
  // Frame headings sit at the frame's highest row.
  const headings = frames.map((f, k) => {
    const end = k === 0 ? top : frames[k - 1].base - 1;
    return `<div class="frame-label" data-top="${rowOf(end) * ROW}" data-height="${(end - f.base + 1) * ROW}">` +
      `${escapeHtml(program.blockName(f.block))}<small>base ${f.base}</small></div>`;
  });
  const height = top * ROW;
  const arrows = [];
  frames.forEach((f) => {
    // Static link: from the frame's cell 0 to the base of the frame it names (right side).
    if (f.staticLink >= 1 && f.staticLink <= top) {
      arrows.push(arrow(rowOf(f.base), rowOf(f.staticLink), "static", f.base === 1 ? 0 : 1));
    }
    if (f.dynamicLink >= 1 && f.dynamicLink <= top) {
      arrows.push(arrow(rowOf(f.base + 1), rowOf(f.dynamicLink), "dynamic", 1));
    }
  });
  const svg =
    `<svg class="links" width="100%" height="${height}" viewBox="0 0 60 ${height}" preserveAspectRatio="none">` +
    `<defs><marker id="head-static" markerWidth="8" markerHeight="8" refX="7" refY="4" orient="auto"><path d="M0,0 L8,4 L0,8 z" class="head static"/></marker>` +
    `<marker id="head-dynamic" markerWidth="8" markerHeight="8" refX="7" refY="4" orient="auto"><path d="M0,0 L8,4 L0,8 z" class="head dynamic"/></marker></defs>` +
    arrows.join("") +
    `</svg>`;
  return { html: headings.join("") + rows.join(""), svg, height };
}

// An arrow from the middle of one row to the middle of another, bowed out to the right; static
// links bow further than dynamic ones so the two never overlap.
function arrow(fromRow, toRow, kind) {
  const y1 = fromRow * ROW + ROW / 2;
  const y2 = toRow * ROW + ROW / 2;
  const dy = Math.abs(y2 - y1);
  const bow = kind === "static" ? 34 + Math.min(22, dy / 20) : 12 + Math.min(12, dy / 30);
  return `<path class="arrow ${kind}" d="M2,${y1} C${bow},${y1} ${bow},${y2} 4,${y2}" marker-end="url(#head-${kind})"/>`;
}
