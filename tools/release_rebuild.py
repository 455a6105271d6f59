"""What attest and verify-release share: the report they write, and the rebuild
of a release from the commit its build record names.

A rebuild clones that commit afresh from a checkout that holds it, runs make
package in the clone with none of the caller's environment, attaches the
release's own signatures (Authenticode, and the source archive's OpenPGP one) to
what it built, writes the zip, the installer, the manifests and the sums again
with the commit's own tools, as make sign writes them, and compares every file
with the release's, byte for byte. Nothing of the release is run or unpacked to
be used: its signatures are taken out of its files by osslsigncode, and every
byte of every file is then compared."""

import datetime
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import unicodedata
import zipfile

from release_files import NAME, SIGNATURES, named, shown
from release_setup import GIT, MAKE, OSSLSIGNCODE, SIGNATURE, TOOL_ENV, git_env
from windows_release import windows_files, write_manifests_and_sums, write_windows

GIT_ENV = git_env(TOOL_ENV)
DIFFOSCOPE = "/usr/bin/diffoscope"
# Far above any file of a release (under a megabyte each), far below what would
# fill a disk.
MAX_FILE_SIZE = 64 << 20
MAX_RECORD_SIZE = 1 << 16
MAX_ENTRIES = 4096
# The most of diffoscope's report shown for one file.
MAX_DIFFERENCE_LINES = 200

# Characters no line of a report holds as they are: controls (C0, C1, DEL), which
# move the cursor, erase or hide text and end lines, and the invisible ones
# (bidirectional overrides, separators) that reorder or break what is shown.
HIDDEN = {"Cc", "Cf", "Zl", "Zp", "Cs", "Co", "Cn"}


def escaped(text):
    """TEXT with each hidden character spelled out as Python would, \\x1b, \\u202e:
    whatever a release holds, it shows as text and can't start a line."""
    return "".join(ascii(c)[1:-1] if unicodedata.category(c) in HIDDEN else c for c in text)


def say(*lines):
    """The one way anything reaches the screen: each line escaped, then written and
    flushed in turn on standard output, so that the verdict, written last, is the
    last line a terminal, a log or a pipe shows."""
    for line in lines:
        sys.stdout.write(escaped(line) + "\n")
    sys.stdout.flush()


class Report:
    def __init__(self):
        self.failed = []

    def fail(self, name, why, details=()):
        """DETAILS: lines shown under the failure, indented."""
        self.failed.append(name)
        say(f"FAILED  {shown(name)}: {why}", *("        " + line for line in details))

    def ok(self, name, what):
        say(f"ok      {shown(name)}: {what}")

    def note(self, name, what):
        say(f"note    {shown(name)}: {what}")


def run(command, env=TOOL_ENV, **kwargs):
    """COMMAND's result; one that failed, if it took longer than its timeout. Its
    output may carry the release's bytes: never a reason to stop."""
    try:
        return subprocess.run(command, capture_output=True, text=True, errors="replace",
                              env=env, **kwargs)
    except subprocess.TimeoutExpired as expired:
        return subprocess.CompletedProcess(command, -1, "", f"{os.path.basename(command[0])} "
                                           f"took more than {expired.timeout} seconds")


def read_bounded(path, limit=MAX_FILE_SIZE):
    """The bytes of PATH, a plain file no larger than LIMIT; None otherwise. Opened
    without following a link or waiting, so that a FIFO in a file's place can't
    stall the check."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return None
        with os.fdopen(descriptor, "rb", closefd=False) as file:
            data = file.read(limit + 1)
    finally:
        os.close(descriptor)
    return data if len(data) <= limit else None


def is_plain_file(path, limit=None):
    """Whether PATH is a plain file, not a link, of at most LIMIT bytes if given."""
    try:
        status = os.lstat(path)
    except OSError:
        return False
    return stat.S_ISREG(status.st_mode) and (limit is None or status.st_size <= limit)


def snapshot(folder, name, into, limit=MAX_FILE_SIZE):
    """FOLDER/NAME copied into INTO, and its SHA-256; None if it is not a plain
    file of at most LIMIT bytes. Whatever is checked after reads the copy: a file
    changed in the folder meanwhile changes nothing that was checked."""
    data = read_bounded(os.path.join(folder, name), limit)
    if data is None:
        return None
    with open(os.path.join(into, name), "wb") as copy:
        copy.write(data)
    return hashlib.sha256(data).hexdigest()


def check_folder(report, folder, version, entries, optional=()):
    """Whether FOLDER holds exactly the files of VERSION's release (ENTRIES), those
    of OPTIONAL aside, each a plain file; each that doesn't is named. No file is
    opened for this."""
    found = []
    try:
        with os.scandir(folder) as listing:
            for entry in listing:
                found.append(entry.name)
                if len(found) > MAX_ENTRIES:
                    report.fail(folder, f"more than {MAX_ENTRIES} files: not a release")
                    return False
    except OSError as error:
        report.fail(folder, f"can't be read: {error.strerror}")
        return False
    failures = len(report.failed)
    for name in sorted(found):
        if not NAME.fullmatch(name):
            report.fail(name, "a name outside ASCII letters, digits, '.', '-', '_' and '+'")
        elif name not in entries:
            report.fail(name, f"not a file of the {version} release")
    for name in entries:
        if name not in found:
            if name not in optional:
                report.fail(name, f"missing: the {version} release holds it")
        elif not is_plain_file(os.path.join(folder, name)):
            report.fail(name, "not a plain file (a symbolic link, a folder or a device)")
    return len(report.failed) == failures


def record_fields(path):
    """The build record's top-level fields, {name: value}; None if unreadable."""
    data = read_bounded(path, MAX_RECORD_SIZE)
    try:
        text = data.decode("utf-8")
    except (AttributeError, UnicodeDecodeError):
        return None
    fields = {}
    for line in text.splitlines():
        name, colon, value = line.partition(":")
        if colon and not line.startswith(" "):
            fields.setdefault(name, value.strip())
    return fields


