"""Whole sessions through pipes: exact bytes out, exit status 0, nothing on stderr."""

import subprocess

import pytest

from conftest import PROMPT, WRONG_INPUT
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


def test_row_layout(gugudan):
    out = gugudan.run(b"1\n9\n0\n").stdout
    rows = [r for r in out.split(gugudan.line_end) if b"*" in r]
    assert rows[0] == b"1*1=  1"
    assert rows[-1] == b"9*9= 81"
    assert all(len(r) == 7 for r in rows)


def test_blank_line_after_a_table_none_after_the_message(gugudan):
    le = gugudan.line_end
    out = gugudan.run(b"7\n10\n0\n").stdout
    assert b"7*9= 63" + le + le + PROMPT[1:] in out
    assert WRONG_INPUT + le + PROMPT[1:] in out


def test_arguments_are_ignored(gugudan):
    result = gugudan.run(b"4\n0\n", args=["--help", "9", "-"])
    assert result.stdout == gugudan.session("P4P")
    assert result.returncode == 0


# A fresh machine, cron and a service set no locale, and a C locale is almost
# never a choice of encoding: those mean UTF-8, as any name that says UTF-8 does.
@pytest.mark.parametrize("locale", [
    {},
    {"LANG": "C"},
    {"LANG": "POSIX"},
    {"LC_ALL": "C", "LANG": "ko_KR.EUC-KR"},
    {"LC_ALL": "", "LC_CTYPE": "", "LANG": ""},
    {"LANG": "C.UTF-8"},
    {"LANG": "ko_KR.UTF-8"},
    {"LC_ALL": "ko_KR.utf8"},
    {"LC_CTYPE": "xx_YY.Utf-8", "LANG": "ko_KR.EUC-KR"},  # need not be installed
], ids=lambda locale: " ".join(f"{k}={v}" for k, v in locale.items()) or "none")
def test_utf8_c_or_no_locale_writes_the_same_words_in_utf8(gugudan, posix_only, locale):
    # The UTF-8 output must be exactly iconv's conversion of the code page 949 output.
    expected = subprocess.run(["iconv", "-f", "CP949", "-t", "UTF-8"],
                              input=gugudan.session("P3PWP"), capture_output=True,
                              check=True).stdout
    result = gugudan.run(b"3\nno\n0\n", env=gugudan.env(locale))
    assert result.stdout == expected
    assert result.returncode == 0


@pytest.mark.parametrize("locale", [
    {"LANG": "ko_KR.EUC-KR"},
    {"LANG": "ko_KR.eucKR"},
    {"LANG": "ko_KR.euckr"},
    {"LANG": "ko_KR.CP949"},
    {"LANG": "ko_KR"},
    {"LANG": "en_US.ISO-8859-1"},
    {"LC_ALL": "ko_KR.EUC-KR", "LANG": "ko_KR.UTF-8"},
    {"LC_ALL": "", "LC_CTYPE": "ko_KR.EUC-KR", "LANG": "C.UTF-8"},
    {"LC_CTYPE": "ko_KR.EUC-KR", "LANG": "C"},
], ids=lambda locale: " ".join(f"{k}={v}" for k, v in locale.items()))
def test_other_locales_write_code_page_949(gugudan, posix_only, locale):
    result = gugudan.run(b"3\nno\n0\n", env=gugudan.env(locale))
    assert result.stdout == gugudan.session("P3PWP")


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
