// Carries text between the page and the program (gugudan.js, built from the same
// C++ as the console program): what it writes goes on the screen, what the user
// enters goes to its standard input. The times table itself is all in the program.
import { waitOf } from "./clock.js";
import { field, listenForLines } from "./controls.js";
import {
  compileProgram, fromFile, hideLoading, programLoader, resetProgress, showLoading, showProgress,
} from "./loader.js";
import { onRestart } from "./restart.js";
import { followNewest, show } from "./screen.js";
import { Session } from "./session.js";
import { retry, setState, state } from "./states.js";
import { isBuildChanged, keepOffline, watchForUpdates } from "./updates.js";

let session = null;
let attempts = 0;
let linesEntered = 0;  // by the user, over every session of this page
let failRunning = () => {};  // shows the failure screen for the session running

// The screen is left as it is: the first time it holds the program's first
// screen, written into the page when it was built, and the program clears it
// as it starts.
function start() {
  field.value = "";
  followNewest();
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
    hideLoading();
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
    stalled = setTimeout(fail, waitOf("loadTimeout"));
  };
  failRunning = fail;
  waitForMore();
  resetProgress();
  slow = setTimeout(showLoading, waitOf("progressAfter"));
  const received = (bytes, total) => {
    if (session === current && state === "loading") {
      waitForMore();
      showProgress(bytes, total);
    }
  };
  Promise.all([programLoader(attempts),
               compileProgram(loading.signal, received, attempts > 0)])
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

listenForLines((line) => {
  if (state !== "waiting") {
    return;
  }
  ++linesEntered;
  followNewest();
  show(line + "\n");  // echoed, as a terminal does
  session.enter(line);
});
onRestart(start);
// After the build changed under the page, the program it kept may no longer
// match the files a retry would fetch: the page is loaded again instead.
retry.addEventListener("click", () => (isBuildChanged() ? location.reload() : start()));
// A line typed and not yet entered counts as entered: a reload would lose it.
// Opened as a file, the page is the folder's files as they are: no worker keeps
// it (a browser has none for a file) and no new build comes to it.
if (!fromFile) {
  watchForUpdates(() => linesEntered === 0 && field.value === "");
}

start();
