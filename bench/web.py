#!/usr/bin/python3
"""Measures the web page in headless Chromium and prints each figure as a ratio.

    bench/web.py SITE_DIR [--rounds N] [--answers N]

- opening the page until its first prompt is on the screen, against a static
  page of the same size that holds the prompt text, in interleaved rounds; and
  until the field takes input, when the program asks for it;
- the same in a phone-class profile (the processor 4 times slower and the
  network as Chrome's "Slow 4G"), twice: first visits (no service worker, the
  HTTP cache empty) against the static page's first visits, and revisits (the
  page from its worker) against the static page's (from the HTTP cache);
- pressing Enter until the table is on the screen, median over many answers,
  against bench/web/floor.html, which writes the same rows from a ready-made
  string;
- the size of what the page loads of SITE_DIR, gzip-compressed: all but the PNG
  icons, and the icons.
"""

import argparse
import gzip
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from browser import Server, chromium  # noqa: E402
from sessions import PROMPT_TEXT as PROMPT  # noqa: E402

# Installed before any script of the page runs: notes when the prompt first
# stands on the screen, in milliseconds since navigation began.
WATCH_FOR_PROMPT = """
new MutationObserver((changes, observer) => {
  if (!window.promptShownAt && document.body && document.body.textContent.includes(%r)) {
    window.promptShownAt = performance.now();
  }
  const field = document.getElementById("answer");
  if (!window.inputReadyAt && (!field || !field.disabled) && window.promptShownAt) {
    window.inputReadyAt = performance.now();
  }
  if (window.promptShownAt && window.inputReadyAt) {
    observer.disconnect();
  }
}).observe(document, {childList: true, subtree: true, characterData: true, attributes: true});
""" % PROMPT

# Chrome DevTools' "Slow 4G": 150 ms round trips and 1.6 Mbit/s down, 750 kbit/s
# up, with the factors DevTools applies to them.
SLOW_4G = {"offline": False, "latency": 150 * 3.75,
           "downloadThroughput": 1.6 * 1024 * 1024 / 8 * 0.9,
           "uploadThroughput": 750 * 1024 / 8 * 0.9}

# Submits `answer` and resolves with the time until the screen ends with the
# answer's rows and the next prompt, for each of `count` answers.
TIME_ANSWERS = """
const [answer, ending, count, done] = arguments;
const screen = document.querySelector("[role=log]");
const field = document.getElementById("answer");
const times = [];
function once() {
  if (times.length === count) { done(times); return; }
  const observer = new MutationObserver(() => {
    if (screen.lastChild && screen.textContent.endsWith(ending)) {
      observer.disconnect();
      times.push(performance.now() - start);
      setTimeout(once, 0);
    }
  });
  observer.observe(screen, {childList: true, subtree: true, characterData: true});
  field.value = answer;
  const start = performance.now();
  field.form.requestSubmit();
}
once();
"""


# Served beside the page, never fetched by it: they don't count as its weight.
# gugudan-wasm.js is the program for the page opened as a file (file://).
NOT_LOADED = {"LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "README.txt", "README.ko.txt",
              "gugudan-wasm.js"}


def loaded_names(site):
    return [name for name in os.listdir(site) if name not in NOT_LOADED]


def site_bytes(site):
    return sum(os.path.getsize(os.path.join(site, name)) for name in loaded_names(site))


def write_static_page(folder, size):
    """A page that only shows the prompt, padded to `size` bytes."""
    head = ('<!doctype html><html lang="ko"><head><meta charset="utf-8"><title>static</title>'
            f'</head><body><pre>\n{PROMPT}\n</pre><!--')
    tail = "--></body></html>\n"
    padding = size - len((head + tail).encode())
    with open(os.path.join(folder, "index.html"), "w", encoding="utf-8") as f:
        f.write(head + "x" * max(padding, 0) + tail)


def time_to_prompt(driver, url):
    """(until the prompt is on the screen, until the field takes input), in ms."""
    driver.get(url)
    for _ in range(6000):
        shown, ready = driver.execute_script("return [window.promptShownAt, window.inputReadyAt]")
        if shown is not None and ready is not None:
            return shown, ready
        time.sleep(0.005)
    raise RuntimeError(f"{url}: the prompt never showed, or the field never took input")


def forget_site(driver, origin):
    """As for a first visit: no service worker, its cache and the HTTP cache empty."""
    driver.get("about:blank")
    driver.execute_cdp_cmd("Storage.clearDataForOrigin", {
        "origin": origin, "storageTypes": "service_workers,cache_storage"})
    driver.execute_cdp_cmd("Network.clearBrowserCache", {})


