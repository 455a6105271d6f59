"""Output that can't be written and input that can't be read: reported, status 1."""

import fcntl
import os
import platform
import resource
import shutil
import signal
import subprocess
import sys
import termios
import time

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
    try:
        process.stdin.close()  # what the last write left can't go either
    except BrokenPipeError:
        pass
    process.stdin = None  # closed; communicate must not flush it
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


def test_failure_reported_only_at_close_is_a_write_error(gugudan, native_only, posix_only,
                                                         tmp_path):
    # NFS and many FUSE file systems report a lost write only when the file is
    # closed; strace makes the close of standard output fail the same way. A
    # program linked as usual has closes before its own, the loader's, of the
    # libraries it opened: a first run counts them, so that only the program's
    # close of standard output fails.
    strace = shutil.which("strace")
    if strace is None:
        pytest.skip("strace is not installed")
    if gugudan.sanitized:
        pytest.skip("the sanitizers' runtime closes files of its own, which would fail too")
    closes = tmp_path / "closes"
    subprocess.run([strace, "-qq", "-o", str(closes), "-e", "trace=close", *gugudan.command],
                   input=b"7\n0\n", capture_output=True, env=gugudan.env(), timeout=60,
                   check=True)
    calls = [line for line in closes.read_text().splitlines() if line.startswith("close(")]
    output_closed = 1 + next(index for index, call in enumerate(calls)
                             if call.startswith("close(1)"))
    result = subprocess.run(
        [strace, "-qq", "-o", "/dev/null", "-e", "trace=close",
         "-e", f"inject=close:error=EIO:when={output_closed}", *gugudan.command],
        input=b"7\n0\n", capture_output=True, env=gugudan.env(), timeout=60)
    assert result.stdout == gugudan.session("P7P")
    assert result.stderr == b"gugudan: write error: Input/output error\n"
    assert result.returncode == 1


def test_starts_on_a_small_stack(gugudan, native_only, posix_only):
    def small_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (64 * 1024, 64 * 1024))

    if gugudan.sanitized:
        pytest.skip("the sanitizers' runtime needs a larger stack of its own")
    result = subprocess.run(gugudan.command, input=b"7\n0\n", capture_output=True,
                            env=gugudan.env(), timeout=60, preexec_fn=small_stack)
    assert result.stdout == gugudan.session("P7P")
    assert result.returncode == 0


# An earlier program on the same terminal or pipe may leave it non-blocking; the
# flag belongs to the pipe, not the process, so gugudan finds it set. Each test
# waits until the program has met EAGAIN and is waiting in poll(), as the kernel
# shows it, and only then lets it go on: that wait is the path under test.

# The system calls a wait for a descriptor is made with, by this machine's
# numbers: glibc's poll() is ppoll() on some architectures, and qemu-user makes
# every guest's wait a ppoll() of its own.
POLLS = {"x86_64": {7, 271}, "aarch64": {73}, "i686": {168, 309}}


def waiting_in_poll(pid):
    """Whether process PID is blocked in poll() or ppoll() (/proc/PID/syscall
    gives the call's number, or "running")."""
    with open(f"/proc/{pid}/syscall") as file:
        call = file.read().split()[0]
    return call.isdigit() and int(call) in POLLS[platform.machine()]


def wait_until(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, f"gugudan never {what} in {seconds} s"
        time.sleep(0.01)


@pytest.fixture
def poll_visible():
    if platform.machine() not in POLLS:
        pytest.skip(f"which system call is poll() on {platform.machine()} is not known here")

def test_non_blocking_input_waits_for_late_answers(gugudan, posix_only, poll_visible):
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    process = subprocess.Popen(gugudan.command, stdin=read_end, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=gugudan.env())
    os.close(read_end)
    try:
        prompt_line = gugudan.session("P")
        assert process.stdout.read(len(prompt_line)) == prompt_line
        wait_until(lambda: waiting_in_poll(process.pid),
                   "waited in poll() for the input its read found missing")
        os.write(write_end, b"7\n0\n")
    finally:
        os.close(write_end)
    out, err = process.communicate(timeout=60)
    assert prompt_line + out == gugudan.session("P7P")
    assert err == b""
    assert process.returncode == 0


def test_non_blocking_output_waits_for_a_slow_reader(gugudan, posix_only, poll_visible):
    answers = 30_000
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    process = subprocess.Popen(gugudan.command, stdin=subprocess.PIPE, stdout=write_end,
                               stderr=subprocess.PIPE, env=gugudan.env())
    os.close(write_end)
    process.stdin.write(b"9\n" * answers + b"0\n")
    process.stdin.close()
    # Full, as a pipe nobody reads fills: each of its pages taken, all but the
    # last filled.
    full = fcntl.fcntl(read_end, fcntl.F_GETPIPE_SZ) - os.sysconf("SC_PAGE_SIZE")

    def full_and_waiting():
        unread = fcntl.ioctl(read_end, termios.FIONREAD, b"\0\0\0\0")
        return int.from_bytes(unread, sys.byteorder) > full and waiting_in_poll(process.pid)
    wait_until(full_and_waiting, "filled the pipe and waited in poll() for room")
    with os.fdopen(read_end, "rb") as reader:
        out = reader.read()
    assert process.wait(timeout=60) == 0
    with process.stderr:
        assert process.stderr.read() == b""
    assert out == gugudan.session("P") + gugudan.session("9P") * answers


@pytest.fixture
def small_file_system(tmp_path):
    """A 64 KiB tmpfs: a full disk that, unlike /dev/full, takes part of a write."""
    folder = tmp_path / "small"
    folder.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)],
                      capture_output=True).returncode != 0:
        pytest.skip("mounting a tmpfs needs root")
    yield folder
    subprocess.run(["umount", str(folder)], check=True)


def test_file_system_filling_up_is_no_space_left(gugudan, small_file_system):
    # Windows' runtime took the short write for a failure of its own and reported
    # a stale error code: "Bad file descriptor".
    with open(small_file_system / "out", "wb") as out:
        result = subprocess.run(gugudan.command, input=b"9\n" * 5000 + b"0\n", stdout=out,
                                stderr=subprocess.PIPE, env=gugudan.env(), timeout=60)
    assert result.stderr == b"gugudan: write error: No space left on device" + gugudan.line_end
    assert result.returncode == 1
