"""Input of any size runs in a few MiB: nothing gathers a whole word, number or line."""

import os
import subprocess
import threading
import time

import pytest

LIMIT_KIB = 8 * 1024
MIB = 1024 * 1024


def peak_memory_kib(gugudan, chunks):
    """Feeds the chunks to gugudan and returns its peak resident memory, read while it
    waits for more input (a child's rusage would count this test's own memory, which
    it shares until exec)."""
    process = subprocess.Popen(gugudan.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               env=gugudan.env())
    tail = [b""]

    def drain():
        while data := os.read(process.stdout.fileno(), 1 << 16):
            tail[0] = (tail[0] + data)[-256:]

    drainer = threading.Thread(target=drain)
    drainer.start()
    try:
        for chunk in chunks:
            process.stdin.write(chunk)
        # Once the answer to this 3 is out, everything before it has been read.
        process.stdin.write(b"\n3\n")
        process.stdin.flush()
        answered = gugudan.session("3P")
        deadline = time.monotonic() + 120
        while not tail[0].endswith(answered):
            assert time.monotonic() < deadline, f"no answer to 3: {tail[0][-80:]!r}"
            time.sleep(0.01)
        with open(f"/proc/{process.pid}/status") as status:
            peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
        process.stdin.write(b"0\n")
        process.stdin.close()
        assert process.wait(timeout=60) == 0
    finally:
        process.kill()
        process.wait()
        drainer.join()
        process.stdout.close()
    return peak


BIG_INPUTS = {
    "10 MB word": lambda: [b"x" * MIB] * 10,
    "10-million-digit number": lambda: [b"9" * MIB] * 10,
    "a line of a million numbers": lambda: [b"5 12 " * 100_000] * 10,
    "10 MB of blanks": lambda: [b" \t" * (MIB // 2)] * 10,
}


@pytest.mark.parametrize("name", BIG_INPUTS)
def test_big_input_in_bounded_memory(gugudan, posix_only, native_only, name):
    if gugudan.sanitized:
        pytest.skip("memory is measured on the build without sanitizers")
    peak = peak_memory_kib(gugudan, BIG_INPUTS[name]())
    assert peak < LIMIT_KIB, f"{name}: peak {peak} KiB"
