"""A release published by somebody else: packaging/publisher rewritten in a clone
of the source (--source), committed and built with make package. Every file
that names the publisher, the maintainer, the addresses or the identifiers must
name the new ones, and no file of the release, nor any member of its archives,
may still hold an old one, as text or as UTF-16. The copyright holder of the code
stays who it is: LICENSE's line names it, and a publisher adds, not replaces.

The build takes minutes: make reproducible-check runs this, beside its own
builds, and make test does not."""

import io
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path

import olefile
import pytest
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.append(os.path.join(HERE, "..", "..", "tools"))
from release_files import named, project, publisher, release_files  # noqa: E402
from test_packages import lintian_findings  # noqa: E402
from test_release_manifests import MANIFESTS, read, validator  # noqa: E402

# Another publisher's facts, every one unlike the placeholders'.
ANOTHER = {
    "maintainer": "Hana Kim <hana@school.example>",
    "publisher": "Seoul Example School",
    "homepage": "https://gugudan.school.example/home",
    "repository": "https://git.school.example/gugudan.git",
    "download": "https://files.school.example/gugudan/vVERSION/",
    "latest": "https://files.school.example/gugudan/latest/",
    "appstream-id": "example.school.Gugudan",
    "winget-id": "SeoulExampleSchool.Gugudan",
}
# A Korean school's first try: its name, and its maintainer's, in Hangul, which
# every output must carry as itself.
KOREAN = {**ANOTHER, "maintainer": "김하나 <hana@school.example>", "publisher": "서울 예시 학교"}
# The code's copyright holder, who stays, as LICENSE names them ("Copyright (c)
# YEAR HOLDER"): the publisher's name may be theirs, but only there, and in the
# lines that copy that notice.
with open(os.path.join(HERE, "..", "..", "LICENSE"), encoding="utf-8") as licence:
    NOTICE = re.search(r"^Copyright \(c\) ([0-9]+) (.+)$", licence.read(), re.M)
NOTICES = [form for year, holder in [NOTICE.groups()]
           for text in (f"Copyright (c) {year} {holder}", f"Copyright: {year} {holder}")
           for form in (text.encode(), text.encode("utf-16-le"))]


def git(folder, *args):
    return subprocess.run(["git", "-C", str(folder), *args], capture_output=True, check=True,
                          timeout=120).stdout.decode()


@pytest.fixture(scope="module", params=[ANOTHER, KOREAN], ids=["latin", "korean"])
def published(request, tmp_path_factory):
    """(the release's folder, the source's facts, the new ones), the release
    built by make package from a clone whose packaging/publisher is the
    parameter's."""
    facts = request.param
    source = request.config.getoption("--source")
    if not source or not os.path.isdir(os.path.join(source, ".git")):
        pytest.skip("needs --source, a git checkout to clone")
    old = publisher(os.path.join(source, "packaging", "publisher"))
    clone = tmp_path_factory.mktemp("publisher") / "gugudan"
    git(clone.parent, "clone", "--quiet", "--no-local", source, str(clone))
    path = clone / "packaging" / "publisher"
    text = path.read_text(encoding="utf-8")
    for fact, value in facts.items():
        text = re.sub(rf"^({re.escape(fact)} +).*$", lambda match: match.group(1) + value, text,
                      flags=re.M)
    path.write_text(text, encoding="utf-8")
    assert publisher(path) == facts
    git(clone, "-c", "user.name=tester", "-c", "user.email=tester@example.org", "commit",
        "--quiet", "-am", "Published by another")
    make(clone, "package")
    return clone / "build" / "packages", old, facts


def make(clone, target):
    """make TARGET in CLONE, from a clean environment; its output beside CLONE."""
    log = clone.parent / f"{target}.log"
    with open(log, "wb") as out:
        result = subprocess.run(["/usr/bin/make", target], cwd=clone, stdout=out,
                                stderr=subprocess.STDOUT, timeout=3600,
                                env={"PATH": "/usr/bin:/bin", "HOME": os.environ["HOME"]})
    assert result.returncode == 0, log.read_text()[-4000:]


