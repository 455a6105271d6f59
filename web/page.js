// Carries text between the page and the program (gugudan.js, built from the same
// C++ as the console program): what it writes goes on the screen, what the user
// enters goes to its standard input. The times table itself is all in the program.
"use strict";

(() => {
  // As a terminal's scroll-back: older lines go, so a long session stays fast.
  const scrollBackLines = 5000;

  const screen = document.getElementById("screen");
  const form = document.getElementById("answer-form");
  const field = document.getElementById("answer");
  const ended = document.getElementById("ended");
  const restart = document.getElementById("restart");
  const encoder = new TextEncoder();

  // Each write is one text node, so appending never re-lays-out what is there
  // and trimming drops whole nodes from the front.
  let lineEnds = [];  // per text node, the number of line feeds in it
  let lineCount = 0;

  // Follows the newest line unless the user has scrolled back to read. Layout is
  // read and the screen scrolled at most once a frame, not on every write.
  let followNewest = true;
  let scrollPending = false;
  screen.addEventListener("scroll", () => {
    if (!scrollPending) {
      followNewest = screen.scrollTop + screen.clientHeight >= screen.scrollHeight - 4;
    }
  }, { passive: true });

  function scrollToNewest() {
    if (followNewest && !scrollPending) {
      scrollPending = true;
      requestAnimationFrame(() => {
        screen.scrollTop = screen.scrollHeight;
        scrollPending = false;
      });
    }
  }

  function show(text) {
    if (text === "") {
      return;
    }
    screen.appendChild(document.createTextNode(text));
    const feeds = text.split("\n").length - 1;
    lineEnds.push(feeds);
    lineCount += feeds;
    trimScrollBack();
    scrollToNewest();
  }

  function trimScrollBack() {
    // Lines kept: the finished ones, plus the one being written.
    while (lineCount + 1 > scrollBackLines && screen.firstChild) {
      const node = screen.firstChild;
      const excess = lineCount + 1 - scrollBackLines;
      if (lineEnds[0] <= excess) {
        lineCount -= lineEnds.shift();
        node.remove();
      } else {
        let cut = -1;
        for (let i = 0; i < excess; ++i) {
          cut = node.data.indexOf("\n", cut + 1);
        }
        node.deleteData(0, cut + 1);
        lineEnds[0] -= excess;
        lineCount -= excess;
      }
    }
  }

  function clearScreen() {
    screen.textContent = "";
    lineEnds = [];
    lineCount = 0;
  }

  // One run of the program, from its first prompt to its end.
  class Session {
    constructor() {
      this.decoder = new TextDecoder("utf-8");
      this.unread = new Uint8Array(0);  // entered, not yet read by the program
      this.waiting = null;              // the program's read, while it waits
      this.running = true;
    }

    clear() {
      clearScreen();
    }

    // The program's standard output; UTF-8 split between writes stays whole.
    write(bytes) {
      show(this.decoder.decode(bytes, { stream: true }));
    }

    // The program's standard input: resolves with at most `capacity` bytes as
    // soon as there are any.
    read(capacity) {
      return new Promise((resolve) => {
        this.waiting = { resolve, capacity };
        this.deliver();
      });
    }

    enter(line) {
      const bytes = encoder.encode(line + "\n");
      const joined = new Uint8Array(this.unread.length + bytes.length);
      joined.set(this.unread);
      joined.set(bytes, this.unread.length);
      this.unread = joined;
      this.deliver();
    }

    deliver() {
      if (this.waiting === null || this.unread.length === 0) {
        return;
      }
      const { resolve, capacity } = this.waiting;
      const count = Math.min(capacity, this.unread.length);
      this.waiting = null;
      resolve(this.unread.slice(0, count));
      this.unread = this.unread.subarray(count);
    }
  }

  let session = null;
  let compiled = null;  // the program, compiled once for every session

  function compileProgram() {
    if (compiled === null) {
      const url = new URL("gugudan.wasm", document.baseURI);
      const whole = () =>
        fetch(url).then((response) => response.arrayBuffer()).then(WebAssembly.compile);
      // Compiling while the file arrives needs the server to call it
      // application/wasm; a server that doesn't still gets the page working.
      compiled = WebAssembly.compileStreaming
        ? WebAssembly.compileStreaming(fetch(url)).catch(whole)
        : whole();
    }
    return compiled;
  }

  function start() {
    clearScreen();
    ended.hidden = true;
    field.disabled = false;
    field.value = "";
    field.focus();
    const current = new Session();
    session = current;
    createGugudan({
      terminal: current,
      noInitialRun: true,
      instantiateWasm(imports, receive) {
        compileProgram()
          .then((module) => WebAssembly.instantiate(module, imports))
          .then((instance) => receive(instance));
        return {};
      },
      onAbort() {
        finish(current);
      },
    })
      // Called this way, main's end is known even after it has waited for input.
      .then((program) => program.ccall("main", "number", [], [], { async: true }))
      .then(() => finish(current), () => finish(current));
  }

  function finish(finished) {
    if (session !== finished || !finished.running) {
      return;
    }
    finished.running = false;
    field.disabled = true;
    ended.hidden = false;
    restart.focus();
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (session === null || !session.running) {
      return;
    }
    const line = field.value;
    field.value = "";
    show(line + "\n");  // echoed, as a terminal does
    session.enter(line);
    field.focus();
  });

  restart.addEventListener("click", start);

  if ("serviceWorker" in navigator) {
    navigator.serviceWorker.register("sw.js");
  }

  start();
})();
