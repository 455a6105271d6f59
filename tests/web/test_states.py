"""The states a user of the page can meet, in Chromium: on a phone, while the
program loads, when it can't be loaded, scrolled back, after a huge paste, and
across deploys of the page."""

import base64
import hashlib
import os
import re
import subprocess
import time

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from browser import chromium
from conftest import (CRASH_ON_LINE, FIRST_SCREEN, answer, crash_and_retry, first_screen, output,
                      page_in, transcript)
from sessions import WRONG_TEXT as WRONG

FAILURE = "프로그램을 불러오지 못했습니다"


def visible(page, element_id):
    return page.driver.find_element(By.ID, element_id).is_displayed()


def controls(page):
    """Whether the field, 확인 and each key of the keypad take input."""
    return page.driver.execute_script(
        "return ['answer', 'send'].map(id => document.getElementById(id))"
        ".concat(Array.from(document.querySelectorAll('#keypad button')))"
        ".map(control => !control.disabled)")


def at_newest_line(page):
    return page.driver.execute_script(
        "const s = document.getElementById('screen');"
        "return s.scrollTop + s.clientHeight >= s.scrollHeight - 4")


def test_phone_answers_by_taps_alone(phone, server, request):
    first_screen(phone, server.url)
    phone.ready()
    assert visible(phone, "keypad")
    # A tap on a key is a line: no keyboard, no Enter.
    phone.driver.find_element(By.XPATH, "//div[@id='keypad']/button[text()='7']").click()
    phone.wait_for(lambda s: s == transcript([("7", "7P")]), "the table of 7 from one tap")
    # Every target at least 44 by 44 CSS pixels, all of them on the screen.
    sizes = phone.driver.execute_script(
        "return Array.from(document.querySelectorAll('button, input'))"
        ".filter(e => e.offsetParent !== null).map(e => {"
        "  const r = e.getBoundingClientRect();"
        "  return [e.id || e.textContent, r.width, r.height, r.bottom <= innerHeight]; })")
    assert len(sizes) == 12  # the field, 확인 and ten keys
    assert all(w >= 44 and h >= 44 and shown for _, w, h, shown in sizes), sizes

    # Anything else goes in the field and is sent with 확인. While the field has
    # focus the system keyboard is up, and the keypad makes room for it.
    phone.ready()
    phone.field().send_keys("12")
    assert not visible(phone, "keypad")
    phone.driver.find_element(By.ID, "send").click()
    phone.wait_for(lambda s: s == transcript([("7", "7P"), ("12", "WP")]), "the message from 확인")
    assert phone.focused_id() == "answer"
    assert at_newest_line(phone)
    phone.driver.execute_script("document.activeElement.blur()")
    assert visible(phone, "keypad")

    screenshot = request.config.getoption("--screenshot")
    if screenshot:
        phone.driver.save_screenshot(os.path.join(os.path.dirname(screenshot),
                                                  "screenshot-phone.png"))
    phone.ready()
    phone.driver.find_element(By.XPATH, "//div[@id='keypad']/button[text()='0']").click()
    phone.wait_for(lambda s: visible(phone, "ended"), "the end")
    assert controls(phone) == [False] * 12


def test_desktop_has_no_keypad_and_sends_with_the_button(page, server):
    first_screen(page, server.url)
    assert not visible(page, "keypad")
    page.ready()
    send = page.driver.find_element(By.ID, "send")
    assert (send.text, send.get_attribute("type")) == ("확인", "submit")
    page.field().send_keys("3")
    send.click()
    page.wait_for(lambda s: s == transcript([("3", "3P")]), "the table of 3")


# Notes, as the page is parsed and once its scripts have run, whether the field
# and 확인 take input, and what the screen holds.
WATCH_CONTROLS = """
window.early = [];
new MutationObserver((changes, observer) => {
  const field = document.getElementById('answer'), send = document.getElementById('send');
  if (field && send) {
    window.early.push(['parsed', field.disabled, send.disabled]);
    observer.disconnect();
  }
}).observe(document, {childList: true, subtree: true});
document.addEventListener('DOMContentLoaded', () => {
  window.early.push(['scripts run', document.getElementById('answer').disabled,
                     document.getElementById('send').disabled,
                     document.getElementById('screen').textContent]);
});
"""


