"""Serves the built web page and opens it in headless Chromium.

pytest tests/web --site=DIR [--screenshot=FILE] [--web-zip=FILE] [--browser-tools=DIR]
                [--write-site-worker=FILE]

WebKit needs a display: run it under xvfb-run.
"""

import contextlib
import json
import os
import re
import shutil
import subprocess
import sys

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from browser import Server, chromium

# tests/sessions.py, the sessions every suite shares, and the other helpers of tests/.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from sessions import output, table, typed_sessions  # noqa: E402
import reverse_order  # noqa: E402

pytest_collection_modifyitems = reverse_order.pytest_collection_modifyitems


def pytest_addoption(parser):
    reverse_order.add_option(parser)
    parser.addoption("--site", required=True, help="the folder the web build wrote")
    parser.addoption("--screenshot", help="where to save a screenshot of a session")
    parser.addoption("--web-zip", help="the release's zip of the page, to check against the site")
    parser.addoption("--browser-tools", help="where npm installed tests/web/tools (node_modules)")
    parser.addoption("--write-site-worker",
                     help="the web build's write-site-worker.cmake, which writes a site's worker")


def pytest_configure(config):
    # A warning nobody expects fails the run. These, of Debian 12's Selenium as it
    # starts WebKit's driver, are expected.
    for line in ("error",
                 "ignore:desired_capabilities has been deprecated:DeprecationWarning",
                 "ignore:keep_alive has been deprecated:DeprecationWarning",
                 "ignore:platform is not a w3c capability:DeprecationWarning"):
        config.addinivalue_line("filterwarnings", line)


def required_option(request, name, what):
    value = request.config.getoption(name)
    if not value:
        pytest.fail(f"{name} is needed: {what}")
    return value


@pytest.fixture(scope="session")
def write_site_worker(request):
    return required_option(request, "--write-site-worker",
                           "the web build writes it beside its files")


@pytest.fixture(scope="session")
def browser_tools(request):
    return required_option(request, "--browser-tools",
                           "the folder npm installed tests/web/tools into")


def run_in_firefox(browser_tools, script, job, timeout):
    """The report of tools/SCRIPT, a Firefox script given JOB, which must succeed."""
    # Beside its node_modules, where an ES module finds what it imports.
    for name in (script, "firefox-page.mjs"):
        shutil.copy(os.path.join(HERE, "tools", name), browser_tools)
    result = subprocess.run(["node", os.path.join(browser_tools, script)],
                            input=json.dumps(job), capture_output=True, text=True,
                            timeout=timeout)
    assert result.returncode == 0, result.stderr[-2000:]
    report = json.loads(result.stdout)
    assert report["browser version"].startswith("firefox/")
    return report


@pytest.fixture(scope="session")
def server(request):
    """The site as the build wrote it, served for every test that only reads it:
    none changes, stops or restarts it."""
    server = Server(request.config.getoption("--site"))
    yield server
    server.close()


@pytest.fixture
def new_server(request):
    """Makes a server of a copy of the site of its own, which a test may change,
    stop or serve otherwise (Server's options), and closes it after the test."""
    made = []

    def make(**options):
        made.append(Server(request.config.getoption("--site"), **options))
        return made[-1]

    yield make
    for server in made:
        server.close()


@pytest.fixture(scope="module")
def broken_server(request):
    """The page without its program: it shows the failure. Read only."""
    server = Server(request.config.getoption("--site"), missing=["gugudan.wasm"])
    yield server
    server.close()


CRASHED = "프로그램이 멈췄습니다"

# The program crashes as it takes in the Nth line entered, once: it aborts (as
# C++'s abort() does), or it traps (as a fault in its code would). Each read
# calls the page twice: once as it begins to wait, once as it resumes with the
# line.
CRASH_ON_LINE = """
const [crash, line] = [%r, %d];
const instantiate = WebAssembly.instantiate;
let reads = 0;
WebAssembly.instantiate = function (module, imports) {
  const functions = Object.values(imports).flatMap((group) => Object.entries(group)
    .filter(([, f]) => typeof f === 'function').map(([name, f]) => [group, name, f]));
  const [, , abort] = functions.find(([, , f]) => f.name === '_abort');
  for (const [group, name, f] of functions.filter(([, , f]) => /page_read/.test(f.name))) {
    group[name] = function (...args) {
      if (++reads === 2 * line) {
        if (crash === 'abort') abort();
        throw new WebAssembly.RuntimeError('unreachable');
      }
      return f.apply(this, args);
    };
  }
  return instantiate.call(this, module, imports);
};
"""


FIRST_SCREEN = output("P")


def transcript(lines):
    """The screen after the first prompt and these lines, as a terminal shows
    them: each echoed where it was typed and followed by what the program writes
    (sessions.output's script). The page sends no blank line, so shows nothing for
    one."""
    return FIRST_SCREEN + "".join(line + "\n" + output(script) for line, script in lines
                                  if line.strip())