def recorded_commit(path, version):
    """(the commit the build record at PATH names, None), or (None, why not)."""
    fields = record_fields(path)
    if fields is None:
        return None, "not a build record: not UTF-8 text of at most 64 KiB"
    if fields.get("Version") != version:
        return None, f"records version {fields.get('Version')!r}, not {version}"
    commit = fields.get("Commit", "")
    if not re.fullmatch(r"[0-9a-f]{40}", commit):
        return None, f"names no commit it was built from: {commit!r}"
    return commit, None


def record_tools(path):
    """The build record's Debian 12 and its packages, {name: version}: the tools a
    rebuild must have to give the same bytes. Empty if unreadable."""
    data = read_bounded(path, MAX_RECORD_SIZE)
    text = data.decode("utf-8", "replace") if data is not None else ""
    tools = {}
    for line in text.splitlines():
        if line.startswith("Build-Debian-Version:"):
            tools["Debian"] = line.partition(":")[2].strip()
        package = re.fullmatch(r" ([a-z0-9][a-z0-9+.-]*) \((?:= )?([^)]*)\),?", line)
        if package:
            tools[package.group(1)] = package.group(2)
    return tools


def tools_difference(ours, theirs):
    """Lines naming each tool whose version differs between the release's build
    record (OURS) and the rebuild's (THEIRS), and how to build with the release's;
    none when they agree."""
    release, rebuild = record_tools(ours), record_tools(theirs)
    differing = [f"{name}: the release was built with {release.get(name, '(none)')}, "
                 f"this machine has {rebuild.get(name, '(none)')}"
                 for name in sorted(set(release) | set(rebuild))
                 if release.get(name) != rebuild.get(name)]
    if not differing:
        return []
    epoch = (record_fields(ours) or {}).get("Source-Date-Epoch", "")
    day = (datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
           .strftime("%Y%m%dT%H%M%SZ") if re.fullmatch(r"[0-9]{1,12}", epoch)
           else "THE-RELEASE-TIME")
    return differing + [
        "a rebuild gives the release's bytes only with the release's tools: rebuild in a",
        "Debian 12 root of the release's day, made for instance with",
        f"  mmdebstrap bookworm ROOT https://snapshot.debian.org/archive/debian/{day}/",
        "and install those versions there.",
    ]


def git(checkout, *args, timeout=600):
    return run([GIT, "-C", checkout, "-c", "core.fsmonitor=false", *args], env=GIT_ENV,
               timeout=timeout)


def holds_commit(checkout, commit):
    return git(checkout, "cat-file", "-e", f"{commit}^{{commit}}").returncode == 0


