// The page for everyone: a phone's width, the dark scheme, the tab pattern, the keys wherever the
// focus is, focus rings and contrast, and axe-core over the page's main states.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { serve, launch, openPage, root } from "./harness.mjs";
import { driver, contrast, parseColour } from "./helpers.mjs";

const axeSource = readFileSync(join(root, "web/node_modules/axe-core/axe.min.js"), "utf8");
let server, url, browser;

before(async () => {
  ({ server, url } = await serve());
  browser = await launch();
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function open(viewport, scheme = "light") {
  const { page, problems } = await openPage(browser.context, url, { viewport, colorScheme: scheme });
  return { page, problems, d: driver(page) };
}

const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 800 };

// The violations axe-core finds in the page as it is that matter: serious, critical and moderate.
async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe !== "undefined"))) await page.evaluate(axeSource);
  const result = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 3).map((n) => `${n.target.join(" ")}: ${n.failureSummary}`) }));
  });
  return result.filter((v) => ["serious", "critical", "moderate"].includes(v.impact));
}

// The states a student meets: fresh, compiled with errors (and in the Compiler view, with a chain
// longer than its box), stepping, ended; wide and on a phone (where each state's view is brought
// to the front), each state in both schemes. (help.test.mjs checks the Help view's documents.)
test("axe-core finds no serious, critical or moderate violation in the main states, every layout and scheme", async () => {
  for (const viewport of [DESKTOP, PHONE]) {
    const layout = viewport === PHONE ? "phone" : "wide";
    const { page, d } = await open(viewport);
    const found = {};
    const check = async (state) => {
      for (const scheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme: scheme });
        const list = await violations(page);
        if (list.length) found[`${state}, ${scheme}`] = list;
      }
    };
    await check("fresh");
    await page.selectOption("#sample", "errors");
    await page.evaluate(() => playground.compile(true));
    await d.show("console");
    await d.show("errors");
    await d.drawn();
    await check("errors");
    // The Compiler view at an error of that sample: its recovery shaded, the error underlined.
    await page.evaluate(() => {
      playground.showTab("compiler");
      playground.compiler.nextError();
      playground.compiler.step();
    });
    await d.drawn();
    await check("compiler");
    // Deep in nested parentheses the chain of parsing procedures is longer than its box.
    await page.evaluate(async () => {
      playground.editor.setText("var x;\nx := ((((((((((1)))))))))).");
      await playground.compile(false);
      playground.compiler.goTo(60);
    });
    await d.drawn();
    assert.ok(await page.$eval(".cv-chain", (c) => c.scrollHeight > c.clientHeight), `${layout}: the chain fits`);
    await check("chain");
    await page.evaluate(() => playground.showTab("machine"));
    await d.loadSample("nested");
    for (let i = 0; i < 11; i++) await page.evaluate(() => playground.step());
    await d.drawn();
    await page.focus("#code");
    await page.keyboard.press("ArrowDown");
    await check("stepping");
    await page.evaluate(() => playground.run());
    await d.stopped();
    await check("ended");
    assert.deepEqual(found, {}, layout);
    await page.close();
  }
});

