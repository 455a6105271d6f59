"""Making the release (tools/package) from the last commit and nothing else:
changes git is told not to see, and settings in the environment that would change
what is built, are refused before anything is built; the source archive, which
the release is built from, holds the commit's files whatever the clone's own
state says."""

import os
import tarfile
import subprocess

import pytest

REFUSED_PREFIXES = ("CMAKE_",)
REFUSED = {"CC", "CXX", "CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "EMCC_CFLAGS", "NODE_PATH",
           "SOURCE_DATE_EPOCH"}


def git(folder, *args, **kwargs):
    return subprocess.run(["git", "-C", str(folder), *args], capture_output=True, check=True,
                          timeout=120, **kwargs).stdout


def clean_env(**variables):
    env = {k: v for k, v in os.environ.items()
           if k not in REFUSED and not k.startswith(REFUSED_PREFIXES)}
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


def package(clone, **variables):
    return subprocess.run([str(clone / "tools" / "package")], capture_output=True, text=True,
                          env=clean_env(**variables), timeout=120)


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


@pytest.mark.parametrize("variable, value", [
    ("CXXFLAGS", "-fno-stack-protector -U_FORTIFY_SOURCE"),
    ("CC", "clang"),
    ("LDFLAGS", "-Wl,-z,norelro"),
    ("EMCC_CFLAGS", "-O0"),
    ("NODE_PATH", "/usr/local/lib/node_modules"),
    ("CMAKE_BUILD_TYPE", "Debug"),
])
def test_settings_that_would_change_the_build_are_refused_by_name(clone, variable, value):
    result = package(clone, **{variable: value})
    assert result.returncode == 1
    assert f"these variables would change what is built: {variable}\n" in result.stderr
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


def test_the_build_sees_only_the_variables_a_rebuilder_may_vary(clone, tmp_path):
    # A cmake that records the environment it is given, and stops the build there.
    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "cmake").write_text(f"#!/bin/sh\nenv >'{tmp_path}/seen'\nexit 1\n")
    (fake / "cmake").chmod(0o755)
    result = package(clone, PATH=f"{fake}:{os.environ['PATH']}", LIBRARY_PATH=str(tmp_path),
                     PYTHONPATH=str(tmp_path), GUGUDAN_SECRET="x", TZ="Asia/Seoul",
                     LC_ALL="C.UTF-8")
    assert result.returncode != 0
    assert "not passed to the build: LIBRARY_PATH" in result.stderr
    seen = dict(line.split("=", 1) for line in (tmp_path / "seen").read_text().splitlines()
                if "=" in line)
    assert not {"LIBRARY_PATH", "PYTHONPATH", "GUGUDAN_SECRET"} & set(seen)
    assert (seen["TZ"], seen["LC_ALL"]) == ("Asia/Seoul", "C.UTF-8")
    assert seen["NODE_PATH"] == "/usr/share/nodejs"


def release_time(clone):
    [line] = [line for line in (clone / "CMakeLists.txt").read_text().splitlines()
              if line.startswith("set(GUGUDAN_RELEASE_TIME ")]
    return int(line.split()[1].rstrip(")"))


def test_the_source_archive_carries_the_releases_time(clone, tmp_path):
    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "cmake").write_text("#!/bin/sh\nexit 1\n")
    (fake / "cmake").chmod(0o755)
    epoch = release_time(clone)
    result = package(clone, PATH=f"{fake}:{os.environ['PATH']}", SOURCE_DATE_EPOCH=str(epoch))
    assert "SOURCE_DATE_EPOCH" not in result.stderr  # the release's own time is taken
    [archive] = (clone / "build" / "packages").glob("gugudan-*.tar.gz")
    with tarfile.open(archive) as source:
        assert {member.mtime for member in source} == {epoch}
