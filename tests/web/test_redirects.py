"""The page on a host that sends one of its two addresses, `.../index.html` and
`.../`, on to the other (hosts that serve "pretty" addresses do), in Chromium and
Firefox: a session plays at both addresses on the first visit and every visit
after, online and with the host gone. A browser refuses a redirected response
as the answer to a navigation, so a worker that kept one would leave the page
unreachable at that address from the second visit on."""

import os
import urllib.parse

import pytest
from selenium.webdriver.support.ui import WebDriverWait

from conftest import FIRST_SCREEN, SESSIONS, run_in_firefox, transcript

# A table, a wrong answer and the end.
SESSION = SESSIONS["7 / 12 / 0"]
STEPS = [(SESSION[count - 1][0], transcript(SESSION[:count]))
         for count in range(1, len(SESSION) + 1)]

# (the file asked for, "" for the folder; the host's status; where it sends the
# browser, relative to the folder)
REDIRECTS = [
    pytest.param("index.html", 301, "./", id="index.html-to-folder-301"),  # as Netlify does
    pytest.param("index.html", 308, "./", id="index.html-to-folder-308"),  # Cloudflare Pages
    pytest.param("", 301, "index.html", id="folder-to-index.html-301"),
]


def visits(host, name, target):
    """[(visit, address asked for, address the page is then at)]: the first at the
    address the host redirects, then the second and third at both addresses,
    which the worker answers for the host."""
    redirected = host.url + name
    both = [host.url + "index.html", host.url]
    return ([(1, redirected, urllib.parse.urljoin(redirected, target))] +
            [(visit, address, address) for visit in (2, 3) for address in both])


def marker(host, visit, address):
    """A page outside the worker's scope, opened before a visit, so that the host's
    log shows where each visit begins."""
    return f"http://127.0.0.1:{host.port}/visit-{visit}-{urllib.parse.quote(address, safe='')}"


def host_answered(host):
    """For each visit the host's log marks, in order, whether the host was asked
    for the page itself (either of its addresses), not only for its worker."""
    answered = []
    for name, _ in host.responses:
        if name.startswith("visit-"):
            answered.append(False)
        elif name in ("index.html", "") and answered:
            answered[-1] = True
    return answered


# (scope) => whether the worker of SCOPE is active with no other installing or
# waiting: the next visit is then its to answer. Also run in Firefox.
WORKER_SETTLED = """(scope) => navigator.serviceWorker.getRegistration(scope).then(
  (r) => Boolean(r && r.active && r.active.state === "activated" && !r.installing &&
                 !r.waiting))"""


def play_visit(page, before, address):
    """Opens BEFORE, then ADDRESS, and plays the session there: what the visit came
    to, as tools/firefox-visits.mjs reports it."""
    page.open(before)
    page.open(address)
    driver = page.driver
    if not driver.execute_script("return document.getElementById('screen') !== null"):
        return {"address": address,
                "shown": driver.execute_script("return document.body.innerText")[:300]}
    screens = [page.wait_for(lambda s: s == FIRST_SCREEN, f"the first prompt at {address}")]
    for line, expected in STEPS:
        page.enter(line)
        screens.append(page.wait_for(lambda s: s == expected, f"the answer to {line!r}"))
    return {"address": address, "at": driver.current_url, "screens": screens,
            "ended": driver.execute_script("return !document.getElementById('ended').hidden")}


def worker_settled(page, scope):
    page.driver.set_script_timeout(5)
    WebDriverWait(page.driver, 30, poll_frequency=0.05).until(
        lambda driver: driver.execute_async_script(
            "const [scope, done] = arguments;"
            f"({WORKER_SETTLED})(scope).then(done, () => done(false));", scope))


def played(address, at):
    """A visit that played the whole session."""
    return {"address": address, "at": at, "screens": [FIRST_SCREEN] + [s for _, s in STEPS],
            "ended": True}


@pytest.mark.parametrize("name, status, target", REDIRECTS)
def test_both_addresses_play_on_every_visit_online_and_offline(page, new_server, name, status,
                                                               target):
    host = new_server(redirects={name: (status, target)})
    online = visits(host, name, target)
    for visit, address, at in online:
        assert play_visit(page, marker(host, visit, address), address) == played(address, at), \
            f"visit {visit}"
        worker_settled(page, host.url)
    assert (name, status) in host.responses  # the first visit was redirected
    # Only the first visit came from the host; every later one from the worker.
    assert host_answered(host) == [visit == 1 for visit, _, _ in online]
    host.stop()
    for address in (host.url + "index.html", host.url):
        assert play_visit(page, "about:blank", address) == played(address, address), \
            "offline"


def test_a_redirect_to_another_builds_page_installs_no_worker(page, new_server):
    # The worker keeps what a redirect brought only if it is its build's file:
    # here index.html is sent on to a page changed since.
    host = new_server(redirects={"index.html": (301, "changed.html")})
    folder = host.path("apps/gugudan")
    with open(os.path.join(folder, "index.html"), encoding="utf-8") as file:
        text = file.read()
    with open(os.path.join(folder, "changed.html"), "w", encoding="utf-8") as file:
        file.write(text.replace("<main>", '<main data-deploy="changed">', 1))
    assert play_visit(page, "about:blank", host.url) == played(host.url, host.url)
    # The worker's own account of its install: it ends redundant, its cache gone.
    state = page.worker_install()
    assert state == ["redundant", 0]
    assert ("index.html", 301) in host.responses and ("changed.html", 200) in host.responses


@pytest.mark.parametrize("name, status, target", REDIRECTS)
def test_both_addresses_play_on_every_visit_online_and_offline_in_firefox(
        browser_tools, new_server, tmp_path, name, status, target):
    host = new_server(redirects={name: (status, target)})
    job = {"profile": str(tmp_path / "profile"), "first_screen": FIRST_SCREEN, "steps": STEPS,
           "scope": host.url, "worker_settled": WORKER_SETTLED}
    online = visits(host, name, target)
    report = run_in_firefox(browser_tools, "firefox-visits.mjs", {
        **job, "visits": [[marker(host, visit, address), address]
                          for visit, address, _ in online]}, timeout=300)
    for (visit, address, at), seen in zip(online, report["visits"], strict=True):
        assert seen == played(address, at), f"visit {visit}"
    assert (name, status) in host.responses
    assert host_answered(host) == [visit == 1 for visit, _, _ in online]
    # Firefox closed and opened again on the same profile, the host gone.
    host.stop()
    offline = [host.url + "index.html", host.url]
    report = run_in_firefox(browser_tools, "firefox-visits.mjs", {
        **job, "visits": [["about:blank", address] for address in offline]}, timeout=300)
    for address, seen in zip(offline, report["visits"], strict=True):
        assert seen == played(address, address), "offline"
