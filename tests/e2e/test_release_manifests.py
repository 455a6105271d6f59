"""The winget and Scoop manifests and the SBOM of the release
(tools/release-manifests): valid against their published schemas, and true to the
release's own files, both as make package writes them and as make sign writes
them again for the signed files. The release is the signing tests' (see
test_signing.py): the Windows build's zip and installer, with stand-ins for the
rest, or with --release-checkout the whole release make package wrote."""

import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import time
import zipfile

import jsonschema
import pytest
import yaml

from test_signing import checkout, keys, releases, time_stamper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.append(os.path.join(HERE, "..", "..", "tools"))
from release_files import named, project, publisher, release_files  # noqa: E402

# The fixtures of the signing tests, which make and sign the release.
__all__ = ["checkout", "keys", "releases", "time_stamper"]

SCHEMAS = os.path.join(HERE, "..", "data", "schemas")
SPDX_IDS = "/usr/share/nodejs/spdx-license-ids/index.json"
SPDX_EXCEPTIONS = "/usr/share/nodejs/spdx-exceptions/index.json"
# Each manifest's role in packaging/release-files, its schema in tests/data/schemas
# and how it is read.
MANIFESTS = [
    ("winget-version", "winget.version.1.6.0.schema.json", "yaml"),
    ("winget-installer", "winget.installer.1.6.0.schema.json", "yaml"),
    ("winget-locale", "winget.defaultLocale.1.6.0.schema.json", "yaml"),
    ("scoop-manifest", "scoop.schema.json", "json"),
    ("sbom", "spdx-2.3.schema.json", "json"),
]


@pytest.fixture(scope="module")
def version(checkout):
    return project(checkout / "CMakeLists.txt")[0]


@pytest.fixture(scope="module")
def entries(version):
    return release_files(version)


@pytest.fixture(scope="module", params=["unsigned", "signed"])
def release(request, releases):
    """Each of the two, as make package and as make sign leave it."""
    signed, unsigned = releases
    return {"signed": signed, "unsigned": unsigned}[request.param]


def read(path, kind):
    with open(path, encoding="utf-8") as file:
        return json.load(file) if kind == "json" else yaml.safe_load(file)


def document(release, entries, role):
    kind = {role: kind for role, _, kind in MANIFESTS}[role]
    return read(release / named(entries, role), kind)


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()


def listed_sums(release):
    lines = (release / "SHA256SUMS").read_text().splitlines()
    return {line.split("  ", 1)[1]: line.split("  ", 1)[0] for line in lines}


def published(checkout, version):
    """packaging/publisher's facts, VERSION in place in the addresses."""
    return {fact: value.replace("VERSION", version) for fact, value in
            publisher(checkout / "packaging" / "publisher").items()}


def release_time(release, entries):
    record = (release / named(entries, "build-record")).read_text()
    return int(re.search(r"^Source-Date-Epoch: ([0-9]+)$", record, re.M).group(1))


def validator(schema_name):
    path = os.path.join(SCHEMAS, schema_name)
    if not os.path.isfile(path):
        pytest.skip(f"tests/data/schemas/{schema_name} is not there yet: see its README")
    with open(path, encoding="utf-8") as file:
        schema = json.load(file)
    cls = jsonschema.validators.validator_for(schema, default=jsonschema.Draft202012Validator)
    cls.check_schema(schema)
    return cls(schema, format_checker=cls.FORMAT_CHECKER)


@pytest.mark.parametrize("role, schema_name, kind", MANIFESTS, ids=[m[0] for m in MANIFESTS])
def test_each_manifest_is_valid_against_its_schema(release, entries, role, schema_name, kind):
    check = validator(schema_name)
    manifest = read(release / named(entries, role), kind)
    assert [error.message for error in check.iter_errors(manifest)] == []
    if role.startswith("winget-"):
        # The schema of the manifest version it says it is.
        assert f".{manifest['ManifestVersion']}.schema" in schema_name
    # The schema does hold it to something: without its first field it fails.
    del manifest[next(iter(manifest))]
    assert list(check.iter_errors(manifest)) != []