def test_nothing_takes_input_until_the_program_asks(page, new_server):
    slow = new_server(wasm_delay=1.5)
    page.before_scripts(WATCH_CONTROLS)
    page.open(slow.url)
    page.ready()
    # The first screen from the start; the field disabled from the first
    # moment it exists, so Enter can neither send a line nor reload the page,
    # and nothing is echoed early.
    assert page.driver.execute_script("return window.early") == [
        ["parsed", True, True], ["scripts run", True, True, FIRST_SCREEN]]
    assert controls(page) == [True, True] + [True] * 10
    assert page.focused_id() == "answer"
    assert "?" not in page.driver.current_url
    answer(page, [("5", "5P")])


def run_inline_script_after_page_js(folder):
    """Makes index.html's inline script run only once page.js has run, as it may
    when a busy browser gets to the deferred script first; its digest in the
    policy is written again to match."""
    index = os.path.join(folder, "index.html")
    with open(index, encoding="utf-8") as file:
        text = file.read()
    opening = '<script type="module" async>'
    body = text.split(opening, 1)[1].split("</script>", 1)[0]
    # Deferred scripts have all run by the time DOMContentLoaded is fired.
    late = ("\nconst late = () => {" + body + "};\n"
            "if (performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd > 0) {\n"
            "  late();\n} else {\n  document.addEventListener('DOMContentLoaded', late);\n}\n")
    digest = base64.b64encode(hashlib.sha256(late.encode()).digest()).decode()
    text = re.sub(r"'sha256-[A-Za-z0-9+/=]+'", f"'sha256-{digest}'",
                  text.replace(opening + body, opening + late))
    with open(index, "w", encoding="utf-8") as file:
        file.write(text)


