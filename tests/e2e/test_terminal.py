"""gugudan in a real terminal: tmux runs it, types keys and reads the screen."""

import contextlib
import os
import shlex
import subprocess
import time
import uuid

import pytest

from sessions import PROMPT_TEXT, WRONG_TEXT


def prompts(screen):
    return sum(line == PROMPT_TEXT for line in screen.split("\n"))


class Terminal:
    """A tmux server of the test's own, with one 80x24 window."""

    def __init__(self, command):
        self.socket = f"gugudan-test-{uuid.uuid4().hex[:8]}"
        env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "TMUX"))}
        env.update(LANG="C.UTF-8", TERM="xterm-256color")
        self.env = env
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24", command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-u", "-L", self.socket, *args], env=self.env,
                              capture_output=True, check=True, timeout=30).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p").decode("utf-8")

    def wait_for(self, condition, what):
        deadline = time.monotonic() + 30
        while True:
            screen = self.screen()
            if condition(screen):
                return screen
            assert time.monotonic() < deadline, f"never saw {what}; screen:\n{screen}"
            time.sleep(0.05)

    def type(self, *keys):
        self.tmux("send-keys", *keys)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], env=self.env,
                       capture_output=True, timeout=30)


def command_line(gugudan, code_page):
    """The shell command that starts gugudan; on Windows, in a console set to
    `code_page` first when one is given, as a user would with chcp."""
    if code_page is None:
        return " ".join(shlex.quote(part) for part in gugudan.command)
    # Windows: the emulator is Wine, which runs cmd too.
    *emulator, exe = gugudan.command
    folder, name = os.path.split(exe)
    windows = emulator + ["cmd", "/c", f"chcp {code_page} >nul & {name}"]
    return f"cd {shlex.quote(folder)} && " + " ".join(shlex.quote(part) for part in windows)


@contextlib.contextmanager
def started_after_old_text(command, before_start=lambda terminal: None):
    """A terminal that shows old text first and starts `command` once the test has
    seen it there, so that the test knows what a clear would take away; the exit
    status is shown after. before_start(terminal) runs just before; the terminal
    is closed when the block ends."""
    script = (f"echo OLD-TEXT-ON-SCREEN; read go; {command}; "
              f"echo gugudan-exit-status=$?; sleep 600")
    terminal = Terminal("sh -c " + shlex.quote(script))
    try:
        terminal.wait_for(lambda s: "OLD-TEXT-ON-SCREEN" in s, "the old text")
        before_start(terminal)
        terminal.type("Enter")
        yield terminal
    finally:
        terminal.close()


@pytest.fixture(params=[None, 949, 65001], ids=["default", "chcp949", "chcp65001"])
def terminal(request, gugudan):
    code_page = request.param
    if code_page is not None and not gugudan.windows:
        pytest.skip("code pages are the Windows console's")
    with started_after_old_text(command_line(gugudan, code_page)) as term:
        yield term


# The Korean must read as Korean on the screen: on Windows, whatever code page the
# console is set to.
def test_clears_the_screen_shows_the_prompt_and_answers(terminal):
    screen = terminal.wait_for(lambda s: prompts(s) == 1, "the prompt")
    assert "OLD-TEXT-ON-SCREEN" not in screen
    # The prompt's own line feed leaves the top line blank.
    lines = screen.split("\n")
    assert lines[0] == ""
    assert lines[1] == PROMPT_TEXT

    terminal.type("7", "Enter")
    screen = terminal.wait_for(lambda s: "7*9= 63" in s and prompts(s) == 2, "the table of 7")
    assert "7*1=  7" in screen

    terminal.type("42", "Enter")
    screen = terminal.wait_for(lambda s: prompts(s) == 3, "the wrong-input message")
    assert WRONG_TEXT + "\n" + PROMPT_TEXT in screen

    # Typed Korean is one word that is not a number.
    terminal.type("-l", "구구단")
    terminal.type("Enter")
    screen = terminal.wait_for(lambda s: prompts(s) == 4, "the message for typed Korean")
    assert "구구단\n" + WRONG_TEXT + "\n" + PROMPT_TEXT in screen

    terminal.type("0", "Enter")
    terminal.wait_for(lambda s: "gugudan-exit-status=0" in s, "exit status 0")


def test_ctrl_d_ends_with_status_0(posix_only, terminal):
    terminal.wait_for(lambda s: prompts(s) == 1, "the prompt")
    terminal.type("C-d")
    screen = terminal.wait_for(lambda s: "gugudan-exit-status=" in s, "the end")
    assert "gugudan-exit-status=0" in screen


# TERM decides whether the screen is cleared: a dumb terminal would show the clear's
# escapes as text, and an unset TERM is an ordinary terminal that didn't say which.
# The pane's raw output is recorded, so the bytes before the prompt are seen, not
# only the screen they leave.
@pytest.mark.parametrize("term, cleared", [
    ("dumb", False),
    (None, True),
    ("xterm-256color", True),
], ids=["dumb", "unset", "xterm"])
def test_term_decides_whether_the_screen_is_cleared(posix_only, gugudan, tmp_path, term,
                                                     cleared):
    setting = "-u TERM" if term is None else f"TERM={shlex.quote(term)}"
    recording = tmp_path / "pane-output"
    recording.touch()

    def record(terminal):
        terminal.tmux("pipe-pane", "-O", f"cat >> {shlex.quote(str(recording))}")
    with started_after_old_text(f"env {setting} {command_line(gugudan, None)}",
                                record) as terminal:
        screen = terminal.wait_for(lambda s: prompts(s) == 1, "the prompt")
        prompt = PROMPT_TEXT.encode()
        deadline = time.monotonic() + 30
        while prompt not in recording.read_bytes():
            assert time.monotonic() < deadline, "the prompt never reached the recording"
            time.sleep(0.05)
        before_prompt = recording.read_bytes().split(prompt)[0]

        if cleared:
            assert b"\x1b[2J" in before_prompt
            assert "OLD-TEXT-ON-SCREEN" not in screen
        else:
            assert b"\x1b" not in before_prompt
            assert "OLD-TEXT-ON-SCREEN" in screen

        terminal.type("7", "Enter")
        terminal.wait_for(lambda s: "7*9= 63" in s and prompts(s) == 2, "the table of 7")
        terminal.type("0", "Enter")
        terminal.wait_for(lambda s: "gugudan-exit-status=0" in s, "exit status 0")


# A fresh machine, cron or a service sets no locale at all, and many set C: the
# Korean must still read as Korean in a UTF-8 terminal, the first thing a person
# sees there.
@pytest.mark.parametrize("setting", ["-i", "-i LANG=C", "-i LC_ALL=POSIX"],
                         ids=["no-locale", "LANG=C", "LC_ALL=POSIX"])
def test_korean_reads_as_korean_with_no_locale_or_the_c_locale(posix_only, gugudan, setting):
    with started_after_old_text(
            f"env {setting} TERM=xterm-256color {command_line(gugudan, None)}") as term:
        term.wait_for(lambda s: prompts(s) == 1, "the prompt in Korean")
        term.type("12", "Enter")
        screen = term.wait_for(lambda s: prompts(s) == 2, "the wrong-input message")
        assert WRONG_TEXT + "\n" + PROMPT_TEXT in screen
        term.type("0", "Enter")
        term.wait_for(lambda s: "gugudan-exit-status=0" in s, "exit status 0")
