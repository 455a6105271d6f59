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

const input = JSON.parse(await new Promise((resolve) => {
  let text = "";
  process.stdin.on("data", (chunk) => { text += chunk; });
  process.stdin.on("end", () => resolve(text));
}));

// Polls from here rather than with waitForFunction, which builds its test with
// Function() inside the page, where the page's CSP forbids it.
async function until(page, test, argument, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(test, argument)) {
      return true;
    }
    if (Date.now() > deadline) {
      return false;
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function waitForScreen(page, expected) {
  await until(page, (text) => document.getElementById("screen").textContent === text, expected);
  return page.evaluate(() => document.getElementById("screen").textContent);
}

async function enter(page, line) {
  await until(page, () => !document.getElementById("answer").disabled);
  await page.focus("#answer");
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}

async function round(page) {
  const screens = [await waitForScreen(page, input.first_screen)];
  for (const [line, expected] of input.steps) {
    await enter(page, line);
    screens.push(await waitForScreen(page, expected));
  }
  const ended = await until(page, () => !document.getElementById("ended").hidden);
  return { screens, ended };
}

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
  report.rounds.push(await round(page));
  if (report.rounds[0].ended) {
    await page.click("#restart");
    report.rounds.push(await round(page));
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
