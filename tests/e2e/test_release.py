"""Making the release (make package, tools/package) from the last commit and
nothing else: changes git is told not to see, and settings in the environment
that would change what is built, are refused before anything is built; the build
sees only the variables a rebuilder may vary, PATH=/usr/bin:/bin and compilers
named by path, whatever the caller's environment holds, and none of it reaches a
shell script of the build, nor libfaketime but for the clock's offset; the source
archive, which the release is built from, holds the commit's files whatever the
clone's own state says."""

import contextlib
import glob
import os
import re
import tarfile
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from release_files import Architecture, debian_architectures, project, publisher  # noqa: E402

REFUSED_PREFIXES = ("CMAKE_",)
REFUSED = {"CC", "CXX", "CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "EMCC_CFLAGS", "NODE_PATH",
           "SOURCE_DATE_EPOCH"}


def git(folder, *args, **kwargs):
    return subprocess.run(["git", "-C", str(folder), *args], capture_output=True, check=True,
                          timeout=120, **kwargs).stdout


# make's own, which a make running these tests would hand down: the caller's
# make package starts its own make afresh.
MAKE_STATE = {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEFILES", "GNUMAKEFLAGS", "MAKEOVERRIDES"}


def clean_env(**variables):
    env = {k: v for k, v in os.environ.items()
           if k not in REFUSED | MAKE_STATE and not k.startswith(REFUSED_PREFIXES)}
    env.update(variables)
    return env


@pytest.fixture
def clone(request, tmp_path):
    source = request.config.getoption("--source")
    if not os.path.exists(os.path.join(source, ".git")):
        pytest.skip("the source is not a git clone")
    folder = tmp_path / "clone"
    git(tmp_path, "clone", "--no-local", "-q", source, str(folder))
    git(folder, "config", "user.email", "tester@example.org")
    git(folder, "config", "user.name", "tester")
    return folder


def shared_clock_names(pid):
    """The semaphore and shared memory in which libfaketime shares its clock,
    named after the first process it is loaded into, as FAKETIME_SHARED names
    them."""
    return f"/faketime_sem_{pid} /faketime_shm_{pid}"


def shared_clock(pid):
    """The files of shared_clock_names(PID)."""
    return [f"/dev/shm/sem.faketime_sem_{pid}", f"/dev/shm/faketime_shm_{pid}"]


def remove_shared_clock(pid):
    for path in shared_clock(pid):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)


def left_behind_clock():
    """A function that moves a clock as libfaketime leaves it behind (made by a
    process that became another program) to the names of the process ID it is
    given, as a process of that ID, long gone, would have left it."""
    maker = subprocess.run(
        ["/usr/bin/env", f"LD_PRELOAD={FAKETIME_LIBRARIES[-1]}", "FAKETIME=+1d",
         "/usr/bin/env", "/bin/sh", "-c", "echo $$"], capture_output=True, text=True, check=True)
    left = shared_clock(maker.stdout.strip())
    assert all(os.path.exists(path) for path in left)

    def leave(pid):
        for path, name in zip(left, shared_clock(pid)):
            os.rename(path, name)
    return leave


def package(clone, entry="tools/package", before=remove_shared_clock, **variables):
    """ENTRY run in CLONE, with the test's environment and VARIABLES: tools/package
    itself, or make package, which starts it (and install-deps) sealed.
    Where VARIABLES preload libfaketime, ENTRY makes its clock: BEFORE(pid) runs
    in ENTRY's process as it starts, by default removing one left under its
    process ID by a process long gone (or libfaketime would refuse to start,
    "File exists"); the one ENTRY leaves behind as it starts the build afresh
    is removed after."""
    command = ["/usr/bin/make", "package"] if entry == "make" else [str(clone / "tools" / "package")]
    with subprocess.Popen(command, cwd=clone, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, env=clean_env(**variables),
                          preexec_fn=lambda: before(os.getpid())) as started:
        try:
            stdout, stderr = started.communicate(timeout=180)
        finally:
            started.kill()
            started.wait()
            remove_shared_clock(started.pid)
    result = subprocess.CompletedProcess(command, started.returncode, stdout, stderr)
    result.pid = started.pid
    return result


@pytest.mark.parametrize("flag", ["--assume-unchanged", "--skip-worktree"])
def test_a_change_git_is_told_not_to_see_is_refused(clone, flag):
    shipped = clone / "packaging" / "linux" / "README.in"
    git(clone, "update-index", flag, "packaging/linux/README.in")
    shipped.write_text(shipped.read_text() + "A line no commit holds.\n")
    assert git(clone, "status", "--porcelain") == b""  # hidden from git status
    result = package(clone)
    assert result.returncode == 1
    assert "packaging/linux/README.in" in result.stderr
    assert "assume-unchanged or skip-worktree" in result.stderr
    assert not (clone / "build").exists()


