"""The web page in a real browser, used as a person would: the screen reads as the
same session reads in a terminal, line for line."""

import base64
import gzip
import json
import os
import re
import struct
import subprocess
import urllib.parse
import urllib.request
import zipfile
import zlib

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from browser import chromium
from conftest import (SESSIONS, answer, first_screen, output, page_in, print_problems,
                      printed_text, transcript)


def ended(page):
    return page.driver.find_element(By.ID, "ended").is_displayed()


def test_first_screen_is_the_prompt_with_the_field_focused(page, server):
    first_screen(page, server.url)
    page.ready()
    assert page.focused_id() == "answer"
    driver = page.driver
    assert driver.title == "구구단"
    assert driver.find_element(By.TAG_NAME, "html").get_attribute("lang") == "ko"
    assert driver.find_element(By.CSS_SELECTOR, "label[for=answer]").text == "몇단"
    assert page.field().get_attribute("inputmode") == "numeric"
    assert not ended(page)


@pytest.fixture(scope="module")
def one_chromium(tmp_path_factory):
    """One Chromium for the table of sessions, where starting a browser for each
    would take longer than the sessions do."""
    with page_in(chromium(tmp_path_factory.mktemp("profile"))) as page:
        yield page


@pytest.fixture
def fresh_page(one_chromium):
    """That Chromium, its site forgotten (its worker, its caches) after each test,
    so that none finds what another left."""
    yield one_chromium
    one_chromium.forget_site()


@pytest.mark.parametrize("name", SESSIONS)
def test_session_reads_as_in_a_terminal(fresh_page, server, name):
    page, lines = fresh_page, SESSIONS[name]
    first_screen(page, server.url)
    for count in range(1, len(lines) + 1):
        answer(page, lines[count - 1:count], after=lines[:count - 1])
        if count < len(lines):
            assert page.focused_id() == "answer"
    page.wait_for(lambda s: ended(page), "the end")
    assert page.screen().split("\n") == transcript(lines).split("\n")


def test_end_disables_the_field_and_restart_begins_afresh(page, server):
    first_screen(page, server.url)
    answer(page, [("4", "4P"), ("0", "")])
    page.wait_for(lambda s: ended(page), "the end")
    assert not page.field().is_enabled()
    message = page.driver.find_element(By.ID, "ended")
    assert "종료되었습니다" in message.text
    restart = page.driver.find_element(By.ID, "restart")
    assert restart.text == "다시 시작"
    # What a screen reader says with the button: that the program has ended.
    described_by = restart.get_attribute("aria-describedby")
    assert page.driver.find_element(By.ID, described_by).text == "종료되었습니다"
    assert page.focused_id() == "restart"  # Enter or Space starts again

    restart.click()
    first_screen(page)
    page.ready()
    assert page.field().is_enabled()
    assert page.focused_id() == "answer"
    assert not ended(page)
    answer(page, [("6", "6P")])


def test_printing_gives_every_table_in_order_and_none_cut(phone, server, tmp_path, request):
    # A phone, so that the keypad is on the screen too; the nine tables are
    # more than a page.
    phone.open(server.url)
    for factor in range(1, 10):
        phone.ready()
        phone.driver.find_element(
            By.XPATH, f"//div[@id='keypad']/button[text()='{factor}']").click()
        phone.wait_for(lambda s: s.endswith(output(f"{factor}P")), f"the table of {factor}")
    pdf = phone.driver.execute_cdp_cmd("Page.printToPDF", {"paperWidth": 8.27,
                                                           "paperHeight": 11.69})
    problems, pages = print_problems(printed_text(base64.b64decode(pdf["data"]), tmp_path),
                                     range(1, 10))
    assert problems == []
    assert pages >= 2
    screenshot = request.config.getoption("--screenshot")
    if screenshot:
        # The first printed page, for a person to look at.
        subprocess.run(["pdftoppm", "-png", "-r", "40", "-singlefile",
                        os.path.join(tmp_path, "printed.pdf"),
                        os.path.join(os.path.dirname(screenshot), "screenshot-printed")],
                       check=True, timeout=60)
    # The screen is as it was.
    assert phone.screen() == transcript([(str(n), f"{n}P") for n in range(1, 10)])
    assert phone.shows_in_screen(output("9P"))


@pytest.mark.parametrize("lines", [[("7", "7P")], [("7", "7P"), ("0", "")]],
                         ids=["waiting", "ended"])
def test_select_all_and_copy_gives_the_session_alone(page, server, lines):
    first_screen(page, server.url)
    answer(page, lines)
    page.driver.execute_cdp_cmd("Browser.grantPermissions", {
        "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"],
        "origin": server.url.split("/apps/")[0]})
    # A click on the screen's text, then Ctrl+A and Ctrl+C.
    ActionChains(page.driver).move_to_element_with_offset(
        page.driver.find_element(By.ID, "screen"), 0, 0).click().key_down(Keys.CONTROL) \
        .send_keys("a").send_keys("c").key_up(Keys.CONTROL).perform()
    page.driver.set_script_timeout(10)
    copied = page.driver.execute_async_script(
        "const done = arguments[0];"
        "navigator.clipboard.readText().then(done, (error) => done(String(error)));")
    assert copied == page.screen().rstrip("\n")