def members(name, data):
    """(path, bytes) of DATA and of every member of it, archives opened all the
    way down: ar, tar (any compression), zip and the installer's streams and
    cabinet."""
    yield name, data
    inner = []
    if data.startswith(b"!<arch>\n"):
        at = 8
        while at + 60 <= len(data):
            header = data[at:at + 60]
            size = int(header[48:58])
            inner.append((header[:16].decode().strip().rstrip("/"), data[at + 60:at + 60 + size]))
            at += 60 + size + (size & 1)
    elif name.endswith((".tar.gz", ".tar.xz", ".tar.zst", ".tar")) or re.search(
            r"\.tar(\.[a-z]+)?$", name):
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            inner = [(m.name, archive.extractfile(m).read()) for m in archive if m.isfile()]
    elif data.startswith(b"PK\x03\x04"):
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            inner = [(n, archive.read(n)) for n in archive.namelist()]
    elif data.startswith(b"\xd0\xcf\x11\xe0"):
        inner = list(msi_members(data))
    for member, content in inner:
        yield from members(f"{name}/{member}", content)


def msi_members(data):
    """The installer's tables, as msiinfo exports them, its streams, and its
    cabinet's files."""
    with tempfile.TemporaryDirectory() as work:
        msi = Path(work) / "installer.msi"
        msi.write_bytes(data)
        tables = subprocess.run(["msiinfo", "tables", str(msi)], capture_output=True,
                                check=True, text=True).stdout.split()
        for table in tables:
            yield f"table {table}", subprocess.run(["msiinfo", "export", str(msi), table],
                                                   capture_output=True, check=True).stdout
        for stream in subprocess.run(["msiinfo", "streams", str(msi)], capture_output=True,
                                     check=True, text=True).stdout.split():
            content = subprocess.run(["msiinfo", "extract", str(msi), stream],
                                     capture_output=True, check=True).stdout
            yield f"stream {stream}", content
            if content.startswith(b"MSCF"):
                cabinet = Path(work) / "files.cab"
                cabinet.write_bytes(content)
                files = Path(work) / "files"
                files.mkdir()
                subprocess.run(["gcab", "-x", "-C", str(files), str(cabinet)], check=True,
                               capture_output=True)
                for path in sorted(files.iterdir()):
                    yield f"cabinet {path.name}", path.read_bytes()


def needles(facts):
    """What of FACTS no file of another's release may hold: each fact, and the
    parts that would give it away on their own."""
    found = set(facts.values()) | {facts["maintainer"].split("<")[1].rstrip(">")}
    found |= {facts["download"].split("VERSION")[0], facts["homepage"].split("//", 1)[1]}
    return sorted(found)


def test_no_file_holds_the_old_publishers_facts(published):
    # The source archive is the source itself, whose documents and tests may name
    # the placeholders: what it holds of packaging/publisher the build used.
    folder, old, new = published
    assert not set(needles(old)) & set(needles(new))
    source = folder.parent.parent / "packaging" / "publisher"
    assert publisher(source) == new
    held = []
    for path in sorted(folder.iterdir()):
        if re.fullmatch(r"gugudan-[0-9.]+\.tar\.gz", path.name):
            continue
        for name, data in members(path.name, path.read_bytes()):
            for notice in NOTICES:
                data = data.replace(notice, b"")
            held += [f"{name}: {needle}" for needle in needles(old)
                     if needle.encode() in data or needle.encode("utf-16-le") in data]
    assert not held, "\n".join(sorted(set(held)))


def files_of(published):
    """(the version, {name: Entry} of its files) of a published release."""
    folder, _, new = published
    version = project(folder.parent.parent / "CMakeLists.txt")[0]
    return version, release_files(version, winget_id=new["winget-id"])