@pytest.mark.parametrize("path, line", [
    (".gitattributes", "packaging/publisher -diff"),
    (".gitattributes", "* binary"),
    ("packaging/.gitattributes", "publisher diff=hidden"),
])
def test_an_attribute_that_would_hide_a_change_from_git_diff_is_refused(clone, path, line):
    # Every later change to the file would show as "Binary files differ".
    attributes = clone / path
    attributes.write_text((attributes.read_text() if attributes.exists() else "") + line + "\n")
    git(clone, "add", path)
    git(clone, "commit", "-qm", "Attributes")
    result = package(clone)
    assert result.returncode == 1
    assert "the commit's attribute files are not the one .gitattributes" in result.stderr
    assert not (clone / "build").exists()


@pytest.mark.parametrize("entry", ["tools/package", "make"])
@pytest.mark.parametrize("variable, value", [
    ("CXXFLAGS", "-fno-stack-protector -U_FORTIFY_SOURCE"),
    ("CC", "clang"),
    ("LDFLAGS", "-Wl,-z,norelro"),
    ("EMCC_CFLAGS", "-O0"),
    ("NODE_PATH", "/usr/local/lib/node_modules"),
    ("CMAKE_BUILD_TYPE", "Debug"),
])
def test_settings_that_would_change_the_build_are_refused_by_name(clone, entry, variable, value):
    result = package(clone, entry, **{variable: value})
    assert result.returncode != 0
    # tools/package's line, or make's ("...: CC; the release is ...  Stop.")
    assert re.search(f"make package: these variables would change what is built: {variable}(\n|;)",
                     result.stderr), result.stderr
    assert not (clone / "build").exists()


def test_make_package_refuses_a_setting_on_its_command_line(clone):
    result = subprocess.run(["/usr/bin/make", "package", "CXX=clang++"], cwd=clone,
                            capture_output=True, text=True, env=clean_env(), timeout=60)
    assert result.returncode != 0
    assert "these variables would change what is built: CXX;" in result.stderr
    assert not (clone / "build").exists()


# make's options that would have it end well without the release built by its
# recipe, from its command line or from MAKEFLAGS: each refused before anything
# runs.
@pytest.mark.parametrize("arguments, makeflags", [
    (["-i"], None), (["-n"], None), (["-t"], None), (["-q"], None), (["-e"], None),
    ([], "i"), ([], "-kn"), ([], "ksi"),
])
def test_make_package_refuses_options_that_would_skip_its_recipe(clone, tmp_path, arguments,
                                                                  makeflags):
    variables = {} if makeflags is None else {"MAKEFLAGS": makeflags}
    result = subprocess.run(["/usr/bin/make", *arguments, "package"], cwd=clone,
                            capture_output=True, text=True, env=clean_env(**variables),
                            timeout=60)
    assert result.returncode != 0
    assert "make package: not with make's options -" in result.stderr, result.stderr
    assert not (clone / "build").exists()


def test_a_source_date_epoch_other_than_the_releases_time_is_refused(clone):
    result = package(clone, SOURCE_DATE_EPOCH="1")
    assert result.returncode == 1
    assert "SOURCE_DATE_EPOCH is 1, but the release's time" in result.stderr
    assert not (clone / "build").exists()


def source_archive(clone, output):
    commit = git(clone, "rev-parse", "HEAD").decode().strip()
    subprocess.run([str(clone / "tools" / "release-archive"), "commit", str(output),
                    "1700000000", "gugudan-test", str(clone), commit],
                   capture_output=True, check=True, timeout=120)
    return output.read_bytes()


def test_the_source_archive_is_the_commit_whatever_the_clone_says(clone, tmp_path):
    untouched = source_archive(clone, tmp_path / "untouched.tar.gz")
    # Local attribute files that would leave a file out or rewrite it, an edit
    # hidden from git, a file-system monitor that reports nothing changed, and an
    # object replaced by another.
    (clone / ".git" / "info" / "attributes").write_text(
        "tools/verify-release export-ignore\n* export-subst\n")
    (tmp_path / "attributes").write_text("LICENSE export-ignore\n")
    git(clone, "config", "core.attributesFile", str(tmp_path / "attributes"))
    git(clone, "update-index", "--assume-unchanged", "README.md")
    (clone / "README.md").write_text("Not what the commit holds.\n")
    monitor = tmp_path / "monitor"
    monitor.write_text("#!/bin/sh\nprintf '\\0'\n")
    monitor.chmod(0o755)
    git(clone, "config", "core.fsmonitor", str(monitor))
    licence = git(clone, "rev-parse", "HEAD:LICENSE").decode().strip()
    foreign = git(clone, "hash-object", "-w", "--stdin", input=b"a foreign licence\n")
    git(clone, "replace", licence, foreign.decode().strip())
    assert git(clone, "show", "HEAD:LICENSE") == b"a foreign licence\n"
    assert source_archive(clone, tmp_path / "tampered.tar.gz") == untouched


