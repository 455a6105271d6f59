#!/usr/bin/env python3
"""Measures the web page in headless Chromium and prints each figure as a ratio.

    bench/web.py SITE_DIR [--rounds N] [--answers N]

- opening the page until its first prompt is on the screen, against a static
  page of the same size that holds the prompt text, in interleaved rounds;
- pressing Enter until the table is on the screen, median over many answers,
  against bench/web/floor.html, which writes the same rows from a ready-made
  string;
- the size of all of SITE_DIR, gzip-compressed.
"""

import argparse
import gzip
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))

from browser import Server, chromium  # noqa: E402

PROMPT = "1부터 9까지 정수 입력/ 몇단 :(0은종료)"

# Installed before any script of the page runs: notes when the prompt first
# stands on the screen, in milliseconds since navigation began.
WATCH_FOR_PROMPT = """
new MutationObserver((changes, observer) => {
  if (document.body && document.body.textContent.includes(%r)) {
    window.promptShownAt = performance.now();
    observer.disconnect();
  }
}).observe(document, {childList: true, subtree: true, characterData: true});
""" % PROMPT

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


def site_bytes(site):
    return sum(os.path.getsize(os.path.join(site, name)) for name in os.listdir(site))


def write_static_page(folder, size):
    """A page that only shows the prompt, padded to `size` bytes."""
    head = ('<!doctype html><html lang="ko"><head><meta charset="utf-8"><title>static</title>'
            f'</head><body><pre>\n{PROMPT}\n</pre><!--')
    tail = "--></body></html>\n"
    padding = size - len((head + tail).encode())
    with open(os.path.join(folder, "index.html"), "w", encoding="utf-8") as f:
        f.write(head + "x" * max(padding, 0) + tail)


def time_to_prompt(driver, url):
    driver.get(url)
    for _ in range(600):
        shown = driver.execute_script("return window.promptShownAt")
        if shown is not None:
            return shown
        driver.implicitly_wait(0)
    raise RuntimeError(f"{url}: the prompt never showed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("site")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--answers", type=int, default=200)
    args = parser.parse_args()

    server = Server(args.site)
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
        time_to_prompt(driver, page_url)  # first visit: the service worker installs
        opening = {"page": [], "static": []}
        for _ in range(args.rounds):
            opening["page"].append(time_to_prompt(driver, page_url))
            opening["static"].append(time_to_prompt(driver, static_url))

        ending = ("7*9= 63\n\n" + PROMPT + "\n")
        answering = {}
        for name, url in (("page", page_url), ("floor", floor_url)):
            time_to_prompt(driver, url)
            answering[name] = driver.execute_async_script(TIME_ANSWERS, "7", ending,
                                                          args.answers)
    finally:
        driver.quit()
        server.close()
        shutil.rmtree(profile, ignore_errors=True)

    gzipped = sum(len(gzip.compress(open(os.path.join(args.site, name), "rb").read(), 9))
                  for name in os.listdir(args.site))

    page_open, static_open = (statistics.median(opening[k]) for k in ("page", "static"))
    page_answer, floor_answer = (statistics.median(answering[k]) for k in ("page", "floor"))
    print(f"{'opening to the first prompt, vs a static page of the same size':70}"
          f"{page_open:8.1f}ms {static_open:8.1f}ms {page_open / static_open:6.2f}x  <=1.5")
    print(f"{'Enter to the table on the screen, vs rows from a ready-made string':70}"
          f"{page_answer:8.2f}ms {floor_answer:8.2f}ms "
          f"{page_answer / max(floor_answer, 0.01):6.2f}x  <=2, <=16ms")
    print(f"{'all of the page, gzip-compressed':70}{gzipped / 1024:8.1f}KiB"
          f"{'':20}<=32KiB")


if __name__ == "__main__":
    main()
