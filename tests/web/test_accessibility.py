"""An accessibility audit of the page with axe-core's default rules (best
practices among them), in Chromium, light and dark: the first screen, a session,
the end and the failure screen. Also where the screenshots for a person to look
at are taken."""

import os

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from browser import chromium
from conftest import answer, first_screen, page_in


def audit(page, axe_source):
    page.driver.execute_script(axe_source)
    page.driver.set_script_timeout(60)
    return page.driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document).then(r => done(r.violations.map(v =>"
        "  [v.id, v.help, v.nodes.map(n => n.target.join(' '))])));")


@pytest.fixture(scope="module")
def axe_source(browser_tools):
    with open(os.path.join(browser_tools, "node_modules", "axe-core", "axe.min.js")) as file:
        return file.read()


def session(page, url):
    first_screen(page, url)
    answer(page, [("7", "7P"), ("12", "WP")])


def end(page, url):
    session(page, url)
    page.enter("0")
    WebDriverWait(page.driver, 30).until(
        lambda _: page.driver.find_element(By.ID, "ended").is_displayed())


@pytest.mark.parametrize("dark", [False, True], ids=["light", "dark"])
@pytest.mark.parametrize("state", [first_screen, session, end], ids=lambda f: f.__name__)
def test_no_violations(state, dark, server, axe_source, tmp_path, request):
    with page_in(chromium(tmp_path / "profile", dark=dark, window="1280,800")) as page:
        state(page, server.url)
        assert audit(page, axe_source) == []
        screenshot = request.config.getoption("--screenshot")
        if screenshot and dark and state is session:
            page.driver.save_screenshot(os.path.join(os.path.dirname(screenshot),
                                                     "screenshot-desktop-dark.png"))


@pytest.mark.parametrize("dark", [False, True], ids=["light", "dark"])
def test_no_violations_on_the_failure_screen(dark, axe_source, tmp_path, broken_server):
    broken = broken_server
    with page_in(chromium(tmp_path / "profile", dark=dark)) as page:
        page.open(broken.url)
        WebDriverWait(page.driver, 30).until(
            lambda _: page.driver.find_element(By.ID, "failed").is_displayed())
        assert audit(page, axe_source) == []
