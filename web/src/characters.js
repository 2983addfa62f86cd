// The characters outside printable ASCII that a source holds (a dash or a quote pasted from a
// document looks right and is no symbol), named as the console's --explain names them from the
// core's table (vocab.characters), and the offer to put ASCII in place of the typographic quotes,
// dashes and spaces. What is compiled stays what the source holds until the student accepts.
import { vocab } from "./vocabulary.js";
import { $, ui, textPosition } from "./page.js";
import { currentBytes } from "./source.js";

// Characters named, as --explain names them; the others are counted.
const NAMED = 16;
const plain = (b) => (b >= 0x20 && b < 0x7f) || b === 9 || b === 10 || b === 13;
const hex = (n, digits) => n.toString(16).toUpperCase().padStart(digits, "0");

// The UTF-8 character at bytes[i]: { length, code }, length 0 for bytes that are no well-formed
// UTF-8 there (an overlong form, a surrogate, a continuation byte missing, no lead byte).
export function decodeUtf8(bytes, i) {
  const b = bytes[i];
  if (b < 0x80) return { length: 1, code: b };
  const [length, code, least] = b >= 0xc2 && b <= 0xdf ? [2, b & 0x1f, 0x80] : b >= 0xe0 && b <= 0xef ? [3, b & 0x0f, 0x800]
    : b >= 0xf0 && b <= 0xf4 ? [4, b & 0x07, 0x10000] : [0, 0, 0];
  if (length === 0 || i + length > bytes.length) return { length: 0, code: 0 };
  let c = code;
  for (let k = 1; k < length; k++) {
    if ((bytes[i + k] & 0xc0) !== 0x80) return { length: 0, code: 0 };
    c = (c << 6) | (bytes[i + k] & 0x3f);
  }
  if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return { length: 0, code: 0 };
  return { length, code: c };
}

// Every character outside printable ASCII: { offset, length (0: a byte that is no UTF-8), code,
// line, column }, line and column as the compiler counts them (bytes, from 1).
export function oddCharacters(bytes) {
  const list = [];
  let line = 1;
  let lineStart = 0;
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i];
    if (plain(b)) {
      if (b === 10) {
        line++;
        lineStart = i + 1;
      }
      i++;
      continue;
    }
    const c = decodeUtf8(bytes, i);
    list.push({ offset: i, length: c.length, code: c.code, line, column: i - lineStart + 1 });
    i += c.length || 1;
  }
  return list;
}

let table = null;
const named = (code) => {
  if (!table) table = new Map(vocab.characters.map((c) => [c.code, c]));
  return table.get(code);
};

// "U+2013 EN DASH, bytes E2 80 93, at 3:12", as --explain says it.
export function characterWords(c, bytes) {
  let words;
  if (c.length === 0) {
    const b = bytes[c.offset];
    const latin1 = named(b);
    words = `byte ${hex(b, 2)} (not UTF-8${latin1 ? `; in Latin-1 U+00${hex(b, 2)} ${latin1.name}` : ""})`;
  } else {
    const name = named(c.code)?.name;
    const shown = Array.from(bytes.subarray(c.offset, c.offset + c.length), (b) => hex(b, 2)).join(" ");
    words = `U+${hex(c.code, c.code > 0xffff ? 6 : 4)}${name ? ` ${name}` : ""}, ${c.length === 1 ? "byte" : "bytes"} ${shown}`;
  }
  return `${words}, at ${c.line}:${c.column}`;
}

// The ASCII offered in place of c (a quote, a dash, a space, the ellipsis), or "" for none; a lone
// byte is read as Latin-1 (a no-break space typed into the page is one byte A0).
function asciiFor(c, bytes) {
  return (c.length === 0 ? named(bytes[c.offset]) : named(c.code))?.ascii ?? "";
}

// Shows what `bytes` holds outside printable ASCII above the editor, and `said` under it.
export function showCharacters(bytes, said = "") {
  const box = $("characters");
  const list = oddCharacters(bytes);
  box.hidden = list.length === 0 && !said;
  const items = list.slice(0, NAMED).map((c) => `<li><button class="link" data-offset="${c.offset}">${characterWords(c, bytes)}</button></li>`);
  const more = list.length > NAMED ? `<li>and ${list.length - NAMED} more</li>` : "";
  const replaceable = list.filter((c) => asciiFor(c, bytes) !== "").length;
  // The offer first: a long list scrolls inside the box.
  box.innerHTML = (said ? `<p class="done">${said}</p>` : "") +
    (replaceable ? `<button id="characters-replace">Replace the typographic quotes, dashes and spaces by ASCII (${replaceable})</button>` : "") +
    (list.length ? `<p>The source holds characters outside printable ASCII, none of them a symbol of the language:</p><ul>${items.join("")}${more}</ul>` : "");
}

// The editor's text with ASCII in place of each quote, dash and space of the table.
function replaceByAscii() {
  const { bytes, position } = currentBytes();
  const at = (offset) => (position ? position[offset] : offset);
  const changes = [];
  for (const c of oddCharacters(bytes)) {
    const insert = asciiFor(c, bytes);
    if (insert) changes.push({ from: at(c.offset), to: at(c.offset + (c.length || 1)), insert });
  }
  ui.editor.view.dispatch({ changes });
  showCharacters(currentBytes().bytes, `${changes.length} replaced by ASCII; compile to see the effect.`);
}

export function wireCharacters() {
  $("characters").addEventListener("click", (e) => {
    if (e.target.closest("#characters-replace")) return replaceByAscii();
    const item = e.target.closest("[data-offset]");
    // The place in what was compiled, as the error list's rows go there.
    if (item) ui.editor.setCursor(textPosition(Number(item.dataset.offset)));
  });
}
