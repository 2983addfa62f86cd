// The Help panel: the language with its syntax diagrams, the machine and its instructions, and
// the catalogue of compile errors. Its text is docs/language.md, docs/machine.md and
// docs/errors.md, turned into HTML when the page is built (docs/tools/help_content.mjs), so the
// panel says what the documents say and needs no request.
import content from "pl0-help";

let pane = null;

// The id of an error's entry in the panel.
export const errorEntry = (number) => `help-error-${number}`;

// The error number of an error-list row, as a link to its entry.
export function errorHelpLink(number) {
  const id = errorEntry(number);
  return `<a class="help-link" href="#${id}" data-help-target="${id}" title="Help on error ${number}">${number}</a>`;
}

// Fills the pane: one button per document, the document shown below them.
export function mountHelp(element) {
  pane = element;
  const nav = content.documents.map((d) =>
    `<button type="button" data-help-document="${d.id}" aria-pressed="false">${d.title}</button>`).join("");
  const docs = content.documents.map((d) =>
    `<article class="help-document" data-help-document="${d.id}" aria-label="${d.title}" hidden>${d.html}</article>`).join("");
  pane.innerHTML = `<nav class="help-nav" aria-label="Help documents">${nav}</nav><div class="help-body" tabindex="0">${docs}</div>`;
  pane.addEventListener("click", (e) => {
    const button = e.target.closest("button[data-help-document]");
    if (button) return showDocument(button.dataset.helpDocument);
    const link = e.target.closest("a[data-help-target]");
    if (link) {
      // Links inside the panel move inside it; the page address holds the source.
      e.preventDefault();
      showHelp(link.dataset.helpTarget);
    }
  });
  showDocument(content.documents[0].id);
}

function showDocument(id) {
  for (const b of pane.querySelectorAll("button[data-help-document]")) {
    b.setAttribute("aria-pressed", String(b.dataset.helpDocument === id));
  }
  for (const a of pane.querySelectorAll("article[data-help-document]")) a.hidden = a.dataset.helpDocument !== id;
  pane.querySelector(".help-body").scrollTop = 0;
}

// Shows the entry or heading with the given id (a whole document for "help-DOC"). False when the
// panel has no such entry.
export function showHelp(id) {
  const target = pane?.querySelector(`#${CSS.escape(id)}`);
  if (!target) return false;
  showDocument(target.closest("article").dataset.helpDocument);
  const body = pane.querySelector(".help-body");
  body.scrollTop += target.getBoundingClientRect().top - body.getBoundingClientRect().top;
  target.setAttribute("tabindex", "-1");
  target.focus({ preventScroll: true });
  return true;
}
