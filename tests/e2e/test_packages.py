"""The files a user downloads, tested the way the user meets them: the Debian
package installed by dpkg, the Windows zip unpacked, the installer run by msiexec
(under Wine)."""

import datetime
import gzip
import importlib.machinery
import importlib.util
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import zipfile
from xml.etree import ElementTree

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS_PACKAGING = os.path.join(HERE, "..", "..", "packaging", "windows")
sys.path.append(os.path.join(HERE, "..", "..", "tools"))
from windows_release import windows_files  # noqa: E402
from release_files import publisher  # noqa: E402
from conftest import SESSION, SESSION_INPUT, run  # noqa: E402
BUILD_MSI = os.path.join(WINDOWS_PACKAGING, "build-msi")
# Who publishes it and where, as the packages must say.
PUBLISHED = publisher()
# The AppStream id is for good: software centres know the program by it.
METAINFO = f"{PUBLISHED['appstream-id']}.metainfo.xml"


@pytest.fixture(scope="module")
def version(request):
    return request.config.getoption("--version-expected")


@pytest.fixture(scope="module")
def release_time(request):
    return int(request.config.getoption("--release-time-expected"))


@pytest.fixture(scope="module")
def file_time(request):
    return int(request.config.getoption("--file-time-expected"))


@pytest.fixture(scope="module")
def packages(request):
    return request.config.getoption("--packages")


# --- The Debian package ---------------------------------------------------------

@pytest.fixture(scope="module")
def architecture(request):
    return request.config.getoption("--deb-architecture")


@pytest.fixture(scope="module")
def deb(gugudan, packages, version, architecture):
    if gugudan.windows:
        pytest.skip("the Debian package comes from the Linux build")
    return os.path.join(packages, f"gugudan_{version}_{architecture}.deb")


@pytest.fixture(scope="module")
def unpacked_deb(deb, tmp_path_factory):
    """The .deb's files, unpacked once for every test that reads them."""
    folder = tmp_path_factory.mktemp("deb")
    run(["dpkg-deb", "-x", deb, str(folder)])
    return folder


def control_fields(deb):
    fields = run(["dpkg-deb", "-f", deb]).stdout.decode()
    return fields, dict(line.split(": ", 1) for line in fields.splitlines()
                        if not line.startswith(" "))


def test_deb_control_fields(deb, version, architecture):
    fields, parsed = control_fields(deb)
    assert parsed["Package"] == "gugudan"
    assert parsed["Version"] == version
    assert parsed["Architecture"] == architecture
    assert parsed["Maintainer"] == PUBLISHED["maintainer"]
    assert parsed["Homepage"] == PUBLISHED["homepage"]
    assert "Depends" not in parsed  # a static program needs no library
    # ... and contains the C library, whose exact source it names.
    assert parsed["Built-Using"].startswith("glibc (= 2.")
    assert int(parsed["Installed-Size"]) > 0
    summary, *long_description = fields.split("Description: ", 1)[1].splitlines()
    assert summary and len(summary) < 80
    assert long_description and all(line.startswith(" ") for line in long_description)


def test_deb_holds_the_program_its_manual_and_its_papers(deb):
    listing = run(["dpkg-deb", "-c", deb]).stdout.decode().splitlines()
    files = sorted(line.split()[-1] for line in listing if not line.endswith("/"))
    assert files == [
        "./usr/bin/gugudan",
        "./usr/share/doc/gugudan/THIRD-PARTY-NOTICES.gz",
        "./usr/share/doc/gugudan/changelog.gz",
        "./usr/share/doc/gugudan/copyright",
        "./usr/share/lintian/overrides/gugudan",
        "./usr/share/man/man1/gugudan.1.gz",
        f"./usr/share/metainfo/{METAINFO}",
    ]
    assert all(" root/root " in line for line in listing)
    program = next(line for line in listing if line.endswith("/usr/bin/gugudan"))
    assert program.startswith("-rwxr-xr-x")


def test_program_from_the_deb_runs_a_session(unpacked_deb, gugudan):
    gugudan.assert_session(shlex.split(gugudan.emulator) + [unpacked_deb / "usr/bin/gugudan"])


