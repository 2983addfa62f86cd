// Draws one railroad diagram (SVG) for every rule of the grammar in docs/language.md.
//
//   node docs/tools/diagrams.mjs [OUT_DIR]     (default: docs/diagrams)
//
// The grammar is the first ```ebnf block of the page: rules `name = expression ;` with
// "terminals", names of other rules, `|` choices, `[ optional ]`, `{ repeated }`, `( groups )`
// and `? text ?` for a class of characters described in words. The drawings carry their colours
// as attributes, so that they look the same as files, as images and inside the playground's page.
import { readFileSync, writeFileSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const docs = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(docs, '..', 'web', 'package.json'));
const rr = require('railroad-diagrams');

export function grammarText(markdown) {
  const m = markdown.match(/^```ebnf\n([\s\S]*?)^```$/m);
  if (!m) throw new Error('no ```ebnf block in language.md');
  return m[1];
}

// Tokens: quoted terminals, ? special ?, names, and the punctuation of the notation.
function tokenize(text) {
  const tokens = [];
  const re = /\s+|"([^"]*)"|\?([^?]*)\?|([a-z][a-z-]*)|([=;|[\]{}()])/y;
  while (re.lastIndex < text.length) {
    const at = re.lastIndex;
    const m = re.exec(text);
    if (!m) throw new Error(`grammar: cannot read ${JSON.stringify(text.slice(at, at + 20))}`);
    if (m[1] !== undefined) tokens.push({ kind: 'terminal', text: m[1] });
    else if (m[2] !== undefined) tokens.push({ kind: 'special', text: m[2].trim() });
    else if (m[3] !== undefined) tokens.push({ kind: 'name', text: m[3] });
    else if (m[4] !== undefined) tokens.push({ kind: m[4] });
  }
  return tokens;
}

export function parseGrammar(text) {
  const tokens = tokenize(text);
  let i = 0;
  const peek = () => tokens[i]?.kind;
  const take = (kind) => {
    if (peek() !== kind) throw new Error(`grammar: expected ${kind} at token ${i}, found ${peek()}`);
    return tokens[i++];
  };
  function choice() {
    const items = [sequence()];
    while (peek() === '|') { i++; items.push(sequence()); }
    return items.length === 1 ? items[0] : { kind: 'choice', items };
  }
  function sequence() {
    const items = [];
    for (;;) {
      const k = peek();
      if (k === 'terminal' || k === 'special' || k === 'name') items.push(tokens[i++]);
      else if (k === '[') { i++; items.push({ kind: 'optional', item: choice() }); take(']'); }
      else if (k === '{') { i++; items.push({ kind: 'repeat', item: choice() }); take('}'); }
      else if (k === '(') { i++; items.push(choice()); take(')'); }
      else break;
    }
    if (items.length === 0) throw new Error(`grammar: empty sequence at token ${i}`);
    return items.length === 1 ? items[0] : { kind: 'sequence', items };
  }
  const rules = [];
  while (i < tokens.length) {
    const name = take('name').text;
    take('=');
    rules.push({ name, body: choice() });
    take(';');
  }
  return rules;
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const parts = (node) => (node.kind === 'sequence' ? node.items : [node]);

function draw(node) {
  switch (node.kind) {
    case 'terminal': return rr.Terminal(node.text);
    case 'special': return rr.Terminal(node.text);
    case 'name': return rr.NonTerminal(node.text);
    case 'choice': return rr.Choice(0, ...node.items.map(draw));
    case 'optional': return rr.Optional(draw(node.item));
    case 'repeat': return rr.ZeroOrMore(draw(node.item));
    case 'sequence': {
      // `x { x }` is drawn as one loop through x, and `x { s x }` as a loop through x back over s.
      const out = [];
      const items = node.items;
      for (let k = 0; k < items.length; k++) {
        const next = items[k + 1];
        if (next?.kind === 'repeat') {
          const inner = parts(next.item);
          if (same(inner, [items[k]])) { out.push(rr.OneOrMore(draw(items[k]))); k++; continue; }
          if (inner.length === 2 && same(inner[1], items[k])) {
            out.push(rr.OneOrMore(draw(items[k]), draw(inner[0]))); k++; continue;
          }
        }
        out.push(draw(items[k]));
      }
      return out.length === 1 ? out[0] : rr.Sequence(...out);
    }
    default: throw new Error(`grammar: cannot draw ${node.kind}`);
  }
}

// Colours and fonts as attributes on every element (the library leaves them to a style sheet).
function paint(node) {
  if (typeof node !== 'object' || node === null || !node.tagName) return;
  const a = node.attrs;
  if (node.tagName === 'path') Object.assign(a, { fill: 'none', stroke: '#222', 'stroke-width': 2 });
  if (node.tagName === 'rect') Object.assign(a, { fill: a.rx ? '#e3f4e3' : '#fdf3d8', stroke: '#222', 'stroke-width': 2 });
  if (node.tagName === 'text') {
    Object.assign(a, { 'font-family': 'monospace', 'font-size': 14, 'font-weight': 'bold',
                       'text-anchor': 'middle', fill: '#111' });
  }
  if (Array.isArray(node.children)) node.children.forEach(paint);
}

export function diagrams(markdown) {
  const files = new Map();
  for (const rule of parseGrammar(grammarText(markdown))) {
    const diagram = rr.Diagram(draw(rule.body));
    diagram.format();
    paint(diagram);
    diagram.attrs.xmlns = 'http://www.w3.org/2000/svg';
    diagram.attrs.role = 'img';
    diagram.attrs['aria-label'] = `syntax diagram of ${rule.name}`;
    // A background of its own, so that a dark page or viewer does not swallow the lines.
    const svg = String(diagram).replace('>\n', '>\n<rect class="background" width="100%" height="100%" fill="#fbfaf6"></rect>\n');
    files.set(`${rule.name}.svg`, svg);
  }
  return files;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = process.argv[2] ?? join(docs, 'diagrams');
  mkdirSync(out, { recursive: true });
  const files = diagrams(readFileSync(join(docs, 'language.md'), 'utf8'));
  for (const old of readdirSync(out)) if (old.endsWith('.svg') && !files.has(old)) rmSync(join(out, old));
  for (const [name, svg] of files) writeFileSync(join(out, name), svg);
  console.log(`${files.size} diagrams in ${out}`);
}