@pytest.mark.parametrize("order", ["as-written", "page-js-first"])
@pytest.mark.parametrize("damage", ["missing", "broken"])
def test_failed_load_says_so_and_retry_works_once_the_file_is_back(page, new_server, damage,
                                                                    order, request):
    other = new_server(missing=["gugudan.wasm"] if damage == "missing" else [])
    if order == "page-js-first":
        run_inline_script_after_page_js(other.path("apps/gugudan"))
    wasm = os.path.join(other.path("apps/gugudan"), "gugudan.wasm")
    with open(os.path.join(request.config.getoption("--site"), "gugudan.wasm"), "rb") as file:
        whole = file.read()
    if damage == "broken":
        with open(wasm, "wb") as file:
            file.write(whole[:len(whole) // 2])  # a half-uploaded copy
        broken_at = os.stat(wasm).st_mtime
    page.open(other.url)
    WebDriverWait(page.driver, 30).until(lambda _: visible(page, "failed"))
    message = page.driver.find_element(By.ID, "failed-message")
    retry = page.driver.find_element(By.ID, "retry")
    assert message.text == FAILURE
    assert page.state() == "failed"
    assert page.screen() == ""  # no prompt that nothing would answer
    assert retry.text == "다시 시도"
    assert retry.get_attribute("aria-describedby") == "failed-message"
    assert page.focused_id() == "retry"
    assert controls(page) == [False] * 12
    assert not visible(page, "ended")
    # Nothing left unhandled.
    errors = [entry["message"] for entry in page.driver.get_log("browser")
              if "Uncaught" in entry["message"]]
    assert errors == []

    # Asked for once, whichever of the page's scripts ran first: a second copy
    # would cost a phone the download again, and could be what a retry is given.
    assert [name for name, _ in other.responses if name == "gugudan.wasm"] == ["gugudan.wasm"]
    # The manifest is named either way.
    assert page.driver.execute_script(
        "return document.querySelector('link[rel=manifest]') !== null")

    with open(wasm, "wb") as file:
        file.write(whole)
    if damage == "broken":
        # Mended within the same second: asked whether its copy is still
        # good, the server would say yes.
        os.utime(wasm, (broken_at, broken_at))
    retry.click()
    first_screen(page)
    page.ready()
    assert not visible(page, "failed")
    answer(page, [("4", "4P")])


# Notes each state the page names, in order, from before its scripts run, and
# the time (Date.now()) it last took each.
WATCH_STATES = """
window.states = [];
window.stateTimes = {};
new MutationObserver(() => {
  const state = document.body && document.body.dataset.state;
  if (state && state !== window.states[window.states.length - 1]) {
    window.states.push(state);
    window.stateTimes[state] = Date.now();
  }
}).observe(document, {childList: true, subtree: true, attributes: true,
                      attributeFilter: ['data-state']});
"""


def states_seen(page):
    return page.driver.execute_script("return window.states")


def seconds_at(page, state):
    """When the page last took STATE, in seconds since 1970, as time.time() counts."""
    return page.driver.execute_script("return window.stateTimes[arguments[0]]", state) / 1000


def test_the_page_names_each_state_it_is_in(page, server):
    page.before_scripts(WATCH_STATES)
    page.open(server.url)
    page.ready()
    assert states_seen(page) == ["loading", "waiting"]
    page.enter("0")
    page.wait_for(lambda s: page.state() == "ended", "the end")
    assert page.focused_id() == "restart"
    page.driver.find_element(By.ID, "restart").click()
    page.ready()
    assert states_seen(page) == ["loading", "waiting", "ended", "loading", "waiting"]
    assert page.focused_id() == "answer"
    assert (visible(page, "ended"), visible(page, "failed")) == (False, False)


@pytest.mark.parametrize("crash", ["abort", "trap"])
def test_a_program_that_crashes_says_so_and_retry_starts_afresh(page, server, crash):
    page.before_scripts(WATCH_STATES, CRASH_ON_LINE % (crash, 2))

    def crashed():
        # Not a download that failed: the program stopped, and what it wrote
        # stays (crash_and_retry checks the screen).
        assert states_seen(page) == ["loading", "waiting", "crashed"]
        assert visible(page, "failed") and not visible(page, "ended")
        assert page.focused_id() == "retry"
        assert controls(page) == [False] * 12
    crash_and_retry(page, server.url, crashed)
    assert states_seen(page) == ["loading", "waiting", "crashed", "loading", "waiting"]


@pytest.fixture
def impatient_page(tmp_path):
    """A page the test reads as soon as its document is parsed, as a person does,
    rather than once every file it asked for has come (the load event, which a
    stalled download holds back)."""
    with page_in(chromium(tmp_path / "profile", page_load_strategy="eager")) as page:
        yield page


# The page's clock in these tests: a stalled load fails after 2 seconds without a
# byte, rather than 20. One test keeps the shipped 20. Each test takes the page's
# failure's own time, never how soon the test saw it.
STALL_MS = 2000


def retry_once_the_file_comes(page, server):
    """Lets the held file go, 다시 시도 on the shipped clock, and the table of 9."""
    server.release()
    page.driver.execute_script("delete self.gugudanTestTimes")
    page.driver.find_element(By.ID, "retry").click()
    first_screen(page)
    answer(page, [("9", "9P")])


@pytest.mark.parametrize("file, clock", [("gugudan.wasm", "shipped"), ("gugudan.js", "short")])
def test_a_stalled_download_fails_and_retry_works_once_the_file_comes(impatient_page,
                                                                      new_server, file, clock):
    page = impatient_page
    stalled = new_server(stalled=file)
    page.before_scripts(WATCH_STATES)
    if clock == "short":
        page.set_times(loadTimeout=STALL_MS)
    opened = time.time()
    page.open(stalled.url)
    WebDriverWait(page.driver, 40).until(lambda _: visible(page, "failed"))
    assert not stalled.gave_up  # the page gave up first, not the server
    assert page.state() == "failed"
    assert page.focused_id() == "retry"
    if clock == "shipped":
        # The page's own 20 seconds, never fewer.
        assert seconds_at(page, "failed") - opened >= 20
    retry_once_the_file_comes(page, stalled)


# Notes each text the loading status takes, from before the page's scripts run:
# what a screen reader would announce.
WATCH_LOADING = """
window.announced = [];
new MutationObserver(() => {
  const status = document.getElementById('loading');
  const text = status ? status.textContent : '';
  if (text !== (window.announced[window.announced.length - 1] || '')) window.announced.push(text);
}).observe(document, {childList: true, subtree: true, characterData: true});
"""


def progress_shown(page):
    """The loading bar's [value, max], if it is on the screen."""
    return page.driver.execute_script(
        "const bar = document.querySelector('#loading progress');"
        "return bar && bar.offsetParent !== null ? [bar.value, bar.max] : null")


def test_a_slow_download_shows_how_far_it_has_got_and_says_so_once(impatient_page, new_server):
    page = impatient_page
    slow = new_server(trickled="gugudan.wasm", parts=4)
    size = os.path.getsize(os.path.join(slow.path("apps/gugudan"), "gugudan.wasm"))
    page.before_scripts(WATCH_LOADING)
    page.open(slow.url)
    for part in range(1, 5):
        slow.send_part()
        WebDriverWait(page.driver, 10, poll_frequency=0.05).until(
            lambda _: len(slow.sent) == part + 1)
        sent = slow.sent[-1][0]
        if part < 4:
            # Still loading: the bar, once the load has taken a second, at the
            # bytes that came.
            WebDriverWait(page.driver, 10, poll_frequency=0.05).until(
                lambda _: progress_shown(page) == [sent, size])
            assert page.state() == "loading"
    page.ready()
    assert progress_shown(page) is None
    # Announced once as it appeared, and silently gone; the bar's moves are not
    # announced.
    assert page.driver.execute_script("return window.announced") == [
        "프로그램을 불러오는 중입니다", ""]
    answer(page, [("5", "5P")])


def test_a_download_that_stops_half_way_fails_once_no_byte_has_come_for_a_while(
        impatient_page, new_server):
    # The page's wait is a minute until the first part has come, then the short
    # one: only a page that waits afresh from each byte fails soon after the
    # second part, however slowly the machine runs the test.
    page = impatient_page
    slow = new_server(trickled="gugudan.wasm", parts=4)
    page.before_scripts(WATCH_STATES)
    page.set_times(loadTimeout=60_000, progressAfter=0)
    page.open(slow.url)
    slow.send_part()
    WebDriverWait(page.driver, 10, poll_frequency=0.05).until(
        lambda _: (progress_shown(page) or [None])[0] == slow.sent[-1][0])
    page.driver.execute_script(f"self.gugudanTestTimes.loadTimeout = {STALL_MS}")
    slow.send_part()
    WebDriverWait(page.driver, 10).until(lambda _: len(slow.sent) == 3)
    last_byte = slow.sent[-1][1]
    WebDriverWait(page.driver, 30).until(lambda _: page.state() == "failed")
    # Not before its wait from the last byte was over (Date.now() is coarse by a
    # few milliseconds).
    assert seconds_at(page, "failed") - last_byte >= STALL_MS / 1000 - 0.05
    assert states_seen(page) == ["loading", "failed"]
    assert page.focused_id() == "retry"
    retry_once_the_file_comes(page, slow)


@pytest.mark.parametrize("ranges", [True, False], ids=["resumed", "server-without-ranges"])
def test_a_retry_after_a_dropped_connection_fetches_only_the_rest(impatient_page, new_server,
                                                                 ranges):
    page = impatient_page
    slow = new_server(trickled="gugudan.wasm", parts=4, cut_after=2, ranges=ranges)
    page.open(slow.url)
    slow.send_part()
    slow.send_part()
    WebDriverWait(page.driver, 10).until(lambda _: page.state() == "failed")
    came = slow.sent[-1][0]
    page.driver.find_element(By.ID, "retry").click()
    answer(page, [("9", "9P")])
    # Half the file came before the drop: a server that can sends the other half
    # alone; one that can't sends it all again, and the page takes that. (The
    # worker's install, once the program runs, may fetch it after these two.)
    wasm = [status for name, status in slow.responses if name == "gugudan.wasm"]
    assert wasm[:2] == ([200, 206] if ranges else [200, 200])
    assert slow.ranges == ([("gugudan.wasm", came)] if ranges else [])


def test_empty_lines_are_not_sent(page, server):
    page.open(server.url)
    page.ready()
    send = page.driver.find_element(By.ID, "send")
    for _ in range(30):
        send.click()
    page.field().send_keys("   \n")
    assert page.screen() == FIRST_SCREEN
    assert page.field().get_attribute("value") == ""
    answer(page, [("5", "5P")])


def test_enter_twice_after_0_leaves_the_end_on_the_screen(page, server):
    # However late the second Enter comes after 다시 시작 took the focus, the
    # guard has not yet let go: the test's clock, not the machine's speed.
    page.before_scripts(WATCH_STATES)
    page.set_times(settleTime=600_000)
    page.open(server.url)
    answer(page, [("6", "6P")])
    page.ready()
    page.field().send_keys("0" + Keys.ENTER + Keys.ENTER)
    page.wait_for(lambda s: page.state() == "ended", "the end")
    assert page.driver.find_element(By.ID, "ended").text.startswith("종료되었습니다")
    assert page.screen() == transcript([("6", "6P"), ("0", "")])
    assert states_seen(page) == ["loading", "waiting", "ended"]
    # A deliberate press, once the guard's time is over, still starts again.
    page.driver.execute_script("self.gugudanTestTimes.settleTime = 0")
    assert page.focused_id() == "restart"
    page.driver.switch_to.active_element.send_keys(Keys.ENTER)
    first_screen(page)
    page.ready()


@pytest.mark.parametrize("key", [Keys.ENTER, Keys.SPACE], ids=["Enter", "Space"])
def test_a_press_after_tabbing_back_to_restart_starts_again_at_once(page, server, key):
    page.open(server.url)
    page.enter("0")
    page.wait_for(lambda s: page.state() == "ended", "the end")
    ActionChains(page.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT) \
        .perform()
    assert page.focused_id() != "restart"
    # Back by the user's own Tab, and pressed straight away: that is meant.
    ActionChains(page.driver).send_keys(Keys.TAB).send_keys(key).perform()
    page.wait_for(lambda s: s == FIRST_SCREEN and page.state() != "ended", "a fresh first screen")
    page.ready()
    assert page.focused_id() == "answer"


def nine_tables(page, server):
    """The page opened and the nine tables entered, one by one: their lines."""
    first_screen(page, server.url)
    lines = [(str(n), f"{n}P") for n in range(1, 10)]
    answer(page, lines)
    return lines


def test_entering_a_line_or_restarting_follows_the_newest_line_again(page, server):
    lines = nine_tables(page, server)
    # Scrolled back to read the first table.
    page.driver.execute_script("document.getElementById('screen').scrollTop = 0")
    WebDriverWait(page.driver, 5).until(lambda _: not at_newest_line(page))
    answer(page, [("5", "5P")], after=lines)
    WebDriverWait(page.driver, 5).until(lambda _: at_newest_line(page))

    page.driver.execute_script("document.getElementById('screen').scrollTop = 0")
    page.enter("0")
    page.wait_for(lambda s: visible(page, "ended"), "the end")
    page.driver.find_element(By.ID, "restart").click()
    first_screen(page)
    answer(page, lines)
    WebDriverWait(page.driver, 5).until(lambda _: at_newest_line(page))


def test_scrolling_back_as_a_table_arrives_is_not_undone(page, server):
    # The user scrolls back in the very frame the table of 5 is written, before
    # the page has scrolled to it: the frame's scroll must not take them back.
    lines = nine_tables(page, server)
    page.driver.execute_script(
        "const s = document.getElementById('screen');"
        "const o = new MutationObserver(() => {"
        "  if (s.textContent.split('5*9=').length === 3) { s.scrollTop = 0; o.disconnect(); }"
        "});"
        "o.observe(s, {childList: true, characterData: true, subtree: true});")
    answer(page, [("5", "5P")], after=lines)
    # Two frames on, the page has done whatever it does after a write.
    page.driver.execute_async_script(
        "const done = arguments[0];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
    assert page.driver.execute_script("return document.getElementById('screen').scrollTop") == 0
    assert not at_newest_line(page)


def test_a_pasted_megabyte_is_bounded_and_the_page_answers_on(page, server):
    first_screen(page, server.url)
    page.driver.execute_script(
        "const f = document.getElementById('answer'); f.value = 'a'.repeat(1 << 20);"
        "f.form.requestSubmit();")
    page.wait_for(lambda s: s.endswith(WRONG + output("P")), "the message for the paste", 60)
    length = page.driver.execute_script(
        "return document.getElementById('screen').textContent.length")
    assert length <= 400000
    page.enter("2")
    page.wait_for(lambda s: s.endswith("2\n" + output("2P")), "the table of 2 after it")


# --- Deploys and the service worker ---------------------------------------------

def new_worker_waiting(page):
    """Waits until the page has found a new build and installed its worker."""
    page.driver.set_script_timeout(30)
    page.driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "navigator.serviceWorker.getRegistration().then(function check(r) {"
        "  if (r.waiting) { done(true); } else { setTimeout(() => check(r), 50); } });")


def deploy_changed(folder, marker, write_site_worker):
    """A new build of the same version: index.html changed, and the worker written
    for it as the build writes it."""
    index = os.path.join(folder, "index.html")
    with open(index, encoding="utf-8") as file:
        text = file.read()
    with open(index, "w", encoding="utf-8") as file:
        file.write(re.sub("<main[^>]*>", f'<main data-deploy="{marker}">', text, count=1))
    subprocess.run(["cmake", f"-DSITE={folder}", "-P", write_site_worker],
                   check=True, capture_output=True, timeout=60)


def deploy_marker(page):
    return page.driver.execute_script(
        "return document.querySelector('main').dataset.deploy || null")


def visit(page, url, online=True):
    """A return visit: the page closed, and opened again once the browser has done
    what it does when the last page of a copy closes (a waiting worker takes
    over)."""
    if online:
        origin = url.split("/", 3)
        page.open("/".join(origin[:3]) + "/")  # the site's root, outside every copy
        page.driver.set_script_timeout(30)
        page.driver.execute_async_script(
            "const [scope, done] = arguments;"
            "navigator.serviceWorker.getRegistration(scope).then(function check(r) {"
            "  if (r && (r.installing || r.waiting)) { setTimeout(() => check(r), 50); }"
            "  else { done(true); } });", url)
    else:
        page.open("about:blank")
    first_screen(page, url)


def reloaded_into(page, marker):
    """Reloads the page, as a visitor told "reload" does, and waits until it shows
    the build marked `marker` (None: the build as the web build wrote it)."""
    page.driver.refresh()

    def shows():
        try:
            return deploy_marker(page) == marker and page.screen() == FIRST_SCREEN
        except Exception:
            return False  # between two loads
    try:
        WebDriverWait(page.driver, 30, poll_frequency=0.05).until(lambda _: shows())
    except Exception as error:
        raise AssertionError(f"a reload never brought the build {marker!r}; it shows "
                             f"{deploy_marker(page)!r}") from error


def test_the_worker_takes_the_files_the_page_loaded_from_the_browsers_cache(page, new_server):
    other = new_server()
    page.open(other.url)
    page.ready()
    page.worker_settled()
    # The worker has kept every file of the build, and none came whole from the
    # server twice: the worker asked only whether the page's copies were good.
    downloads = [name for name, status in other.responses if status == 200]
    assert {"", "gugudan.js", "gugudan.wasm"} <= set(downloads)
    assert sorted(downloads) == sorted(set(downloads)), other.responses
    assert ("gugudan.wasm", 304) in other.responses
    other.stop()
    visit(page, other.url, online=False)
    answer(page, [("7", "7P")])


def test_a_reload_brings_a_changed_deploy_of_the_same_version(page, new_server, write_site_worker):
    other = new_server()
    first_screen(page, other.url)
    page.worker_settled()
    deploy_changed(other.path("apps/gugudan"), "second", write_site_worker)
    # The old build opens, finds the new one and, nothing entered yet, loads
    # again from it.
    reloaded_into(page, "second")
    answer(page, [("6", "6P")])
    # And the new build is what works offline.
    page.worker_settled()
    other.stop()
    visit(page, other.url, online=False)
    assert deploy_marker(page) == "second"
    answer(page, [("6", "6P")])


def served_by_its_worker(page, server, *scripts):
    """SERVER's page opened once, until its worker has installed, and then again,
    served by that worker as a returning visitor's page is, with SCRIPTS run before
    the page's own."""
    page.open(server.url)
    page.worker_settled()
    page.before_scripts(*scripts)
    first_screen(page, server.url)


def test_a_session_in_progress_is_not_replaced_by_a_new_deploy(page, new_server,
                                                               write_site_worker):
    other = new_server()
    served_by_its_worker(page, other)
    deploy_changed(other.path("apps/gugudan"), "second", write_site_worker)
    answer(page, [("3", "3P")])
    page.driver.execute_script("navigator.serviceWorker.getRegistration()"
                               ".then(r => r.update())")
    new_worker_waiting(page)
    answer(page, [("4", "4P")], after=[("3", "3P")])
    assert deploy_marker(page) is None


# Notes every message the page posts to a worker.
WATCH_MESSAGES = """
window.posted = [];
const post = ServiceWorker.prototype.postMessage;
ServiceWorker.prototype.postMessage = function (message, ...rest) {
  window.posted.push(message);
  return post.call(this, message, ...rest);
};
"""


def test_a_line_typed_and_not_entered_is_not_replaced_by_a_new_deploy(page, new_server,
                                                                     write_site_worker):
    other = new_server()
    served_by_its_worker(page, other, WATCH_MESSAGES)
    page.ready()
    deploy_changed(other.path("apps/gugudan"), "second", write_site_worker)
    page.field().send_keys("7")
    page.driver.execute_script("navigator.serviceWorker.getRegistration()"
                               ".then(r => r.update())")
    # Once the new worker has installed, the page has decided (in the same
    # moment) whether to let it take over.
    page.driver.set_script_timeout(30)
    page.driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "navigator.serviceWorker.getRegistration().then(function check(r) {"
        "  if ((r.waiting && r.waiting.state === 'installed') || window.posted.length) done(true);"
        "  else setTimeout(() => check(r), 20); });")
    assert page.driver.execute_script("return window.posted") == []
    assert page.field().get_attribute("value") == "7"
    page.field().send_keys(Keys.ENTER)
    page.wait_for(lambda s: s == transcript([("7", "7P")]), "the table of 7")
    assert deploy_marker(page) is None


def test_two_copies_on_one_site_both_work_offline_when_one_is_updated(page, new_server,
                                                                      write_site_worker):
    other = new_server(folders=("a", "b"))
    for folder in ("a", "b"):
        visit(page, other.url_of(folder))
        page.worker_settled()
    deploy_changed(other.path("a"), "a-updated", write_site_worker)
    page.open(other.url_of("a"))
    reloaded_into(page, "a-updated")
    page.worker_settled()
    other.stop()
    for folder, marker in (("a", "a-updated"), ("b", None)):
        visit(page, other.url_of(folder), online=False)
        assert deploy_marker(page) == marker
        answer(page, [("3", "3P")])


def test_a_half_deployed_site_installs_no_worker(page, new_server):
    # A file of another build beside this build's worker: the worker refuses to
    # cache the mix, and the page itself still works from the server.
    other = new_server()
    with open(os.path.join(other.path("apps/gugudan"), "page.css"), "a") as file:
        file.write("/* another build */\n")
    visit(page, other.url)
    # The worker's own account of its install: it ends redundant, not active.
    state = page.worker_install()
    assert state == ["redundant", 0]
    answer(page, [("8", "8P")])
