// The program's screen: what it writes, shown as a terminal shows it, newest
// line in view.

// As a terminal's scroll-back: older lines go, so a long session stays fast.
// Characters are bounded too, for the line that never ends (a pasted megabyte).
const scrollBackLines = 5000;
const scrollBackCharacters = 400000;

const screen = document.getElementById("screen");

// Each write is one text node, so appending never re-lays-out what is there
// and trimming drops whole nodes from the front.
let lineEnds = [];  // per text node, the number of line feeds in it
let lineCount = 0;
let characterCount = 0;

// Follows the newest line unless the user has scrolled back to read. Layout is
// read and the screen scrolled at most once a frame, not on every write.
let following = true;
let scrollPending = false;
// Where the page last put the screen's top, and whether trimming the
// scroll-back has moved it since: a scroll back up from there before the frame
// that follows a write is the user's, not the write's.
let placedTop = 0;
let trimmedSincePlaced = false;
screen.addEventListener("scroll", () => {
  // While a write waits for its frame, the screen is taller than its view
  // says: only the frame can tell a scroll back from new text.
  if (!scrollPending) {
    following = screen.scrollTop + screen.clientHeight >= screen.scrollHeight - 4;
  }
}, { passive: true });

function placeAtNewest() {
  screen.scrollTop = screen.scrollHeight;
  placedTop = screen.scrollTop;
  trimmedSincePlaced = false;
}

// After the user enters a line or starts again: what comes next is what they
// want to see, wherever they had scrolled.
export function followNewest() {
  following = true;
  placedTop = screen.scrollTop;
  trimmedSincePlaced = false;
}

function scrollToNewest() {
  if (following && !scrollPending) {
    scrollPending = true;
    requestAnimationFrame(() => {
      scrollPending = false;
      if (!trimmedSincePlaced && screen.scrollTop < placedTop - 4) {
        following = false;
      }
      if (following) {
        placeAtNewest();
      }
    });
  }
}

// The box shrinks when the on-screen keyboard opens, the phone turns or the
// window is resized; the newest line stays in view through all of them.
function keepNewestInView() {
  if (following) {
    placeAtNewest();
  }
}
if (typeof ResizeObserver === "function") {
  new ResizeObserver(keepNewestInView).observe(screen);
}
if (window.visualViewport) {
  window.visualViewport.addEventListener("resize", keepNewestInView);
}

function feedsIn(text) {
  let feeds = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) {
    ++feeds;
  }
  return feeds;
}

export function show(text) {
  if (text === "") {
    return;
  }
  screen.appendChild(document.createTextNode(text));
  const feeds = feedsIn(text);
  lineEnds.push(feeds);
  lineCount += feeds;
  characterCount += text.length;
  trimScrollBack();
  scrollToNewest();
}

// Drops the oldest text until both bounds hold: the finished lines plus the one
// being written, and the characters.
function trimScrollBack() {
  while (screen.firstChild &&
         (lineCount + 1 > scrollBackLines || characterCount > scrollBackCharacters)) {
    const node = screen.firstChild;
    let cut = 0;  // characters to drop from the front of the node
    const excessLines = lineCount + 1 - scrollBackLines;
    if (excessLines > 0) {
      if (lineEnds[0] <= excessLines) {
        cut = node.length;
      } else {
        let at = -1;
        for (let i = 0; i < excessLines; ++i) {
          at = node.data.indexOf("\n", at + 1);
        }
        cut = at + 1;
      }
    }
    cut = Math.max(cut, Math.min(node.length, characterCount - scrollBackCharacters));
    trimmedSincePlaced = true;
    if (cut >= node.length) {
      lineCount -= lineEnds.shift();
      characterCount -= node.length;
      node.remove();
    } else {
      const dropped = feedsIn(node.data.slice(0, cut));
      node.deleteData(0, cut);
      lineEnds[0] -= dropped;
      lineCount -= dropped;
      characterCount -= cut;
    }
  }
}

export function clearScreen() {
  screen.textContent = "";
  placedTop = 0;
  lineEnds = [];
  lineCount = 0;
  characterCount = 0;
}

// Printed, the session runs on over as many pages as it takes, no table cut in
// two: the screen's text is laid out again for print in blocks, one from each
// blank line to the next (a prompt, the line entered and its table), which the
// style sheet keeps each on one page.
const printout = document.getElementById("printout");
window.addEventListener("beforeprint", () => {
  printout.replaceChildren(...screen.textContent.split(/\n(?=\n)/).map((text) => {
    const block = document.createElement("pre");
    block.textContent = text;
    return block;
  }));
});
window.addEventListener("afterprint", () => printout.replaceChildren());
