// The playground's Help panel, made from the documents themselves when the page is built:
//
//   node docs/tools/help_content.mjs OUT.json
//
// writes { documents: [{ id, title, html }] } for the language, the machine and the error
// catalogue. The markdown is turned into HTML here (the subset these documents use: headings,
// paragraphs, lists, tables, fenced code, images of the syntax diagrams, code spans, emphasis and
// links), the diagrams are put in as inline SVG, and links between the documents become links
// inside the panel, so the page needs nothing but what it was built with.
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const docs = join(dirname(fileURLToPath(import.meta.url)), '..');

export const DOCUMENTS = [
  { id: 'language', file: 'language.md', title: 'Language' },
  { id: 'machine', file: 'machine.md', title: 'Machine' },
  { id: 'errors', file: 'errors.md', title: 'Errors' },
];

const escapeHtml = (s) => s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
const slug = (s) => s.toLowerCase().replace(/`/g, '').replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');

// The id of a heading: an error's entry is "help-error-N", every other "help-DOC-SLUG".
export function headingId(doc, text) {
  const n = doc === 'errors' && text.match(/^(\d+)(?: to \d+)?$/);
  return n ? `help-error-${n[1]}` : `help-${doc}-${slug(text)}`;
}

// A link of a document: to a heading of a document in the panel, or nothing (plain text).
function linkTarget(doc, href) {
  const [file, anchor] = href.split('#');
  const target = file === '' ? DOCUMENTS.find((d) => d.id === doc) : DOCUMENTS.find((d) => d.file === file);
  if (!target) return null;
  return anchor ? `help-${target.id}-${anchor}` : `help-${target.id}`;
}

function inline(doc, text) {
  // Code spans first, so that nothing inside them is read as markup.
  return text.split(/(`[^`]*`)/).map((part) => {
    if (part.startsWith('`') && part.endsWith('`') && part.length > 1) {
      return `<code>${escapeHtml(part.slice(1, -1))}</code>`;
    }
    let html = escapeHtml(part);
    html = html.replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, (_, label, href) => {
      const target = linkTarget(doc, href);
      // A link named after a document's file reads as the document's title in the panel.
      const named = DOCUMENTS.find((d) => d.file === label);
      return target ? `<a href="#${target}" data-help-target="${target}">${named ? named.title : label}</a>` : label;
    });
    html = html.replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>');
    html = html.replace(/(^|[\s(])\*([^*\s][^*]*)\*/g, '$1<em>$2</em>');
    return html;
  }).join('');
}

function table(doc, rows) {
  const cells = (row) => row.replace(/^\||\|$/g, '').split(/(?<!\\)\|/).map((c) => c.trim());
  const head = cells(rows[0]).map((c) => `<th>${inline(doc, c)}</th>`).join('');
  const body = rows.slice(2).map((r) => `<tr>${cells(r).map((c) => `<td>${inline(doc, c)}</td>`).join('')}</tr>`).join('');
  return `<table><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table>`;
}

function blocks(doc, lines, diagrams) {
  const out = [];
  let i = 0;
  // A heading is one level below the one before it at most, so that the panel's headings skip
  // none (errors.md goes from its title straight to ### entries).
  let previous = 1;
  const listItem = /^(\s*)(- |\d+\. )/;
  while (i < lines.length) {
    const line = lines[i];
    if (line.trim() === '') { i++; continue; }
    let m;
    if ((m = line.match(/^(#{1,4}) (.*)$/))) {
      const level = Math.min(m[1].length + 1, 5, previous + 1);
      previous = level;
      const id = m[1].length === 1 ? `help-${doc}` : headingId(doc, m[2]);
      const title = id.startsWith('help-error-') ? `Error ${m[2]}` : m[2];
      out.push(`<h${level} id="${id}">${inline(doc, title)}</h${level}>`);
      i++;
    } else if ((m = line.match(/^```(\S*)$/))) {
      const code = [];
      for (i++; i < lines.length && lines[i] !== '```'; i++) code.push(lines[i]);
      i++;
      out.push(`<pre class="help-code" tabindex="0"${m[1] ? ` data-kind="${m[1]}"` : ''}><code>${escapeHtml(code.join('\n'))}</code></pre>`);
    } else if ((m = line.match(/^!\[([^\]]*)\]\(diagrams\/([a-z-]+)\.svg\)$/))) {
      const svg = diagrams.get(m[2]);
      if (!svg) throw new Error(`${doc}: no diagram ${m[2]}`);
      out.push(`<figure class="help-diagram" tabindex="0">${svg}</figure>`);
      i++;
    } else if (/^\s*<!--.*-->\s*$/.test(line)) {
      i++; // a note for the documents' readers and tests (e.g. "not checked: why"), not shown
    } else if (line.startsWith('|')) {
      const rows = [];
      for (; i < lines.length && lines[i].startsWith('|'); i++) rows.push(lines[i]);
      out.push(table(doc, rows));
    } else if ((m = line.match(listItem)) && m[1] === '') {
      const ordered = m[2] !== '- ';
      const items = [];
      while (i < lines.length && (m = lines[i].match(listItem)) && m[1] === '') {
        const width = m[0].length;
        const item = [lines[i].slice(width)];
        for (i++; i < lines.length; i++) {
          const next = lines[i];
          if (next.trim() === '') {
            // A blank line inside an item when the item goes on, indented, after it.
            if (i + 1 < lines.length && lines[i + 1].startsWith(' '.repeat(width))) { item.push(''); continue; }
            break;
          }
          if (!next.startsWith(' ')) break;
          item.push(next.slice(Math.min(width, next.length - next.trimStart().length)));
        }
        items.push(`<li>${blocks(doc, item, diagrams)}</li>`);
        while (i < lines.length && lines[i].trim() === '' && lines[i + 1]?.match(listItem)) i++;
      }
      out.push(ordered ? `<ol>${items.join('')}</ol>` : `<ul>${items.join('')}</ul>`);
    } else {
      const para = [];
      for (; i < lines.length && lines[i].trim() !== '' && !/^(#|```|\||!\[|- |\d+\. |<!--)/.test(lines[i]); i++) para.push(lines[i].trim());
      if (para.length === 0) { para.push(lines[i].trim()); i++; }
      out.push(`<p>${inline(doc, para.join(' '))}</p>`);
    }
  }
  return out.join('\n');
}

// A paragraph on its own is shown bare inside a list item.
const unwrap = (html) => html.replace(/<li><p>([\s\S]*?)<\/p><\/li>/g, (all, inner) => (inner.includes('<p>') ? all : `<li>${inner}</li>`));

export function helpContent() {
  const diagrams = new Map();
  return {
    documents: DOCUMENTS.map((d) => {
      const text = readFileSync(join(docs, d.file), 'utf8');
      for (const [, name] of text.matchAll(/\(diagrams\/([a-z-]+)\.svg\)/g)) {
        const path = join(docs, 'diagrams', `${name}.svg`);
        if (existsSync(path)) diagrams.set(name, readFileSync(path, 'utf8').trim());
      }
      return { id: d.id, title: d.title, html: unwrap(blocks(d.id, text.split('\n'), diagrams)) };
    }),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  if (!out) throw new Error('usage: node docs/tools/help_content.mjs OUT.json');
  writeFileSync(out, JSON.stringify(helpContent()));
}
