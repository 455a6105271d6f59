// What the user answers with: the field and its button, and on a touch screen
// the keypad.

const form = document.getElementById("answer-form");
export const field = document.getElementById("answer");
const send = document.getElementById("send");
const keys = Array.from(document.querySelectorAll("#keypad button"));
const touchScreen = window.matchMedia("(pointer: coarse)");

export function enableInput(enabled) {
  for (const control of [field, send, ...keys]) {
    control.disabled = !enabled;
  }
}

// On a touch screen the keypad answers: focusing the field there would bring up
// the system keyboard over it.
export function focusFieldUnlessTouch() {
  if (!touchScreen.matches) {
    field.focus();
  }
}

// Calls `enter` with each line the user enters, from the field or the keypad.
export function listenForLines(enter) {
  // An empty line would only scroll the screen: it is not sent, and nothing
  // happens.
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const line = field.value;
    field.value = "";
    if (line.trim() !== "") {
      enter(line);
    }
    focusFieldUnlessTouch();
  });

  // Pressing 확인 leaves focus in the field: the system keyboard stays up, and
  // nothing moves under the finger between press and release (the keypad shows
  // only while the field has no focus).
  send.addEventListener("mousedown", (event) => event.preventDefault());

  // A key of the keypad never takes the focus from where it was: Enter, typed
  // after a tap, would press that key again.
  for (const key of keys) {
    key.addEventListener("mousedown", (event) => event.preventDefault());
    key.addEventListener("click", () => enter(key.textContent));
  }

  // A touch screen with a keyboard (a tablet): the field has no focus there, so
  // digits, Backspace and Enter typed anywhere else go to it.
  document.addEventListener("keydown", (event) => {
    if (field.disabled || event.target === field ||
        event.ctrlKey || event.metaKey || event.altKey) {
      return;
    }
    const onButton = event.target.closest("button") !== null;
    if (/^[0-9]$/.test(event.key)) {
      field.value += event.key;
    } else if (event.key === "Backspace" && !onButton) {
      field.value = field.value.slice(0, -1);
    } else if (event.key === "Enter" && !onButton) {
      form.requestSubmit();
    } else {
      return;
    }
    event.preventDefault();
  });
}