def test_deb_program_binds_now_with_read_only_relocations(unpacked_deb):
    dynamic = run(["readelf", "-h", "-d", "-l", str(unpacked_deb / "usr/bin/gugudan")],
                  env={**os.environ, "LC_ALL": "C"}).stdout.decode()
    assert "GNU_RELRO" in dynamic
    if "Type:                              EXEC" in dynamic:
        # A classic static executable, where the C library has no static PIE:
        # nothing is bound at run time at all.
        assert "There is no dynamic section in this file." in dynamic
    else:
        assert "BIND_NOW" in dynamic


def test_deb_manual_passes_mandoc_lint(unpacked_deb, version, tmp_path):
    manual = tmp_path / "gugudan.1"
    manual.write_bytes(
        gzip.decompress((unpacked_deb / "usr/share/man/man1/gugudan.1.gz").read_bytes()))
    result = subprocess.run(["mandoc", "-T", "lint", "-W", "style", str(manual)],
                            capture_output=True, timeout=60)
    assert result.stdout + result.stderr == b""
    assert result.returncode == 0
    assert f'"gugudan {version}"'.encode() in manual.read_bytes()


def test_deb_is_dated_the_releases_time(deb, unpacked_deb, release_time, file_time, version,
                                        tmp_path):
    with tarfile.open(fileobj=io.BytesIO(run(["dpkg-deb", "--fsys-tarfile", deb]).stdout)) as files:
        assert {member.mtime for member in files} == {file_time}
    changelog = tmp_path / "changelog"
    changelog.write_bytes(
        gzip.decompress((unpacked_deb / "usr/share/doc/gugudan/changelog.gz").read_bytes()))
    top_entry = [run(["dpkg-parsechangelog", "-l", str(changelog), "-S", field]).stdout.decode()
                 for field in ("Version", "Timestamp")]
    assert top_entry == [f"{version}\n", f"{release_time}\n"]
    manual = gzip.decompress((unpacked_deb / "usr/share/man/man1/gugudan.1.gz").read_bytes())
    day = datetime.datetime.fromtimestamp(release_time, datetime.timezone.utc).date().isoformat()
    assert manual.startswith(f'.TH GUGUDAN 1 {day} "gugudan {version}"'.encode())


def test_deb_metainfo_passes_appstream_validation(unpacked_deb, version, release_time):
    metainfo = unpacked_deb / "usr/share/metainfo" / METAINFO
    result = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", "--explain",
                             str(metainfo)], capture_output=True, text=True, timeout=120)
    # Not even a pedantic note: every finding is printed as "X: id:line: tag".
    findings = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
    assert (result.returncode, findings) == (0, []), result.stdout + result.stderr
    component = ElementTree.parse(metainfo).getroot()
    assert component.get("type") == "console-application"
    assert component.findtext("id") + ".metainfo.xml" == METAINFO
    assert [b.text for b in component.iter("binary")] == ["gugudan"]
    assert (component.findtext("metadata_license"), component.findtext("project_license")) == (
        "FSFAP", "MIT")
    korean = "{http://www.w3.org/XML/1998/namespace}lang"
    for field in ("name", "summary"):
        assert sorted(e.get(korean, "") for e in component.findall(field)) == ["", "ko"], field
    assert {p.get(korean, "") for p in component.find("description")} == {"", "ko"}
    day = datetime.datetime.fromtimestamp(release_time, datetime.timezone.utc).date().isoformat()
    assert [r.attrib for r in component.iter("release")] == [{"version": version, "date": day}]


def test_install_writes_the_program_manual_and_metainfo(deb, unpacked_deb, gugudan, tmp_path):
    # What cmake --install puts where, as a distribution's package would take it.
    build = os.path.dirname(os.path.abspath(gugudan.command[-1]))
    run(["cmake", "--install", build, "--prefix", str(tmp_path)])
    installed = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*") if p.is_file())
    assert installed == ["bin/gugudan", "share/man/man1/gugudan.1", f"share/metainfo/{METAINFO}"]
    assert (tmp_path / "share/metainfo" / METAINFO).read_bytes() == (
        unpacked_deb / "usr/share/metainfo" / METAINFO).read_bytes()