def measure_opening(driver, page_url, static_url, rounds, first_visit=False):
    """Medians of opening the page and the static page, in interleaved rounds: each
    a first visit, or each a revisit (the page from its worker, the static page
    from the HTTP cache)."""
    origin = "/".join(page_url.split("/")[:3])
    if not first_visit:
        time_to_prompt(driver, page_url)  # the service worker installs
        time_to_prompt(driver, static_url)
    opening = {"page": [], "static": [], "ready": []}
    for _ in range(rounds):
        if first_visit:
            forget_site(driver, origin)
        shown, ready = time_to_prompt(driver, page_url)
        opening["page"].append(shown)
        opening["ready"].append(ready)
        if first_visit:
            forget_site(driver, origin)
        opening["static"].append(time_to_prompt(driver, static_url)[0])
    return {k: statistics.median(v) for k, v in opening.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("site")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--answers", type=int, default=200)
    args = parser.parse_args()

    # The static page as a well-kept static host serves it: a revisit takes it from
    # the HTTP cache without asking the server again.
    server = Server(args.site, fresh_for={"apps/static": 3600})
    static = os.path.join(server.root, "apps", "static")
    os.makedirs(static)
    write_static_page(static, site_bytes(args.site))
    floor = os.path.join(server.root, "apps", "floor")
    os.makedirs(floor)
    shutil.copy(os.path.join(HERE, "web", "floor.html"), os.path.join(floor, "index.html"))

    profile = tempfile.mkdtemp(prefix="gugudan-bench-")
    driver = chromium(profile)
    try:
        driver.set_script_timeout(300)
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                               {"source": WATCH_FOR_PROMPT})
        page_url = server.url
        static_url = f"http://127.0.0.1:{server.port}/apps/static/"
        floor_url = f"http://127.0.0.1:{server.port}/apps/floor/"
        desktop = measure_opening(driver, page_url, static_url, args.rounds)

        ending = ("7*9= 63\n\n" + PROMPT + "\n")
        answering = {}
        for name, url in (("page", page_url), ("floor", floor_url)):
            time_to_prompt(driver, url) if name == "page" else driver.get(url)
            answering[name] = driver.execute_async_script(TIME_ANSWERS, "7", ending,
                                                          args.answers)
        driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 4})
        driver.execute_cdp_cmd("Network.enable", {})
        driver.execute_cdp_cmd("Network.emulateNetworkConditions", SLOW_4G)
        phone_rounds = max(args.rounds // 2, 5)
        phone_first = measure_opening(driver, page_url, static_url, phone_rounds,
                                      first_visit=True)
        # A revisit takes a tenth of a first visit, and its time varies by a
        # third from round to round: four times the rounds steady its median.
        phone = measure_opening(driver, page_url, static_url, phone_rounds * 4)
    finally:
        driver.quit()
        server.close()
        shutil.rmtree(profile, ignore_errors=True)

    def gzipped(names):
        return sum(len(gzip.compress(open(os.path.join(args.site, name), "rb").read(), 9))
                   for name in names)

    names = loaded_names(args.site)
    icons = [name for name in names if name.endswith(".png")]
    page_answer, floor_answer = (statistics.median(answering[k]) for k in ("page", "floor"))
    print("opening to the first prompt, vs a static page of the same size:")
    for profile_name, opening in (("desktop", desktop), ("phone-class, first visit", phone_first),
                                  ("phone-class, revisit", phone)):
        print(f"{'  ' + profile_name:70}"
              f"{opening['page']:8.1f}ms {opening['static']:8.1f}ms "
              f"{opening['page'] / opening['static']:6.2f}x  <=1.2")
        print(f"{'    until the field takes input; the gap after the prompt':70}"
              f"{opening['ready']:8.1f}ms {opening['ready'] - opening['page']:8.1f}ms")
    print(f"{'Enter to the table on the screen, vs rows from a ready-made string':70}"
          f"{page_answer:8.2f}ms {floor_answer:8.2f}ms "
          f"{page_answer / max(floor_answer, 0.01):6.2f}x  <=2, <=16ms")
    print(f"{'all of the page but the PNG icons, gzip-compressed':70}"
          f"{gzipped([n for n in names if n not in icons]) / 1024:8.1f}KiB{'':20}<=28KiB")
    print(f"{'the PNG icons, gzip-compressed':70}{gzipped(icons) / 1024:8.1f}KiB")


if __name__ == "__main__":
    main()
