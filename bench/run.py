#!/usr/bin/python3
"""Measures gugudan against its references and prints each figure as a ratio.

    bench/run.py BUILD_DIR [--rounds N] [--windows WINDOWS_BUILD_DIR]

BUILD_DIR holds a release build with the bench_tools target built; with
--windows, so does WINDOWS_BUILD_DIR, whose programs are timed under Wine in its
prefix, which must be started (tools/wine-prefix). Inputs are
generated into BUILD_DIR/bench. Times are medians over interleaved rounds, taken
by bench/spawn_timer.c; instruction counts come from valgrind's callgrind.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

ANSWERS = 200_000
CALLGRIND_ANSWERS = 20_000
BIG_INPUT_BYTES = 50 * 1024 * 1024


def write_numbers(path, count):
    with open(path, "w") as f:
        f.write("".join(f"{i % 9 + 1}\n" for i in range(count)) + "0\n")


def write_big_input(path):
    # Numbers, words and numbers too long for 32 bits, to 50 MB.
    line = "7 abc 12345678901234567890 -3 0000000000000000000000009 xyz\n"
    with open(path, "w") as f:
        f.write(line * (BIG_INPUT_BYTES // len(line)) + "0\n")


def spawn_timer(tools, rounds, commands, output=None):
    """commands: name -> (stdin path, argv). Returns name -> (median ns, peak KiB)."""
    arguments = [f"{name}={stdin}={','.join(argv)}" for name, (stdin, argv) in commands.items()]
    if output:
        arguments = ["-o", output, str(rounds), *arguments]
    else:
        arguments = [str(rounds), *arguments]
    out = subprocess.run([os.path.join(tools, "spawn_timer"), *arguments],
                         capture_output=True, text=True, check=True).stdout
    results = {}
    for line in out.splitlines():
        name, *fields = line.split()
        values = dict(field.split("=") for field in fields)
        results[name] = (int(values["median_ns"]), int(values["peak_kib"]))
    return results


def windows_row(tools, build, rounds, numbers):
    """The Windows build and the stdio loop built for Windows, both under Wine,
    reading a file and writing a file: Wine's msvcrt writes to /dev/null as to a
    device, unbuffered, which would measure something else."""
    build = os.path.abspath(build)
    wine = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "wine-run"),
            os.path.join(build, "wine")]
    gugudan = wine + [os.path.join(build, "gugudan.exe")]
    stdio_loop = wine + [os.path.join(build, "bench", "stdio_loop.exe")]
    output = os.path.join(build, "bench", "answers.out")
    written = []
    for argv in (gugudan, stdio_loop):
        with open(numbers, "rb") as stdin, open(output, "wb") as stdout:
            subprocess.run(argv, stdin=stdin, stdout=stdout, check=True)
        with open(output, "rb") as f:
            written.append(f.read())
    if written[0] != written[1]:
        sys.exit("gugudan.exe and the Windows stdio loop wrote different bytes")
    times = spawn_timer(tools, rounds, {"gugudan": (numbers, gugudan),
                                        "stdio_loop": (numbers, stdio_loop)}, output)
    return (f"{ANSWERS:,} answers under Wine, file to file, vs the stdio loop (msvcrt)",
            times["gugudan"][0], times["stdio_loop"][0], 0.1)


def instructions(argv, stdin_path):
    with open(stdin_path, "rb") as stdin:
        err = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                              *argv], stdin=stdin, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, check=True).stderr
    return int(re.search(r"Collected : (\d+)", err).group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=31)
    parser.add_argument("--windows", help="a Windows build to time under Wine as well")
    parser.add_argument("--windows-rounds", type=int, default=5)
    args = parser.parse_args()

    # The home encoding, which Linux speaks for this name and Windows always does
    # into a pipe; the figures don't depend on it.
    os.environ["LANG"] = "ko_KR.EUC-KR"
    for variable in ("LC_ALL", "LC_CTYPE"):
        os.environ.pop(variable, None)

    gugudan = os.path.abspath(os.path.join(args.build, "gugudan"))
    tools = os.path.abspath(os.path.join(args.build, "bench"))
    stdio_loop = os.path.join(tools, "stdio_loop")
    data = tools

    numbers = os.path.join(data, "numbers.txt")
    few_numbers = os.path.join(data, "few_numbers.txt")
    zero = os.path.join(data, "zero.txt")
    big = os.path.join(data, "big.txt")
    answers = os.path.join(data, "answers.out")
    write_numbers(numbers, ANSWERS)
    write_numbers(few_numbers, CALLGRIND_ANSWERS)
    with open(zero, "w") as f:
        f.write("0\n")
    if not os.path.exists(big) or os.path.getsize(big) < BIG_INPUT_BYTES:
        write_big_input(big)

    # The same bytes out of both loops, or the comparison means nothing.
    with open(numbers, "rb") as stdin:
        ours = subprocess.run([gugudan], stdin=stdin, capture_output=True, check=True).stdout
    with open(numbers, "rb") as stdin:
        plain = subprocess.run([stdio_loop], stdin=stdin, capture_output=True, check=True).stdout
    if ours != plain:
        sys.exit("gugudan and the stdio loop wrote different bytes")
    with open(answers, "wb") as f:
        f.write(ours)

    cat = shutil.which("cat")
    throughput = spawn_timer(tools, args.rounds, {
        "gugudan": (numbers, [gugudan]),
        "cat": ("/dev/null", [cat, answers]),
        "stdio_loop": (numbers, [stdio_loop]),
    })
    startup = spawn_timer(tools, args.rounds * 20, {
        "gugudan": (zero, [gugudan]),
        "return_zero": (zero, [os.path.join(tools, "return_zero")]),
    })
    big_input = spawn_timer(tools, 3, {"gugudan": (big, [gugudan])})

    ours_ns, ours_kib = throughput["gugudan"]
    rows = [
        (f"{ANSWERS:,} answers, vs cat of the same bytes",
         ours_ns, throughput["cat"][0], 2.0),
        (f"{ANSWERS:,} answers, vs the plain stdio loop",
         ours_ns, throughput["stdio_loop"][0], 0.1),
        ("start-up and out (0 at the prompt), vs return 0",
         startup["gugudan"][0], startup["return_zero"][0], 1.1),
    ]
    if args.windows:
        rows.append(windows_row(tools, args.windows, args.windows_rounds, numbers))
    missed = False
    print(f"{'figure':<68} {'gugudan':>10} {'reference':>10} {'ratio':>7} {'target':>7}")
    for name, measured, reference, target in rows:
        ratio = measured / reference
        ok = ratio <= target
        missed |= not ok
        print(f"{name:<68} {measured / 1e6:>8.2f}ms {reference / 1e6:>8.2f}ms "
              f"{ratio:>6.3f}x {'<=' + str(target):>7} {'' if ok else 'MISSED'}")
    for name, kib in ((f"peak memory, {ANSWERS:,} answers", ours_kib),
                      (f"peak memory, {BIG_INPUT_BYTES >> 20} MB of input", big_input["gugudan"][1])):
        ok = kib <= 4096
        missed |= not ok
        print(f"{name:<68} {kib / 1024:>7.2f}MiB {'':>10} {'':>7} {'<=4MiB':>7} "
              f"{'' if ok else 'MISSED'}")

    if shutil.which("valgrind"):
        base = instructions([gugudan], zero)
        per_answer = (instructions([gugudan], few_numbers) - base) / CALLGRIND_ANSWERS
        plain_base = instructions([stdio_loop], zero)
        plain_per_answer = (instructions([stdio_loop], few_numbers) - plain_base) / CALLGRIND_ANSWERS
        print(f"instructions per answer (callgrind): gugudan {per_answer:.0f}, "
              f"stdio loop {plain_per_answer:.0f}; to start and end: gugudan {base:,}, "
              f"stdio loop {plain_base:,}")
    print(f"(medians of {args.rounds} interleaved rounds, {args.rounds * 20} for start-up"
          + (f", {args.windows_rounds} under Wine)" if args.windows else ")"))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
