// What the Firefox scripts share: the job they are given, waiting on the page and
// typing into it as a person would, over WebDriver BiDi.

// The job, a JSON object on standard input.
export async function readJob() {
  return JSON.parse(await new Promise((resolve) => {
    let text = "";
    process.stdin.on("data", (chunk) => { text += chunk; });
    process.stdin.on("end", () => resolve(text));
  }));
}

export const screenText = () => document.getElementById("screen").textContent;

// Polls from here rather than with waitForFunction, which builds its test with
// Function() inside the page, where the page's CSP forbids it.
export async function until(page, test, argument, timeout = 30000) {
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

export async function waitForScreen(page, expected) {
  await until(page, (text) => document.getElementById("screen").textContent === text, expected);
  return page.evaluate(screenText);  // reported either way
}

// Types LINE into the field once the program asks for input, and enters it. (The
// first prompt stands on the page before the program asks.)
export async function enter(page, line) {
  await until(page, () => !document.getElementById("answer").disabled);
  await page.focus("#answer");
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}

// Plays STEPS, [[line, expected screen], ...], from the first screen: what the
// screen held after each, and whether the page then ended.
export async function play(page, firstScreen, steps) {
  const screens = [await waitForScreen(page, firstScreen)];
  for (const [line, expected] of steps) {
    await enter(page, line);
    screens.push(await waitForScreen(page, expected));
  }
  const ended = await until(page, () => !document.getElementById("ended").hidden);
  return { screens, ended };
}
