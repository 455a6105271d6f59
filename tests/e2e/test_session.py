"""Whole sessions through pipes: exact bytes out, exit status 0, nothing on stderr."""

import subprocess

import pytest

from sessions import SESSIONS

# The shared sessions, and two that are too long to write out there.
CASES = SESSIONS + [
    (b"1" + b"0" * 5000 + b"\n0\n", "PWP"),
    (b"0" * 5000 + b"4\n0\n", "P4P"),
]


@pytest.mark.parametrize("input_bytes,script", CASES)
def test_session_in_code_page_949(gugudan, input_bytes, script):
    result = gugudan.run(input_bytes)
    assert result.stdout == gugudan.session(script)
    assert result.returncode == 0
    assert result.stderr == b""


def test_arguments_are_ignored(gugudan):
    result = gugudan.run(b"4\n0\n", args=["--help", "9", "-"])
    assert result.stdout == gugudan.session("P4P")
    assert result.returncode == 0


# Which locale variable is read, and in which order, is the unit table
# LocaleMeansUtf8's; here, that the program reads each of LC_ALL, LC_CTYPE and LANG
# (the first set one, empty counting as unset) and writes what it says. A fresh
# machine, cron and a service set none, which means UTF-8.
LOCALES = {
    "none": ({}, "utf-8"),
    "LANG=C.UTF-8": ({"LANG": "C.UTF-8"}, "utf-8"),
    "LANG=ko_KR.EUC-KR": ({"LANG": "ko_KR.EUC-KR"}, "cp949"),
    "LC_ALL=C over LANG": ({"LC_ALL": "C", "LANG": "ko_KR.EUC-KR"}, "utf-8"),
    "LC_ALL=ko_KR.EUC-KR over LANG": ({"LC_ALL": "ko_KR.EUC-KR", "LANG": "ko_KR.UTF-8"}, "cp949"),
    # Need not be installed: the name alone decides.
    "LC_CTYPE=xx_YY.Utf-8 over LANG": ({"LC_CTYPE": "xx_YY.Utf-8", "LANG": "ko_KR.EUC-KR"},
                                       "utf-8"),
    "LC_CTYPE=ko_KR.EUC-KR after an empty LC_ALL": (
        {"LC_ALL": "", "LC_CTYPE": "ko_KR.EUC-KR", "LANG": "C.UTF-8"}, "cp949"),
}


@pytest.mark.parametrize("name", LOCALES)
def test_the_locale_variables_choose_utf8_or_code_page_949(gugudan, posix_only, name):
    locale, encoding = LOCALES[name]
    # The UTF-8 output must be exactly iconv's conversion of the code page 949 output.
    expected = gugudan.session("P3PWP")
    if encoding == "utf-8":
        expected = subprocess.run(["iconv", "-f", "CP949", "-t", "UTF-8"], input=expected,
                                  capture_output=True, check=True).stdout
    result = gugudan.run(b"3\nno\n0\n", env=gugudan.env(locale))
    assert result.stdout == expected
    assert result.returncode == 0


@pytest.mark.parametrize("input_bytes,script", [
    (b"5\x1a7\n0\n", "P5P"),        # Ctrl-Z right after a number
    (b"5\n\x1a\n7\n0\n", "P5P"),    # on a line of its own
    (b"\x1a", "P"),
    (b"5\r\n6\r\n0\r\n", "P5P6P"),  # CR LF, read in binary
])
def test_ctrl_z_ends_redirected_input_on_windows(gugudan, input_bytes, script):
    if not gugudan.windows:
        pytest.skip("a Windows text-mode rule")
    result = gugudan.run(input_bytes)
    assert result.stdout == gugudan.session(script)
    assert result.returncode == 0
