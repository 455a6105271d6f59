"""Runs the built gugudan for the end-to-end tests.

pytest tests/e2e --gugudan=PATH [--emulator=CMD] [--line-end=crlf] [--sanitized]
              [--packages=DIR --version-expected=VERSION --release-time-expected=SECONDS
               --file-time-expected=SECONDS
               --deb-architecture=ARCH --source=DIR]
"""

import os
import shlex
import subprocess
import sys

import pytest

# tests/sessions.py, the sessions every suite shares, and the other helpers of tests/.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import sessions  # noqa: E402
import reverse_order  # noqa: E402

pytest_collection_modifyitems = reverse_order.pytest_collection_modifyitems


# The locale that asks a POSIX build for those bytes by name. Nothing set, C and
# POSIX all mean UTF-8 there.
HOME_LOCALE = {"LANG": "ko_KR.EUC-KR"}


# A short session every package's program is run with: the table of 3, a wrong
# number, the end.
SESSION_INPUT = b"3\n12\n0\n"
SESSION = "P3PWP"


def run(command, timeout=300, **kwargs):
    """COMMAND's result (its words may be paths), which must succeed in time."""
    return subprocess.run([str(word) for word in command], capture_output=True, check=True,
                          timeout=timeout, **kwargs)


def session(script, line_end=b"\n"):
    """What the program writes for a script (sessions.output), in code page 949
    with the platform's line ends."""
    return sessions.output(script).encode("cp949").replace(b"\n", line_end)


def pytest_addoption(parser):
    reverse_order.add_option(parser)
    parser.addoption("--gugudan", required=True, help="the gugudan executable to test")
    parser.addoption("--emulator", default="", help="command that runs the executable, e.g. wine")
    parser.addoption("--line-end", default="lf", choices=["lf", "crlf"],
                     help="the line end the platform's text-mode output writes")
    parser.addoption("--sanitized", action="store_true",
                     help="the executable is built with sanitizers: skip memory measurements")
    parser.addoption("--packages", help="the folder the build wrote its packages to")
    parser.addoption("--version-expected", help="the project's version, as the packages carry it")
    parser.addoption("--release-time-expected",
                     help="the release's time in seconds since 1970, which the packages' "
                          "changelog and manual are dated")
    parser.addoption("--file-time-expected",
                     help="the time the packages' files carry (SOURCE_DATE_EPOCH, if the "
                          "build was given it)")
    parser.addoption("--deb-architecture", help="the Debian architecture the program is built for")
    parser.addoption("--linux-architecture", default="",
                     help="the architecture in the any-Linux tarball's name; empty if none is made")
    parser.addoption("--source", help="the source tree, for tests that build it another way")
    parser.addoption("--release-checkout",
                     help="a clean git checkout whose build/packages holds its whole release, "
                          "as make package wrote it: the signing tests sign and check that")


def pytest_configure(config):
    # A warning nobody expects fails the run.
    config.addinivalue_line("filterwarnings", "error")


class Gugudan:
    def __init__(self, config):
        self.command = shlex.split(config.getoption("--emulator")) + [
            os.path.abspath(config.getoption("--gugudan"))]
        self.emulator = config.getoption("--emulator")
        self.emulated = bool(self.emulator)
        self.line_end = b"\r\n" if config.getoption("--line-end") == "crlf" else b"\n"
        self.windows = self.line_end == b"\r\n"
        self.sanitized = config.getoption("--sanitized")

    def env(self, locale=None):
        """The test's environment: the locale variables given and no others. By
        default, an EUC-KR locale on Linux, so that the program writes its home
        code page 949 as session() spells it; Windows reads no locale variable
        (and Wine would take one as its own), so it gets none."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("LANG", "LANGUAGE") and not k.startswith("LC_")}
        if locale is None:
            locale = {} if self.windows else HOME_LOCALE
        env.update(locale)
        return env

    def run(self, input_bytes, env=None, args=(), **kwargs):
        return subprocess.run(self.command + list(args), input=input_bytes,
                              capture_output=True, env=env or self.env(), timeout=120,
                              **kwargs)

    def session(self, script):
        return session(script, self.line_end)

    def assert_session(self, command, **kwargs):
        """Runs COMMAND (its words may be paths) on the short session's input: it
        must write that session, say nothing on stderr and end with status 0."""
        result = subprocess.run([str(word) for word in command], input=SESSION_INPUT,
                                capture_output=True, env=kwargs.pop("env", None) or self.env(),
                                timeout=120, **kwargs)
        assert (result.stdout, result.stderr, result.returncode) == (
            self.session(SESSION), b"", 0), command


@pytest.fixture(scope="session")
def gugudan(request):
    return Gugudan(request.config)


@pytest.fixture
def posix_only(gugudan):
    if gugudan.windows:
        pytest.skip("about the POSIX build")


@pytest.fixture
def native_only(gugudan):
    """For tests that set limits or watch system calls of the program's own process."""
    if gugudan.emulated:
        pytest.skip("needs the program's own process, not an emulator's")
