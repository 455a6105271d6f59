"""The files of a release, as packaging/release-files lists them: the one list
that make package writes from, sign-release signs and verify-release checks.

    release_files.py architectures
        the Debian architectures the release ships a .deb for, one a line
    release_files.py check FOLDER VERSION [--without-source]
        FOLDER holds exactly the release's files but its signatures, or says
        which it lacks and which it should not hold; --without-source leaves
        out the source archive, which a build from that archive can't write
"""

import collections
import os
import re
import sys

LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging",
                    "release-files")
ARCHITECTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake",
                             "debian-architectures")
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
                if len(fields) != 4:
                    raise ValueError(f"cmake/debian-architectures: not 4 words: {line}")
                if fields[0] in found:
                    raise ValueError(f"cmake/debian-architectures: {fields[0]} twice")
                found[fields[0]] = Architecture(*fields)
    return found


def shipped_architectures():
    """The Debian architectures the release ships a .deb for, in the list's order."""
    return [entry.architecture for entry in release_files("0.0.0").values()
            if entry.role == "deb"]


def release_files(version, path=LIST):
    """{name: Entry} of every file of VERSION's release, in the list's order."""
    if not VERSION.fullmatch(version):
        raise ValueError(f"{version!r} is not a version, X.Y.Z")
    entries = {}
    with open(path, encoding="ascii") as file:
        for number, line in enumerate(file, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) not in (2, 3) or fields[1] not in ROLES:
                raise ValueError(f"{path}:{number}: not NAME ROLE [ARCHITECTURE]: {line!r}")
            name = fields[0].replace("VERSION", version)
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


def main(argv):
    if argv[1:] == ["architectures"]:
        print("\n".join(shipped_architectures()))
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
    sys.exit(main(sys.argv))