def clone_of_commit(report, checkout, commit, record, work):
    """A clone of COMMIT made afresh in WORK, CHECKOUT only where the commit comes
    from; None on a failure, said."""
    top = git(checkout, "rev-parse", "--show-toplevel")
    if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(
            checkout):
        # git's own words: "dubious ownership" says what no guess would.
        report.fail(checkout, "not the top folder of a git checkout",
                    [f"git says: {line}" for line in top.stderr.strip().splitlines()[:4]])
        return None
    if not holds_commit(checkout, commit):
        report.fail(record, f"names commit {commit}, which {checkout} does not hold: fetch "
                    "the release's commit there")
        return None
    # Through git's own transport (--no-local: no object file hard-linked or copied
    # as it lies), then the commit checked out: nothing of the checkout's working
    # tree, its build folder, its configuration or its hooks comes with it, and
    # git's settings are its defaults (GIT_ENV).
    clone = os.path.join(work, "rebuild-source", "gugudan")
    step, result = "clone", run([GIT, "clone", "--no-local", "--no-checkout", "--quiet", "--",
                                 checkout, clone], env=GIT_ENV, timeout=600)
    if result.returncode == 0 and not holds_commit(clone, commit):
        # A commit on no branch or tag (a detached HEAD, a remote's branch): every
        # ref of the checkout, and its HEAD.
        step, result = "fetch", git(clone, "fetch", "--quiet", "--no-tags", "origin",
                                    "+refs/*:refs/checkout/*", "+HEAD:refs/checkout-head")
    if result.returncode == 0:
        step, result = "checkout", git(clone, "-c", "advice.detachedHead=false", "checkout",
                                       "--quiet", "--detach", commit)
    if result.returncode != 0:
        report.fail(checkout, f"the release's commit could not be cloned from it (git {step})",
                    [f"git says: {line}" for line in result.stderr.strip().splitlines()[:4]])
        return None
    return clone


def make_package(report, clone, commit, record, work):
    """The folder make package writes in CLONE; None on a failure, said."""
    report.note(clone, f"building commit {commit} with make package in a clone of it made "
                "afresh, which takes some minutes")
    log = os.path.join(work, "rebuild.log")
    # Nothing of the caller's environment: make, and the scripts it starts before
    # make package closes its own, would read it (MAKEFILES, BASH_ENV, PATH).
    build_env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/"),
                 "LC_ALL": "C.UTF-8"}
    with open(log, "w") as out:
        result = subprocess.run([MAKE, "-C", clone, "package"], stdout=out,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                env=build_env)
    packages = os.path.join(clone, "build", "packages")
    if result.returncode != 0 or (record_fields(os.path.join(packages, record)) or {}).get(
            "Commit") != commit:
        with open(log, errors="replace") as out:
            last = out.read().splitlines()[-20:]
        why = (f"failed in the clone of commit {commit} (exit status {result.returncode})"
               if result.returncode else f"in the clone of commit {commit} wrote no {record} "
               "naming that commit")
        report.fail(clone, f"make package {why}; its last lines:", last)
        return None
    return packages


def signature_of(report, name, path, out):
    """The Authenticode signature of the file at PATH into OUT; False if it has
    none that can be taken out, said."""
    result = run([OSSLSIGNCODE, "extract-signature", "-in", path, "-out", out], timeout=120)
    if result.returncode != 0 or not os.path.isfile(out):
        report.fail(name, "carries no Authenticode signature that can be taken out of it")
        return False
    return True


def attached(report, name, signature, unsigned, out, authorities):
    """UNSIGNED with SIGNATURE attached, into OUT, as osslsigncode writes it: the
    signer's very bytes, if the signature fits. With AUTHORITIES (the code signer's
    CA and a time stamp's), it must also verify up to them: osslsigncode checks as it
    attaches and, failing, still writes its output. Without, the bytes decide."""
    command = [OSSLSIGNCODE, "attach-signature", "-sigin", signature]
    if authorities:
        command += ["-CAfile", authorities, "-TSA-CAfile", authorities]
    result = run(command + ["-in", unsigned, "-out", out], timeout=120)
    if authorities and result.returncode != 0:
        lines = [line.strip() for line in (result.stdout + result.stderr).splitlines()
                 if any(word in line.lower() for word in ("fail", "mismatch", "error"))]
        report.fail(name, "its Authenticode signature does not fit the rebuild's, or does not "
                    "verify up to the authority given", lines[:4])
        return False
    if not os.path.isfile(out):
        report.fail(name, "its Authenticode signature could not be attached to the rebuild's")
        return False
    return True


def program_of(report, name, zip_path, out):
    """The release's program, gugudan.exe, as its zip holds it, into OUT; its
    signature is all that is taken from it."""
    try:
        with zipfile.ZipFile(zip_path) as archive:
            with archive.open("gugudan.exe") as program:
                data = program.read(MAX_FILE_SIZE + 1)
    except Exception as error:  # any reader's error is the zip's fault
        report.fail(name, f"its gugudan.exe can't be read: {type(error).__name__}: {error}")
        return False
    if len(data) > MAX_FILE_SIZE:
        report.fail(name, f"its gugudan.exe is larger than {MAX_FILE_SIZE >> 20} MiB")
        return False
    with open(out, "wb") as file:
        file.write(data)
    return True


