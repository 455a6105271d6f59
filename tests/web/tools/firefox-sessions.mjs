// Runs typed sessions on the page in Firefox, over WebDriver BiDi, and reports
// what the screen held after each line; the Python test compares.
//
//   node firefox-sessions.mjs < {"url": ..., "sessions": {name: [[line, expected screen], ...]}}
//   > {name: {"screens": [...], "ended": bool}}
//
// Each session starts from a fresh page. A step waits until the screen reads as
// expected, or 30 seconds; what it then holds is reported either way.
import puppeteer from "puppeteer-core";

const input = JSON.parse(await new Promise((resolve) => {
  let text = "";
  process.stdin.on("data", (chunk) => { text += chunk; });
  process.stdin.on("end", () => resolve(text));
}));

const screenText = () => document.getElementById("screen").textContent;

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
  return page.evaluate(screenText);  // reported either way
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
    const screens = [await waitForScreen(page, input.first_screen)];
    for (const [line, expected] of steps) {
      // The first prompt stands on the page before the program asks for input.
      await until(page, () => !document.getElementById("answer").disabled);
      await page.focus("#answer");
      await page.keyboard.type(line);
      await page.keyboard.press("Enter");
      screens.push(await waitForScreen(page, expected));
    }
    const ended = await until(page, () => !document.getElementById("ended").hidden);
    results[name] = { screens, ended };
    await page.close();
  }
  results["browser version"] = await browser.version();
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(results));
