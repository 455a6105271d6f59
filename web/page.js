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
  const endedPanel = document.getElementById("ended");
  const restart = document.getElementById("restart");
  const failedPanel = document.getElementById("failed");
  const failedMessage = document.getElementById("failed-message");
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

  // The box shrinks when the on-screen keyboard opens, the phone turns or the
  // window is resized; the newest line stays in view through all of them.
  function keepNewestInView() {
    if (followNewest) {
      screen.scrollTop = screen.scrollHeight;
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

  // What the page is doing, and so what it shows, which controls take input and
  // where focus goes. Only setState changes these.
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
  let state = null;

  function setState(name) {
    const next = states[name];
    state = name;
    document.body.dataset.state = name;
    endedPanel.hidden = next.panel !== endedPanel;
    failedPanel.hidden = next.panel !== failedPanel;
    if (next.message) {
      failedMessage.textContent = next.message;
    }
    for (const control of [field, send, ...keys]) {
      control.disabled = !next.input;
    }
    if (next.clear) {
      clearScreen();
    }
    if (next.focus) {
      next.focus();
    }
  }

  // One run of the program's input and output: the bytes it writes and reads.
  class Session {
    constructor(firstRead) {
      this.decoder = new TextDecoder("utf-8");
      this.unread = new Uint8Array(0);  // entered, not yet read by the program
      this.waiting = null;              // the program's read, while it waits
      this.firstRead = firstRead;       // called when the program first asks for input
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
        if (this.firstRead) {
          const firstRead = this.firstRead;
          this.firstRead = null;
          firstRead();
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

  // A first visit on a network that stops answering: the program's file may never
  // arrive, and the page says so rather than wait for ever. A slow network that
  // still delivers is waited for: the time counts from the last byte that came.
  const loadTimeout = 20000;
  // A load that takes longer shows how far it has got.
  const progressAfter = 1000;

  let session = null;
  let compiled = null;  // the program, compiled once for every session
  let attempts = 0;
  let linesEntered = 0;  // by the user, over every session of this page
  let failRunning = () => {};  // shows the failure screen for the session running

  // `received(bytes, total)` hears of each part of the file as it arrives; total
  // is 0 where the size isn't known (a compressed transfer).
  function compileProgram(signal, received) {
    if (compiled === null) {
      const url = new URL("gugudan.wasm", document.baseURI);
      // After a failure, past every cache, which may hold a broken copy: "reload"
      // asks the server for the whole file, never whether the copy is still good.
      const options = attempts > 0 ? { cache: "reload", signal } : { signal };
      const compiling = fetch(url, options).then((response) => {
        if (!response.ok) {
          throw new Error(`gugudan.wasm: HTTP ${response.status}`);
        }
        const total = response.headers.get("Content-Encoding")
          ? 0 : Number(response.headers.get("Content-Length")) || 0;
        const reader = response.body.getReader();
        let bytes = 0;
        const counted = new ReadableStream({
          async pull(controller) {
            const { done, value } = await reader.read();
            if (done) {
              controller.close();
            } else {
              bytes += value.length;
              received(bytes, total);
              controller.enqueue(value);
            }
          },
          cancel: (reason) => reader.cancel(reason),
        });
        // Typed here, so that it compiles while it arrives whatever type the
        // server gave it.
        const program = new Response(counted, { headers: { "Content-Type": "application/wasm" } });
        return WebAssembly.compileStreaming
          ? WebAssembly.compileStreaming(program)
          : program.arrayBuffer().then((buffer) => WebAssembly.compile(buffer));
      });
      compiled = compiling;
      // A failed compile is not kept: the next attempt fetches the file again.
      compiling.catch(() => {
        if (compiled === compiling) {
          compiled = null;
        }
      });
    }
    return compiled;
  }

  // While the program loads slowly: a line that says so, announced once (the
  // status is a polite live region, and only the bar changes after that).
  const loadingStatus = document.getElementById("loading");
  const progress = document.createElement("progress");
  const progressLabel = document.createElement("label");
  progressLabel.append("프로그램을 불러오는 중입니다", progress);

  // gugudan.js: the copy the page preloads the first time, a fresh one after a
  // failure.
  function programLoader() {
    if (typeof createGugudan === "function") {
      return Promise.resolve(createGugudan);
    }
    return new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = attempts > 0 ? `gugudan.js?attempt=${attempts}` : "gugudan.js";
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
    field.value = "";
    followNewest = true;
    setState("loading");
    const current = new Session(() => {
      if (session === current && state === "loading") {
        setState("waiting");
      }
    });
    session = current;
    const loading = new AbortController();
    let stalled = 0;
    let slow = 0;
    const loaded = () => {
      clearTimeout(stalled);
      clearTimeout(slow);
      loadingStatus.replaceChildren();
    };
    let started = false;
    let failed = false;
    const fail = () => {
      if (session === current && !failed) {
        failed = true;
        loaded();
        loading.abort();
        ++attempts;
        setState(started ? "crashed" : "failed");
      }
    };
    const finish = () => {
      if (session === current && (state === "loading" || state === "waiting")) {
        setState("ended");
      }
    };
    const waitForMore = () => {
      clearTimeout(stalled);
      stalled = setTimeout(fail, loadTimeout);
    };
    failRunning = fail;
    waitForMore();
    progress.removeAttribute("value");  // not known until the file's size is
    slow = setTimeout(() => loadingStatus.replaceChildren(progressLabel), progressAfter);
    const received = (bytes, total) => {
      if (session === current && state === "loading") {
        waitForMore();
        if (total > 0) {
          progress.max = total;
          progress.value = bytes;
        }
      }
    };
    Promise.all([programLoader(), compileProgram(loading.signal, received)])
      .then(([create, module]) => create({
        terminal: current,
        noInitialRun: true,
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(module, imports).then(receive, fail);
          return {};
        },
        onAbort: fail,
      }))
      .then((program) => {
        if (session !== current || failed) {
          return;  // given up on already
        }
        started = true;
        loaded();  // never cut short from here on
        keepOffline();
        // Called this way, main's end is known even after it has waited for input.
        program.ccall("main", "number", [], [], { async: true }).then(finish, fail);
      })
      .catch(fail);
  }

  // A crash inside the program can surface as a WebAssembly error that nothing
  // catches: after a read, the program's stack is resumed from a promise, not
  // called from here.
  function crashed(error) {
    if (error instanceof WebAssembly.RuntimeError) {
      failRunning();
    }
  }
  window.addEventListener("error", (event) => crashed(event.error));
  window.addEventListener("unhandledrejection", (event) => crashed(event.reason));

  function enterLine(line) {
    if (state !== "waiting") {
      return;
    }
    ++linesEntered;
    followNewest = true;
    show(line + "\n");  // echoed, as a terminal does
    session.enter(line);
  }

  // An empty line would only scroll the screen: it is not sent, and nothing
  // happens.
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const line = field.value;
    field.value = "";
    if (line.trim() !== "") {
      enterLine(line);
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
    key.addEventListener("click", () => enterLine(key.textContent));
  }

  // A touch screen with a keyboard (a tablet): the field has no focus there, so
  // digits, Backspace and Enter typed anywhere else go to it.
  document.addEventListener("keydown", (event) => {
    if (state !== "waiting" || event.target === field ||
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

  // 다시 시작 gets focus the moment the program ends, often while the Enter that
  // ended it is still down or about to be pressed again. A key press counts only
  // if it began on the button, a while after the end gave it focus: a held or
  // doubled Enter leaves the end on the screen. A tap, a click, a screen
  // reader's activation (no key down) or a press after the user's own Tab to the
  // button always counts.
  const settleTime = 500;
  let restartFocusedAt = -Infinity;
  let focusedByEnd = false;
  const keysDown = new Map();  // key → when it went down
  function focusRestart() {
    focusedByEnd = true;
    restart.focus();
    focusedByEnd = false;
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
  restart.addEventListener("click", (event) => {
    const byKey = event.detail === 0 &&
      Array.from(keysDown.values()).some((at) => at < restartFocusedAt + settleTime);
    if (!byKey) {
      start();
    }
  });

  // After the build changed under the page, the program it kept may no longer
  // match the files a retry would fetch: the page is loaded again instead.
  let buildChanged = false;
  retry.addEventListener("click", () => (buildChanged ? location.reload() : start()));

  // Called when the program has started: the worker's install, which fetches
  // every file of the build, then never competes with the page's own load on a
  // slow network, and finds the files in the browser's cache.
  let keepOffline = () => {};
  if ("serviceWorker" in navigator) {
    // Every visit a worker served asks the server whether the worker, and so the
    // build, changed. A new build takes over at once if the user hasn't entered
    // anything yet: the page then loads again, all of it from the new build.
    // Once a line is typed, the session is left alone and the new build comes
    // with the next load of the page. Refused where there is no worker to be had
    // (file://, a private window), and offline.
    const served = navigator.serviceWorker.controller !== null;
    // A line typed and not yet entered counts as entered: a reload would lose it.
    const untouched = () => linesEntered === 0 && field.value === "";
    let askedToTakeOver = false;
    const offerTakeOver = (worker) => {
      if (untouched() && !askedToTakeOver) {
        askedToTakeOver = true;
        worker.postMessage("take over");
      }
    };
    navigator.serviceWorker.addEventListener("controllerchange", () => {
      if (askedToTakeOver && untouched()) {
        location.reload();
      } else if (served) {
        buildChanged = true;  // not the first worker's claim of a page it didn't serve
      }
    });
    keepOffline = () => {
      keepOffline = () => {};
      navigator.serviceWorker.register("sw.js").then((registration) => {
        if (!served) {
          return undefined;
        }
        const whenInstalled = (worker) => worker.addEventListener("statechange", () => {
          if (worker.state === "installed" && registration.waiting === worker) {
            offerTakeOver(worker);
          }
        });
        if (registration.waiting) {
          offerTakeOver(registration.waiting);
        }
        if (registration.installing) {
          whenInstalled(registration.installing);
        }
        registration.addEventListener("updatefound", () => whenInstalled(registration.installing));
        return registration.update();
      }).catch((error) => console.info("service worker:", error.message));
    };
  }

  start();
})();
