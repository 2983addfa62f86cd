// Takes the README's pictures of the playground (make web-screenshots): stepping through nested
// procedures on a wide screen, the same in the dark scheme, a phone's machine and source views, and
// the Compiler view.
import { join } from "node:path";
import { writeFileSync } from "node:fs";
import { serve, launch, openPage, root } from "./test/harness.mjs";
import { driver } from "./test/helpers.mjs";
import { screenshotSums, SUMS } from "./test/screenshot_sums.mjs";

const docs = join(root, "docs");
const { server, url } = await serve();
const browser = await launch();

async function stepped(options, steps) {
  const { page } = await openPage(browser.context, url, options);
  const d = driver(page);
  await page.evaluate(() => playground.compile(false));
  await d.loadSample("nested");
  await d.show("machine");
  for (let i = 0; i < steps; i++) await page.evaluate(() => playground.step());
  await page.click('#code [data-index="11"]');
  await d.drawn();
  return { page, d };
}

for (const [name, scheme] of [["playground.png", "light"], ["playground-dark.png", "dark"]]) {
  const { page } = await stepped({ viewport: { width: 1280, height: 800 }, colorScheme: scheme }, 11);
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(docs, name) });
  await page.close();
}

const phone = { viewport: { width: 390, height: 844 }, colorScheme: "light" };
{
  const { page, d } = await stepped(phone, 11);
  await d.show("machine");
  await d.drawn();
  await page.screenshot({ path: join(docs, "playground-phone.png") });
  await d.show("source");
  await d.drawn();
  await page.screenshot({ path: join(docs, "playground-phone-source.png") });
  await page.close();
}
// The Compiler view at the JPC of a while, its target still open (event 129; see
// test/compiler_view.test.mjs).
{
  const { page } = await openPage(browser.context, url, { viewport: { width: 1280, height: 800 }, colorScheme: "light" });
  const d = driver(page);
  await page.evaluate(async () => {
    playground.editor.setText("const n = 2;\nvar x;\nprocedure p;\n  x := x - 1;\nbegin\n  x := n;\n  while x > 0 do\n    if odd x then call p\n end.\n");
    await playground.compile(false);
  });
  await d.show("compiler");
  await page.evaluate(() => playground.compiler.goTo(129));
  await d.drawn();
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(docs, "compiler-view.png") });
  await page.close();
}
await browser.close();
server.close();
// The sums of the page's sources they were taken of, and of the pictures (a test compares them).
writeFileSync(join(docs, SUMS), screenshotSums());
console.log(`screenshots written to ${docs}`);
