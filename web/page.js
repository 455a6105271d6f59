// Carries text between the page and the program (gugudan.js, built from the same
// C++ as the console program): what it writes goes on the screen, what the user
// enters goes to its standard input. The times table itself is all in the program.
"use strict";

(() => {
  // As a terminal's scroll-back: older lines go, so a long session stays fast.
  // Characters are bounded too, for the line that never ends (a pasted megabyte).
  const scrollBackLines = 5000;
  const scrollBackCharacters = 400000;

  const screen = document.getElementById("screen");
  const form = document.getElementById("answer-form");
  const field = document.getElementById("answer");
  const send = document.getElementById("send");
  const keys = Array.from(document.querySelectorAll("#keypad button"));
  const ended = document.getElementById("ended");
  const restart = document.getElementById("restart");
  const failed = document.getElementById("failed");
  const retry = document.getElementById("retry");
  const touchScreen = window.matchMedia("(pointer: coarse)");
  const encoder = new TextEncoder();

  // Each write is one text node, so appending never re-lays-out what is there
  // and trimming drops whole nodes from the front.
  let lineEnds = [];  // per text node, the number of line feeds in it
  let lineCount = 0;
  let characterCount = 0;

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

  function feedsIn(text) {
    let feeds = 0;
    for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) {
      ++feeds;
    }
    return feeds;
  }

  function show(text) {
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

  function clearScreen() {
    screen.textContent = "";
    lineEnds = [];
    lineCount = 0;
    characterCount = 0;
  }

  // On a touch screen the keypad answers: focusing the field there would bring up
  // the system keyboard over it.
  function focusFieldUnlessTouch() {
    if (!touchScreen.matches) {
      field.focus();
    }
  }

  // The field, its button and the keypad take input only while the program runs.
  function takeInput(enabled) {
    for (const control of [field, send, ...keys]) {
      control.disabled = !enabled;
    }
  }

  // One run of the program, from its first prompt to its end.
  class Session {
    constructor() {
      this.decoder = new TextDecoder("utf-8");
      this.unread = new Uint8Array(0);  // entered, not yet read by the program
      this.waiting = null;              // the program's read, while it waits
      this.running = true;
      this.listening = false;           // has the program asked for input yet?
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
        if (!this.listening && session === this && this.running) {
          this.listening = true;
          takeInput(true);
          focusFieldUnlessTouch();
        }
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
  let attempts = 0;

  function compileProgram() {
    if (compiled === null) {
      const url = new URL("gugudan.wasm", document.baseURI);
      // After a failure, past the browser's HTTP cache, which may hold a broken copy.
      const options = attempts > 0 ? { cache: "no-cache" } : {};
      const fetched = () => fetch(url, options).then((response) => {
        if (!response.ok) {
          throw new Error(`gugudan.wasm: HTTP ${response.status}`);
        }
        return response;
      });
      const whole = () =>
        fetched().then((response) => response.arrayBuffer()).then(WebAssembly.compile);
      // Compiling while the file arrives needs the server to call it
      // application/wasm; a server that doesn't still gets the page working.
      compiled = WebAssembly.compileStreaming
        ? WebAssembly.compileStreaming(fetched()).catch(whole)
        : whole();
      // A failed compile is not kept: the next attempt fetches the file again.
      compiled.catch(() => {
        compiled = null;
      });
    }
    return compiled;
  }

  // gugudan.js, which the page names; loaded again if it failed the first time.
  function programLoader() {
    if (typeof createGugudan === "function") {
      return Promise.resolve(createGugudan);
    }
    return new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = `gugudan.js?attempt=${attempts}`;
      script.onload = () =>
        typeof createGugudan === "function" ? resolve(createGugudan)
                                             : reject(new Error("gugudan.js"));
      script.onerror = () => {
        script.remove();
        reject(new Error("gugudan.js"));
      };
      document.head.appendChild(script);
    });
  }

  // The screen is left as it is: the first time it holds the program's first
  // screen, written into the page when it was built, and the program clears it
  // as it starts.
  function start() {
    ended.hidden = true;
    failed.hidden = true;
    takeInput(false);
    field.value = "";
    followNewest = true;
    const current = new Session();
    session = current;
    const loadFailed = () => fail(current);
    Promise.all([programLoader(), compileProgram()])
      .then(([create, module]) => create({
        terminal: current,
        noInitialRun: true,
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(module, imports).then(receive, loadFailed);
          return {};
        },
        onAbort() {
          finish(current);
        },
      }), (error) => {
        loadFailed();
        throw error;
      })
      // Called this way, main's end is known even after it has waited for input.
      .then((program) => program.ccall("main", "number", [], [], { async: true })
        .then(() => finish(current), () => finish(current)))
      .catch(() => {});  // each failure is shown where it happens
  }

  function finish(finished) {
    if (session !== finished || !finished.running) {
      return;
    }
    finished.running = false;
    takeInput(false);
    ended.hidden = false;
    restart.focus();
  }

  function fail(current) {
    if (session !== current || !current.running) {
      return;
    }
    current.running = false;
    ++attempts;
    takeInput(false);
    clearScreen();  // no prompt that nothing would answer
    failed.hidden = false;
    retry.focus();
  }

  function enterLine(line) {
    if (session === null || !session.running || !session.listening) {
      return;
    }
    followNewest = true;
    show(line + "\n");  // echoed, as a terminal does
    session.enter(line);
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const line = field.value;
    field.value = "";
    enterLine(line);
    focusFieldUnlessTouch();
  });

  for (const key of keys) {
    key.addEventListener("click", () => enterLine(key.textContent));
  }

  restart.addEventListener("click", start);
  retry.addEventListener("click", start);

  if ("serviceWorker" in navigator) {
    // Every visit a worker served asks the server whether the worker, and so the
    // build, changed; a new one takes over once this page and its like are
    // closed. Refused where there is no worker to be had (file://, a private
    // window), and offline.
    const served = navigator.serviceWorker.controller !== null;
    navigator.serviceWorker.register("sw.js")
      .then((registration) => served && registration.update())
      .catch((error) => console.info("service worker:", error.message));
  }

  start();
})();