def signed_as_the_release(report, release, rebuilt, clone, version, entries, work,
                          authorities=None):
    """A folder of the release as it would be, had the maintainer signed the
    rebuild's files (REBUILT) with the signatures of the release's (RELEASE):
    every file but SHA256SUMS.asc, written by the commit's own tools (CLONE's); None
    on a failure, said. With AUTHORITIES, each Authenticode signature must verify
    up to them as it is attached."""
    zip_name, msi_name = named(entries, "windows-zip"), named(entries, "windows-installer")
    expected = os.path.join(work, "expected")
    os.makedirs(expected)
    for name, entry in entries.items():
        if entry.role not in SIGNATURES | {"sums"}:
            if not is_plain_file(os.path.join(rebuilt, name), MAX_FILE_SIZE):
                report.fail(name, "the rebuild's is missing, or not a plain file of at most "
                            f"{MAX_FILE_SIZE >> 20} MiB")
                return None
            if entry.role not in ("windows-zip", "windows-installer"):
                shutil.copyfile(os.path.join(rebuilt, name), os.path.join(expected, name))
    # The source archive's signature is the maintainer's, as the program's are.
    source_signature = named(entries, "source-signature")
    shutil.copyfile(os.path.join(release, source_signature),
                    os.path.join(expected, source_signature))

    staging = os.path.join(work, "windows")
    signatures = os.path.join(work, "signatures")
    os.makedirs(signatures)
    with zipfile.ZipFile(os.path.join(rebuilt, zip_name)) as archive:
        archive.extractall(staging, windows_files(
            os.path.join(clone, "packaging", "windows", "gugudan.wxs")))
    program = os.path.join(signatures, "gugudan.exe")
    signature = os.path.join(signatures, "gugudan.exe.signature")
    signed = os.path.join(signatures, "gugudan.exe.signed")
    label = f"{zip_name}: gugudan.exe"
    if not (program_of(report, zip_name, os.path.join(release, zip_name), program) and
            signature_of(report, label, program, signature) and
            attached(report, label, signature, os.path.join(staging, "gugudan.exe"), signed,
                     authorities)):
        return None
    os.replace(signed, os.path.join(staging, "gugudan.exe"))
    epoch = (record_fields(os.path.join(rebuilt, named(entries, "build-record"))) or {}).get(
        "Source-Date-Epoch", "")
    bare = os.path.join(work, "bare.msi")
    failure = write_windows(clone, staging, os.path.join(expected, zip_name), bare, version,
                            epoch)
    if failure:
        report.fail(zip_name, f"the zip and the installer could not be written: {failure}")
        return None
    signature = os.path.join(signatures, "installer.signature")
    if not (signature_of(report, msi_name, os.path.join(release, msi_name), signature) and
            attached(report, msi_name, signature, bare, os.path.join(expected, msi_name),
                     authorities)):
        return None
    failure = write_manifests_and_sums(clone, expected, version)
    if failure:
        report.fail(named(entries, "sums"), f"could not be written: {failure}")
        return None
    return expected


def difference(ours, theirs, work):
    """Where two files differ, as diffoscope shows it, at most
    MAX_DIFFERENCE_LINES lines."""
    if not os.access(DIFFOSCOPE, os.X_OK):
        return ["(install diffoscope to see where they differ)"]
    scratch = os.path.join(work, "diffoscope")
    os.makedirs(scratch, exist_ok=True)
    result = run([DIFFOSCOPE, "--text", "-", "--no-progress", "--exclude-directory-metadata",
                  "yes", ours, theirs], env={**TOOL_ENV, "TMPDIR": scratch}, timeout=600)
    if result.returncode < 0:
        return [f"({result.stderr})"]
    lines = result.stdout.rstrip("\n").split("\n")
    return lines[:MAX_DIFFERENCE_LINES] + (
        [f"({len(lines) - MAX_DIFFERENCE_LINES} lines more)"]
        if len(lines) > MAX_DIFFERENCE_LINES else [])


def compare(report, release, expected, entries, work):
    """Every file of the release but SHA256SUMS.asc, RELEASE's against EXPECTED's,
    each named; each that differs a failure."""
    record = named(entries, "build-record")
    for name in entries:
        if name == SIGNATURE:
            continue
        if name == named(entries, "source-signature"):
            report.note(name, "the maintainer's signature, taken from the release")
            continue
        ours, theirs = os.path.join(release, name), os.path.join(expected, name)
        if read_bounded(ours) == read_bounded(theirs):
            report.ok(name, "the same as the rebuild's")
            continue
        hints = tools_difference(ours, theirs) if name == record else []
        report.fail(name, "differs from the rebuild's" + (
            " record, which may tell why other files differ:" if name == record else ":"),
            hints + difference(ours, theirs, work))
