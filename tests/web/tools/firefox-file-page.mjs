// Plays the page opened as a file (file://) in Firefox, over WebDriver BiDi, as
// Firefox is out of the box, and reports what the screen held after each line,
// what the page asked of the browser and what its console said; the Python test
// compares.
//
//   node firefox-file-page.mjs < {"url": "file:///.../index.html", "first_screen": ...,
//                                 "steps": [[line, expected screen], ...], "spy": script}
//   > {"rounds": [{"screens": [...], "ended": bool}, ...], "seen": ..., "console": [...],
//      "file fetch refused": bool, "browser version": ...}
//
// Two rounds, 다시 시작 between them. A step waits until the screen reads as
// expected, or 30 seconds; what it then holds is reported either way.
import puppeteer from "puppeteer-core";

import { play, readJob } from "./firefox-page.mjs";

const input = await readJob();

// Puppeteer's profile turns Firefox's strict origin policy for files off, which
// lets a file's page fetch the files of its folder: that is not how Firefox
// comes, and a page that fetched would pass here and fail for everyone else.
const browser = await puppeteer.launch({
  browser: "firefox",
  executablePath: "/usr/bin/firefox-esr",
  headless: true,
  extraPrefsFirefox: { "security.fileuri.strict_origin_policy": true },
});
const report = { rounds: [] };
const said = [];
try {
  const page = await browser.newPage();
  page.on("console", (message) => said.push(`${message.type()}: ${message.text()}`));
  page.on("pageerror", (error) => said.push(`error: ${error.message}`));
  page.on("requestfailed", (request) => said.push(`failed: ${request.url()}`));
  await page.evaluateOnNewDocument(input.spy);
  await page.goto(input.url);
  report.rounds.push(await play(page, input.first_screen, input.steps));
  if (report.rounds[0].ended) {
    await page.click("#restart");
    report.rounds.push(await play(page, input.first_screen, input.steps));
  }
  report.seen = await page.evaluate(() => window.seen);
  report.console = [...said];  // before the policy is put to the test below
  // The policy in effect: the page may not fetch another file of its folder (its
  // own file is of its own origin still).
  report["file fetch refused"] = await page.evaluate(
    () => fetch("page.css").then(() => false, () => true));
  report["browser version"] = await browser.version();
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(report));
