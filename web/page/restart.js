// 다시 시작, and the guard that keeps the Enter that ended the program from
// starting it again.
//
// The button gets focus the moment the program ends, often while the Enter that
// ended it is still down or about to be pressed again. A key press counts only
// if it began on the button, a while after the end gave it focus: a held or
// doubled Enter leaves the end on the screen. A tap, a click, a screen reader's
// activation (no key down) or a press after the user's own Tab to the button
// always counts.

import { waitOf } from "./clock.js";

const restart = document.getElementById("restart");
let restartFocusedAt = -Infinity;
let focusedByEnd = false;
const keysDown = new Map();  // key → when it went down

// The program's end moves the focus here: only this move arms the guard.
export function focusRestart() {
  focusedByEnd = true;
  restart.focus();
  focusedByEnd = false;
}

export function onRestart(start) {
  restart.addEventListener("click", (event) => {
    const byKey = event.detail === 0 &&
      Array.from(keysDown.values()).some((at) => at < restartFocusedAt + waitOf("settleTime"));
    if (!byKey) {
      start();
    }
  });
}

restart.addEventListener("focus", (event) => {
  restartFocusedAt = focusedByEnd ? event.timeStamp : -Infinity;
});
document.addEventListener("keydown", (event) => {
  if (!keysDown.has(event.key)) {
    keysDown.set(event.key, event.repeat ? -Infinity : event.timeStamp);
  }
}, true);
// Forgotten only after the key's own default action, which for Space is a click.
document.addEventListener("keyup", (event) => {
  setTimeout(() => keysDown.delete(event.key), 0);
}, true);
window.addEventListener("blur", () => keysDown.clear());
