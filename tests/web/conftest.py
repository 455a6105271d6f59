"""Serves the built web page and opens it in headless Chromium.

pytest tests/web --site=DIR [--screenshot=FILE] [--web-zip=FILE]
"""

import functools
import http.server
import os
import shutil
import tempfile
import threading

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def pytest_addoption(parser):
    parser.addoption("--site", required=True, help="the folder the web build wrote")
    parser.addoption("--screenshot", help="where to save a screenshot of a session")
    parser.addoption("--web-zip", help="the release's zip of the page, to check against the site")


class Server:
    """A static server on 127.0.0.1 with the page in a sub-folder, as on a school's
    or any static host; it can be stopped and started again on the same port."""

    def __init__(self, site):
        self.root = tempfile.mkdtemp(prefix="gugudan-web-")
        shutil.copytree(site, os.path.join(self.root, "apps", "gugudan"))
        self.port = 0
        self.start()
        self.url = f"http://127.0.0.1:{self.port}/apps/gugudan/"
        self.requests = []

    def start(self):
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                              ".wasm": "application/wasm",
                              ".webmanifest": "application/manifest+json"}

            def log_message(self, *args):
                server.requests.append(self.path)

        handler = functools.partial(Handler, directory=self.root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def close(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture(scope="session")
def server(request):
    server = Server(request.config.getoption("--site"))
    yield server
    server.close()


def chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=480,800", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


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

    def wait_for(self, condition, what, seconds=30):
        try:
            return WebDriverWait(self.driver, seconds, poll_frequency=0.02).until(
                lambda _: condition(self.screen()) and self.screen())
        except Exception as error:
            raise AssertionError(f"never saw {what}; screen:\n{self.screen()[-600:]}") from error

    def enter(self, line):
        from selenium.webdriver.common.keys import Keys
        self.driver.switch_to.active_element.send_keys(line + Keys.ENTER)


@pytest.fixture
def page(tmp_path):
    driver = chromium(tmp_path / "profile")
    try:
        yield Page(driver)
    finally:
        driver.quit()
