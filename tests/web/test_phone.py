"""A phone as it is really held, in Chromium's phone emulation: the on-screen
keyboard taking half the screen, the phone turned sideways, a small phone."""

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from conftest import first_screen, transcript
from sessions import PROMPT_TEXT as PROMPT


def hold(phone, width, height):
    """The phone's screen becomes width × height CSS pixels: the on-screen keyboard
    opening, or the phone turned."""
    landscape = width > height
    phone.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 3, "mobile": True,
        "screenOrientation": {"type": "landscapePrimary" if landscape else "portraitPrimary",
                              "angle": 90 if landscape else 0}})
    WebDriverWait(phone.driver, 5).until(lambda driver: driver.execute_script(
        "return [innerWidth, innerHeight]") == [width, height])


def tap(phone, key):
    phone.ready()
    phone.driver.find_element(By.XPATH, f"//div[@id='keypad']/button[text()='{key}']").click()


def eventually_in_view(phone, text, what):
    try:
        WebDriverWait(phone.driver, 5, poll_frequency=0.05).until(
            lambda _: phone.shows_in_screen(text))
    except Exception as error:
        raise AssertionError(f"{what} is not inside the screen's box") from error


def keys_too_small(phone):
    """Every key shown, if any is smaller than 44 × 44 CSS pixels or off the screen."""
    keys = phone.driver.execute_script(
        "return Array.from(document.querySelectorAll('#keypad button'))"
        ".filter(e => e.offsetParent !== null).map(e => {"
        "  const r = e.getBoundingClientRect();"
        "  return [e.textContent, r.width, r.height,"
        "          r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight]; })")
    assert len(keys) == 10, keys
    return [key for key in keys if key[1] < 44 or key[2] < 44 or not key[3]]


def test_the_newest_line_stays_in_view_as_the_screen_shrinks_and_turns(phone, server, request):
    first_screen(phone, server.url)
    for key in "789":
        tap(phone, key)
    phone.wait_for(lambda s: s == transcript([("7", "7P"), ("8", "8P"), ("9", "9P")]),
                   "three tables")
    eventually_in_view(phone, PROMPT, "the last prompt, at 390×844")
    hold(phone, 390, 500)  # the on-screen keyboard takes the rest
    eventually_in_view(phone, PROMPT, "the last prompt, at 390×500")
    screenshot = request.config.getoption("--screenshot")
    if screenshot:
        phone.driver.save_screenshot(screenshot.replace(".png", "-phone-keyboard.png"))
    hold(phone, 844, 390)  # turned
    eventually_in_view(phone, PROMPT, "the last prompt, turned to 844×390")


@pytest.mark.parametrize("width, height", [(844, 390), (568, 320)])
def test_a_table_and_its_prompt_fit_a_phone_held_sideways(phone, server, request, width, height):
    phone.open(server.url)
    hold(phone, width, height)
    first_screen(phone)
    tap(phone, "7")
    phone.wait_for(lambda s: s == transcript([("7", "7P")]), "the table of 7")
    eventually_in_view(phone, "7*1=  7", f"the table of 7 and the prompt, at {width}×{height}")
    assert keys_too_small(phone) == []
    screenshot = request.config.getoption("--screenshot")
    if screenshot and width == 844:
        phone.driver.save_screenshot(screenshot.replace(".png", "-phone-landscape.png"))
    # The field and 확인 stay in view too, and take a line.
    phone.ready()
    phone.field().send_keys("3")
    phone.driver.find_element(By.ID, "send").click()
    phone.wait_for(lambda s: s == transcript([("7", "7P"), ("3", "3P")]), "the table of 3")
    eventually_in_view(phone, "3*1=  3", f"the table of 3 and the prompt, at {width}×{height}")


def failure_screen(phone, new_server, width):
    phone.open(new_server(missing=["gugudan.wasm"]).url)
    hold(phone, width, 700)
    WebDriverWait(phone.driver, 30).until(lambda _: phone.state() == "failed")
    return "#failed"


def end_screen(phone, new_server, width):
    phone.open(new_server().url)
    hold(phone, width, 700)
    tap(phone, "0")
    WebDriverWait(phone.driver, 30).until(lambda _: phone.state() == "ended")
    return "#screen, #ended"


@pytest.mark.parametrize("width", [320, 360, 390])
@pytest.mark.parametrize("screen", [failure_screen, end_screen], ids=lambda f: f.__name__)
def test_korean_wraps_between_words_on_a_narrow_phone(phone, new_server, width, screen):
    # Narrow enough that the message, or the prompt, takes two lines.
    selector = screen(phone, new_server, width)
    assert phone.broken_words(selector) == []
    assert phone.driver.execute_script(
        "return document.querySelector(arguments[0]).getClientRects()[0].right <= innerWidth",
        selector)


def touch_tap(phone, key):
    """A finger's tap on a key of the keypad, as a touch screen reports it."""
    phone.ready()
    x, y = phone.driver.execute_script(
        "const r = Array.from(document.querySelectorAll('#keypad button'))"
        ".find(b => b.textContent === arguments[0]).getBoundingClientRect();"
        "return [r.x + r.width / 2, r.y + r.height / 2]", key)
    for kind, points in (("touchStart", [{"x": x, "y": y}]), ("touchEnd", [])):
        phone.driver.execute_cdp_cmd("Input.dispatchTouchEvent",
                                     {"type": kind, "touchPoints": points})


def test_a_tablets_keyboard_types_into_the_field_and_enter_never_repeats_a_key(phone, server):
    phone.open(server.url)
    hold(phone, 820, 1180)
    first_screen(phone)
    touch_tap(phone, "3")
    phone.wait_for(lambda s: s == transcript([("3", "3P")]), "the table of 3 from a tap")
    # The tap left the focus where it was, on no key: Enter, with nothing typed,
    # sends nothing. Then digits typed on the keyboard, one taken back, and Enter.
    assert phone.focused_id() != "answer"
    assert phone.driver.execute_script("return document.activeElement.closest('#keypad')") is None
    phone.ready()
    ActionChains(phone.driver).send_keys(Keys.ENTER).send_keys("45").send_keys(Keys.BACKSPACE) \
        .send_keys(Keys.ENTER).perform()
    phone.wait_for(lambda s: s == transcript([("3", "3P"), ("4", "4P")]),
                   "the table of 4, typed, and nothing before it")
    assert phone.field().get_attribute("value") == ""
    assert phone.driver.find_element(By.ID, "keypad").is_displayed()