def first_screen(page, url=None):
    """Opens URL, if given, and waits for the first prompt."""
    if url is not None:
        page.open(url)
    return page.wait_for(lambda s: s == FIRST_SCREEN, "the first prompt")


def answer(page, lines, after=()):
    """Enters each of LINES, [(line, what the program answers)], once the field
    takes it, and waits each time until the screen reads as a terminal's would
    with the lines AFTER before them; returns the screen."""
    for count in range(1, len(lines) + 1):
        line = lines[count - 1][0]
        expected = transcript([*after, *lines[:count]])
        page.enter(line)
        screen = page.wait_for(lambda s: s == expected, f"the answer to {line!r}")
    return screen


def crash_and_retry(page, url, while_crashed=lambda: None):
    """Opens URL, whose program crashes as it takes in its second line (CRASH_ON_LINE),
    and checks what a person meets: the table of 7, then 8 entered and the crash
    said, with what the program wrote kept; then 다시 시도 and a fresh start.
    while_crashed() checks more before 다시 시도 is pressed."""
    page.open(url)
    answer(page, [("7", "7P")])
    page.enter("8")
    page.wait_for(lambda s: page.state() == "crashed", "the crash")
    assert page.driver.find_element(By.ID, "failed-message").text == CRASHED
    assert page.screen() == transcript([("7", "7P")]) + "8\n"
    while_crashed()
    page.driver.find_element(By.ID, "retry").click()
    first_screen(page)
    answer(page, [("4", "4P")])


def printed_text(pdf, folder):
    """The text of a PDF, as poppler's pdftotext reads it: pages end in a form feed."""
    path = os.path.join(folder, "printed.pdf")
    with open(path, "wb") as file:
        file.write(pdf)
    return subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], check=True,
                          capture_output=True, text=True, timeout=60).stdout


def print_problems(text, factors):
    """What is wrong with a printed session of the tables of FACTORS, each entered
    as a line: rows missing or out of order, a table cut by a page break, the
    form or the keypad printed. pdftotext runs spaces together."""
    pages = [[" ".join(line.split()) for line in page.splitlines()] for page in text.split("\f")]
    lines = [line for page in pages for line in page]
    rows = [(number, line) for number, page in enumerate(pages) for line in page
            if re.fullmatch(r"\d\*\d= \d+", line)]
    wanted = [" ".join(line.split()) for factor in factors for line in table(factor).splitlines()]
    problems = []
    if [line for _, line in rows] != wanted:
        problems.append(f"rows {[line for _, line in rows]}")
    for factor in factors:
        if len({number for number, line in rows if line.startswith(f"{factor}*")}) > 1:
            problems.append(f"the table of {factor} cut by a page break")
    # The keypad: keys in a row, or a digit on its own that no line entered.
    keys = [line for line in lines if re.fullmatch(r"\d( \d)+", line)]
    digits = [line for line in lines if re.fullmatch(r"\d", line)]
    if keys or digits != [str(factor) for factor in factors]:
        problems.append(f"keys {keys or digits} printed")
    for chrome in ("확인", "몇단", "다시 시작", "다시 시도"):
        if chrome in lines:
            problems.append(f"{chrome!r} printed")
    return problems, len([page for page in pages if page])


# The shared sessions that a person can type, one line at a time:
# {name: [(what is typed, what the program answers to that line)]}.
SESSIONS = typed_sessions()


# (text) => whether the screen's last `text`, through its end, lies inside the
# screen's box. Also run in Firefox (tools/firefox-sessions.mjs).
SHOWS_IN_SCREEN = """(text) => {
  const screen = document.getElementById("screen");
  const all = screen.textContent;
  const from = all.lastIndexOf(text);
  let to = all.length;
  while (to > from && all[to - 1] === "\\n") {
    --to;
  }
  if (from < 0 || to <= from) {
    return false;
  }
  const range = document.createRange();
  let offset = 0;
  for (const node of screen.childNodes) {
    const end = offset + node.length;
    if (from >= offset && from < end) range.setStart(node, from - offset);
    if (to > offset && to <= end) range.setEnd(node, to - offset);
    offset = end;
  }
  const box = screen.getBoundingClientRect();
  const lines = Array.from(range.getClientRects()).filter((r) => r.width > 0);
  return lines.length > 0 &&
    lines.every((r) => r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5);
}"""


# (selector) => what of the text inside the elements SELECTOR picks is broken
# across lines where a reader would not break it: each word (run of letters and
# digits: Korean syllables are letters) whose characters lie on more than one
# line, and each button whose label does not fit on one line in its box. Also
# run in Firefox (tools/firefox-sessions.mjs).
BROKEN_WORDS = """(selector) => {
  const lines = (range) => {
    const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0);
    return rects.filter((r) => r.top >= rects[0].bottom - 1).length + (rects.length > 0);
  };
  const broken = [];
  for (const element of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const word of node.data.matchAll(/[\\p{L}\\p{N}]+/gu)) {
        const range = document.createRange();
        range.setStart(node, word.index);
        range.setEnd(node, word.index + word[0].length);
        if (lines(range) > 1) broken.push(word[0]);
      }
    }
    for (const button of element.querySelectorAll("button")) {
      const range = document.createRange();
      range.selectNodeContents(button);
      if (lines(range) > 1 || button.scrollWidth > button.clientWidth) {
        broken.push("button " + button.textContent);
      }
    }
  }
  return broken;
}"""