def test_scroll_back_keeps_the_last_5000_lines(page, server):
    first_screen(page, server.url)
    # Each table and its prompt are 11 lines: 600 of them are well past 5,000.
    line = " ".join(["9"] * 600)
    page.driver.execute_script(
        "const f = document.getElementById('answer'); f.value = arguments[0];"
        "f.form.requestSubmit();", line)
    full = transcript([(line, "9P" * 600)])
    page.wait_for(lambda s: s.endswith(output("9P")) and s.count("9*9= 81") >= 400,
                  "the last table")
    screen = page.screen()
    assert screen.count("\n") + 1 <= 5000
    assert full.endswith(screen)
    assert screen.startswith(full.split("\n", full.count("\n") - 4999)[-1])


def test_works_from_a_server_that_does_not_know_webassembly(page, new_server):
    other = new_server(wasm_type="application/octet-stream")
    first_screen(page, other.url)
    answer(page, [("2", "2P")])


def test_nothing_comes_from_another_origin(page, server):
    first_screen(page, server.url)
    origin = f"http://127.0.0.1:{server.port}/"
    resources = page.driver.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)"
        ".concat([location.href])")
    assert resources and all(url.startswith(origin + "apps/gugudan/") for url in resources)


def test_works_offline_once_opened(page, new_server, request):
    # A server of the test's own, which it stops: the shared one serves on.
    other = new_server()
    first_screen(page, other.url)
    # The worker has kept the files before the server goes.
    page.worker_settled()
    other.stop()
    first_screen(page, other.url)
    answer(page, [("8", "8P")])
    screenshot = request.config.getoption("--screenshot")
    if screenshot:
        answer(page, [("12", "WP")], after=[("8", "8P")])
        page.driver.save_screenshot(screenshot)


def test_installable_with_its_icons_and_description(page, server):
    page.open(server.url)
    driver = page.driver
    description = driver.find_element(By.CSS_SELECTOR, "meta[name=description]")
    touch_icon = driver.find_element(By.CSS_SELECTOR, "link[rel=apple-touch-icon]")
    with urllib.request.urlopen(server.url + "manifest.webmanifest") as response:
        manifest = json.load(response)
    assert manifest["id"] and manifest["start_url"] == "./"
    # A search result and an installed app describe it alike, in Korean.
    assert description.get_attribute("content") == manifest["description"]
    assert re.search("[\uac00-\ud7a3]", manifest["description"])
    icons = {(icon["sizes"], icon.get("purpose", "any")): icon["src"] for icon in manifest["icons"]}
    wanted = {("192x192", "any"), ("512x512", "any"), ("512x512", "maskable"), ("any", "any")}
    assert wanted <= set(icons)

    def png_size(address):
        with urllib.request.urlopen(urllib.parse.urljoin(server.url, address)) as response:
            data = response.read()
        assert data[:8] == b"\x89PNG\r\n\x1a\n"
        return struct.unpack(">II", data[16:24])

    for (sizes, _), src in icons.items():
        if src.endswith(".png"):
            width, height = png_size(src)
            assert f"{width}x{height}" == sizes
    assert png_size(touch_icon.get_attribute("href")) == (180, 180)


def test_maskable_icon_keeps_its_drawing_in_the_safe_zone(request):
    # A launcher may cut the icon down to the circle of 80% of its width.
    with open(os.path.join(request.config.getoption("--site"), "icon-maskable-512.png"),
              "rb") as file:
        data = file.read()
    width, height = struct.unpack(">II", data[16:24])
    at, idat = 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        if data[at + 4:at + 8] == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + 3 * width
    background = raw[1:4]
    drawn = [(x, y) for y in range(height) for x in range(width)
             if raw[y * stride + 1 + 3 * x:y * stride + 4 + 3 * x] != background]
    assert drawn, "the icon draws nothing"
    radius = 0.4 * width
    assert all((x + 0.5 - width / 2) ** 2 + (y + 0.5 - height / 2) ** 2 <= radius ** 2
               for x, y in drawn)


def test_the_page_weighs_at_most_28_kib_compressed(request):
    # What a phone downloads on a first visit, as bench/web.py weighs it: every
    # file but the licences, the READMEs and the program as a script for the
    # page opened as a file, which the served page never loads (test_file_page
    # checks), and the PNG icons, which only an installed app does.
    site = request.config.getoption("--site")
    names = [name for name in os.listdir(site)
             if not name.endswith(".png") and name not in ("LICENSE.txt",
                                                           "THIRD-PARTY-NOTICES.txt",
                                                           "README.txt", "README.ko.txt",
                                                           "gugudan-wasm.js")]
    assert "gugudan.wasm" in names
    weight = 0
    for name in names:
        with open(os.path.join(site, name), "rb") as file:
            weight += len(gzip.compress(file.read(), 9))
    assert weight <= 28 * 1024


def test_release_zip_holds_the_site_and_its_licences(request):
    path = request.config.getoption("--web-zip")
    if not path:
        pytest.skip("no zip given")
    site = request.config.getoption("--site")
    with zipfile.ZipFile(path) as archive:
        assert sorted(archive.namelist()) == sorted(os.listdir(site))
        for name in archive.namelist():
            with open(os.path.join(site, name), "rb") as file:
                assert archive.read(name) == file.read(), name
        # The page's program carries code of others: their licences go with it.
        assert b"Copyright (c) 2026 the gugudan authors" in archive.read("LICENSE.txt")
        notices = archive.read("THIRD-PARTY-NOTICES.txt").decode()
    for component, licence in [("musl", "Rich Felker"),
                               ("libc++", "Apache License"),
                               ("compiler-rt", "LLVM Exceptions"),
                               ("dlmalloc", "publicdomain/zero"),
                               ("JavaScript glue", "The Emscripten Authors")]:
        assert component in notices and licence in notices, component
