// The console pane: standard output as the page keeps it (a head and a tail, with the count of the
// bytes between them) and drawn as a list of which only the rows in sight are in the page, so a
// program that prints without end costs the same to draw at every moment.
import { bytesToText } from "./bytes.js";

// The tail kept, in bytes; the worker keeps as much between two states.
export const TAIL_KEEP = 256 * 1024;
export const LINE = 17; // height of one row, in pixels

export class ConsoleText {
  constructor() {
    this.reset();
  }
  reset() {
    this.headText = "";
    this.headLines = [];
    this.tail = []; // complete lines, the oldest at `first`
    this.first = 0;
    this.open = ""; // the tail's last line, not yet ended
    this.tailBytes = 0;
    this.omitted = 0;
    this.version = 0;
  }
  // `head` belongs to the head; `omitted` bytes the worker did not keep lie between the earlier
  // bytes and `bytes`. After going back, `total` is the length the output has now: what lies
  // past it is cut.
  append({ head, bytes, omitted, total }) {
    this.appendBytes(head, bytes, omitted);
    if (total !== undefined && total < this.totalBytes) this.cut(total);
  }
  get totalBytes() {
    return this.headText.length + this.omitted + this.tailBytes;
  }
  // Keeps the first `total` bytes: the tail's last lines go (a few, going back a step), and when
  // the cut falls in the bytes not kept or in the head, what follows it.
  cut(total) {
    let remove = this.totalBytes - total;
    while (remove > 0 && this.tailBytes > 0) {
      if (this.open.length > 0) {
        const k = Math.min(remove, this.open.length);
        this.open = this.open.slice(0, this.open.length - k);
        remove -= k;
        this.tailBytes -= k;
      } else if (this.tail.length > this.first) {
        // The line end goes first: the line is then the open one.
        this.open = this.tail.pop();
        remove -= 1;
        this.tailBytes -= 1;
      } else {
        break;
      }
    }
    if (remove > 0) {
      this.tail = [];
      this.first = 0;
      this.open = "";
      this.tailBytes = 0;
      const left = total - this.headText.length;
      if (left >= 0) {
        this.omitted = left;
      } else {
        this.omitted = 0;
        this.headText = this.headText.slice(0, total);
        this.headLines = this.headText.split("\n");
        if (this.headLines.at(-1) === "") this.headLines.pop();
      }
    }
    this.version++;
  }
  appendBytes(head, bytes, omitted) {
    if (head.length) {
      this.headText += bytesToText(head);
      this.headLines = this.headText.split("\n");
      if (this.headLines.at(-1) === "") this.headLines.pop();
      this.version++;
    }
    if (omitted > 0) {
      // What is now kept starts after the gap: nothing before it stays in the tail.
      this.omitted += omitted + this.tailBytes;
      this.tail = [];
      this.first = 0;
      this.open = "";
      this.tailBytes = 0;
    }
    if (bytes.length === 0) return;
    let text = bytesToText(bytes);
    if (omitted > 0) {
      // The bytes begin inside a line: keep whole lines only.
      const nl = text.indexOf("\n");
      const cut = nl < 0 ? text.length : nl + 1;
      this.omitted += cut;
      text = text.slice(cut);
    }
    this.tailBytes += text.length;
    const parts = (this.open + text).split("\n");
    this.open = parts.pop();
    for (const p of parts) this.tail.push(p);
    while (this.tailBytes > TAIL_KEEP && this.first < this.tail.length) {
      const dropped = this.tail[this.first++].length + 1;
      this.tailBytes -= dropped;
      this.omitted += dropped;
    }
    if (this.first > 4096 && this.first * 2 > this.tail.length) {
      this.tail = this.tail.slice(this.first);
      this.first = 0;
    }
    this.version++;
  }
  get headBytes() {
    return this.headText.length;
  }
  get rowCount() {
    return this.headLines.length + (this.omitted > 0 ? 1 : 0) + this.tail.length - this.first + (this.open ? 1 : 0);
  }
  // The text of row i, or null for the row that stands for the bytes not kept.
  row(i) {
    if (i < this.headLines.length) return this.headLines[i];
    i -= this.headLines.length;
    if (this.omitted > 0) {
      if (i === 0) return null;
      i--;
    }
    const k = this.first + i;
    return k < this.tail.length ? this.tail[k] : this.open;
  }
  text() {
    const tail = this.tail.slice(this.first);
    return this.headText + tail.join("\n") + (tail.length ? "\n" : "") + this.open;
  }
}

// Draws the rows of `model` in sight in `box` (the scrolling pane), which holds a spacer and a
// layer of rows. Follows the end while the pane is scrolled to the end.
export class ConsoleView {
  constructor(box, model, gapText) {
    this.box = box;
    this.model = model;
    this.gapText = gapText;
    this.spacer = document.createElement("div");
    this.spacer.className = "console-spacer";
    this.layer = document.createElement("div");
    this.layer.className = "console-rows";
    // The box is its tab's panel; the rows are the log (not read out as they come: a program
    // can print without end).
    this.layer.setAttribute("role", "log");
    this.layer.setAttribute("aria-live", "off");
    this.layer.setAttribute("aria-label", "Standard output");
    box.append(this.spacer, this.layer);
    this.drawn = "";
    this.following = true;
    box.addEventListener("scroll", () => {
      this.following = box.scrollTop + box.clientHeight >= box.scrollHeight - LINE;
      requestAnimationFrame(() => this.draw());
    });
  }
  draw() {
    const { box, model } = this;
    if (box.clientHeight === 0) return; // not in sight
    const n = model.rowCount;
    this.spacer.style.height = `${n * LINE + 8}px`;
    if (this.following) box.scrollTop = box.scrollHeight;
    const first = Math.max(0, Math.floor(box.scrollTop / LINE) - 2);
    const last = Math.min(n, first + Math.ceil(box.clientHeight / LINE) + 4);
    const key = `${model.version}:${first}:${last}`;
    if (key === this.drawn) return;
    this.drawn = key;
    const rows = [];
    for (let i = first; i < last; i++) {
      const text = model.row(i);
      const el = document.createElement("div");
      el.style.top = `${i * LINE + 4}px`;
      if (text === null) {
        el.className = "console-gap";
        el.textContent = this.gapText();
      } else {
        el.className = "console-row";
        el.textContent = text;
      }
      rows.push(el);
    }
    this.layer.replaceChildren(...rows);
  }
  // Forgets where the reader was: the next draw follows the end.
  follow() {
    this.following = true;
    this.drawn = "";
  }
}