class Page:
    """The page as a person uses it: reads the screen, types into the field."""

    def __init__(self, driver):
        self.driver = driver

    def open(self, url):
        self.driver.get(url)

    def screen(self):
        # textContent: exactly the characters written, as a terminal holds them.
        return self.driver.execute_script(
            "return document.querySelector('[role=log]').textContent")

    def field(self):
        return self.driver.find_element(By.ID, "answer")

    def focused_id(self):
        return self.driver.execute_script("return document.activeElement.id")

    def state(self):
        return self.driver.execute_script("return document.body.dataset.state")

    def shows_in_screen(self, text):
        """Whether the last `text` on the screen, and all after it, is inside the
        screen's box, where a person sees it."""
        return self.driver.execute_script("return (" + SHOWS_IN_SCREEN + ")(arguments[0])", text)

    def broken_words(self, selector):
        """The words and button labels inside SELECTOR broken across lines."""
        return self.driver.execute_script("return (" + BROKEN_WORDS + ")(arguments[0])", selector)

    def wait_for(self, condition, what, seconds=30):
        try:
            return WebDriverWait(self.driver, seconds, poll_frequency=0.02).until(
                lambda _: condition(self.screen()) and self.screen())
        except Exception as error:
            raise AssertionError(f"never saw {what}; screen:\n{self.screen()[-600:]}") from error

    def ready(self):
        """Waits until the program asks for input: the field then takes it. (The
        first prompt stands on the page before that, written in when it was built.)"""
        try:
            WebDriverWait(self.driver, 30, poll_frequency=0.02).until(
                lambda _: self.driver.execute_script(
                    "return !document.getElementById('answer').disabled"))
        except Exception as error:
            raise AssertionError(f"the field never took input; screen:\n{self.screen()[-600:]}") \
                from error

    def enter(self, line):
        self.ready()
        self.driver.switch_to.active_element.send_keys(line + Keys.ENTER)

    def before_scripts(self, *scripts):
        """Runs each script in every document the page opens from now on, before
        the document's own (Chromium)."""
        for script in scripts:
            self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                        {"source": script})

    def set_times(self, **times):
        """The page's waits (web/page/clock.js), in milliseconds, from the next
        document the page opens on: the test's clock, not the shipped one."""
        self.before_scripts(f"self.gugudanTestTimes = {json.dumps(times)};")

    def worker_settled(self):
        """Waits until the page's service worker is active and no other is installing."""
        self.driver.set_script_timeout(30)
        self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "navigator.serviceWorker.ready.then(function check(r) {"
            "  if (r.installing) { setTimeout(() => check(r), 50); } else { done(true); } });")

    def worker_install(self):
        """The worker's own account of how its install ended, and how many caches
        the site then has: ["activated", 1], or ["redundant", 0] where it refused
        what it fetched. A registration with no worker left has seen its install
        fail already (the page's own, or this one's, before it was looked at)."""
        self.driver.set_script_timeout(30)
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "navigator.serviceWorker.register('sw.js').then(r => {"
            "  const worker = r.installing || r.waiting || r.active || {state: 'redundant'};"
            "  const report = () => caches.keys().then(keys => done([worker.state, keys.length]));"
            "  if (worker.state === 'redundant' || worker.state === 'activated') { report(); }"
            "  else { worker.addEventListener('statechange', () => {"
            "    if (worker.state === 'redundant' || worker.state === 'activated') report(); }); }"
            "}, error => done(['refused', String(error)]));")

    def forget_site(self):
        """Leaves the page's site as a browser that never saw it would find it: its
        service workers gone, and its caches; then a blank page."""
        if self.driver.execute_script("return location.protocol").startswith("http"):
            self.driver.set_script_timeout(30)
            forgotten = self.driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "Promise.all([navigator.serviceWorker.getRegistrations()"
                "  .then(rs => Promise.all(rs.map(r => r.unregister()))),"
                " caches.keys().then(ks => Promise.all(ks.map(k => caches.delete(k))))])"
                ".then(() => done(true), (error) => done(String(error)));")
            assert forgotten is True, forgotten
        self.driver.get("about:blank")


@contextlib.contextmanager
def page_in(driver):
    """A Page in DRIVER's browser, which is quit when the block ends."""
    try:
        yield Page(driver)
    finally:
        driver.quit()


@pytest.fixture
def phone(tmp_path):
    """The page as a phone shows it: Chromium's phone emulation, touch and no mouse."""
    with page_in(chromium(tmp_path / "profile", phone=True)) as page:
        yield page


@pytest.fixture
def page(tmp_path):
    with page_in(chromium(tmp_path / "profile")) as page:
        yield page
