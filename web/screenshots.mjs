// Takes the README's pictures of the playground (make web-screenshots): stepping through nested
// procedures on a wide screen, the same in the dark scheme, and a phone's machine and source views.
import { join } from "node:path";
import { serve, launch, openPage, root } from "./test/harness.mjs";
import { driver } from "./test/helpers.mjs";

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
await browser.close();
server.close();
console.log(`screenshots written to ${docs}`);