def lintian_findings(deb):
    # As root lintian says so on standard error; that is a notice, not a finding.
    result = subprocess.run(["lintian", "--fail-on", "error,warning", "-E", "-I", deb],
                            capture_output=True, timeout=300)
    return result.stdout.decode(), result.returncode


def test_lintian_finds_nothing_to_warn_about(deb):
    assert lintian_findings(deb) == ("", 0)


def test_program_linked_as_usual_is_packaged_with_its_libraries(gugudan, deb, request,
                                                                 tmp_path):
    # Where the linker refuses a static PIE the program needs the C library, and
    # the package must say so or it installs a program that can't start.
    if gugudan.emulated:
        pytest.skip("built with this machine's own compiler")
    build = tmp_path / "build"
    subprocess.run(["cmake", "-S", request.config.getoption("--source"), "-B", str(build),
                    "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DGUGUDAN_STATIC=OFF",
                    "-DGUGUDAN_TESTS=OFF", f"-DGUGUDAN_PACKAGE_DIR={tmp_path}"],
                   capture_output=True, check=True, timeout=300)
    subprocess.run(["cmake", "--build", str(build), "--target", "deb"],
                   capture_output=True, check=True, timeout=600)
    [dynamic_deb] = tmp_path.glob("gugudan_*.deb")
    _, parsed = control_fields(str(dynamic_deb))
    assert parsed["Depends"].startswith("libc6 (>= ")
    assert "Built-Using" not in parsed
    run(["dpkg-deb", "-x", str(dynamic_deb), str(tmp_path / "dynamic")])
    notices = third_party_notices(tmp_path / "dynamic")
    assert "GCC Runtime Library Exception" in notices and "glibc" not in notices
    assert lintian_findings(str(dynamic_deb)) == ("", 0)


def third_party_notices(unpacked):
    return gzip.decompress(
        (unpacked / "usr/share/doc/gugudan/THIRD-PARTY-NOTICES.gz").read_bytes()).decode()


def test_static_deb_carries_the_notices_of_glibc_it_contains(deb, unpacked_deb):
    notices = third_party_notices(unpacked_deb)
    _, parsed = control_fields(deb)
    glibc_version = parsed["Built-Using"].removeprefix("glibc (= ").removesuffix(")")
    assert f"https://snapshot.debian.org/package/glibc/{glibc_version}/" in notices
    assert "GNU LESSER GENERAL PUBLIC LICENSE" in notices and "Version 2.1" in notices
    assert "GCC RUNTIME LIBRARY EXCEPTION" in notices


# Each licence text the notices take from a Debian package, and a download whose
# notices carry it.
DEBIAN_TEXTS = [("Apache-2.0", "web"), ("LGPL-2.1", "linux-static"), ("mingw-w64", "windows"),
                ("musl", "web")]


