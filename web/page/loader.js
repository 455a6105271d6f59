// Fetches and compiles the program: gugudan.wasm, and gugudan.js, which runs it.

// Opened as a file (file://), the page may fetch nothing: a browser refuses a
// file's page every fetch(), and every module script it would load. It may still
// run a classic script of its folder, so the build writes gugudan.wasm's bytes
// into one too, gugudan-wasm.js, which only such a page loads. There is no
// server there to resume a download from, and no download to show the progress
// of.
export const fromFile = location.protocol === "file:";

// What came of gugudan.wasm before its download failed, for a retry to go on
// from where it stopped rather than from the first byte, on a slow link.
//   validator  the file's ETag or Last-Modified, so that the server sends the
//              rest only of that very file (If-Range), or else all of the new one
//   chunks     the bytes, as they came
let partial = null;

function heldBytes() {
  return partial.chunks.reduce((bytes, chunk) => bytes + chunk.length, 0);
}

function rangeValidator(response) {
  const etag = response.headers.get("ETag");
  if (etag && !etag.startsWith("W/")) {
    return etag;
  }
  return response.headers.get("Last-Modified");
}

// The first request, or after a failure one past every cache, which may hold a
// broken copy: "reload" asks the server for the whole file, never whether the
// copy is still good. A failure half-way asks for the rest alone.
function request(url, signal, afresh) {
  if (!afresh) {
    // Said for index.html's inline script, which may run after this: a preload
    // made then would download the file a second time, and a retry after a
    // broken download could be handed that copy, as broken.
    self.gugudanWasmAsked = true;
    return fetch(url, { signal });
  }
  if (partial === null) {
    return fetch(url, { cache: "reload", signal });
  }
  return fetch(url, {
    cache: "no-store",
    headers: { Range: `bytes=${heldBytes()}-`, "If-Range": partial.validator },
    signal,
  });
}

// The body to compile: what came before and the rest, if the server sent the
// rest of the same file; else the whole of what it sent.
function programBytes(response, received) {
  let held = [];
  let total = 0;  // not known for a compressed transfer
  const encoded = response.headers.get("Content-Encoding") !== null;
  if (response.status === 206 && partial !== null) {
    const range = /^bytes (\d+)-\d+\/(\d+)$/.exec(response.headers.get("Content-Range"));
    if (encoded || range === null || Number(range[1]) !== heldBytes()) {
      throw new Error("gugudan.wasm: a range not asked for");
    }
    held = partial.chunks;
    total = Number(range[2]);
  } else if (!response.ok || response.status === 206) {
    throw new Error(`gugudan.wasm: HTTP ${response.status}`);
  } else {
    total = encoded ? 0 : Number(response.headers.get("Content-Length")) || 0;
  }
  // A compressed transfer can't go on from a count of the bytes decoded.
  const validator = encoded ? null : rangeValidator(response);
  partial = validator ? { validator, chunks: held } : null;
  const kept = partial;
  const reader = response.body.getReader();
  let bytes = 0;
  return new ReadableStream({
    start(controller) {
      for (const chunk of held) {
        bytes += chunk.length;
        controller.enqueue(chunk);
      }
      if (bytes > 0) {
        received(bytes, total);
      }
    },
    async pull(controller) {
      const { done, value } = await reader.read();
      if (done) {
        // All of it came: should it not compile, a retry takes it afresh.
        if (partial === kept) {
          partial = null;
        }
        controller.close();
      } else {
        bytes += value.length;
        if (kept) {
          kept.chunks.push(value);
        }
        received(bytes, total);
        controller.enqueue(value);
      }
    },
    cancel: (reason) => reader.cancel(reason),
  });
}

// Runs the classic script `src`; resolves once it has run. A script that failed
// to load is taken out, so that the next attempt adds it afresh.
function runScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = src;
    script.onload = () => resolve(script);
    script.onerror = () => {
      script.remove();
      reject(new Error(src));
    };
    document.head.appendChild(script);
  });
}

// gugudan.wasm from gugudan-wasm.js, which hands its bytes over in base64.
function bytesFromScript() {
  return runScript("gugudan-wasm.js").then((script) => {
    script.remove();
    const text = self.gugudanWasm;
    self.gugudanWasm = undefined;
    if (typeof text !== "string") {
      throw new Error("gugudan-wasm.js");
    }
    return Uint8Array.from(atob(text), (character) => character.charCodeAt(0));
  });
}

let compiled = null;  // the program, compiled once for every session

// `received(bytes, total)` hears of each part of the file as it arrives; total
// is 0 where the size isn't known.
export function compileProgram(signal, received, afresh) {
  if (compiled === null) {
    const url = new URL("gugudan.wasm", document.baseURI);
    const compiling = fromFile
      ? bytesFromScript().then((bytes) => WebAssembly.compile(bytes))
      : request(url, signal, afresh).then((response) => {
        // Typed here, so that it compiles while it arrives whatever type the
        // server gave it.
        const program = new Response(programBytes(response, received),
                                     { headers: { "Content-Type": "application/wasm" } });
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

// gugudan.js: the copy the page preloads the first time, a fresh one past the
// HTTP cache after a failure. A file is read afresh as it is.
export function programLoader(attempt) {
  if (typeof createGugudan === "function") {
    return Promise.resolve(createGugudan);
  }
  return runScript(attempt > 0 && !fromFile ? `gugudan.js?attempt=${attempt}` : "gugudan.js")
    .then(() => {
      if (typeof createGugudan !== "function") {
        throw new Error("gugudan.js");
      }
      return createGugudan;
    });
}

// While the program loads slowly: a line that says so, announced once (the
// status is a polite live region, and only the bar changes after that). From a
// file, the line alone: nothing is downloaded whose progress a bar could show.
const loadingStatus = document.getElementById("loading");
const progress = document.createElement("progress");
const progressLabel = document.createElement("label");
progressLabel.append("프로그램을 불러오는 중입니다");
if (!fromFile) {
  progressLabel.append(progress);
}

export function resetProgress() {
  progress.removeAttribute("value");  // not known until the file's size is
}

export function showLoading() {
  loadingStatus.replaceChildren(progressLabel);
}

export function showProgress(bytes, total) {
  if (total > 0) {
    progress.max = total;
    progress.value = bytes;
  }
}

export function hideLoading() {
  loadingStatus.replaceChildren();
}
