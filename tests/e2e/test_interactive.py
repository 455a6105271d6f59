"""A program driving gugudan through pipes, answering each prompt only once it has seen it."""

import os
import select
import subprocess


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


def answer_each_prompt(gugudan, answers, last):
    """Sends each answer only once the prompt before it has arrived, then `last`
    and the end of input; returns everything gugudan wrote."""
    prompt_line = gugudan.session("P")
    with subprocess.Popen(gugudan.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          env=gugudan.env()) as process:
        try:
            transcript = read_until(process.stdout, prompt_line)
            for answer in answers:
                process.stdin.write(answer)
                process.stdin.flush()
                transcript += read_until(process.stdout, prompt_line)
            process.stdin.write(last)
            process.stdin.close()
            transcript += process.stdout.read()
            assert process.wait(timeout=60) == 0
        finally:
            process.kill()
            process.wait()
    return transcript


def test_each_prompt_arrives_before_the_answer_is_sent(gugudan):
    transcript = answer_each_prompt(gugudan, [b"7\n", b"12\n", b"+3\n", b"abc\n"], b"0\n")
    assert transcript == gugudan.session("P7PWP3PWP")


def test_answer_ending_in_a_lone_carriage_return_is_answered_at_once(gugudan):
    # Expect-style drivers end each answer with a bare CR. Windows' text-mode input
    # held it back, waiting to see whether a line feed followed.
    assert answer_each_prompt(gugudan, [b"3\r"], b"0\r") == gugudan.session("P3P")