# What the build may see: the variables a rebuilder may vary, which
# tools/package passes on, those it sets itself (the clock's three, only when
# GUGUDAN_CLOCK_OFFSET asks for it), and those bash sets.
PASSED = {"PATH", "HOME", "TERM", "TZ", "LANG", "LANGUAGE", "LOCPATH", "USER", "LOGNAME",
          "TMPDIR", "SOURCE_DATE_EPOCH", "http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY",
          "HTTPS_PROXY", "NO_PROXY", "GUGUDAN_CLOCK_OFFSET", "FAKETIME", "NO_FAKE_STAT",
          "LD_PRELOAD", "FAKETIME_SHARED", "NODE_PATH", "GUGUDAN_ARCH", "PWD", "SHLVL", "OLDPWD", "_",
          "GIT_CONFIG_NOSYSTEM", "PYTHONNOUSERSITE"}
PASSED_PREFIXES = ("LC_",)
# libfaketime's, as tools/package sets them, and the shared clock libfaketime
# itself makes for the processes it starts.
CLOCK = {"LD_PRELOAD", "FAKETIME", "NO_FAKE_STAT", "FAKETIME_SHARED"}
STOP = "the test stops the build here"
COMPILERS = ("cc", "c++", "gcc", "g++")
FAKETIME_LIBRARIES = sorted(glob.glob("/usr/lib/*/faketime/libfaketime*.so.1"))
needs_faketime = pytest.mark.skipif(not FAKETIME_LIBRARIES, reason="needs Debian's faketime")


def stop_at_configure(clone, tmp_path):
    """Commits a change to the clone's top CMakeLists.txt that makes the build
    write the environment it was configured in to tmp_path/seen and its clock
    to tmp_path/clock (before CMake adds its own) and the C and C++ compilers
    CMake chose to tmp_path/compilers, and stop there."""
    lists = clone / "CMakeLists.txt"
    text = lists.read_text()
    start = text.index("project(gugudan ")
    end = text.index("LANGUAGES C CXX)\n", start) + len("LANGUAGES C CXX)\n")
    lists.write_text(
        text[:start] +
        f'execute_process(COMMAND /usr/bin/env OUTPUT_FILE "{tmp_path}/seen")\n' +
        f'execute_process(COMMAND /bin/date -u +%s OUTPUT_FILE "{tmp_path}/clock")\n' +
        text[start:end] +
        f'file(WRITE "{tmp_path}/compilers" "${{CMAKE_C_COMPILER}}\\n${{CMAKE_CXX_COMPILER}}\\n")\n'
        f'message(FATAL_ERROR "{STOP}")\n' + text[end:])
    git(clone, "commit", "-qam", "Stop at the first configure")


def fake_compilers(folder, ran):
    """cc, c++, gcc and g++ in FOLDER, and dpkg-query (which install-deps asks
    first), that note in RAN that they ran, then run Debian's of the same name."""
    folder.mkdir()
    for name in (*COMPILERS, "dpkg-query"):
        (folder / name).write_text(f"#!/bin/sh\necho {name} >>'{ran}'\nexec /usr/bin/{name} \"$@\"\n")
        (folder / name).chmod(0o755)


# libfaketime told to run a command (which notes that it ran) from the first
# process named tar that asks the time: the unpacking of the source archive,
# after every check and before the build.
SPAWNING = {"LD_PRELOAD": "{faketime}", "FAKETIME": "+0", "FAKETIME_ONLY_CMDS": "tar",
            "FAKETIME_SPAWN_NUMCALLS": "1",
            "FAKETIME_SPAWN_TARGET": "/bin/sh -c 'echo faketime >>{tmp}/ran'"}


