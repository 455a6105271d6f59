"""What a release is, read in one place: its version and time (the top
CMakeLists.txt), who publishes it and where (packaging/publisher), its files
(packaging/release-files) and the architectures it is built for
(cmake/debian-architectures). make package, the build, the release's tools and
the tests all ask here.

    release_files.py version
        the version, X.Y.Z
    release_files.py release-time
        the release's time, seconds since 1970
    release_files.py publisher FACT
        one fact of packaging/publisher
    release_files.py cmake OUTPUT
        for the build to include: packaging/publisher's facts as CMake variables,
        GUGUDAN_PUBLISHER_<FACT> (its dashes underscores, upper case), and the
        any-Linux tarballs' architectures, GUGUDAN_LINUX_ARCHITECTURE_<DEBIAN'S>
    release_files.py fill TEMPLATE OUTPUT
        TEMPLATE with @VERSION@, @CHANGELOG_DATE@ (the release's time as a
        Debian changelog writes it) and @PUBLISHER_<FACT>@ put in, as OUTPUT
    release_files.py architectures
        the Debian architectures the release ships a .deb for, one a line
    release_files.py cross-table
        the architectures gugudan is cross-built for, one a line, as
        ARCHITECTURE TRIPLET PROCESSOR QEMU (cmake/debian-architectures)
    release_files.py check FOLDER VERSION [--without-source]
        FOLDER holds exactly the release's files but its signatures, or says
        which it lacks and which it should not hold; --without-source leaves
        out the source archive, which a build from that archive can't write
"""

import collections
import os
import re
import sys
import time

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
LIST = os.path.join(TOP, "packaging", "release-files")
ARCHITECTURES = os.path.join(TOP, "cmake", "debian-architectures")
PUBLISHER = os.path.join(TOP, "packaging", "publisher")
PROJECT = os.path.join(TOP, "CMakeLists.txt")
ROLES = {"deb", "linux-tarball", "windows-zip", "windows-installer", "web-zip", "source",
         "build-record", "sums", "signature", "source-signature", "winget-version",
         "winget-installer", "winget-locale", "scoop-manifest", "sbom"}
# What tools/release-manifests writes from the other files: written again when
# signing changes those.
MANIFESTS = {"winget-version", "winget-installer", "winget-locale", "scoop-manifest", "sbom"}
# What signing adds to the folder make package wrote.
SIGNATURES = {"signature", "source-signature"}
VERSION = re.compile(r"[0-9]+\.[0-9]+\.[0-9]+")
# ASCII letters, digits and . - _ +, not starting with . or -: a name that can't
# pass for another (no look-alike letters, no case-only twins of ours), nor for a
# path or an option.
NAME = re.compile(r"[A-Za-z0-9_+][A-Za-z0-9._+-]*")


# A publisher's name, as winget, the installer, the program's version resource and
# AppStream show it: letters and the few marks a name needs, none that any of
# their formats would read as its own (quotes, <, >, &, \).
PUBLISHER_NAME = r"[A-Za-z0-9][A-Za-z0-9 .,'()/+-]*[A-Za-z0-9.)]"
HOST = r"https://[A-Za-z0-9.-]+(?::[0-9]+)?"
URL_PATH = r"[A-Za-z0-9._~%/+-]*"
HTTPS = f"{HOST}(?:/{URL_PATH})?"
# Each fact packaging/publisher must give, exactly once, and its form.
PUBLISHER_FACTS = {
    "maintainer": re.compile(PUBLISHER_NAME + r" <[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+>"),
    "publisher": re.compile(PUBLISHER_NAME),
    "homepage": re.compile(HTTPS),
    "repository": re.compile(HTTPS),
    "download": re.compile(f"{HOST}/{URL_PATH}VERSION{URL_PATH}/"),
    "latest": re.compile(HTTPS + "/"),
    "appstream-id": re.compile(r"[A-Za-z][A-Za-z0-9_-]*(?:\.[A-Za-z][A-Za-z0-9_-]*)+"),
    "winget-id": re.compile(r"[A-Za-z0-9][A-Za-z0-9_-]{0,31}(?:\.[A-Za-z0-9][A-Za-z0-9_-]{0,31}){1,7}"),
}