@pytest.fixture
def write_notices():
    """packaging/write-notices, loaded afresh for each test, which may move the
    files it reads."""
    loader = importlib.machinery.SourceFileLoader(
        "write_notices", os.path.join(HERE, "..", "..", "packaging", "write-notices"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


@pytest.mark.parametrize("name, kind", DEBIAN_TEXTS)
def test_notices_missing_a_debian_text_fail_naming_it_and_its_package(write_notices, name, kind,
                                                                      tmp_path, monkeypatch):
    if kind == "linux-static" and not shutil.which("c++"):
        pytest.skip("the glibc of the notices is the one c++ links")
    path, package = write_notices.DEBIAN_TEXTS[name]
    missing = str(tmp_path / "absent" / os.path.basename(path))
    monkeypatch.setitem(write_notices.DEBIAN_TEXTS, name, (missing, package))
    with pytest.raises(SystemExit) as failure:
        write_notices.main(["write-notices", kind, "c++", str(tmp_path / "NOTICES")])
    message = str(failure.value)
    assert missing in message and package in message.replace(missing, ""), message
    assert not list(tmp_path.glob("NOTICES*"))  # not even a part of them


@pytest.mark.parametrize("name, kind", DEBIAN_TEXTS)
def test_the_package_named_for_a_debian_text_is_the_one_that_installs_it(write_notices, name,
                                                                          kind):
    path, package = write_notices.DEBIAN_TEXTS[name]
    if not os.path.exists(path):
        pytest.skip(f"{package} is not installed, so the {kind} notices are not made here")
    owners = run(["dpkg-query", "-S", path]).stdout.decode().rsplit(": ", 1)[0]
    assert package in owners.split(", "), owners


def test_copyright_is_machine_readable_mit(unpacked_deb):
    copyright = (unpacked_deb / "usr/share/doc/gugudan/copyright").read_text()
    assert copyright.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    assert "Copyright: 2026 the gugudan authors" in copyright
    assert "License: Expat" in copyright
    # Where it comes from and whom to ask, as packaging/publisher names them, not
    # left as a template's placeholders.
    header = copyright.split("\n\n", 1)[0].splitlines()
    assert f"Upstream-Contact: {PUBLISHED['maintainer']}" in header
    assert f"Source: {PUBLISHED['homepage']}" in header


# --- The tarball for any Linux ----------------------------------------------------

@pytest.fixture(scope="module")
def tarball(gugudan, packages, version, request):
    architecture = request.config.getoption("--linux-architecture")
    if gugudan.windows or not architecture:
        pytest.skip("the tarball comes from a static Linux build")
    name = f"gugudan-{version}-linux-{architecture}"
    return os.path.join(packages, f"{name}.tar.gz"), name


def test_tarball_holds_one_folder_with_the_program_manual_licence_and_readme(tarball):
    path, name = tarball
    with tarfile.open(path) as archive:
        members = {m.name: m for m in archive.getmembers()}
        assert sorted(members) == [name] + [f"{name}/{f}" for f in
                                            ("LICENSE", "README", "THIRD-PARTY-NOTICES",
                                             "gugudan", "gugudan.1")]
        assert all(m.uid == 0 and m.gid == 0 for m in members.values())
        assert members[f"{name}/gugudan"].mode == 0o755
        assert members[f"{name}/README"].mode == 0o644
        readme = archive.extractfile(f"{name}/README").read().decode()
        notices = archive.extractfile(f"{name}/THIRD-PARTY-NOTICES").read().decode()
    assert "./gugudan" in readme and "~/.local/bin" in readme
    assert "https://snapshot.debian.org/package/glibc/2." in notices
    assert "GNU LESSER GENERAL PUBLIC LICENSE" in notices


def readme_commands_for_yourself(readme):
    """The commands the README gives for installing into one's home, in its order:
    each block of lines set in by four spaces, from the first that installs into
    ~/.local/bin on, but those that install for everyone (sudo)."""
    blocks, block = [], []
    for line in readme.splitlines() + [""]:
        if line.startswith("    "):
            block.append(line.strip())
        elif block:
            blocks.append(block)
            block = []
    first = next(i for i, b in enumerate(blocks) if any("~/.local/bin" in line for line in b))
    return [line for b in blocks[first:] if not any(line.startswith("sudo ") for line in b)
            for line in b]


def test_readme_installs_for_yourself_as_written(tarball, gugudan, tmp_path):
    # A new user's shell, which has no ~/.local/bin on PATH until a login after the
    # folder exists: the README's commands, typed there in its order, must end in
    # gugudan running, and leave its manual where man finds it.
    if gugudan.emulated:
        pytest.skip("the README's commands run the program as this machine's own")
    path, name = tarball
    with tarfile.open(path) as archive:
        archive.extractall(tmp_path / "unpacked")
    folder = tmp_path / "unpacked" / name
    commands = readme_commands_for_yourself((folder / "README").read_text())
    assert commands[-1] == "gugudan", commands
    home = tmp_path / "home"
    home.mkdir()
    # A new user's: no MANPATH either, which would stop man looking by PATH.
    env = {k: v for k, v in gugudan.env().items() if k != "MANPATH"}
    env.update(HOME=str(home), PATH="/usr/bin:/bin")
    assert shutil.which("gugudan", path=env["PATH"]) is None, "gugudan is installed already"
    # man-db finds a manual beside each folder of PATH, as the README says.
    script = "\n".join(commands) + "\nLC_ALL=C man -w gugudan >&2\n"
    result = subprocess.run(["sh", "-c", script], cwd=folder, input=SESSION_INPUT,
                            capture_output=True, env=env, timeout=120)
    manual = home / ".local/share/man/man1/gugudan.1"
    assert (result.stdout, result.stderr.decode(), result.returncode) == (
        gugudan.session(SESSION), f"{manual}\n", 0), commands
    program = home / ".local/bin/gugudan"
    assert program.read_bytes() == (folder / "gugudan").read_bytes()
    assert program.stat().st_mode & 0o777 == 0o755
    assert manual.read_bytes() == (folder / "gugudan.1").read_bytes()


def test_program_from_the_tarball_runs_in_an_empty_root(tarball, gugudan, tmp_path):
    # A root holding nothing but the program (and, for another architecture, the
    # static emulator that runs it): no C library, no loader, no /dev, no /etc. The
    # program finds nothing of any distribution there, and needs nothing.
    if os.geteuid() != 0:
        pytest.skip("chroot needs root")
    path, name = tarball
    with tarfile.open(path) as archive:
        archive.extractall(tmp_path / "unpacked")
    root = tmp_path / "root"
    root.mkdir()
    shutil.copy2(tmp_path / "unpacked" / name / "gugudan", root / "gugudan")
    command = ["/gugudan"]
    if gugudan.emulated:
        emulator = shutil.which(os.path.basename(shlex.split(gugudan.emulator)[0]) + "-static")
        assert emulator, "a static emulator, to run in a root with nothing else"
        shutil.copy2(emulator, root / "emulator")
        command = ["/emulator", "/gugudan"]
    assert sorted(os.listdir(root)) == sorted(p.lstrip("/") for p in command)
    chroot = shutil.which("chroot")
    expected = gugudan.session(SESSION)
    utf8 = expected.decode("cp949").encode("utf-8")
    # No locale is installed there either: the name alone decides, and none at all,
    # as in such a root, means UTF-8.
    for env, output in [({}, utf8), ({"LANG": "C.UTF-8"}, utf8),
                        ({"LANG": "ko_KR.EUC-KR"}, expected)]:
        result = subprocess.run([chroot, str(root), *command], input=SESSION_INPUT,
                                capture_output=True, env=env, timeout=120)
        assert (result.stdout, result.stderr, result.returncode) == (output, b"", 0), env


# --- The Windows zip and installer ----------------------------------------------

@pytest.fixture(scope="module")
def wine(gugudan):
    if not gugudan.windows:
        pytest.skip("the Windows packages come from the Windows build")
    # The emulator is tools/wine-run PREFIX: the prefix is where msiexec installs.
    emulator = shlex.split(gugudan.emulator)
    return emulator, emulator[-1]


@pytest.fixture(scope="module")
def zip_path(wine, packages, version):
    return os.path.join(packages, f"gugudan-{version}-win64.zip")


@pytest.fixture(scope="module")
def msi_path(wine, packages, version):
    return os.path.join(packages, f"gugudan-{version}-win64.msi")


def readme_ko_bytes(version):
    """The Korean instructions as they must ship: their template with the version
    filled in, UTF-8 with a byte order mark, so that Notepad takes them as UTF-8,
    and CR LF line ends."""
    with open(os.path.join(WINDOWS_PACKAGING, "README.ko.txt.in"), "rb") as file:
        template = file.read()
    assert template.startswith(b"\xef\xbb\xbf") and b"\r" not in template
    return template.replace(b"@PROJECT_VERSION@", version.encode()).replace(b"\n", b"\r\n")


WINDOWS_FILES = windows_files()  # as gugudan.wxs names them


def test_zip_holds_the_program_licence_and_readmes_with_crlf(zip_path, version):
    with zipfile.ZipFile(zip_path) as archive:
        assert sorted(archive.namelist()) == WINDOWS_FILES
        assert archive.read("README.ko.txt") == readme_ko_bytes(version)
        for name in ("LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt"):
            text = archive.read(name)
            assert text.count(b"\n") > 5
            assert text.count(b"\r\n") == text.count(b"\n"), f"{name} has bare line feeds"
        assert b"Copyright (c) 2026 the gugudan authors" in archive.read("LICENSE.txt")
        notices = archive.read("THIRD-PARTY-NOTICES.txt").decode()
    for linked in ("GCC RUNTIME LIBRARY EXCEPTION", "mingw-w64-libraries/winpthreads/*",
                   "License: ZPL-2.1"):
        assert linked in notices


def readme_sections(text):
    """A README's parts: what comes before the first heading, then each heading
    (a line underlined with dashes) with what follows it."""
    lines = text.removeprefix("\ufeff").split("\r\n")
    starts = [0] + [i for i in range(len(lines) - 1)
                    if lines[i].strip() and lines[i + 1] and set(lines[i + 1]) == {"-"}]
    return ["\n".join(lines[start:end]) for start, end in zip(starts, starts[1:] + [None])]


# Inline, what must read the same in both languages: file names, numbers, commands
# and key names; ordinary words (Start, Windows, Font) are translated.
LITERAL_WORD = re.compile(r"[A-Za-z0-9@._\\*=+/-]+")
KEY_NAMES = {"Enter"}


def readme_literals(section):
    """What a section says that no translation changes: its commands (the lines set
    in by four spaces), what it quotes, and each word with a digit, a dot, a
    backslash, an operator or two capitals (PATH, PowerShell, CR, LF, UTF-8)."""
    literals = {line.strip() for line in section.splitlines() if line.startswith("    ")}
    literals |= set(re.findall(r'"([^"]+)"', section))
    for word in LITERAL_WORD.findall(section):
        word = word.rstrip(".,-")
        if (word in KEY_NAMES or re.search(r"[0-9@.\\*=+_/]", word)
                or sum(c.isupper() for c in word) >= 2):
            literals.add(word)
    return literals


def test_korean_readme_says_what_the_english_one_does(zip_path):
    # The Korean README is a translation of the English one: each part in Korean,
    # in the same order, naming the same commands, files, numbers and keys.
    with zipfile.ZipFile(zip_path) as archive:
        english = readme_sections(archive.read("README.txt").decode())
        korean = readme_sections(archive.read("README.ko.txt").decode("utf-8"))
    assert len(english) > 1
    assert len(korean) == len(english), ([s.splitlines()[0] for s in english],
                                         [s.splitlines()[0] for s in korean])
    hangul = re.compile("[\uac00-\ud7a3]")
    for english_section, korean_section in zip(english, korean):
        heading = english_section.splitlines()[0]
        assert hangul.search(korean_section.splitlines()[0]), heading
        assert len(hangul.findall(korean_section)) > 20, heading
        assert readme_literals(korean_section) == readme_literals(english_section), heading


def test_program_from_the_zip_runs_a_session(zip_path, wine, gugudan, tmp_path):
    emulator, _ = wine
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(tmp_path)
    gugudan.assert_session(emulator + [tmp_path / "gugudan.exe"])


def test_exe_carries_its_version_manifest_and_protections(zip_path, version, tmp_path):
    pefile = pytest.importorskip("pefile")
    with zipfile.ZipFile(zip_path) as archive:
        exe = pefile.PE(data=archive.read("gugudan.exe"))
        licence = archive.read("LICENSE.txt").decode()
    strings = {}
    for info in exe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    assert strings["FileVersion"] == version
    assert strings["ProductVersion"] == version
    assert strings["ProductName"] == "gugudan"
    assert strings["FileDescription"]
    # The licence's own line, the one the program is under.
    assert strings["LegalCopyright"] in licence.splitlines()
    assert strings["LegalCopyright"].startswith("Copyright ")
    assert strings["CompanyName"] == PUBLISHED["publisher"]
    fixed = exe.VS_FIXEDFILEINFO[0]
    numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16]
    assert ".".join(map(str, numbers)) == version

    # Address-space randomisation with high entropy, and no executing of data.
    high_entropy_va, dynamic_base, nx_compatible = 0x20, 0x40, 0x100
    wanted = high_entropy_va | dynamic_base | nx_compatible
    assert exe.OPTIONAL_HEADER.DllCharacteristics & wanted == wanted
    assert exe.FILE_HEADER.TimeDateStamp == 0  # no build time: every build the same

    manifest_type = pefile.RESOURCE_TYPE["RT_MANIFEST"]
    [manifest_entry] = [e for e in exe.DIRECTORY_ENTRY_RESOURCE.entries if e.id == manifest_type]
    data = manifest_entry.directory.entries[0].directory.entries[0].data.struct
    manifest = exe.get_data(data.OffsetToData, data.Size)
    assert b'level="asInvoker"' in manifest
    assert b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in manifest  # Windows 10 and 11


class Installer:
    """msiexec in the test prefix, and what an installation leaves in it."""

    def __init__(self, emulator, prefix, env):
        self.emulator = emulator
        self.prefix = prefix
        # Wine would also make Linux desktop menu entries for the shortcut.
        self.env = dict(env, WINEDLLOVERRIDES="winemenubuilder.exe=d")
        self.folder = os.path.join(prefix, "drive_c", "Program Files", "gugudan")

    def msiexec(self, *args):
        return subprocess.run(self.emulator + ["msiexec", *args, "/qn"], capture_output=True,
                              env=self.env, timeout=300)

    @staticmethod
    def windows_path(path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def install(self, msi):
        return self.msiexec("/i", self.windows_path(msi))

    def uninstall(self, msi):
        return self.msiexec("/x", self.windows_path(msi))

    def start_menu_entries(self):
        # Per machine, the shortcut belongs in the common Start menu; Wine's
        # installer puts it in the user's. Either is where a user finds it.
        found = []
        for root, _, files in os.walk(os.path.join(self.prefix, "drive_c")):
            if "Start Menu" in root:
                found += [os.path.join(root, f) for f in files if "gugudan" in f.lower()]
        return found

    def installed_programs(self):
        """(name, version) of each entry in the installed-programs list named gugudan."""
        out = subprocess.run(
            self.emulator + ["reg", "query",
                             r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall", "/s"],
            capture_output=True, env=self.env, timeout=120).stdout.decode("utf-8", "replace")
        entries, current = [], {}
        for line in out.splitlines():
            if line.startswith("HKEY_"):
                current = {}
                entries.append(current)
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                current[parts[0]] = parts[2]
        return [(e["DisplayName"], e.get("DisplayVersion")) for e in entries
                if e.get("DisplayName") == "gugudan"]

    ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"

    def set_system_path(self, value):
        subprocess.run(self.emulator + ["reg", "add", self.ENVIRONMENT, "/v", "PATH",
                                        "/t", "REG_EXPAND_SZ", "/d", value, "/f"],
                       capture_output=True, check=True, env=self.env, timeout=120)

    def system_path(self):
        """The system's PATH, as the registry holds it for new processes."""
        out = subprocess.run(
            self.emulator + ["reg", "query", self.ENVIRONMENT, "/v", "PATH"],
            capture_output=True, env=self.env, timeout=120).stdout.decode("utf-8", "replace")
        [line] = [line for line in out.splitlines() if line.split()[:1] == ["PATH"]]
        return line.split(None, 2)[2].strip()

    @staticmethod
    def entries(path):
        # Wine's uninstaller takes the entry away but may leave its ";" behind:
        # an empty entry, which names no folder.
        return [entry for entry in path.split(";") if entry]

    def leftovers(self):
        return (os.path.exists(self.folder), self.start_menu_entries(), self.installed_programs())


@pytest.fixture
def installer(wine, gugudan):
    emulator, prefix = wine
    installer = Installer(emulator, prefix, gugudan.env())
    assert installer.leftovers() == (False, [], []), "gugudan is installed before the test"
    path_before = installer.system_path()
    yield installer
    # Wine's uninstaller leaves the removed entry's ";" behind, and Wine's cmd stops
    # looking through PATH at an empty entry: the next test would never find
    # gugudan by name. The same folders, then, written as they were.
    path_after = installer.system_path()
    if path_after != path_before and installer.entries(path_after) == installer.entries(
            path_before):
        installer.set_system_path(path_before)


INSTALLED_FOLDER = "C:\\Program Files\\gugudan\\"


def test_msi_installs_runs_and_uninstalls_cleanly(installer, msi_path, version, gugudan):
    path_before = installer.system_path()
    assert INSTALLED_FOLDER not in installer.entries(path_before)
    try:
        assert installer.install(msi_path).returncode == 0
        assert sorted(os.listdir(installer.folder)) == WINDOWS_FILES
        with open(os.path.join(installer.folder, "README.ko.txt"), "rb") as readme:
            assert readme.read() == readme_ko_bytes(version)
        [shortcut] = installer.start_menu_entries()
        assert shortcut.endswith("gugudan.lnk")
        assert installer.installed_programs() == [("gugudan", version)]
        # Its folder appended to the system's PATH, once.
        assert installer.entries(installer.system_path()) == (
            installer.entries(path_before) + [INSTALLED_FOLDER])

        gugudan.assert_session(installer.emulator + [os.path.join(installer.folder,
                                                                  "gugudan.exe")])
        # A new console finds it by name, from any folder.
        result = subprocess.run(installer.emulator + ["cmd", "/c", "gugudan"], input=b"0\n",
                                capture_output=True, env=gugudan.env(), timeout=120,
                                cwd=os.path.dirname(msi_path))
        assert result.stdout == gugudan.session("P")
        assert result.returncode == 0
    finally:
        uninstalled = installer.uninstall(msi_path)
    assert uninstalled.returncode == 0
    assert installer.leftovers() == (False, [], [])
    assert installer.entries(installer.system_path()) == installer.entries(path_before)


def test_a_later_msi_upgrades_in_place(installer, msi_path, zip_path, version, tmp_path):
    # The same files as a later version, built from the same source as the release.
    major, minor, patch = map(int, version.split("."))
    later_version = f"{major}.{minor}.{patch + 1}"
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(tmp_path)
    later = tmp_path / f"gugudan-{later_version}-win64.msi"
    run([BUILD_MSI, str(tmp_path), str(later), later_version, "1700000000"])
    path_before = installer.system_path()
    try:
        assert installer.install(msi_path).returncode == 0
        assert installer.install(later).returncode == 0
        assert installer.installed_programs() == [("gugudan", later_version)]
        assert len(installer.start_menu_entries()) == 1
        assert installer.entries(installer.system_path()).count(INSTALLED_FOLDER) == 1
    finally:
        installer.uninstall(later)
        installer.uninstall(msi_path)
    assert installer.leftovers() == (False, [], [])
    assert installer.entries(installer.system_path()) == installer.entries(path_before)


def package_code(msi):
    summary = run(["msiinfo", "suminfo", str(msi)]).stdout.decode()
    return next(line.split(": ", 1)[1] for line in summary.splitlines()
                if line.startswith("Revision number"))


def test_installers_that_differ_in_anything_have_different_package_codes(zip_path, tmp_path):
    # Windows Installer takes a package whose code it knows for the one it has
    # installed; a rebuild, though, must give the very same installer.
    staging = tmp_path / "staging"
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(staging)
    # The installer's tool and what it reads, as a source tree lays them out.
    tree = tmp_path / "tree"
    packaging = tree / "packaging" / "windows"
    shutil.copytree(WINDOWS_PACKAGING, packaging)
    for name in ("packaging/publisher", "tools/release_files.py"):
        (tree / name).parent.mkdir(exist_ok=True)
        shutil.copy2(os.path.join(HERE, "..", "..", name), tree / name)

    def build(name):
        out = tmp_path / name
        run([str(packaging / "build-msi"), str(staging), str(out), "1.2.3",
             "1700000000"])
        return out

    first, again = build("first.msi"), build("again.msi")
    assert first.read_bytes() == again.read_bytes()
    (staging / "README.txt").write_bytes((staging / "README.txt").read_bytes() + b"\r\n")
    changed_file = build("changed-file.msi")
    wxs = packaging / "gugudan.wxs"
    assert 'Id="ARPNOMODIFY" Value="1"' in wxs.read_text()
    wxs.write_text(wxs.read_text().replace('Id="ARPNOMODIFY" Value="1"',
                                           'Id="ARPNOMODIFY" Value="0"'))
    changed_table = build("changed-table.msi")
    codes = [package_code(p) for p in (first, changed_file, changed_table)]
    assert len(set(codes)) == 3, codes