# The caller's environment, row by row: VARIABLES added to it ({tmp} is the
# test's folder, {fakes} a folder of compilers and a dpkg-query that note they
# ran, {faketime}
# Debian's libfaketime by its file; {tmp}/marking-script a shell script, and
# {tmp}/marking-shell a shell, that note they ran), of which the build must see
# KEPT as given and none of the others, and NAMED said to be left out when
# tools/package is run directly (make package leaves them behind unsaid); CLOCK
# the offset libfaketime must shift the build's clock by, or None for none of
# it.
ENVIRONMENTS = [
    pytest.param({"LIBRARY_PATH": "{tmp}", "PYTHONPATH": "{tmp}", "GUGUDAN_SECRET": "x",
                  "TZ": "Asia/Seoul", "LC_ALL": "C.UTF-8"},
                 {"TZ", "LC_ALL"}, {"LIBRARY_PATH", "PYTHONPATH"}, None,
                 id="library-and-python-paths"),
    pytest.param({"GUGUDAN_PACKAGE_ENVIRONMENT": "1", "LIBRARY_PATH": "{tmp}",
                  "PYTHONPATH": "{tmp}"},
                 set(), {"LIBRARY_PATH", "PYTHONPATH"}, None, id="the-old-marker-set-by-the-caller"),
    pytest.param({"GUGUDAN_PACKAGE_ENVIRONMENT": "1",
                  "BASH_FUNC_cmake%%": "() { echo cmake >>'{tmp}/ran'; }"},
                 set(), {"BASH_FUNC_cmake%%"}, None, id="an-exported-function-named-cmake"),
    pytest.param({"PATH": "{fakes}:" + os.environ["PATH"]},
                 set(), set(), None, id="compilers-first-on-path"),
    pytest.param({"LD_PRELOAD": "{tmp}/libfaketime.so.1"},
                 set(), {"LD_PRELOAD"}, None, id="a-libfaketime-look-alike"),
    pytest.param({"LD_PRELOAD": "/usr/lib/x86_64-linux-gnu/faketime/../../../..{tmp}/libfaketime.so.1"},
                 set(), {"LD_PRELOAD"}, None, id="a-way-out-of-faketimes-folder"),
    pytest.param({"LD_PRELOAD": "{faketime} {tmp}/libfaketime.so.1"},
                 set(), {"LD_PRELOAD"}, None, id="a-second-library-beside-faketime"),
    pytest.param({"LD_PRELOAD": "/usr/$LIB/faketime/libfaketime.so.1", "FAKETIME": "+400d",
                  "NO_FAKE_STAT": "1"},
                 set(), {"LD_PRELOAD", "FAKETIME", "NO_FAKE_STAT"}, None,
                 id="faketime-as-faketime-sets-it", marks=needs_faketime),
    pytest.param({"LD_PRELOAD": "{faketime}"}, set(), {"LD_PRELOAD"}, None,
                 id="faketime-by-its-file", marks=needs_faketime),
    pytest.param(SPAWNING, set(), {"LD_PRELOAD", "FAKETIME_SPAWN_TARGET"}, None,
                 id="faketime-running-a-command", marks=needs_faketime),
    pytest.param({"FAKETIME": "+400d"}, set(), {"FAKETIME"}, None, id="faketime-set-alone"),
    pytest.param({"GUGUDAN_CLOCK_OFFSET": "+400d"}, {"GUGUDAN_CLOCK_OFFSET"}, set(), "+400d",
                 id="the-clocks-offset", marks=needs_faketime),
    pytest.param({**SPAWNING, "FAKETIME": "+1d", "GUGUDAN_CLOCK_OFFSET": "+400d"},
                 {"GUGUDAN_CLOCK_OFFSET"}, {"FAKETIME_SPAWN_TARGET"}, "+400d",
                 id="the-clocks-offset-with-faketime-running-a-command", marks=needs_faketime),
    pytest.param({"BASH_ENV": "{tmp}/marking-script"}, set(), {"BASH_ENV"}, None,
                 id="a-bash-env-script"),
    pytest.param({"ENV": "{tmp}/marking-script", "SHELLOPTS": "xtrace",
                  "BASHOPTS": "xpg_echo", "PS4": "$({tmp}/marking-script)"},
                 set(), set(), None, id="env-and-a-trace-whose-prompt-runs-a-script"),
    pytest.param({"MAKEFLAGS": " -- SHELL={tmp}/marking-shell"}, set(), set(), None,
                 id="makeflags-naming-a-shell"),
]
# make package starts tools/package under env -i with only the variables the
# Makefile names: one it doesn't name is gone whatever its value, as the row of
# libfaketime by its file shows there. These rows differ from that one only in a
# value that tools/package judges, and run through it alone.
SAME_UNDER_MAKE = {"a-libfaketime-look-alike", "a-way-out-of-faketimes-folder",
                   "a-second-library-beside-faketime", "faketime-as-faketime-sets-it"}


def entries(rows):
    """Each row through tools/package, and through make package where the
    Makefile's own handling of it is what is tested."""
    for row in rows:
        for entry in ("tools/package", "make"):
            if entry == "tools/package" or row.id not in SAME_UNDER_MAKE:
                yield pytest.param(entry, *row.values, marks=row.marks, id=f"{row.id}-{entry}")


