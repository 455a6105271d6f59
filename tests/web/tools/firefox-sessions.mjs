// Runs typed sessions on the page in Firefox, over WebDriver BiDi, and reports
// what the screen held after each line; the Python test compares.
//
//   node firefox-sessions.mjs < {"url": ..., "sessions": {name: [[line, expected screen], ...]}}
//   > {name: {"screens": [...], "ended": bool}, "held": ..., "narrow": ...,
//      "printed": ..., "refocused": ..., "crashed": ...}
//
// Each session starts from a fresh page. A step waits until the screen reads as
// expected, or 30 seconds; what it then holds is reported either way.
import puppeteer from "puppeteer-core";

import { enter, play, readJob, screenText, until } from "./firefox-page.mjs";

const input = await readJob();

// Until the screen holds COUNT prompts.
function untilPrompts(page, count) {
  return until(page, (prompts) => document.getElementById("screen").textContent
    .split("0은종료").length - 1 === prompts, count);
}

// Sets the viewport. An older Firefox knows no screen orientation override, which
// puppeteer sends with the size; the size itself is set all the same, and the
// page is then asked whether it is.
async function resize(page, width, height) {
  try {
    await page.setViewport({ width, height });
  } catch (error) {
    if (!/unknown command/i.test(error.message)) {
      throw error;
    }
  }
  return until(page, ([w, h]) => innerWidth === w && innerHeight === h, [width, height], 5000);
}

// A phone's viewport: the states the page names, and whether the last prompt is
// in view as the viewport shrinks (the on-screen keyboard) and turns.
async function held(page, { lines, prompt, shows_in_screen: showsInScreen }) {
  const state = () => document.body.dataset.state;
  const inView = (text) => page.evaluate(`(${showsInScreen})(${JSON.stringify(text)})`);
  const report = { states: [], "in view": {} };
  await resize(page, 390, 844);
  await page.goto(input.url);
  await until(page, () => !document.getElementById("answer").disabled);
  report.states.push(await page.evaluate(state));
  for (const line of lines) {
    await enter(page, line);
  }
  await untilPrompts(page, lines.length + 1);
  for (const [width, height] of [[390, 844], [390, 500], [844, 390]]) {
    if (!(await resize(page, width, height))) {
      report["in view"][`${width}x${height}`] = "the viewport never took that size";
      continue;
    }
    let shown = await inView(prompt);
    for (const deadline = Date.now() + 5000; !shown && Date.now() < deadline;) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      shown = await inView(prompt);
    }
    report["in view"][`${width}x${height}`] = shown;
  }
  await page.focus("#answer");
  await page.keyboard.type("0");
  await page.keyboard.press("Enter");
  await until(page, () => document.body.dataset.state === "ended");
  report.states.push(await page.evaluate(state));
  await page.click("#restart");
  await until(page, () => !document.getElementById("answer").disabled);
  report.states.push(await page.evaluate(state));
  await page.close();
  return report;
}

// The page printed (A4), after these lines: the PDF, in base64.
async function printed(page, { lines }) {
  await page.goto(input.url);
  for (const [entered, line] of lines.entries()) {
    await enter(page, line);
    await untilPrompts(page, entered + 2);
  }
  const pdf = await page.pdf({ format: "A4" });
  await page.close();
  return Buffer.from(pdf).toString("base64");
}

// The page at each of a phone's widths, once it has failed: the words broken
// across lines (by the test's own function) of its message and 다시 시도.
async function narrow(page, { url, widths, broken_words: brokenWords }) {
  const report = {};
  for (const width of widths) {
    report[width] = (await resize(page, width, 700)) ? null : "the viewport never took that size";
    await page.goto(url);
    await until(page, () => document.body.dataset.state === "failed");
    report[width] ??= await page.evaluate(`(${brokenWords})("#failed")`);
  }
  await page.close();
  return report;
}

// After 0: the focus moved away from 다시 시작 and back by the user (headless
// Firefox tabs out of the page to its own controls, so by the page's focus()),
// and Enter at once. Whether that started the program again.
async function refocused(page) {
  await page.goto(input.url);
  await enter(page, "0");
  await until(page, () => document.body.dataset.state === "ended");
  await page.evaluate(() => document.activeElement.blur());
  const away = await page.evaluate(() => document.activeElement.id);
  await page.focus("#restart");
  await page.keyboard.press("Enter");
  const restarted = await until(page, () => document.body.dataset.state === "waiting", null,
                                10000);
  await page.close();
  return { away, restarted };
}

// A program that crashes as it takes in its second line: the screen and the
// message then, and the screen after 다시 시도 and a line.
async function crashed(page, { url, lines: [first, second, after] }) {
  await page.goto(url);
  await enter(page, first);
  await untilPrompts(page, 2);
  await enter(page, second);
  await until(page, () => document.body.dataset.state === "crashed");
  const report = {
    state: await page.evaluate(() => document.body.dataset.state),
    message: await page.evaluate(() => document.getElementById("failed-message").textContent),
    screen: await page.evaluate(screenText),
  };
  await page.click("#retry");
  await enter(page, after);
  await untilPrompts(page, 2);
  report["after retry"] = await page.evaluate(screenText);
  await page.close();
  return report;
}

const browser = await puppeteer.launch({
  browser: "firefox",
  executablePath: "/usr/bin/firefox-esr",
  headless: true,
});
const results = {};
try {
  for (const [name, steps] of Object.entries(input.sessions)) {
    const page = await browser.newPage();
    await page.goto(input.url);
    results[name] = await play(page, input.first_screen, steps);
    await page.close();
  }
  results.held = await held(await browser.newPage(), input.held);
  results.narrow = await narrow(await browser.newPage(), input.narrow);
  results.printed = await printed(await browser.newPage(), input.printed);
  results.refocused = await refocused(await browser.newPage());
  results.crashed = await crashed(await browser.newPage(), input.crashed);
  results["browser version"] = await browser.version();
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(results));