def test_winget_manifests_name_the_releases_installer(release, entries, checkout, version):
    version_manifest, installer, locale = (document(release, entries, role) for role in (
        "winget-version", "winget-installer", "winget-locale"))
    identifier = published(checkout, version)["winget-id"]
    for manifest in (version_manifest, installer, locale):
        assert (manifest["PackageIdentifier"], manifest["PackageVersion"]) == (
            identifier, version)
    assert version_manifest["DefaultLocale"] == locale["PackageLocale"]
    # Named as winget looks for them: the identifier, then the kind of manifest.
    assert [named(entries, role) for role in ("winget-version", "winget-installer",
                                               "winget-locale")] == [
        f"{identifier}.yaml", f"{identifier}.installer.yaml",
        f"{identifier}.locale.{locale['PackageLocale']}.yaml"]

    msi_name = named(entries, "windows-installer")
    [entry] = installer["Installers"]
    assert entry["InstallerSha256"].lower() == sha256(release / msi_name) == listed_sums(
        release)[msi_name]
    assert entry["InstallerUrl"] == published(checkout, version)["download"] + msi_name
    assert (installer["InstallerType"], installer["Scope"], installer["Commands"]) == (
        "msi", "machine", ["gugudan"])
    properties = subprocess.run(["msiinfo", "export", str(release / msi_name), "Property"],
                                capture_output=True, text=True, check=True).stdout
    product_code = re.search(r"^ProductCode\t(\S+)\r?$", properties, re.M).group(1)
    upgrade_code = re.search(r"^UpgradeCode\t(\S+)\r?$", properties, re.M).group(1)
    built = subprocess.run([str(checkout / "packaging" / "windows" / "build-msi"),
                            "--product-code", version], capture_output=True, text=True,
                           check=True).stdout.strip()
    assert installer["ProductCode"] == product_code == "{" + built + "}"
    assert installer["AppsAndFeaturesEntries"] == [{"UpgradeCode": upgrade_code}]
    day = time.strftime("%Y-%m-%d", time.gmtime(release_time(release, entries)))
    assert installer["ReleaseDate"] == day


def scoop_substitute(text, variables):
    for name, value in variables.items():
        text = text.replace(name, value)
    return text


def test_scoop_manifest_names_the_releases_zip_and_finds_a_later_ones_sum(
        release, entries, checkout, version):
    manifest = document(release, entries, "scoop-manifest")
    zip_name = named(entries, "windows-zip")
    urls = published(checkout, version)
    sums = listed_sums(release)
    assert manifest["version"] == version
    assert manifest["architecture"]["64bit"] == {
        "url": urls["download"] + zip_name, "hash": sha256(release / zip_name)}
    assert sums[zip_name] == manifest["architecture"]["64bit"]["hash"]
    with zipfile.ZipFile(release / zip_name) as archive:
        assert manifest["bin"] in archive.namelist()

    # What Scoop does with this release's SHA256SUMS as the latest: checkver's
    # regex finds the version, and autoupdate's url and hash regex, filled in as
    # Scoop fills them, name this zip and find its sum.
    sums_text = (release / "SHA256SUMS").read_text()
    assert manifest["checkver"]["url"] == urls["latest"] + "SHA256SUMS"
    assert re.search(manifest["checkver"]["regex"], sums_text).group(1) == version
    update = manifest["autoupdate"]["architecture"]["64bit"]
    url = scoop_substitute(update["url"], {"$version": version})
    assert url == manifest["architecture"]["64bit"]["url"]
    base, basename = url.rsplit("/", 1)
    assert scoop_substitute(update["hash"]["url"], {"$baseurl": base}) == (
        urls["download"] + "SHA256SUMS")
    found = re.search(scoop_substitute(update["hash"]["regex"], {
        "$sha256": "([a-fA-F0-9]{64})", "$basename": re.escape(basename)}), sums_text)
    assert found.group(1) == sums[zip_name]


