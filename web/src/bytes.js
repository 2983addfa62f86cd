// The editor holds text; the compiler reads bytes. A byte b is shown as the character with code b,
// so a file's bytes reach the compiler unchanged; a character above 255 (typed or pasted) is sent
// as its UTF-8 bytes.

export function bytesToText(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 8192) {
    s += String.fromCharCode(...bytes.subarray(i, i + 8192));
  }
  return s;
}

// The bytes of `text`, and where each byte offset lies in the text (null when one to one).
export function textToBytes(text) {
  let wide = false;
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) > 255) {
      wide = true;
      break;
    }
  }
  if (!wide) {
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return { bytes, position: null };
  }
  const out = [];
  const position = [];
  const encoder = new TextEncoder();
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c <= 255) {
      out.push(c);
      position.push(i);
      continue;
    }
    const pair = c >= 0xd800 && c < 0xdc00 && i + 1 < text.length;
    const piece = encoder.encode(text.slice(i, pair ? i + 2 : i + 1));
    for (const b of piece) {
      out.push(b);
      position.push(i);
    }
    if (pair) i++;
  }
  position.push(text.length);
  return { bytes: Uint8Array.from(out), position };
}

export function toBase64Url(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function fromBase64Url(text) {
  const s = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
  return bytes;
}
