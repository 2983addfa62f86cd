// Tabs after the WAI-ARIA tab pattern: each tab (role "tab", aria-controls naming its panel) shows
// its panel; the arrow keys, Home and End move between the tabs in sight and show theirs.
//
// With `wide` (a media query list), a tab list can lay its panels out in two columns: panels
// marked data-column="left" are all in sight when the query matches, and their tabs are not; the
// tabs of the panels marked data-column="right" pick the one right panel in sight. When the query
// does not match (a phone, a narrow window), every panel has its tab and one panel is in sight.
export function tabList(list, { wide = null, onShow = () => {} } = {}) {
  const tabs = () => [...list.querySelectorAll("[role=tab]")];
  const panelOf = (tab) => document.getElementById(tab.getAttribute("aria-controls"));
  const column = (tab) => panelOf(tab)?.dataset.column ?? "";
  let selected = tabs().find((t) => t.getAttribute("aria-selected") === "true") ?? tabs()[0];
  let right = tabs().find((t) => column(t) === "right") ?? null;

  function layout() {
    const twoColumns = wide?.matches ?? false;
    if (wide) document.documentElement.dataset.layout = twoColumns ? "wide" : "narrow";
    if (twoColumns && column(selected) === "left" && right) selected = right;
    for (const t of tabs()) {
      const on = t === selected;
      const panel = panelOf(t);
      t.setAttribute("aria-selected", String(on));
      t.tabIndex = on ? 0 : -1;
      t.hidden = twoColumns && column(t) === "left";
      if (panel) panel.hidden = !(on || (twoColumns && column(t) === "left"));
    }
  }

  function show(tab, focus = false) {
    if (!tab) return;
    selected = tab;
    if (column(tab) === "right") right = tab;
    layout();
    if (focus) tab.focus();
    onShow(tab.dataset.tab ?? tab.dataset.view);
  }

  for (const t of tabs()) {
    const panel = panelOf(t);
    if (!t.id) t.id = `tab-${t.getAttribute("aria-controls")}`;
    if (panel) {
      panel.setAttribute("role", "tabpanel");
      panel.setAttribute("aria-labelledby", t.id);
    }
  }
  list.addEventListener("click", (e) => show(e.target.closest("[role=tab]")));
  list.addEventListener("keydown", (e) => {
    const inSight = tabs().filter((t) => !t.hidden);
    const at = inSight.indexOf(e.target.closest("[role=tab]"));
    if (at < 0) return;
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: inSight.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    show(inSight[(to + inSight.length) % inSight.length], true);
  });
  wide?.addEventListener("change", layout);
  layout();
  return {
    // Shows the panel of the tab named `name` (its data-tab or data-view); false if there is none.
    show(name) {
      const t = tabs().find((x) => (x.dataset.tab ?? x.dataset.view) === name);
      if (t) show(t);
      return !!t;
    },
    // Whether the panel of `name` is in sight.
    inSight(name) {
      const t = tabs().find((x) => (x.dataset.tab ?? x.dataset.view) === name);
      return !!t && !panelOf(t).hidden;
    },
    layout,
  };
}