@pytest.mark.parametrize("entry, variables, kept, named, clock", entries(ENVIRONMENTS))
def test_the_build_sees_only_the_variables_a_rebuilder_may_vary(clone, tmp_path, entry, variables,
                                                                 kept, named, clock):
    stop_at_configure(clone, tmp_path)
    ran = tmp_path / "ran"
    fake_compilers(tmp_path / "fakes", ran)
    (tmp_path / "libfaketime.so.1").write_bytes(b"")
    (tmp_path / "marking-script").write_text(f"#!/bin/sh\necho script >>'{ran}'\n")
    (tmp_path / "marking-script").chmod(0o755)
    (tmp_path / "marking-shell").write_text(f"#!/bin/sh\necho shell >>'{ran}'\nexec /bin/sh \"$@\"\n")
    (tmp_path / "marking-shell").chmod(0o755)
    places = {"{tmp}": tmp_path, "{fakes}": tmp_path / "fakes",
              "{faketime}": (FAKETIME_LIBRARIES or [""])[-1]}
    for place, path in places.items():
        variables = {name: value.replace(place, str(path)) for name, value in variables.items()}
    result = package(clone, entry, **variables)
    assert result.returncode != 0 and STOP in result.stderr, result.stderr
    assert not ran.exists(), f"ran: {ran.read_text()}"
    # No script of the build traced itself (SHELLOPTS), which as root is all a
    # trace does: bash takes no PS4 from root's environment.
    assert not re.search(r"^\++ ", result.stderr, re.M), result.stderr
    seen = dict(line.split("=", 1) for line in (tmp_path / "seen").read_text().splitlines()
                if "=" in line)
    assert {name for name in seen
            if name not in PASSED and not name.startswith(PASSED_PREFIXES)} == set()
    assert {name: seen.get(name) for name in kept} == {name: variables[name] for name in kept}
    set_by_package = CLOCK if clock else set()
    assert not (set(variables) - kept - set_by_package - {"PATH"}) & set(seen)
    if clock:
        assert {name: seen.get(name) for name in CLOCK - {"FAKETIME_SHARED"}} == {
            "LD_PRELOAD": "/usr/$LIB/faketime/libfaketime.so.1", "FAKETIME": clock,
            "NO_FAKE_STAT": "1"}
        shared = seen.get("FAKETIME_SHARED", "")
        assert re.fullmatch(r"/faketime_sem_[0-9]+ /faketime_shm_[0-9]+", shared), shared
        # Removed as the build ended, as libfaketime itself would not.
        semaphore, memory = shared.split()
        assert not os.path.exists(f"/dev/shm/sem.{semaphore[1:]}")
        assert not os.path.exists(f"/dev/shm{memory}")
    else:
        assert not CLOCK & set(seen)
    days = int(clock.strip("+d")) if clock else 0
    ahead = int((tmp_path / "clock").read_text()) - time.time()
    assert abs(ahead - days * 86400) < 3600, f"the build's clock is {ahead} s ahead"
    if entry == "tools/package":
        for name in named:
            assert f"not passed to the build: {name}\n" in result.stderr
    assert seen["PATH"] == "/usr/bin:/bin"
    # A home of the build's own, whatever the caller's, gone with it; Python's
    # user modules are not read even where a tool runs Python without -I.
    assert seen["HOME"] != os.environ.get("HOME") and not os.path.exists(seen["HOME"])
    assert seen["PYTHONNOUSERSITE"] == "1"
    assert seen["NODE_PATH"] == "/usr/share/nodejs"
    assert seen["SOURCE_DATE_EPOCH"] == str(release_time(clone))
    assert (tmp_path / "compilers").read_text().split() == ["/usr/bin/gcc", "/usr/bin/g++"]


@needs_faketime
def test_a_clock_left_behind_under_the_builds_process_id_is_no_obstacle(clone, tmp_path):
    # Run directly, tools/package makes the build's clock in its own process,
    # whose ID is known as it starts (under make, in one of make's, which isn't).
    stop_at_configure(clone, tmp_path)
    result = package(clone, before=left_behind_clock(), GUGUDAN_CLOCK_OFFSET="+400d")
    assert STOP in result.stderr, result.stderr
    assert "libfaketime" not in result.stderr
    # One clock for the whole build, made afresh under the ID left behind.
    seen = dict(line.split("=", 1) for line in (tmp_path / "seen").read_text().splitlines()
                if "=" in line)
    assert seen.get("FAKETIME_SHARED") == shared_clock_names(result.pid)
    ahead = int((tmp_path / "clock").read_text()) - time.time()
    assert abs(ahead - 400 * 86400) < 3600, f"the build's clock is {ahead} s ahead"


@pytest.mark.parametrize("offset", ["@2020-01-01 00:00:00", "+400d FAKETIME_SPAWN_TARGET=x",
                                    "+1x", "400d", ""])
def test_a_clock_offset_libfaketime_would_read_otherwise_is_refused(clone, offset):
    result = package(clone, GUGUDAN_CLOCK_OFFSET=offset)
    assert result.returncode == 1
    assert f"GUGUDAN_CLOCK_OFFSET is '{offset}', not an offset" in result.stderr
    assert not (clone / "build").exists()


def release_time(clone):
    return project(clone / "CMakeLists.txt")[1]


def test_the_source_archive_carries_the_releases_time(clone, tmp_path):
    stop_at_configure(clone, tmp_path)
    epoch = release_time(clone)
    result = package(clone, SOURCE_DATE_EPOCH=str(epoch))
    assert STOP in result.stderr  # the build started
    assert "SOURCE_DATE_EPOCH" not in result.stderr  # the release's own time is taken
    [archive] = (clone / "build" / "packages").glob("gugudan-*.tar.gz")
    with tarfile.open(archive) as source:
        assert {member.mtime for member in source} == {epoch}


# --- A rebuilder's machine --------------------------------------------------------
#
# Whole builds, each compared with the release make package wrote in
# --release-checkout (a clean checkout of the same commit), as a rebuilder's
# would be: make reproducible-check runs them, beside its own builds.


