"""The sessions of the terminal, typed into the page in the two engines besides
Chromium: WebKit (Safari, and every browser on an iPhone or iPad) and Firefox."""

import json
import os
import shutil
import subprocess

import pytest

from browser import webkit
from conftest import Page
from test_page import FIRST_SCREEN, SESSIONS, transcript

HERE = os.path.dirname(os.path.abspath(__file__))


def expected_steps(lines):
    return [(lines[count - 1][0], transcript(lines[:count])) for count in range(1, len(lines) + 1)]


@pytest.fixture(scope="module")
def webkit_page():
    driver = webkit()
    try:
        yield Page(driver)
    finally:
        driver.quit()


@pytest.mark.parametrize("name", SESSIONS)
def test_session_reads_as_in_a_terminal_in_webkit(webkit_page, server, name):
    page = webkit_page
    page.open(server.url)
    page.wait_for(lambda s: s == FIRST_SCREEN, "the first prompt")
    for line, expected in expected_steps(SESSIONS[name]):
        page.enter(line)
        page.wait_for(lambda s: s == expected, f"the answer to {line!r}")
    assert page.driver.execute_script("return !document.getElementById('ended').hidden")
    assert page.screen().split("\n") == transcript(SESSIONS[name]).split("\n")


@pytest.fixture(scope="module")
def browser_tools(request):
    folder = request.config.getoption("--browser-tools")
    if not folder:
        pytest.fail("--browser-tools is needed: the folder npm installed tests/web/tools into")
    return folder


def test_sessions_read_as_in_a_terminal_in_firefox(browser_tools, server):
    request = {"url": server.url, "first_screen": FIRST_SCREEN,
               "sessions": {name: expected_steps(lines) for name, lines in SESSIONS.items()}}
    # Beside its node_modules, where an ES module finds what it imports.
    script = shutil.copy(os.path.join(HERE, "tools", "firefox-sessions.mjs"), browser_tools)
    result = subprocess.run(["node", script], input=json.dumps(request), capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stderr[-2000:]
    report = json.loads(result.stdout)
    assert report["browser version"].startswith("firefox/")
    for name, lines in SESSIONS.items():
        wanted = [FIRST_SCREEN] + [expected for _, expected in expected_steps(lines)]
        assert report[name]["screens"] == wanted, name
        assert report[name]["ended"], name
