"""A static server and headless Chromium, for the page's tests and its benchmark."""

import functools
import http.server
import os
import re
import shutil
import tempfile
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


class Server:
    """A static server on 127.0.0.1 with the page in a sub-folder (or in several),
    as on a school's or any static host, until it is stopped. `wasm_delay` holds back the program's file, as a slow network
    would; `stalled` names a file it holds back until `release()`, as a network that
    stops answering does; `trickled` names a file whose first download comes in
    `parts`, each sent when the test calls `send_part()` (all that are left on
    `release()`), as a slow network delivers it, and the connection drops after
    `cut_after` parts, if given. `missing` names files left out of the site's
    copies. `fresh_for` names folders whose files the browser may keep for so
    many seconds without asking again. As a static host does, it
    answers a request for a file's bytes from one on (`Range: bytes=N-`) with
    those bytes alone, if the file is the one `If-Range` names, unless `ranges`
    is false. `responses` lists (file name, status) of every response, in order,
    and `ranges` (file name, first byte) of every part of a file it sent.
    `redirects` maps a file name of the page's folders ("" for the folder itself)
    to (status, the address relative to it) that the server sends the browser to
    instead, as hosts that serve "pretty" addresses do."""

    def __init__(self, site, wasm_type="application/wasm", folders=("apps/gugudan",),
                 wasm_delay=0.0, stalled=None, trickled=None, parts=4, cut_after=None,
                 fresh_for=None, ranges=True, missing=(), redirects=None):
        self.wasm_type = wasm_type
        self.fresh_for = fresh_for or {}  # folder → seconds a response stays fresh
        self.wasm_delay = wasm_delay
        self.stalled = stalled
        self.released = threading.Event()
        self.gave_up = False  # on a stalled request, after two minutes
        self.trickled = trickled
        self.parts = parts
        self.cut_after = cut_after
        self.answers_ranges = ranges
        self.ranges = []
        self.part_allowed = threading.Semaphore(0)
        self.sent = []  # of the trickled file: (bytes sent so far, time.time())
        self.responses = []
        self.folders = folders
        self.redirects = redirects or {}
        if stalled is None:
            self.released.set()
        self.root = tempfile.mkdtemp(prefix="gugudan-web-")
        for folder in folders:
            shutil.copytree(site, self.path(folder))
            for name in missing:
                os.remove(os.path.join(self.path(folder), name))
        self.start()
        self.url = self.url_of(folders[0])

    def path(self, folder):
        return os.path.join(self.root, *folder.split("/"))

    def url_of(self, folder):
        return f"http://127.0.0.1:{self.port}/{folder}/"

    def start(self):
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                              ".wasm": server.wasm_type,
                              ".webmanifest": "application/manifest+json"}

            def end_headers(self):
                # Explicit, so that a revisit's caching never rests on how
                # recently a file was written (the browser's heuristics).
                folder = self.path.split("?")[0].rsplit("/", 1)[0].strip("/")
                if folder in server.fresh_for:
                    self.send_header("Cache-Control", f"max-age={server.fresh_for[folder]}")
                super().end_headers()

            def log_message(self, *args):
                pass  # a test's output is its findings, not the server's log

            def log_request(self, code="-", size="-"):
                server.responses.append((self.path.split("?")[0].rsplit("/", 1)[-1], int(code)))

            def do_GET(self):
                name = self.path.split("?")[0].rsplit("/", 1)[-1]
                if self.redirect(name):
                    return
                if name == server.stalled and not server.released.wait(timeout=120):
                    server.gave_up = True
                    return  # the connection just closes
                if name == server.trickled and not server.sent:
                    server.sent.append((0, time.time()))
                    self.send_in_parts()
                    return
                if name.endswith(".wasm"):
                    time.sleep(server.wasm_delay)
                if server.answers_ranges and "Range" in self.headers and self.send_range(name):
                    return
                super().do_GET()

            def redirect(self, name):
                folder, _, query = self.path.partition("?")
                folder = folder.rsplit("/", 1)[0].strip("/")
                if name not in server.redirects or folder not in server.folders:
                    return False
                status, target = server.redirects[name]
                self.send_response(status)
                self.send_header("Location", urllib.parse.urljoin(
                    self.path, target + ("?" + query if query else "")))
                self.send_header("Content-Length", "0")
                # Asked for again every time, as such hosts send it: the browser
                # keeps no redirect of its own between visits.
                self.send_header("Cache-Control", "no-cache")
                self.end_headers()
                return True

            def send_range(self, name):
                """Only `bytes=N-`, all the page asks for; False for the whole file."""
                match = re.fullmatch(r"bytes=(\d+)-", self.headers["Range"])
                path = self.translate_path(self.path)
                if match is None or not os.path.isfile(path):
                    return False
                status = os.stat(path)
                modified = self.date_time_string(status.st_mtime)
                start = int(match[1])
                if self.headers.get("If-Range", modified) != modified or start >= status.st_size:
                    return False
                with open(path, "rb") as file:
                    file.seek(start)
                    data = file.read()
                self.send_response(206)
                self.send_header("Content-Type", self.guess_type(path))
                self.send_header("Content-Range", f"bytes {start}-{status.st_size - 1}/"
                                                  f"{status.st_size}")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Last-Modified", modified)
                self.end_headers()
                self.wfile.write(data)
                server.ranges.append((name, start))
                return True

            def send_in_parts(self):
                body = self.send_head()
                if body is None:
                    return
                with body:
                    data = body.read()
                size = -(-len(data) // server.parts)
                for at in range(0, len(data), size):
                    if len(server.sent) - 1 == server.cut_after:
                        return  # short of its length: the browser sees the drop
                    if not server.part_allowed.acquire(timeout=120):
                        server.gave_up = True
                        return
                    self.wfile.write(data[at:at + size])
                    self.wfile.flush()
                    server.sent.append((min(at + size, len(data)), time.time()))

        handler = functools.partial(Handler, directory=self.root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def send_part(self):
        self.part_allowed.release()

    def release(self):
        self.released.set()
        for _ in range(self.parts):
            self.part_allowed.release()

    def stop(self):
        if self.httpd is not None:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.httpd = None

    def close(self):
        self.released.set()  # no request left waiting
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)


# A phone: an iPhone-sized screen, touch and no mouse, so (pointer: coarse).
PHONE = {"deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 3, "touch": True},
         "userAgent": "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) "
                      "AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148"}


def chromium(profile, phone=False, dark=False, window="480,800", page_load_strategy="normal",
             console=False):
    """With `console`, the driver keeps what the page's console says, every level:
    driver.get_log("browser")."""
    options = webdriver.ChromeOptions()
    options.page_load_strategy = page_load_strategy
    if console:
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--window-size={window}", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    if phone:
        options.add_experimental_option("mobileEmulation", PHONE)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    if dark:
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    return driver


def webkit():
    """WebKitGTK, the engine of Safari and of every browser on an iPhone or iPad,
    through its WebDriver and its MiniBrowser; it needs a display (xvfb-run)."""
    from selenium.webdriver.webkitgtk.options import Options
    options = Options()
    options.binary_location = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
    options.add_argument("--automation")
    return webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
