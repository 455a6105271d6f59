"""Output that can't be written and input that can't be read: reported, status 1."""

import os
import signal
import subprocess

import pytest


def test_full_disk_is_a_write_error(gugudan):
    with open("/dev/full", "wb") as full:
        result = subprocess.run(gugudan.command, input=b"7\n0\n", stdout=full,
                                stderr=subprocess.PIPE, env=gugudan.env(), timeout=60)
    assert result.returncode == 1
    assert result.stderr == b"gugudan: write error: No space left on device" + gugudan.line_end


def test_closed_standard_output_is_a_write_error(gugudan, posix_only):
    result = subprocess.run(gugudan.command, input=b"0\n", stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=gugudan.env(), timeout=60,
                            preexec_fn=lambda: os.close(1))
    assert result.returncode == 1
    assert result.stderr == b"gugudan: write error: Bad file descriptor\n"


def test_unreadable_input_is_a_read_error(gugudan, posix_only):
    directory = os.open("/", os.O_RDONLY)
    try:
        result = subprocess.run(gugudan.command, stdin=directory, capture_output=True,
                                env=gugudan.env(), timeout=60)
    finally:
        os.close(directory)
    assert result.returncode == 1
    assert result.stdout == gugudan.session("P")
    assert result.stderr == b"gugudan: read error: Is a directory\n"


def run_into_closed_pipe(gugudan, preexec_fn=None):
    """Runs gugudan on endless answers while its reader goes away."""
    process = subprocess.Popen(gugudan.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=gugudan.env(),
                               preexec_fn=preexec_fn)
    process.stdout.read(10)
    process.stdout.close()
    try:
        for _ in range(100_000):
            process.stdin.write(b"9\n" * 1000)
    except BrokenPipeError:
        pass
    process.stdin = None  # already gone; communicate must not flush it
    stderr = process.communicate(timeout=60)[1]
    return process.returncode, stderr


def test_closed_pipe_ends_by_sigpipe(gugudan, posix_only):
    returncode, stderr = run_into_closed_pipe(gugudan)
    assert returncode == -signal.SIGPIPE
    assert stderr == b""


def test_closed_pipe_with_sigpipe_ignored_is_a_write_error(gugudan, posix_only):
    returncode, stderr = run_into_closed_pipe(
        gugudan, preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    assert returncode == 1
    assert stderr == b"gugudan: write error: Broken pipe\n"