test("on a phone the views stack behind tabs and every control stays in reach", async () => {
  const { page, d, problems } = await open(PHONE);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= PHONE.width, `the page is ${width} px wide`);
  const tabs = await page.$$eval("#views [role=tab]", (ts) => ts.filter((t) => !t.hidden).map((t) => t.textContent));
  assert.deepEqual(tabs, ["Source", "Console", "Machine", "Compiler", "Help"]);
  // Source first, the editor the width of the screen.
  const editor = await page.$eval("#editor", (e) => e.getBoundingClientRect().width);
  assert.ok(editor > 350, `editor ${editor} px`);
  assert.equal(await page.isVisible("#stack"), false);
  for (const id of ["sample", "open", "save", "share", "compile", "step", "over", "run", "pause", "reset", "speed"]) {
    const box = await page.$eval(`#${id}`, (e) => e.getBoundingClientRect().toJSON());
    assert.ok(box.width > 0 && box.left >= 0 && box.right <= PHONE.width && box.bottom <= PHONE.height, `#${id} at ${JSON.stringify(box)}`);
  }
  // Compile brings the console to the front.
  await page.click("#compile");
  await page.waitForFunction(() => window.playground.state().machine?.machine.state === 1);
  await d.drawn();
  assert.equal(await page.isVisible("#console"), true);
  assert.equal(await page.isVisible("#editor"), false);
  assert.ok((await page.$$("#console .console-row")).length > 10);
  // The machine view: the stack's values and the executed count are not cut off.
  await d.loadSample("recursion");
  await page.click('#views [role=tab][data-view="machine"]');
  for (let i = 0; i < 40; i++) await page.click("#step");
  await page.waitForFunction(() => window.playground.state().machine.machine.executed === 40);
  await d.drawn();
  const inside = await page.evaluate(() => {
    const w = window.innerWidth;
    const boxes = [...document.querySelectorAll("#stack-rows .cell .val, #reg-n")].map((e) => [e.getBoundingClientRect(), e]);
    return boxes.every(([b, e]) => b.right <= w && b.left >= 0 && e.scrollWidth <= e.clientWidth + 1);
  });
  assert.equal(inside, true);
  // Stepping from the source view moves the mark in the editor.
  await page.click('#views [role=tab][data-view="source"]');
  const mark = () => page.evaluate(() => {
    const v = playground.editor.view;
    return v.posAtDOM(v.contentDOM.querySelector(".cm-executing"));
  });
  const before = await mark();
  for (let i = 0; i < 3; i++) await page.click("#step");
  await page.waitForFunction(() => window.playground.state().machine.machine.executed === 43);
  await d.drawn();
  assert.notEqual(await mark(), before);
  assert.deepEqual(problems, []);
  await page.close();
});

// Values cut off by a squeezed column: the stack's values, the executed count, the words.
async function cutOff(page) {
  return page.evaluate(() => {
    const w = window.innerWidth;
    return [...document.querySelectorAll("#stack-rows .cell .val, #reg-n, #machine-state")].filter((e) => {
      const b = e.getBoundingClientRect();
      return b.right > w || b.left < 0 || e.scrollWidth > e.clientWidth + 1;
    }).map((e) => e.id || e.textContent);
  });
}

test("a window just wide enough for two columns, and one just too narrow, cut nothing off", async () => {
  for (const viewport of [{ width: 1000, height: 700 }, { width: 999, height: 700 }]) {
    const { page, d } = await open(viewport);
    await d.loadSample("recursion");
    await d.show("machine");
    for (let i = 0; i < 40; i++) await page.evaluate(() => playground.step());
    await d.drawn();
    assert.deepEqual(await cutOff(page), [], `${viewport.width} px`);
    const cells = await page.$$eval("#stack-rows .cell .name", (ns) => ns.map((n) => n.getBoundingClientRect().width));
    assert.ok(Math.min(...cells) >= 90, `names ${Math.min(...cells)} px wide at ${viewport.width} px`);
    await page.close();
  }
});

test("the tabs follow the tab pattern: roles, panels, arrow keys", async () => {
  const { page } = await open(PHONE);
  const tabs = await page.$$eval("#views [role=tab], #outputs [role=tab]", (ts) => ts.map((t) => {
    const panel = document.getElementById(t.getAttribute("aria-controls"));
    return { panel: panel?.getAttribute("role"), labelledBy: panel?.getAttribute("aria-labelledby") === t.id };
  }));
  for (const t of tabs) assert.deepEqual(t, { panel: "tabpanel", labelledBy: true });
  await page.focus('#views [role=tab][aria-selected="true"]');
  const selected = () => page.evaluate(() => [document.activeElement.textContent, document.activeElement.getAttribute("aria-selected"),
    document.getElementById(document.activeElement.getAttribute("aria-controls")).hidden]);
  assert.deepEqual(await selected(), ["Source", "true", false]);
  await page.keyboard.press("ArrowRight");
  assert.deepEqual(await selected(), ["Console", "true", false]);
  await page.keyboard.press("End");
  assert.deepEqual(await selected(), ["Help", "true", false]);
  await page.keyboard.press("ArrowRight");
  assert.deepEqual(await selected(), ["Source", "true", false]);
  // Only the selected tab is in the tab order.
  assert.deepEqual(await page.$$eval("#views [role=tab]", (ts) => ts.map((t) => t.tabIndex)), [0, -1, -1, -1, -1]);
  await page.close();
});