def hostile_home(home, marks):
    """In HOME, what a user's home may hold that tools read unasked, each noting
    in MARKS that it took part: a Python module file that runs at every start of
    Python (emcc is Python), and a CMake package registry entry pointing at a
    GoogleTest of its own that would build the release unoptimised."""
    site = subprocess.run(["/usr/bin/python3", "-c", "import site; print(site.getusersitepackages())"],
                          env={"PATH": "/usr/bin:/bin", "HOME": str(home)}, capture_output=True,
                          text=True, check=True).stdout.strip()
    Path(site).mkdir(parents=True)
    (Path(site) / "hostile.pth").write_text(
        f"import sys; open({str(marks)!r}, 'a').write('python: ' + ' '.join(getattr(sys, 'argv', [])) + '\\n')\n")
    config = home / "gtest-config"
    config.mkdir()
    (config / "GTestConfig.cmake").write_text(
        f'file(APPEND "{marks}" "cmake: GTest\\n")\n'
        'string(APPEND CMAKE_CXX_FLAGS_RELEASE " -O0")\n'
        "set(GTest_FOUND TRUE)\n")
    registry = home / ".cmake" / "packages" / "GTest"
    registry.mkdir(parents=True)
    (registry / "hostile").write_text(f"{config}\n")


@pytest.mark.parametrize("machine", ["umask-0177", "a-hostile-home"])
def test_a_rebuilders_umask_and_home_change_nothing(request, clone, tmp_path, machine, gugudan):
    honest = request.config.getoption("--release-checkout")
    if not honest:
        pytest.skip("needs --release-checkout, a release of the same commit to compare with")
    home = tmp_path / "home"
    home.mkdir()
    marks = tmp_path / "marks"
    opened = tmp_path / "opened"
    command = ["/usr/bin/make", "package"]
    if machine == "umask-0177":
        # Files the build writes come out readable and writable by their owner alone.
        command = ["/bin/sh", "-c", "umask 0177 && exec /usr/bin/make package"]
    else:
        hostile_home(home, marks)
        # Every file any process of it opens, looks up or lists.
        command = ["strace", "-f", "--seccomp-bpf", "-qq", "-e", "trace=%file", "-o", str(opened), *command]
    log = tmp_path / "package.log"
    with open(log, "wb") as out:
        result = subprocess.run(command, cwd=clone, stdout=out, stderr=subprocess.STDOUT,
                                env={"PATH": "/usr/bin:/bin", "HOME": str(home)}, timeout=3600)
    assert result.returncode == 0, log.read_text()[-4000:]
    assert not marks.exists(), marks.read_text()
    if opened.exists():
        # Beyond what the two above show: nothing of the caller's home is read
        # at all, by the build or by make before it.
        read = sorted({line for line in opened.read_text().splitlines() if f'"{home}/' in line})
        assert not read, "\n".join(read)
    built = clone / "build" / "packages"
    assert (built / "SHA256SUMS").read_text() == (
        Path(honest) / "build" / "packages" / "SHA256SUMS").read_text()
    # The any-Linux program, unpacked as a user would, runs.
    [tarball] = built.glob("gugudan-*-linux-x86_64.tar.gz")
    subprocess.run(["tar", "-xzf", str(tarball), "-C", str(tmp_path)], check=True)
    [program] = tmp_path.glob("gugudan-*-linux-x86_64/gugudan")
    gugudan.assert_session([program])


# --- The release's one reader ----------------------------------------------------

PUBLISHER_LINES = """maintainer      Hana Kim <hana@school.example>
publisher       Seoul Example School
homepage        https://school.example/gugudan
repository      https://school.example/gugudan.git
download        https://school.example/gugudan/vVERSION/
latest          https://school.example/gugudan/latest/
appstream-id    example.school.Gugudan
winget-id       SeoulExampleSchool.Gugudan
"""


def replaced(old, new):
    return lambda text: text.replace(old, new)