def test_sbom_lists_each_package_with_its_sum(release, entries, version):
    sbom = document(release, entries, "sbom")
    sums = listed_sums(release)
    by_file = {p["packageFileName"]: p for p in sbom["packages"] if "packageFileName" in p}
    shipped = [n for n, e in entries.items()
               if e.role in ("deb", "linux-tarball", "windows-zip", "windows-installer",
                             "web-zip")]
    assert sorted(by_file) == sorted(shipped + [named(entries, "source")])
    for name in shipped:
        assert by_file[name]["checksums"] == [
            {"algorithm": "SHA256", "checksumValue": sha256(release / name)}], name
        assert sums[name] == sha256(release / name)
        assert by_file[name]["versionInfo"] == version
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(release_time(release, entries)))
    assert (sbom["spdxVersion"], sbom["creationInfo"]["created"]) == ("SPDX-2.3", stamp)

    # Every identifier once, every relationship between identifiers the document has,
    # and each package described, built from the source and holding what it links.
    ids = [p["SPDXID"] for p in sbom["packages"]]
    assert len(ids) == len(set(ids))
    assert all(re.fullmatch(r"SPDXRef-[A-Za-z0-9.-]+", i) for i in ids)
    relations = {(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                 for r in sbom["relationships"]}
    assert {a for a, _, _ in relations} | {b for _, _, b in relations} <= set(ids) | {
        "SPDXRef-DOCUMENT"}
    source = by_file[named(entries, "source")]["SPDXID"]
    for name in shipped:
        package = by_file[name]["SPDXID"]
        assert ("SPDXRef-DOCUMENT", "DESCRIBES", package) in relations
        assert (package, "GENERATED_FROM", source) in relations
        assert any(a == package and kind == "CONTAINS" for a, kind, _ in relations), name


def contained(sbom, entries, name):
    """{component name: package} of what the package of file NAME CONTAINS."""
    packages = {p["SPDXID"]: p for p in sbom["packages"]}
    [package] = [i for i, p in packages.items() if p.get("packageFileName") == name]
    return {packages[b]["name"]: packages[b] for a, kind, b in (
        (r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
        for r in sbom["relationships"]) if a == package and kind == "CONTAINS"}


def recorded_versions(release, entries):
    record = (release / named(entries, "build-record")).read_text()
    versions = dict(re.findall(r"^ (\S+) \(= ([^)]+)\),?$", record, re.M))
    runtime = re.search(r"^Emscripten-Runtime: (.*)$", record, re.M).group(1)
    versions.update(("bundled " + part).rsplit(" ", 1) for part in runtime.split(", "))
    return versions


# What each platform's program has compiled in, and where the build record says
# each one's version: a Debian package (ARCH for a cross compiler's architecture)
# or, with "bundled", a library Emscripten bundles.
COMPILED_IN = [
    ("linux", {"glibc": "libc6-dev", "libstdc++": "libstdc++-12-dev",
               "libgcc": "libgcc-12-dev"}),
    ("windows", {"libstdc++": "g++-mingw-w64-x86-64-posix",
                 "libgcc": "gcc-mingw-w64-x86-64-posix",
                 "mingw-w64-crt": "mingw-w64-x86-64-dev",
                 "winpthreads": "mingw-w64-x86-64-dev"}),
    ("web", {"emscripten-libc": "bundled musl", "libc++": "bundled libc++",
             "libc++abi": "bundled libc++abi", "compiler-rt": "bundled compiler-rt",
             "dlmalloc": "bundled dlmalloc", "emscripten-js-runtime": "emscripten"}),
]


@pytest.mark.parametrize("platform, expected", COMPILED_IN, ids=[c[0] for c in COMPILED_IN])
def test_sbom_names_what_each_program_has_compiled_in_with_the_recorded_versions(
        release, entries, platform, expected):
    sbom = document(release, entries, "sbom")
    versions = recorded_versions(release, entries)
    native = re.search(r"^Build-Architecture: (\S+)$", (release / named(
        entries, "build-record")).read_text(), re.M).group(1)
    roles = {"linux": ("deb", "linux-tarball"), "windows": ("windows-zip", "windows-installer"),
             "web": ("web-zip",)}[platform]
    files = [(n, e.architecture) for n, e in entries.items() if e.role in roles]
    assert files
    for name, architecture in files:
        components = contained(sbom, entries, name)
        assert sorted(components) == sorted(expected), name
        for component, source in expected.items():
            if architecture and architecture != native:
                source = f"{source}-{architecture}-cross"
            assert components[component]["versionInfo"] == versions[source], (name, component)


def licence_terms(expression):
    """The licence and exception identifiers of an SPDX licence expression, after
    checking that its parentheses and operators stand where they may."""
    tokens = re.findall(r"\(|\)|[^\s()]+", expression)
    depth, expect_operand, terms = 0, True, []
    for at, token in enumerate(tokens):
        if token == "(":
            assert expect_operand, expression
            depth += 1
        elif token == ")":
            assert not expect_operand and depth > 0, expression
            depth -= 1
        elif token in ("AND", "OR", "WITH"):
            assert not expect_operand, expression
            expect_operand = True
        else:
            assert expect_operand, expression
            terms.append(("exception" if at and tokens[at - 1] == "WITH" else "licence", token))
            expect_operand = False
    assert depth == 0 and not expect_operand, expression
    return terms


def test_sbom_licences_are_spdx_expressions_of_known_identifiers(release, entries):
    sbom = document(release, entries, "sbom")
    with open(SPDX_IDS) as ids, open(SPDX_EXCEPTIONS) as exceptions:
        known = {"licence": set(json.load(ids)), "exception": set(json.load(exceptions))}
    known["licence"] |= {i["licenseId"] for i in sbom.get("hasExtractedLicensingInfos", [])}
    assert sbom["dataLicense"] == "CC0-1.0"
    for package in sbom["packages"]:
        for field in ("licenseConcluded", "licenseDeclared"):
            if package[field] in ("NOASSERTION", "NONE"):
                continue
            for kind, term in licence_terms(package[field]):
                assert term in known[kind], (package["SPDXID"], field, term)
    # The project's own licence, and what its Windows program links.
    by_file = {p.get("packageFileName"): p for p in sbom["packages"]}
    assert by_file[named(entries, "source")]["licenseDeclared"] == "MIT"
    windows = by_file[named(entries, "windows-zip")]["licenseConcluded"]
    assert "GPL-3.0-or-later WITH GCC-exception-3.1" in windows and "ZPL-2.1" in windows


# Where each download keeps gugudan's licence and the notices of the code of others
# it contains; a Debian package's copyright file holds the licence, as Debian's
# policy has it.
LICENCE_FILES = [
    ("deb", "usr/share/doc/gugudan/copyright", "usr/share/doc/gugudan/THIRD-PARTY-NOTICES.gz"),
    ("linux-tarball", "LICENSE", "THIRD-PARTY-NOTICES"),
    ("windows-zip", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"),
    ("windows-installer", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"),
    ("web-zip", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"),
    ("source", "LICENSE", "LICENSES/MIT.txt"),
]


def stand_in(path):
    """Whether PATH is a stand-in the signing tests wrote, or a zip of stand-ins."""
    marker = b"a stand-in for "
    if zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as archive:
            return all(archive.read(name).startswith(marker) for name in archive.namelist())
    return path.read_bytes().startswith(marker)


def download_names(path, role):
    """The names of the files a download holds, without a tarball's top folder."""
    if role.endswith("zip"):
        with zipfile.ZipFile(path) as archive:
            return set(archive.namelist())
    if role == "windows-installer":
        table = subprocess.run(["msiinfo", "export", str(path), "File"], check=True,
                               capture_output=True, text=True).stdout.splitlines()
        # A file's name is its short name, then its long one: SHORT~1.TXT|LONG.txt
        return {line.split("\t")[2].split("|")[-1] for line in table[3:]}
    if role == "deb":
        content = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(path)], check=True,
                                 capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(content)) as archive:
            return {name.removeprefix("./") for name in archive.getnames()}
    with tarfile.open(path) as archive:
        return {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}


@pytest.mark.parametrize("role, licence, notices", LICENCE_FILES,
                         ids=[row[0] for row in LICENCE_FILES])
def test_every_download_carries_the_licence_and_the_notices(release, entries, role, licence,
                                                            notices):
    downloads = [release / name for name, entry in entries.items() if entry.role == role]
    real = [path for path in downloads if not stand_in(path)]
    if not real:
        pytest.skip("stand-ins here: the package tests check the downloads themselves")
    for path in real:
        names = download_names(path, role)
        assert {licence, notices} <= names, (path.name, sorted(names))


def test_signing_changes_nothing_but_the_sums_of_the_files_it_signs(releases, entries):
    signed, unsigned = releases
    changed = {}
    for role in ("windows-zip", "windows-installer"):
        name = named(entries, role)
        changed[sha256(unsigned / name)] = sha256(signed / name)
        changed[sha256(unsigned / name).upper()] = sha256(signed / name).upper()
    for role, _, _ in MANIFESTS:
        name = named(entries, role)
        before, after = (unsigned / name).read_text(), (signed / name).read_text()
        for old, new in changed.items():
            before = before.replace(old, new)
        if role == "sbom":
            # A document of other files is another document.
            namespace = re.compile(r'"documentNamespace": "[^"]*"')
            assert namespace.search(before).group() != namespace.search(after).group()
            before, after = namespace.sub("", before), namespace.sub("", after)
        assert before == after, name
