"""The sessions of sessions.txt, for the end-to-end and the web page's tests; what
the program writes, spelled as a script; and how a session splits into the lines
a person types, with what the program answers to each. Every suite reads what it
expects of the program from here."""

import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
FILE = os.path.join(HERE, "sessions.txt")


def load_texts():
    """{name: text} of texts.txt."""
    with open(os.path.join(HERE, "texts.txt"), encoding="utf-8") as file:
        return dict(line.split("\t") for line in file.read().splitlines()
                    if line and not line.startswith("#"))


TEXTS = load_texts()
PROMPT_TEXT = TEXTS["prompt"]
WRONG_TEXT = TEXTS["wrong_input"]


def table(factor):
    """The rows of FACTOR's table, each number right-aligned in two columns."""
    return "".join("%d*%d= %2d\n" % (factor, m, factor * m) for m in range(1, 10))


def output(script):
    """What the program writes, as text with line feeds, for a script: P the prompt
    (after a line feed, and ended with one), W the wrong-input message, a digit
    that number's table."""
    parts = {"P": "\n" + PROMPT_TEXT + "\n", "W": WRONG_TEXT}
    return "".join(parts.get(part) or table(int(part)) for part in script)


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


def write_c_texts(output):
    """TEXTS as C string literals in code page 949, the bytes the program writes on
    the Windows console, one macro each (PROMPT_TEXT, WRONG_INPUT_TEXT): for the
    benchmark's reference loop."""
    lines = ["/* Written from tests/texts.txt; edit that file. */"]
    for name, text in TEXTS.items():
        spelled = "".join(f"\\x{byte:02x}" for byte in text.encode("cp949"))
        lines.append(f'#define {name.upper()}_TEXT "{spelled}"')
    with open(output + ".part", "w", encoding="ascii") as file:
        file.write("\n".join(lines) + "\n")
    os.replace(output + ".part", output)


if __name__ == "__main__":
    import sys
    if len(sys.argv) != 3 or sys.argv[1] != "c-texts":
        sys.exit("usage: sessions.py c-texts OUTPUT")
    write_c_texts(sys.argv[2])
