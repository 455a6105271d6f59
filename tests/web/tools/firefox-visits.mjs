// Visits the page in Firefox, over WebDriver BiDi, at each address in turn, each
// visit in a tab of its own that first opens the page before it, and plays a
// session on each; the profile is kept in the folder given, so that a later run
// is a later visit of the same browser. The Python test compares.
//
//   node firefox-visits.mjs < {"profile": DIR, "visits": [[before, address], ...],
//                              "first_screen": ...,
//                              "steps": [[line, expected screen], ...], "scope": URL,
//                              "worker_settled": function}
//   > {"visits": [{"address", "at", "screens", "ended"}, or
//                 {"address", "shown"} for a visit that never came to the page],
//      "browser version": ...}
//
// After each visit that played it waits until the worker of the scope is active with no other
// installing, so that the next visit is the worker's to answer.
import puppeteer from "puppeteer-core";

import { play, readJob, until } from "./firefox-page.mjs";

const input = await readJob();

async function visit(page, before, address) {
  try {
    await page.goto(before);
    await page.goto(address);
  } catch (error) {
    return { address, shown: error.message };
  }
  if (!(await page.evaluate(() => document.getElementById("screen") !== null))) {
    return { address, shown: (await page.evaluate(() => document.body.innerText)).slice(0, 300) };
  }
  const { screens, ended } = await play(page, input.first_screen, input.steps);
  return {
    address,
    at: await page.evaluate(() => location.href),
    screens,
    ended,
  };
}

const browser = await puppeteer.launch({
  browser: "firefox",
  executablePath: "/usr/bin/firefox-esr",
  headless: true,
  userDataDir: input.profile,
});
const report = { visits: [] };
try {
  for (const [before, address] of input.visits) {
    const page = await browser.newPage();
    report.visits.push(await visit(page, before, address));
    if (report.visits.at(-1).ended) {
      await until(page, `(${input.worker_settled})(${JSON.stringify(input.scope)})`);
    }
    await page.close();
  }
  report["browser version"] = await browser.version();
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(report));
