"""gugudan built as a distribution builds it (Debian's dh, for one): the commands
doc/release.md gives packagers, as written, with the distribution's compiler and
linker flags in the environment and CI set, as build farms set it. They must
build, pass the tests they run, and install; the program must come out linked
against the shared C library, as Debian's policy asks of every package,
hardened, and built with the distribution's flags and none of ours in their way."""

import json
import os
import re
import shlex
import shutil
import subprocess
import types

import pytest

from conftest import run as checked_run

HERE = os.path.dirname(os.path.abspath(__file__))
DOC = os.path.join(HERE, "..", "..", "doc", "release.md")


def run(command, **kwargs):
    """A build's step: given ten minutes."""
    return checked_run(command, timeout=600, **kwargs)


def buildflags(name):
    return run(["dpkg-buildflags", "--get", name]).stdout.decode().split()


def documented_commands():
    """The build doc/release.md gives packagers, from its folder to its install."""
    with open(DOC) as file:
        blocks = re.findall(r"```sh\n(.*?)```", file.read(), re.S)
    [block] = [block for block in blocks if "-DCMAKE_BUILD_TYPE=None" in block]
    return block


@pytest.fixture(scope="module")
def flags():
    # As debhelper hands them to CMake, which reads no CPPFLAGS: the
    # preprocessor's flags go with each compiler's.
    preprocessor = buildflags("CPPFLAGS")
    return {"CFLAGS": buildflags("CFLAGS") + preprocessor,
            "CXXFLAGS": buildflags("CXXFLAGS") + preprocessor,
            "LDFLAGS": buildflags("LDFLAGS")}


@pytest.fixture(scope="module")
def built(request, flags, tmp_path_factory):
    # A copy of the source as a release's archive holds it: none of this
    # checkout's builds, no git.
    origin = os.path.abspath(request.config.getoption("--source"))
    source = tmp_path_factory.mktemp("distribution") / "gugudan"

    def left_out(folder, names):
        return [".git", "build"] if os.path.abspath(folder) == origin else []

    shutil.copytree(origin, source, ignore=left_out)
    env = {**os.environ, "CI": "true", **{name: " ".join(value) for name, value in flags.items()},
           # Makefiles, as debhelper's CMake support writes them, and the
           # compile commands, for the tests below to read; neither changes what
           # the commands build.
           "CMAKE_GENERATOR": "Unix Makefiles", "CMAKE_EXPORT_COMPILE_COMMANDS": "ON",
           "CMAKE_BUILD_PARALLEL_LEVEL": "2", "CTEST_OUTPUT_ON_FAILURE": "1"}
    result = subprocess.run(["bash", "-euo", "pipefail", "-c", documented_commands()], cwd=source,
                            env=env, capture_output=True, text=True, timeout=1200)
    if result.returncode != 0:
        pytest.fail(f"the documented build failed:\n{result.stdout[-4000:]}{result.stderr[-4000:]}")
    build = source / "build" / "plain"
    with open(build / "compile_commands.json") as file:
        compiles = json.load(file)
    link = (build / "CMakeFiles" / "gugudan.dir" / "link.txt").read_text()
    root = source / "staging"
    program = root / "usr" / "bin" / "gugudan"
    elf = run(["readelf", "-W", "-h", "-l", "-d", "--dyn-syms", program],
              env={**os.environ, "LC_ALL": "C"}).stdout.decode()
    return types.SimpleNamespace(root=root, program=program, compiles=compiles,
                                 link=shlex.split(link), elf=elf, output=result.stdout)


def test_documented_build_runs_the_tests_but_those_labelled_package(built):
    summary = re.search(r"^100% tests passed, 0 tests failed out of (\d+)$", built.output, re.M)
    assert summary and int(summary.group(1)) > 0
    assert re.search(r"^\s*\d+/\d+ Test +#\d+: e2e\.session ", built.output, re.M)
    assert not re.search(r"Test +#\d+: (e2e\.(terminal|packages|release|distribution)"
                         r"|packages\.build) ", built.output)


def test_program_is_linked_against_the_shared_c_library(built):
    assert re.search(r"\(NEEDED\)\s+Shared library: \[libc\.so\.6\]", built.elf)
    assert "Requesting program interpreter" in built.elf


@pytest.mark.parametrize("what,signs", [
    ("a position-independent executable", [r"^  Type:\s+DYN ", r"\(FLAGS_1\)\s+Flags:.* PIE\b"]),
    ("relocations made read-only", [r"^  GNU_RELRO "]),
    ("every symbol bound at start", [r"\(FLAGS\)\s+.*\bBIND_NOW\b"]),
    ("a stack that is not executable", [r"^  GNU_STACK (?:\s+\S+){5}\s+RW\s"]),
    ("a guarded stack", [r" __stack_chk_fail\b"]),
    ("checked copies", [r" __\w+_chk@"]),
])
def test_program_is_hardened(built, what, signs):
    for sign in signs:
        assert re.search(sign, built.elf, re.MULTILINE), what


# The options that decide optimisation, debugging information, the stack guard,
# checked copies, warnings as errors and how the program is linked: where the
# distribution's flags set them, nothing of ours may add to or override them.
DECIDING = re.compile(r"-O.*|-g.*|-f(no-)?stack-protector.*|-[DU]_FORTIFY_SOURCE.*|-Werror"
                      r"|-f(no-)?(pie|PIE)|-(no-)?pie|-static.*")


def deciding(options):
    return [option for option in options if DECIDING.fullmatch(option)]


def test_compiles_take_the_distributions_flags_and_keep_them(built, flags):
    assert built.compiles
    for compile in built.compiles:
        given = flags["CFLAGS" if compile["file"].endswith(".c") else "CXXFLAGS"]
        options = shlex.split(compile["command"])
        assert [option for option in given if option not in options] == [], compile["file"]
        assert deciding(options) == deciding(given), compile["file"]


def test_link_takes_the_distributions_flags_and_links_as_usual(built, flags):
    assert [option for option in flags["LDFLAGS"] if option not in built.link] == []
    assert [option for option in built.link if re.fullmatch(r"-static.*|-no-pie", option)] == []


def test_installed_as_a_package_lays_it_out_and_it_runs(built, gugudan):
    installed = {str(path.relative_to(built.root))
                 for path in built.root.rglob("*") if not path.is_dir()}
    assert {"usr/bin/gugudan", "usr/share/man/man1/gugudan.1"} <= installed
    assert [path for path in installed if not path.startswith("usr/share/")
            and path != "usr/bin/gugudan"] == []
    gugudan.assert_session([built.program])
