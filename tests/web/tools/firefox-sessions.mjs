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

async function waitForScreen(page, expected) {
  try {
    await page.waitForFunction((text) => document.getElementById("screen").textContent === text,
                               { timeout: 30000, polling: 20 }, expected);
  } catch {
    // reported below, as what the screen held
  }
  return page.evaluate(screenText);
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
      await page.waitForFunction(() => !document.getElementById("answer").disabled,
                                 { timeout: 30000, polling: 20 });
      await page.focus("#answer");
      await page.keyboard.type(line);
      await page.keyboard.press("Enter");
      screens.push(await waitForScreen(page, expected));
    }
    let ended = false;
    try {
      await page.waitForFunction(() => !document.getElementById("ended").hidden,
                                 { timeout: 30000 });
      ended = true;
    } catch {
      // reported as not ended
    }
    results[name] = { screens, ended };
    await page.close();
  }
  results["browser version"] = await browser.version();
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(results));
