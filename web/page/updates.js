// The service worker, which keeps the page for offline use, and the updates it
// brings.
//
// Every visit a worker served asks the server whether the worker, and so the
// build, changed. A new build takes over at once if the user hasn't typed
// anything yet: the page then loads again, all of it from the new build. Once
// a line is typed, the session is left alone and the new build comes with the
// next load of the page. Refused where there is no worker to be had (a private
// window), and offline; never asked for by a page opened as a file (main.js).

let buildChanged = false;

// After the build changed under the page, the program it kept may no longer
// match the files a retry would fetch.
export function isBuildChanged() {
  return buildChanged;
}

let register = () => {};

// Called when the program has started: the worker's install, which fetches
// every file of the build, then never competes with the page's own load on a
// slow network, and finds the files in the browser's cache.
export function keepOffline() {
  register();
  register = () => {};
}

// `untouched()` says whether the user has typed nothing, entered or not: a
// reload would lose it.
export function watchForUpdates(untouched) {
  if (!("serviceWorker" in navigator)) {
    return;
  }
  const served = navigator.serviceWorker.controller !== null;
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
  register = () => {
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