def publisher(path=PUBLISHER):
    """{fact: value} of packaging/publisher: every fact of PUBLISHER_FACTS, each once
    and of its form, and nothing else."""
    facts = {}
    with open(path, encoding="ascii") as file:
        for number, line in enumerate(file, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fact, _, value = line.rstrip("\n").partition(" ")
            value = value.strip()
            form = PUBLISHER_FACTS.get(fact)
            if form is None or fact in facts:
                raise ValueError(f"{path}:{number}: not a fact, or one given twice: {fact!r}")
            if not form.fullmatch(value):
                raise ValueError(f"{path}:{number}: {fact} is not of its form: {value!r}")
            facts[fact] = value
    missing = [fact for fact in PUBLISHER_FACTS if fact not in facts]
    if missing:
        raise ValueError(f"{path}: gives no {', '.join(missing)}")
    return facts


def project_settings(text):
    """(version, release time) as the top CMakeLists.txt, TEXT, sets them."""
    version = re.search(rf"^project\(gugudan VERSION ({VERSION.pattern})\b", text, re.M)
    release_time = re.search(r"^set\(GUGUDAN_RELEASE_TIME ([0-9]+)\)$", text, re.M)
    if not version or not release_time:
        raise ValueError("CMakeLists.txt: no project(gugudan VERSION X.Y.Z ...) or "
                         "set(GUGUDAN_RELEASE_TIME SECONDS) line")
    return version.group(1), int(release_time.group(1))


def project(path=PROJECT):
    """(version, release time) of the source tree."""
    with open(path, encoding="utf-8") as file:
        return project_settings(file.read())


Entry = collections.namedtuple("Entry", "name role architecture")
Architecture = collections.namedtuple("Architecture", "name triplet processor qemu")


def debian_architectures(path=ARCHITECTURES):
    """{name: Architecture} of the architectures gugudan is cross-built for, in the
    table's order."""
    found = {}
    with open(path, encoding="ascii") as file:
        for line in file.read().splitlines():
            if line.strip() and not line.startswith("#"):
                fields = line.split()
                if len(fields) != 4 or not all(re.fullmatch(form, field) for form, field in zip(
                        (r"[a-z0-9]+", r"[a-z0-9_]+(?:-[a-z0-9_]+)+", r"[a-z0-9_]+",
                         r"[a-z0-9_]+"), fields)):
                    raise ValueError("cmake/debian-architectures: not ARCHITECTURE TRIPLET "
                                     f"PROCESSOR QEMU: {line}")
                if fields[0] in found:
                    raise ValueError(f"cmake/debian-architectures: {fields[0]} twice")
                found[fields[0]] = Architecture(*fields)
    return found


def shipped_architectures():
    """The Debian architectures the release ships a .deb for, in the list's order."""
    return [entry.architecture for entry in release_files("0.0.0").values()
            if entry.role == "deb"]


def release_files(version, path=LIST, winget_id=None):
    """{name: Entry} of every file of VERSION's release, in the list's order; WINGET
    in a name stands for the winget identifier, packaging/publisher's unless
    WINGET_ID is given."""
    if not VERSION.fullmatch(version):
        raise ValueError(f"{version!r} is not a version, X.Y.Z")
    winget_id = winget_id or publisher()["winget-id"]
    entries = {}
    with open(path, encoding="ascii") as file:
        for number, line in enumerate(file, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) not in (2, 3) or fields[1] not in ROLES:
                raise ValueError(f"{path}:{number}: not NAME ROLE [ARCHITECTURE]: {line!r}")
            name = fields[0].replace("VERSION", version).replace("WINGET", winget_id)
            if not NAME.fullmatch(name) or name in entries:
                raise ValueError(f"{path}:{number}: a bad or repeated name: {name!r}")
            entries[name] = Entry(name, fields[1], fields[2] if len(fields) == 3 else None)
    return entries


def named(entries, role):
    """The one entry of ROLE."""
    [entry] = [e for e in entries.values() if e.role == role]
    return entry.name


def shown(name):
    """A name as a report prints it: any letter outside ASCII spelled out, so that
    a look-alike shows as what it is."""
    return ascii(name)[1:-1] if not name.isascii() or not name.isprintable() else name


def folder_problems(folder, version, roles=None):
    """What keeps FOLDER from being VERSION's release as make package writes it
    (every file but the signatures, or every file of ROLES): [(name, why)]."""
    expected = {name for name, entry in release_files(version).items()
                if entry.role not in SIGNATURES and (roles is None or entry.role in roles)}
    found = set(os.listdir(folder))
    return ([(n, "missing") for n in sorted(expected - found)] +
            [(n, f"not a file of the {version} release") for n in sorted(found - expected)])


def cmake_string(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$") + '"'


def linux_architectures():
    """{Debian's architecture: the name the any-Linux tarball gives it}, as the
    tarballs' names in packaging/release-files give them."""
    found = {}
    for entry in release_files("0.0.0").values():
        if entry.role == "linux-tarball":
            match = re.fullmatch(r"gugudan-0\.0\.0-linux-([A-Za-z0-9_]+)\.tar\.gz", entry.name)
            if not match or entry.architecture in found:
                raise ValueError(f"{LIST}: not one gugudan-VERSION-linux-ARCHITECTURE.tar.gz "
                                 f"for {entry.architecture}: {entry.name}")
            found[entry.architecture] = match.group(1)
    return found


def publisher_variables():
    """packaging/publisher's facts by the names the build and the templates give
    them: PUBLISHER_<FACT>, its dashes underscores, in upper case."""
    return {"PUBLISHER_" + fact.replace("-", "_").upper(): value
            for fact, value in publisher().items()}


def write_cmake(output):
    lines = ["# Written from packaging/publisher and packaging/release-files by",
             "# tools/release_files.py: edit those."]
    for name, value in publisher_variables().items():
        lines.append(f"set(GUGUDAN_{name} {cmake_string(value)})")
    for debian, linux in linux_architectures().items():
        lines.append(f"set(GUGUDAN_LINUX_ARCHITECTURE_{debian} {cmake_string(linux)})")
    text = "\n".join(lines) + "\n"
    # Written only when it changes, so that what includes it isn't configured
    # again for nothing.
    if os.path.exists(output):
        with open(output, encoding="ascii") as file:
            if file.read() == text:
                return
    with open(output, "w", encoding="ascii") as file:
        file.write(text)


def fill(template, output):
    """TEMPLATE's text with the release's facts in place of their @NAME@, into
    OUTPUT; a name it doesn't know is an error, not left for a reader to find."""
    version, release_time = project()
    facts = {"VERSION": version,
             "CHANGELOG_DATE": time.strftime("%a, %d %b %Y %H:%M:%S +0000",
                                             time.gmtime(release_time))}
    facts.update(publisher_variables())
    with open(template, encoding="utf-8") as file:
        text = file.read()
    unknown = sorted(set(re.findall(r"@([A-Z_]+)@", text)) - set(facts))
    if unknown:
        raise ValueError(f"{template}: names {', '.join(unknown)}, which the release has not")
    with open(output, "w", encoding="utf-8") as file:
        file.write(re.sub(r"@([A-Z_]+)@", lambda match: facts[match.group(1)], text))


def main(argv):
    if argv[1:] == ["version"]:
        print(project()[0])
    elif argv[1:] == ["release-time"]:
        print(project()[1])
    elif len(argv) == 3 and argv[1] == "publisher" and argv[2] in PUBLISHER_FACTS:
        print(publisher()[argv[2]])
    elif len(argv) == 3 and argv[1] == "cmake":
        write_cmake(argv[2])
    elif len(argv) == 4 and argv[1] == "fill":
        fill(argv[2], argv[3])
    elif argv[1:] == ["architectures"]:
        print("\n".join(shipped_architectures()))
    elif argv[1:] == ["cross-table"]:
        print("\n".join(" ".join(row) for row in debian_architectures().values()))
    elif len(argv) in (4, 5) and argv[1] == "check" and argv[4:] in ([], ["--without-source"]):
        roles = ROLES - SIGNATURES - {"source"} if argv[4:] else None
        problems = folder_problems(argv[2], argv[3], roles)
        for name, why in problems:
            print(f"{shown(name)}: {why}", file=sys.stderr)
        return 1 if problems else 0
    else:
        sys.exit(__doc__)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError) as error:
        sys.exit(f"{os.path.basename(sys.argv[0])}: {error}")
