// The source: the editor's text as bytes, the address that holds it (a link), samples, files.
import { deflateSync, Inflate } from "fflate";
import { samples } from "./samples.js";
import { bytesToText, textToBytes, toBase64Url, fromBase64Url } from "./bytes.js";
import { $, page, ui } from "./page.js";
import { compile } from "./compiling.js";

// A longer address is not offered as a link (the source goes into it compressed).
const FRAGMENT_MAX = 64 * 1024;
// The longest source a link holds: Link makes none of a longer one, and a link's source is
// inflated no further than one byte past it (a few kilobytes of address can expand to gigabytes).
const LINK_SOURCE_MAX = 1 << 20;
// Compressed bytes inflated at a time: deflate expands a byte to at most 1032, so the inflater
// stops within about 64 KiB of the bound.
const INFLATE_PIECE = 64;

export function currentBytes() {
  const { bytes, position } = textToBytes(ui.editor.getText());
  return { bytes, position };
}

export function loadBytes(bytes) {
  ui.editor.setText(bytesToText(bytes));
}

let fragmentTimer = 0;
export function sourceChanged() {
  page.stale = true;
  clearTimeout(fragmentTimer);
  fragmentTimer = setTimeout(updateFragment, 300);
}

// The source goes into the address compressed (#z=, raw deflate in base64url); links of the
// earlier form (#src=, the bytes in base64url) are still read. Returns whether it fitted.
export function updateFragment() {
  const { bytes } = currentBytes();
  const z = bytes.length <= LINK_SOURCE_MAX ? `#z=${toBase64Url(deflateSync(bytes, { level: 9 }))}` : "";
  const hash = z.length <= FRAGMENT_MAX ? z : "";
  if (location.hash !== hash) history.replaceState(null, "", hash || location.pathname + location.search);
  return hash !== "";
}

// The raw deflate stream `data` inflated, or null once it gives more than `max` bytes.
function inflateAtMost(data, max) {
  const parts = [];
  let size = 0;
  const inflater = new Inflate((chunk) => {
    if (size <= max) parts.push(chunk);
    size += chunk.length;
  });
  for (let i = 0; i < data.length && size <= max; i += INFLATE_PIECE) inflater.push(data.subarray(i, i + INFLATE_PIECE));
  if (size <= max) inflater.push(new Uint8Array(0), true); // throws for a stream cut short
  if (size > max) return null;
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    bytes.set(p, at);
    at += p.length;
  }
  return bytes;
}

// Loads the source of the address, if it holds one; false if it holds none. A link that cannot be
// read, or whose source is longer than a link holds, loads the first sample and says so.
export function loadFromFragment() {
  const m = /^#(src|z)=(.*)$/s.exec(location.hash);
  if (!m) return false;
  let why = "it is cut short or damaged";
  try {
    if (!/^[A-Za-z0-9_-]*$/.test(m[2])) throw new Error("not base64url");
    const data = fromBase64Url(m[2]);
    const bytes = m[1] === "z" ? inflateAtMost(data, LINK_SOURCE_MAX) : data.length <= LINK_SOURCE_MAX ? data : null;
    if (bytes === null) {
      why = `its source is too large: a link holds at most ${LINK_SOURCE_MAX >> 20} MiB`;
      throw new Error(why);
    }
    loadBytes(bytes);
  } catch {
    loadDefault();
    $("ending").textContent = `The link could not be read (${why}); the first sample is loaded instead.`;
    $("ending").className = "failed";
  }
  return true;
}

export function loadDefault() {
  $("sample").value = samples[0].id;
  chooseSample(samples[0].id, false);
}

// Puts the source into the address and says whether a link can be made of it.
export async function share() {
  if (!updateFragment()) {
    const { bytes } = currentBytes();
    const why = bytes.length > LINK_SOURCE_MAX ? `a link holds at most ${LINK_SOURCE_MAX >> 20} MiB` : "even compressed";
    $("ending").textContent = `This source (${bytes.length.toLocaleString("en-US")} bytes) is too long to share as a link, ${why}; use Save to download it instead.`;
    $("ending").className = "failed";
    return;
  }
  // Said at once: the word of the last compile must not stand while the clipboard is written.
  $("ending").className = "";
  const said = "The link to this source is in the address bar.";
  $("ending").textContent = said;
  try {
    await navigator.clipboard.writeText(location.href);
    // Unless something else has been said meanwhile.
    if ($("ending").textContent === said) $("ending").textContent = "The link to this source is in the address bar and the clipboard.";
  } catch {
    // The address bar holds it all the same.
  }
}

export function save() {
  const { bytes } = currentBytes();
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  a.download = "ZDROJ.PL0";
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

export async function openFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  loadBytes(bytes);
  $("sample").value = "";
  updateFragment();
  await compile(true);
}

export function chooseSample(id, intoAddress = true) {
  const s = samples.find((x) => x.id === id);
  if (!s) return;
  ui.editor.setText(s.text);
  if (intoAddress) updateFragment();
}
