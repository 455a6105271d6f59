"""The sessions of sessions.txt, for the end-to-end and the web page's tests; and
how a session splits into the lines a person types, with what the program
answers to each."""

import os
import re

FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sessions.txt")


def unescape(text):
    """The bytes that `text`, written with \\n, \\r, \\t, \\\\ and \\xHH, stands for."""
    escapes = {"n": b"\n", "r": b"\r", "t": b"\t", "\\": b"\\"}
    out = bytearray()
    at = 0
    while at < len(text):
        if text[at] != "\\":
            out += text[at].encode("ascii")
            at += 1
        elif text[at + 1] == "x":
            out.append(int(text[at + 2:at + 4], 16))
            at += 4
        else:
            out += escapes[text[at + 1]]
            at += 2
    return bytes(out)


def load():
    """[(input bytes, script)], in the file's order."""
    sessions = []
    with open(FILE, encoding="ascii") as file:
        for line in file.read().splitlines():
            if line and not line.startswith("#"):
                typed, script = line.split("\t")
                sessions.append((unescape(typed), script))
    return sessions


SESSIONS = load()

# A number as the program reads one: an optional sign, then digits; what follows
# is read next. Anything else is a word, dropped up to the next white space.
NUMBER = re.compile(r"[+-]?[0-9]+")


def answers_by_line(typed):
    """[(line, what the program answers to it)] for a session a person can type
    into a field line by line (printable text, no tab, each line ended and the
    last one ending the program), or None for one that can't be typed so."""
    try:
        text = typed.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if not text.endswith("\n") or any(c < " " and c != "\n" for c in text):
        return None
    steps = []
    for line in text[:-1].split("\n"):
        answer, ended = "", False
        for word in line.split():
            while word and not ended:
                number = NUMBER.match(word)
                if number is None:
                    answer += "WP"
                    word = ""
                    continue
                value = int(number.group())
                ended = value == 0
                answer += "" if ended else f"{value}P" if 1 <= value <= 9 else "WP"
                word = word[number.end():]
        steps.append((line, answer))
        if ended:
            return steps
    return None  # never ends: a page's session would wait for ever


def typed_sessions():
    """{name: [(line, answer)]} for every session of the file a person can type; each
    checked against the file, so that the split says what the file says."""
    sessions = {}
    for typed, script in SESSIONS:
        steps = answers_by_line(typed)
        if steps is not None:
            assert "P" + "".join(answer for _, answer in steps) == script, typed
            sessions[" / ".join(line for line, _ in steps)] = steps
    return sessions