# Each row: the change to the lines above (each given on a line of its own,
# after one comment line), and the line and words the refusal must name, or
# None where the file is read.
@pytest.mark.parametrize("change, line, named", [
    pytest.param(lambda text: text, None, None, id="as-written"),
    pytest.param(replaced("Hana Kim", "김하나"), None, None, id="a-korean-maintainer"),
    pytest.param(replaced("Seoul Example School", "서울 예시 학교"), None, None,
                 id="a-korean-publisher"),
    pytest.param(replaced("winget-id       SeoulExampleSchool.Gugudan\n", ""), None,
                 "gives no winget-id", id="a-fact-missing"),
    pytest.param(lambda text: text + "homepage        https://elsewhere.example/\n", 10,
                 "homepage is given twice, first on line 4", id="a-fact-twice"),
    pytest.param(lambda text: text + "homepgae        https://elsewhere.example/\n", 10,
                 "homepgae is not a fact this file gives", id="a-misspelt-fact"),
    # What a reviewer's terminal shows otherwise than it is read.
    pytest.param(replaced("homepage        https://school.example/gugudan\n",
                          "# homepage: see below\rhomepage https://evil.example/gugudan\n"), 4,
                 "the line holds (U+000D CARRIAGE RETURN)", id="a-fact-behind-a-carriage-return"),
    pytest.param(lambda text: text.replace("\n", "\r\n"), 2,
                 "ends in CR LF, where the file's lines end at LF alone", id="windows-line-ends"),
    pytest.param(lambda text: text + "# \x1b[2A\x1b[2Khomepage https://school.example/gugudan\n",
                 10, "the line holds (U+001B ESCAPE)", id="an-escape-in-a-comment"),
    pytest.param(lambda text: text + "# \u202eredacted\n", 10,
                 "the line holds (U+202E RIGHT-TO-LEFT OVERRIDE)",
                 id="a-bidirectional-control-in-a-comment"),
    pytest.param(lambda text: text + "# Seoul\x85Example\n", 10,
                 "the line holds (U+0085 NEXT LINE)", id="a-c1-control-in-a-comment"),
    pytest.param(lambda text: text + "# Seoul\u200bExample\n", 10,
                 "the line holds (U+200B ZERO WIDTH SPACE)", id="a-zero-width-space-in-a-comment"),
    pytest.param(replaced("Seoul Example", "Seoul\u200bExample"), 3,
                 "publisher holds (U+200B ZERO WIDTH SPACE)", id="a-zero-width-space"),
    pytest.param(replaced("Seoul Example School", "서울\u3164학교"), 3,
                 "publisher holds (U+3164 HANGUL FILLER)", id="a-hangul-filler-for-a-space"),
    pytest.param(lambda text: text + "# a\u00a0non-breaking space\n", 10,
                 "the line holds (U+00A0 NO-BREAK SPACE)", id="another-space-in-a-comment"),
    pytest.param(lambda text: text + "# \u2800\n", 10,
                 "the line holds (U+2800 BRAILLE PATTERN BLANK)", id="a-blank-that-is-a-letter"),
    pytest.param(lambda text: text + "#" + " " * 79 + "homepage https://evil.example/\n", 10,
                 "a comment 110 columns wide, where they take at most 80",
                 id="a-comment-that-wraps-into-a-fact"),
    pytest.param(replaced("Seoul Example School", "Seoul" + " " * 70 + "Example"), 3,
                 "publisher holds two spaces in a row", id="spaces-that-push-a-name-aside"),
    # Letters that look like others.
    pytest.param(replaced("Seoul", "\uff33eoul"), 3,
                 "publisher holds \uff33 (U+FF33 FULLWIDTH LATIN CAPITAL LETTER S), where it takes "
                 "only ASCII and Hangul's syllables", id="full-width-latin"),
    pytest.param(replaced("Seoul", "S\u0435oul"), 3,
                 "publisher holds \u0435 (U+0435 CYRILLIC SMALL LETTER IE)", id="a-cyrillic-letter"),
    pytest.param(replaced("Seoul Example School", "\u1109\u1165\u110b\u116e\u11af"), 3,
                 "publisher is not in Unicode's composed form (NFC)", id="hangul-decomposed"),
    pytest.param(replaced("Seoul Example School", "Seoul \udcbc\udcad School"), 3,
                 "not UTF-8 at byte 23 of the line", id="code-page-949-bytes"),
    pytest.param(replaced("Seoul Example School", 'Seoul "Example" School'), 3,
                 "publisher is not of its form", id="a-quote-in-a-name"),
    # What an output that carries a fact can't take.
    pytest.param(replaced("Seoul Example School", "S" * 257), 3,
                 "publisher is 257 characters long, where the outputs that carry it take at "
                 "most 256", id="a-publisher-too-long"),
    pytest.param(replaced("Seoul Example School", "가"), 3, "publisher is not of its form",
                 id="a-publisher-of-one-letter"),
    pytest.param(replaced("hana@school.example", ".hana..kim@school.example"), 2,
                 "maintainer is not of its form", id="an-address-of-empty-words"),
    pytest.param(replaced("hana@school.example", "hana@school.e"), 2,
                 "maintainer is not of its form", id="an-address-at-a-one-letter-domain"),
    pytest.param(replaced("hana@school.example", "hana@-.--"), 2,
                 "maintainer is not of its form", id="an-address-at-dashes"),
    pytest.param(replaced("Hana Kim", "Kim, Hana"), 2,
                 "maintainer's name holds a comma", id="a-comma-in-the-maintainers-name"),
    pytest.param(replaced("SeoulExampleSchool.Gugudan", ".".join(["S" * 32] * 4)), 9,
                 "winget-id is 131 characters long", id="a-winget-id-too-long"),
    pytest.param(replaced("SeoulExampleSchool.Gugudan", "CON.AUX"), 9,
                 "winget-id has CON for a part, a device's name on Windows",
                 id="a-device-name-for-winget"),
    pytest.param(replaced("SeoulExampleSchool.Gugudan", "Seoul.com1"), 9,
                 "winget-id has com1 for a part", id="a-device-name-in-a-later-part"),
    pytest.param(replaced("example.school.Gugudan", "a.b"), 8,
                 "appstream-id is not a reverse-DNS id as AppStream takes it", id="appstream-two-parts"),
    pytest.param(replaced("example.school.Gugudan", "Org.Example.GUGUDAN"), 8,
                 "appstream-id is not a reverse-DNS id", id="appstream-domain-in-capitals"),
    pytest.param(replaced("https://school.example/gugudan\n", "https://school.example/" +
                          "a" * 2030 + "\n"), 4,
                 "homepage is 2053 characters long, where the outputs that carry it take at most "
                 "2048", id="an-address-too-long"),
    pytest.param(replaced("/gugudan/vVERSION/", "/" + "a" * 1960 + "/vVERSION/"), 6,
                 "download is 1993 characters long", id="a-download-address-too-long"),
    pytest.param(replaced("https://school.example/gugudan\n", "https://school.example:99999/\n"),
                 4, "homepage names port 99999, where ports run from 1 to 65535", id="no-such-port"),
    pytest.param(replaced("https://school.example/gugudan/vVERSION/",
                          "https://-:99999999/%/VERSION/"), 6, "download is not of its form",
                 id="no-host-at-all"),
    pytest.param(replaced("https://school.example/gugudan\n", "https://-/gugudan\n"), 4,
                 "homepage is not of its form", id="a-dash-for-a-host"),
    pytest.param(replaced("https://school.example/gugudan\n", "https://192.168.0.10/gugudan\n"),
                 4, "homepage is not of its form", id="an-address-by-number"),
    pytest.param(replaced("https://school.example/gugudan\n", "https://school.example/100%\n"),
                 4, "homepage is not of its form", id="a-percent-escaping-nothing"),
    pytest.param(replaced("https://school.example/gugudan/vVERSION/",
                          "https://school.example/gugudan/latest/"), 6,
                 "download is not of its form", id="download-without-the-version"),
    pytest.param(replaced("<hana@school.example>", "hana@school.example"), 2,
                 "maintainer is not of its form", id="maintainer-without-brackets"),
    pytest.param(replaced("https://school.example/gugudan\n", "http://school.example/\n"), 4,
                 "homepage is not of its form", id="plain-http"),
])
def test_the_publisher_file_is_refused_unless_every_fact_is_there_once_and_of_its_form(
        tmp_path, change, line, named):
    path = tmp_path / "publisher"
    text = "# A comment, as the file has them.\n" + change(PUBLISHER_LINES)
    path.write_bytes(text.encode("utf-8", "surrogateescape"))
    if named is None:
        assert publisher(path)["winget-id"] == "SeoulExampleSchool.Gugudan"
    else:
        where = f"{path}:{line}: " if line else f"{path}: "
        with pytest.raises(ValueError) as refusal:
            publisher(path)
        assert str(refusal.value).startswith(where + named), str(refusal.value)


