"""A program driving gugudan through pipes, answering each prompt only once it has seen it."""

import os
import select
import subprocess

from conftest import PROMPT


def read_until(stream, ending, wait_seconds=30):
    """Reads until the output ends with `ending`; fails if it stalls before that."""
    seen = b""
    while not seen.endswith(ending):
        ready, _, _ = select.select([stream], [], [], wait_seconds)
        assert ready, f"output stalled after {seen[-80:]!r}"
        chunk = os.read(stream.fileno(), 65536)
        assert chunk, f"output ended after {seen[-80:]!r}"
        seen += chunk
    return seen


def test_each_prompt_arrives_before_the_answer_is_sent(gugudan):
    le = gugudan.line_end
    prompt_line = PROMPT.replace(b"\n", le) + le
    process = subprocess.Popen(gugudan.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               env=gugudan.env())
    try:
        transcript = read_until(process.stdout, prompt_line)
        for answer in (b"7", b"12", b"+3", b"abc"):
            process.stdin.write(answer + b"\n")
            process.stdin.flush()
            transcript += read_until(process.stdout, prompt_line)
        process.stdin.write(b"0\n")
        process.stdin.close()
        transcript += process.stdout.read()
        assert process.wait(timeout=60) == 0
    finally:
        process.kill()
        process.wait()
    assert transcript == gugudan.session("P7PWP3PWP")


def test_answer_ending_in_a_lone_carriage_return_is_answered_at_once(gugudan):
    # Expect-style drivers end each answer with a bare CR. Windows' text-mode input
    # held it back, waiting to see whether a line feed followed.
    le = gugudan.line_end
    prompt_line = PROMPT.replace(b"\n", le) + le
    process = subprocess.Popen(gugudan.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               env=gugudan.env())
    try:
        transcript = read_until(process.stdout, prompt_line)
        process.stdin.write(b"3\r")
        process.stdin.flush()
        transcript += read_until(process.stdout, prompt_line)
        process.stdin.write(b"0\r")
        process.stdin.close()
        transcript += process.stdout.read()
        assert process.wait(timeout=60) == 0
    finally:
        process.kill()
        process.wait()
    assert transcript == gugudan.session("P3P")
