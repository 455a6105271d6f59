// What the page is doing, and so what it shows, which controls take input and
// where focus goes. Only setState changes these.
import { enableInput, focusFieldUnlessTouch } from "./controls.js";
import { focusRestart } from "./restart.js";
import { clearScreen } from "./screen.js";

const endedPanel = document.getElementById("ended");
const failedPanel = document.getElementById("failed");
const failedMessage = document.getElementById("failed-message");
export const retry = document.getElementById("retry");

//   loading  the program is being fetched and started
//   waiting  the program runs and reads what the user enters
//   ended    the program has ended; 다시 시작 runs it again
//   failed   it could not be loaded; 다시 시도 loads it again
//   crashed  it stopped before its end; 다시 시도 runs it again
const states = {
  loading: { panel: null, input: false, focus: null },
  waiting: { panel: null, input: true, focus: focusFieldUnlessTouch },
  ended: { panel: endedPanel, input: false, focus: focusRestart },
  // No prompt left on the screen that nothing would answer.
  failed: { panel: failedPanel, input: false, focus: () => retry.focus(), clear: true,
            message: "프로그램을 불러오지 못했습니다" },
  // What the program wrote before it stopped stays, as a terminal keeps it.
  crashed: { panel: failedPanel, input: false, focus: () => retry.focus(),
             message: "프로그램이 멈췄습니다" },
};

export let state = null;

export function setState(name) {
  const next = states[name];
  state = name;
  document.body.dataset.state = name;
  endedPanel.hidden = next.panel !== endedPanel;
  failedPanel.hidden = next.panel !== failedPanel;
  if (next.message) {
    failedMessage.textContent = next.message;
  }
  enableInput(next.input);
  if (next.clear) {
    clearScreen();
  }
  if (next.focus) {
    next.focus();
  }
}