def test_every_file_that_names_the_publisher_names_the_new_one(published):
    folder, _, new = published
    version, entries = files_of(published)
    assert sorted(os.listdir(folder)) == sorted(
        n for n, e in entries.items() if e.role not in ("signature", "source-signature"))
    download = new["download"].replace("VERSION", version)

    debs = [folder / n for n, e in entries.items() if e.role == "deb"]
    for deb in debs:
        control = subprocess.run(["dpkg-deb", "-f", str(deb)], capture_output=True,
                                 check=True).stdout.decode("utf-8")
        assert f"Maintainer: {new['maintainer']}\n" in control
        assert f"Homepage: {new['homepage']}\n" in control
    deb = debs[0]
    unpacked = folder.parent.parent.parent / "unpacked-deb"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(unpacked)], check=True)
    metainfo = (unpacked / "usr/share/metainfo" / f"{new['appstream-id']}.metainfo.xml").read_text(
        encoding="utf-8")
    for part in (f"<id>{new['appstream-id']}</id>", f"<developer_name>{new['publisher']}<",
                 f'<url type="homepage">{new["homepage"]}</url>'):
        assert part in metainfo
    copyright = (unpacked / "usr/share/doc/gugudan/copyright").read_text(encoding="utf-8")
    assert f"Upstream-Contact: {new['maintainer']}\n" in copyright
    assert f"Source: {new['homepage']}\n" in copyright

    msi = folder / named(entries, "windows-installer")
    # msiinfo shows the tables in UTF-8, from the database's code page: 949 for
    # a name in Hangul, whose bytes are then in the file; the summary's Author,
    # which msiinfo shows as it lies, in the summary's own code page.
    properties = subprocess.run(["msiinfo", "export", str(msi), "Property"], capture_output=True,
                                check=True).stdout.decode("utf-8")
    assert f"Manufacturer\t{new['publisher']}\n" in properties.replace("\r\n", "\n")
    code_page = 1252 if new["publisher"].isascii() else 949
    forced = subprocess.run(["msiinfo", "export", str(msi), "_ForceCodepage"], capture_output=True,
                            check=True).stdout
    assert forced.split(b"\r\n")[2].split(b"\t")[0] == (b"0" if code_page == 1252 else b"949")
    assert new["publisher"].encode(f"cp{code_page}") in msi.read_bytes()
    assert summary_author(msi) == (code_page, new["publisher"])
    pefile = pytest.importorskip("pefile")
    with zipfile.ZipFile(folder / named(entries, "windows-zip")) as archive:
        exe = pefile.PE(data=archive.read("gugudan.exe"))
    strings = {k.decode(): v.decode() for info in exe.FileInfo[0]
               for table in getattr(info, "StringTable", []) for k, v in table.entries.items()}
    assert strings["CompanyName"] == new["publisher"]

    installer = yaml.safe_load((folder / named(entries, "winget-installer")).read_text(
        encoding="utf-8"))
    locale = yaml.safe_load((folder / named(entries, "winget-locale")).read_text(encoding="utf-8"))
    assert installer["PackageIdentifier"] == locale["PackageIdentifier"] == new["winget-id"]
    assert installer["Installers"][0]["InstallerUrl"] == download + msi.name
    assert (locale["Publisher"], locale["PublisherUrl"], locale["PackageUrl"]) == (
        new["publisher"], new["homepage"], new["homepage"])
    scoop = json.loads((folder / named(entries, "scoop-manifest")).read_text(encoding="utf-8"))
    assert scoop["homepage"] == new["homepage"]
    assert scoop["architecture"]["64bit"]["url"].startswith(download)
    assert scoop["checkver"]["url"] == new["latest"] + "SHA256SUMS"
    sbom_text = (folder / named(entries, "sbom")).read_text(encoding="utf-8")
    assert f"Organization: {new['publisher']}" in sbom_text  # as itself, not escaped
    sbom = json.loads(sbom_text)
    assert sbom["creationInfo"]["creators"][0] == f"Organization: {new['publisher']}"
    assert sbom["documentNamespace"].startswith(new["homepage"] + "/spdx/")
    assert {package.get("supplier") for package in sbom["packages"]
            if package.get("homepage") == new["homepage"]} == {f"Organization: {new['publisher']}"}


def summary_author(msi):
    """(the code page, the Author) of the installer's summary, Author read in
    that code page, as Windows reads it."""
    with olefile.OleFileIO(str(msi)) as storage:
        data = storage.openstream("\x05SummaryInformation").read()
    section = struct.unpack_from("<I", data, 44)[0]
    found = {}
    for index in range(struct.unpack_from("<I", data, section + 4)[0]):
        pid, offset = struct.unpack_from("<II", data, section + 8 + 8 * index)
        found[pid] = section + offset
    code_page = struct.unpack_from("<h", data, found[1] + 4)[0]
    size = struct.unpack_from("<I", data, found[4] + 4)[0]
    return code_page, data[found[4] + 8:found[4] + 8 + size].rstrip(b"\0").decode(f"cp{code_page}")


def test_the_release_passes_lintian_appstream_and_the_manifests_schemas(published):
    folder, _, new = published
    version, entries = files_of(published)
    for deb in sorted(folder.glob("*.deb")):
        assert lintian_findings(str(deb)) == ("", 0)
    [metainfo] = (folder.parent / "package" / "release" / "packaging" / "metainfo").glob("*.xml")
    validated = subprocess.run(["appstreamcli", "validate", "--no-net", str(metainfo)],
                               capture_output=True, text=True, timeout=120)
    assert validated.returncode == 0, validated.stdout + validated.stderr
    for role, schema_name, kind in MANIFESTS:
        manifest = read(folder / named(entries, role), kind)
        assert [error.message for error in validator(schema_name).iter_errors(manifest)] == []


def test_make_check_passes_with_another_publisher(published):
    folder, _, _ = published
    make(folder.parent.parent, "check")