test("the dark scheme follows the system and keeps its texts readable", async () => {
  const { page } = await open(DESKTOP, "dark");
  const [bg, fg] = await page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).color]);
  assert.ok(parseColour(bg).slice(0, 3).every((v) => v < 60), bg);
  assert.ok(contrast(fg, bg) >= 4.5);
  const editor = await page.evaluate(() => getComputedStyle(playground.editor.view.dom).backgroundColor);
  assert.ok(parseColour(editor).slice(0, 3).every((v) => v < 60), editor);
  await page.click("#compile");
  await page.waitForFunction(() => window.playground.state().machine?.machine.state === 1);
  await page.close();
});

test("focus rings stand out at least 3:1 from what is around them", async () => {
  for (const scheme of ["light", "dark"]) {
    const { page } = await open(DESKTOP, scheme);
    for (const selector of ["#compile", "#step", "#code", "#console", '#views [role=tab][aria-selected="true"]', '#outputs [role=tab][aria-selected="true"]']) {
      await page.focus(selector);
      const [ring, width, around] = await page.$eval(selector, (e) => {
        const s = getComputedStyle(e);
        let p = e.parentElement;
        while (p && getComputedStyle(p).backgroundColor === "rgba(0, 0, 0, 0)") p = p.parentElement;
        return [s.outlineColor, parseFloat(s.outlineWidth), getComputedStyle(p ?? document.body).backgroundColor];
      });
      assert.ok(width >= 2, `${scheme} ${selector}: ring ${width} px`);
      assert.ok(contrast(ring, around) >= 3, `${scheme} ${selector}: ${ring} on ${around}`);
    }
    await page.close();
  }
});

test("first visit: the machine view says what to do; the keys work wherever the focus is", async () => {
  const { page, d } = await open(DESKTOP);
  assert.match(await page.textContent("#words"), /Press Compile or Ctrl\+Enter/);
  assert.match(await page.textContent("#help"), /Ctrl\+Enter.*F10.*Shift\+F10.*F8.*F9.*Shift\+F9 reset/s);
  assert.match(await page.textContent("#console-note"), /first line is the program's own prompt/);
  const generation = () => page.evaluate(() => playground.state().generation);
  // Ctrl+Enter from the speed list and from the console pane, once each.
  for (const selector of ["#speed", "#console"]) {
    const g = await generation();
    await page.focus(selector);
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction((g0) => window.playground.state().generation === g0 + 1 && !window.playground.state().running, g);
    await page.waitForTimeout(100);
    assert.equal(await generation(), g + 1);
  }
  // In the editor it compiles and writes nothing into the source.
  const text = await page.evaluate(() => playground.editor.getText());
  await page.click("#editor");
  const g = await generation();
  await page.keyboard.press("Control+Enter");
  await page.waitForFunction((g0) => window.playground.state().generation === g0 + 1, g);
  assert.equal(await page.evaluate(() => playground.editor.getText()), text);
  // F10 steps with the focus on the error list's tab; Shift+F9 resets.
  await d.loadSample("nested");
  await page.focus('#outputs [role=tab][data-tab="errors"]');
  await page.keyboard.press("F10");
  await page.keyboard.press("F10");
  await page.waitForFunction(() => window.playground.state().machine.machine.executed === 2);
  await page.keyboard.press("Shift+F9");
  await page.waitForFunction(() => window.playground.state().machine.machine.executed === 0);
  await d.drawn();
  assert.match(await page.textContent("#ending"), /waits before instruction 0/);
  await page.close();
});
