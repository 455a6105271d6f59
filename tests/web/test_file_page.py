"""The page opened from its folder as a file (file://), as a person does who
unzips the release's zip and double-clicks index.html: in Chromium, WebKit and
Firefox, each as it comes, it plays a session, asks for no service worker and
fetches nothing, which a browser refuses a file's page. And the served page never
loads what only the file's page needs."""

import shutil
import zipfile

import pytest
from selenium.webdriver.common.by import By

from browser import chromium, webkit
from conftest import SESSIONS, answer, first_screen, page_in, run_in_firefox, transcript

STEPS = SESSIONS["7 / 12 / 0"]
# The screen before the first line and after each, in one round.
SCREENS = [transcript(STEPS[:count]) for count in range(len(STEPS) + 1)]

# The files of the folder that only the page opened as a file needs (the program
# as a script) or that are for the person who unzipped it.
ONLY_FOR_THE_FOLDER = {"gugudan-wasm.js", "README.txt", "README.ko.txt"}

# Run before the page's own scripts: notes every service worker the page asks for
# and everything it fetches.
SPY = """
window.seen = { registered: [], fetched: [] };
const container = navigator.serviceWorker;
if (container) {
  const register = container.register.bind(container);
  container.register = (url, ...rest) => {
    window.seen.registered.push(String(url));
    return register(url, ...rest);
  };
}
const fetchAny = window.fetch;
window.fetch = function (resource, ...rest) {
  window.seen.fetched.push(String(resource.url || resource));
  return fetchAny.call(this, resource, ...rest);
};
"""


@pytest.fixture(scope="module")
def folder(request, tmp_path_factory):
    """The page's folder as the release's zip lays it out: the zip unpacked, or the
    site copied when no zip is given."""
    into = tmp_path_factory.mktemp("unzipped") / "gugudan"
    path = request.config.getoption("--web-zip")
    if path:
        with zipfile.ZipFile(path) as archive:
            archive.extractall(into)
    else:
        shutil.copytree(request.config.getoption("--site"), into)
    return into


def play(page, url):
    """Two rounds of the steps, 다시 시작 between, checking the screen after each
    line: the whole screen, as a terminal would show it."""
    page.open(url)
    for again in (False, True):
        if again:
            page.driver.find_element(By.ID, "restart").click()
        first_screen(page)
        answer(page, STEPS)
        page.wait_for(lambda s: page.state() == "ended", "the end")


def in_chromium(url, tmp_path, request):
    with page_in(chromium(tmp_path / "profile", console=True)) as page:
        page.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": SPY})
        play(page, url)
        return {"seen": page.driver.execute_script("return window.seen"),
                "console": [entry["message"] for entry in page.driver.get_log("browser")]}


def in_webkit(url, tmp_path, request):
    with page_in(webkit()) as page:
        play(page, url)
        return None


def in_firefox(url, tmp_path, request):
    browser_tools = request.getfixturevalue("browser_tools")
    job = {"url": url, "first_screen": SCREENS[0], "spy": SPY,
           "steps": [[line, expected] for (line, _), expected in zip(STEPS, SCREENS[1:])]}
    report = run_in_firefox(browser_tools, "firefox-file-page.mjs", job, timeout=300)
    # Firefox's own policy for files, as it comes, is the one the page met.
    assert report["file fetch refused"]
    assert report["rounds"] == [{"screens": SCREENS, "ended": True}] * 2
    return report


# Each plays the page and says what it asked of the browser and what its console
# said, where the driver can tell: WebKit's has neither a script run before the
# page's nor the console.
ENGINES = {"chromium": in_chromium, "webkit": in_webkit, "firefox": in_firefox}


@pytest.mark.parametrize("engine", ENGINES)
def test_the_unzipped_page_plays_from_its_folder(engine, folder, tmp_path, request):
    observed = ENGINES[engine]((folder / "index.html").as_uri(), tmp_path, request)
    if engine != "webkit":
        assert observed["seen"] == {"registered": [], "fetched": []}
        assert observed["console"] == []


def test_the_zip_tells_how_to_open_the_page(folder):
    for name in ("README.txt", "README.ko.txt"):
        text = (folder / name).read_text(encoding="utf-8")
        assert "index.html" in text and "LICENSE.txt" in text, name


def test_the_served_page_never_loads_what_only_the_folder_needs(new_server, tmp_path):
    # Nor does its worker, which fetches every file it keeps as it installs.
    other = new_server()
    with page_in(chromium(tmp_path / "profile", console=True)) as page:
        page.open(other.url)
        page.ready()
        page.worker_settled()
        # The page's inline script ran, under its policy: it named the manifest,
        # and asked for the program at once, unless page.js, run first on a busy
        # machine, had asked for it already.
        hints = page.driver.execute_script(
            "return Array.from(document.querySelectorAll('link[rel=preload], link[rel=manifest]'),"
            " (link) => link.rel + ' ' + link.getAttribute('href'))")
        console = [entry["message"] for entry in page.driver.get_log("browser")]
    assert sorted(set(hints) - {"preload gugudan.wasm"}) == ["manifest manifest.webmanifest",
                                                             "preload gugudan.js"], hints
    assert console == []
    names = {name for name, _ in other.responses}
    assert {"gugudan.wasm", "sw.js", "manifest.webmanifest"} <= names
    assert not names & ONLY_FOR_THE_FOLDER, other.responses