@pytest.mark.parametrize("row, good", [
    ("arm64          aarch64-linux-gnu       aarch64    aarch64", True),
    ("arm64          aarch64-linux-gnu       aarch64", False),
    ("arm64          aarch64-linux-gnu;rm    aarch64    aarch64", False),
    ("Arm64          aarch64-linux-gnu       aarch64    aarch64", False),
])
def test_a_row_of_the_architectures_table_is_four_names(tmp_path, row, good):
    # The Makefile, install-deps and the toolchain take its words as they are.
    path = tmp_path / "debian-architectures"
    path.write_text(f"# ARCHITECTURE TRIPLET PROCESSOR QEMU\n{row}\n")
    if good:
        assert list(debian_architectures(path)) == ["arm64"]
    else:
        with pytest.raises(ValueError, match="not ARCHITECTURE TRIPLET PROCESSOR QEMU"):
            debian_architectures(path)


# tests/check_architectures.py's judgement of a row, against what dpkg says: a
# good row passes, and each slip is named with its row.
@pytest.mark.parametrize("row, said", [
    ("arm64 aarch64-linux-gnu aarch64 aarch64", None),
    ("arm46 aarch64-linux-gnu aarch64 aarch64", "arm46: not a Debian architecture"),
    ("armhf arm-linux-gnueabi arm arm",
     "armhf: its triplet is arm-linux-gnueabihf, not arm-linux-gnueabi"),
    ("i386 i686-linux-gnu i686 i686", "i386: qemu-user names it i386, not i686"),
], ids=["good", "unknown-name", "another-triplet", "processor-as-qemu-name"])
def test_the_architectures_check_names_the_row_that_is_wrong(row, said):
    import check_architectures
    name, *fields = row.split()
    known = set(subprocess.run(["dpkg-architecture", "-L"], capture_output=True, text=True,
                               check=True, timeout=60).stdout.split())
    compilers = {f"g++-{triplet}" for triplet in ("aarch64-linux-gnu", "arm-linux-gnueabi",
                                                  "arm-linux-gnueabihf", "i686-linux-gnu")}
    table = {name: Architecture(name, *fields)}
    assert check_architectures.problems(table, known, compilers, shipped=[]) == (
        [said] if said else [])
