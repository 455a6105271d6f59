"""The sessions of the terminal, typed into the page in the two engines besides
Chromium: WebKit (Safari, and every browser on an iPhone or iPad) and Firefox."""

import base64
import os

import pytest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from browser import Server, webkit
from conftest import (BROKEN_WORDS, CRASH_ON_LINE, CRASHED, FIRST_SCREEN, SESSIONS, SHOWS_IN_SCREEN,
                      answer, crash_and_retry, first_screen, page_in, print_problems, printed_text,
                      run_in_firefox, transcript)
from sessions import PROMPT_TEXT as PROMPT


def expected_steps(lines):
    return [(lines[count - 1][0], transcript(lines[:count])) for count in range(1, len(lines) + 1)]


@pytest.fixture(scope="module")
def one_webkit():
    """One WebKit for the module: each start of its MiniBrowser is dear."""
    with page_in(webkit()) as page:
        yield page


@pytest.fixture
def webkit_page(one_webkit):
    """That WebKit, the site it was left on forgotten (its worker, its caches) and
    its window as it was, after each test, so that none finds what another left."""
    size = one_webkit.driver.get_window_size()
    yield one_webkit
    one_webkit.driver.switch_to.default_content()
    one_webkit.forget_site()
    one_webkit.driver.set_window_size(size["width"], size["height"])


@pytest.mark.parametrize("name", SESSIONS)
def test_session_reads_as_in_a_terminal_in_webkit(webkit_page, server, name):
    page = webkit_page
    first_screen(page, server.url)
    answer(page, SESSIONS[name])
    assert page.driver.execute_script("return !document.getElementById('ended').hidden")
    assert page.screen().split("\n") == transcript(SESSIONS[name]).split("\n")


def test_states_and_a_shrinking_window_in_webkit(webkit_page, server):
    page = webkit_page
    page.driver.set_window_size(480, 800)
    page.open(server.url)
    page.ready()
    assert page.state() == "waiting"
    answer(page, [("7", "7P"), ("8", "8P"), ("9", "9P")])
    for size in ((480, 800), (480, 420)):
        page.driver.set_window_size(*size)
        WebDriverWait(page.driver, 5, poll_frequency=0.05).until(
            lambda _: page.shows_in_screen(PROMPT))
    page.enter("0")
    page.wait_for(lambda s: page.state() == "ended", "the end")
    page.driver.find_element(By.ID, "restart").click()
    page.ready()
    assert page.state() == "waiting"


def test_a_press_after_focusing_restart_again_starts_again_in_webkit(webkit_page, server):
    # WebKit's Tab, as Safari's, passes over buttons: the focus is moved away
    # and back by the page's own focus(), which is not the program's end either.
    page = webkit_page
    page.open(server.url)
    page.enter("0")
    page.wait_for(lambda s: page.state() == "ended", "the end")
    page.driver.execute_script("document.activeElement.blur()")
    assert page.focused_id() != "restart"
    page.driver.execute_script("document.getElementById('restart').focus()")
    ActionChains(page.driver).send_keys(Keys.ENTER).perform()
    page.wait_for(lambda s: s == FIRST_SCREEN and page.state() != "ended", "a fresh first screen")
    page.ready()


@pytest.fixture(scope="module")
def crashing_server(request):
    """The page with a program that aborts as it takes in its second line, once:
    a script of the page's own origin, run before the page's, as the page's
    policy allows no other."""
    server = Server(request.config.getoption("--site"))
    site = server.path("apps/gugudan")
    with open(os.path.join(site, "crash.js"), "w", encoding="utf-8") as file:
        file.write(CRASH_ON_LINE % ("abort", 2))
    with open(os.path.join(site, "index.html"), encoding="utf-8") as file:
        page = file.read()
    with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as file:
        file.write(page.replace("<head>", '<head>\n<script src="crash.js"></script>', 1))
    yield server
    server.close()


def test_a_crash_says_so_and_retry_starts_afresh_in_webkit(webkit_page, crashing_server):
    crash_and_retry(webkit_page, crashing_server.url)


# A phone's width, narrow enough that the failure's message takes two lines.
NARROW = [320, 360, 390]


@pytest.mark.parametrize("width", NARROW)
def test_korean_wraps_between_words_in_webkit(webkit_page, new_server, width):
    # The MiniBrowser's window is never narrower than some 450 pixels: the page
    # is held in a frame of a phone's width, its own viewport.
    page = webkit_page
    broken = new_server(missing=["gugudan.wasm"])
    holder = os.path.join(broken.root, f"phone-{width}.html")
    with open(holder, "w", encoding="utf-8") as file:
        file.write(f'<!doctype html><iframe src="apps/gugudan/" width="{width}" height="700" '
                   'style="border: 0"></iframe>')
    page.open(f"http://127.0.0.1:{broken.port}/phone-{width}.html")
    page.driver.switch_to.frame(0)
    WebDriverWait(page.driver, 30).until(lambda _: page.state() == "failed")
    assert page.driver.execute_script("return innerWidth") == width
    assert page.broken_words("#failed") == []


def test_sessions_read_as_in_a_terminal_in_firefox(browser_tools, server, broken_server,
                                                   crashing_server, tmp_path):
    request = {"url": server.url, "first_screen": FIRST_SCREEN,
               "sessions": {name: expected_steps(lines) for name, lines in SESSIONS.items()},
               "held": {"lines": ["7", "8", "9"], "prompt": PROMPT,
                        "shows_in_screen": SHOWS_IN_SCREEN},
               "narrow": {"url": broken_server.url, "widths": NARROW,
                          "broken_words": BROKEN_WORDS},
               "printed": {"lines": [str(factor) for factor in range(1, 10)]},
               "crashed": {"url": crashing_server.url, "lines": ["7", "8", "4"]}}
    report = run_in_firefox(browser_tools, "firefox-sessions.mjs", request, timeout=600)
    for name, lines in SESSIONS.items():
        wanted = [FIRST_SCREEN] + [expected for _, expected in expected_steps(lines)]
        assert report[name]["screens"] == wanted, name
        assert report[name]["ended"], name
    # Held as a phone: the states named, and the last prompt in view as the
    # viewport shrinks (the keyboard) and turns.
    held = report["held"]
    assert held["states"] == ["waiting", "ended", "waiting"]
    assert held["in view"] == {"390x844": True, "390x500": True, "844x390": True}
    # The failure's message and 다시 시도, wrapped between words.
    assert report["narrow"] == {str(width): [] for width in NARROW}
    # Printed after the tables of 1 to 9: all of them, none cut by a page break.
    problems, pages = print_problems(printed_text(base64.b64decode(report["printed"]), tmp_path),
                                     range(1, 10))
    assert problems == [] and pages >= 2
    # After 0, the focus moved away from 다시 시작 and back, and Enter: that is meant.
    assert report["refocused"] == {"away": "", "restarted": True}
    # A crash says so, keeps what the program wrote, and 다시 시도 starts afresh.
    assert report["crashed"] == {"state": "crashed", "message": CRASHED,
                                 "screen": transcript([("7", "7P")]) + "8\n",
                                 "after retry": transcript([("4", "4P")])}
