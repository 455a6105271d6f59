"""A static server and headless Chromium, for the page's tests and its benchmark."""

import functools
import http.server
import os
import shutil
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


class Server:
    """A static server on 127.0.0.1 with the page in a sub-folder, as on a school's
    or any static host; it can be stopped and started again on the same port."""

    def __init__(self, site, wasm_type="application/wasm"):
        self.wasm_type = wasm_type
        self.root = tempfile.mkdtemp(prefix="gugudan-web-")
        shutil.copytree(site, os.path.join(self.root, "apps", "gugudan"))
        self.port = 0
        self.start()
        self.url = f"http://127.0.0.1:{self.port}/apps/gugudan/"

    def start(self):
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                              ".wasm": server.wasm_type,
                              ".webmanifest": "application/manifest+json"}

            def log_message(self, *args):
                pass  # a test's output is its findings, not the server's log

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
