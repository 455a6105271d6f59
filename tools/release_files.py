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
import unicodedata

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
# their formats would read as its own (quotes, <, >, &, \). Its letters are
# ASCII's and Hangul's syllables (which code page 949, the installer's for a
# Korean name, holds every one of), nothing that looks like one of those but
# is another (full-width Latin, Cyrillic) or can't be seen.
HANGUL = "\uac00-\ud7a3"
HANGUL_SYLLABLE = re.compile(f"[{HANGUL}]")
# The facts that are names, and take Hangul.
NAMES = ("maintainer", "publisher")
NAME_LETTER = f"[A-Za-z0-9{HANGUL}]"
# Two characters at least, as winget takes a publisher.
PUBLISHER_NAME = NAME_LETTER + f"[A-Za-z0-9{HANGUL} .,'()/+-]*[A-Za-z0-9{HANGUL}.)]"
# A Debian maintainer's name, the same but for the comma: a field of contacts is
# split there.
MAINTAINER_NAME = PUBLISHER_NAME.replace(",", "")
# A host name of letters, digits and inner hyphens, label by label, the last a
# top-level domain's (a letter first: no address by number), and a port.
LABEL = r"[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
HOST_NAME = rf"(?:{LABEL}\.)+[A-Za-z][A-Za-z0-9-]{{0,61}}[A-Za-z0-9]"
HOST = rf"https://(?P<host>{HOST_NAME})(?::(?P<port>[0-9]{{1,5}}))?"
# An address as lintian takes one: dot-separated words before the @, a host name
# after it.
MAIL = rf"[A-Za-z0-9_%+-]+(?:\.[A-Za-z0-9_%+-]+)*@{HOST_NAME}"
# A path's characters, % only as the start of an escape.
URL_PATH = r"(?:[A-Za-z0-9._~/+-]|%[0-9A-Fa-f]{2})*"
HTTPS = f"{HOST}(?:/{URL_PATH})?"
# What winget's schema takes of an address; a download address also leaves room
# for the version and the installer's name that follow it.
LONGEST_URL = 2048
LONGEST_DOWNLOAD = LONGEST_URL - 64
# Windows' device names, which a file named after one (CON.AUX.installer.yaml)
# can't be, in any part of it.
DEVICES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$",
           *(f"{kind}{n}" for kind in ("COM", "LPT") for n in range(10))}
# Each fact packaging/publisher must give, exactly once: its form and the most
# characters any output that carries it takes.
PUBLISHER_FACTS = {
    "maintainer": (re.compile(f"{MAINTAINER_NAME} <{MAIL}>"), 256),
    "publisher": (re.compile(PUBLISHER_NAME), 256),
    "homepage": (re.compile(HTTPS), LONGEST_URL),
    "repository": (re.compile(HTTPS), LONGEST_URL),
    "download": (re.compile(f"{HOST}/{URL_PATH}VERSION{URL_PATH}/"), LONGEST_DOWNLOAD),
    "latest": (re.compile(HTTPS + "/"), LONGEST_URL),
    # AppStream's reverse-DNS: three parts or more, the domain's two in lower case.
    "appstream-id": (re.compile(r"[a-z][a-z0-9_-]*\.[a-z][a-z0-9_-]*(?:\.[A-Za-z][A-Za-z0-9_-]*)+"),
                     255),
    "winget-id": (re.compile(r"[A-Za-z0-9][A-Za-z0-9_-]{0,31}(?:\.[A-Za-z0-9][A-Za-z0-9_-]{0,31}){1,7}"),
                  128),
}
# What a line may not hold anywhere, comments too: a character that moves the
# cursor, erases, or turns text around would show a reader of the file another
# text than the one read, and an invisible one would make two names look one.
# By Unicode's categories: controls (C0 and C1, DEL), format characters (the
# bidirectional controls and marks, zero-width ones, the soft hyphen, tags),
# line and paragraph separators, private use, surrogates and what Unicode has
# not assigned; and the marks and letters that show nothing (the Hangul fillers,
# the variation selectors, the combining grapheme joiner).
HIDDEN_CATEGORIES = {"Cc", "Cf", "Zs", "Zl", "Zp", "Co", "Cs", "Cn"}
INVISIBLE = re.compile("[\u034f\u115f\u1160\u17b4\u17b5\u180b-\u180f\u2800\u3164\ufe00-\ufe0f"
                       "\uffa0\ufffc\U0001d159"
                       "\U000e0100-\U000e01ef]")
# A comment wider wraps in a terminal, and its end reads as a line of its own.
COMMENT_COLUMNS = 80


def hidden(character):
    return character not in "\t " and (unicodedata.category(character) in HIDDEN_CATEGORIES or
                                        bool(INVISIBLE.match(character)))


def columns(text):
    """How many columns a terminal gives TEXT: two for a wide character."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


# The names Unicode gives no control character, for those a file most often holds.
CONTROLS = {"\0": "NULL", "\t": "TAB", "\x0b": "LINE TABULATION", "\x0c": "FORM FEED",
            "\r": "CARRIAGE RETURN", "\x1b": "ESCAPE", "\x7f": "DELETE", "\x85": "NEXT LINE"}


def described(character):
    """A character as a message names it: itself where it shows, and its code
    point and Unicode name."""
    unnamed = {"Co": "a private-use character", "Cn": "not assigned by Unicode",
               "Cs": "a surrogate"}.get(unicodedata.category(character), "a control character")
    name = unicodedata.name(character, CONTROLS.get(character, unnamed))
    shown = "" if hidden(character) or not character.isprintable() else character
    return f"{shown + ' ' if shown else ''}(U+{ord(character):04X} {name})"


def publisher_fact(fact, value, where):
    """VALUE, packaging/publisher's FACT, or a ValueError naming WHERE and why."""
    form, longest = PUBLISHER_FACTS[fact]
    if len(value) > longest:
        raise ValueError(f"{where}: {fact} is {len(value)} characters long, where the outputs "
                         f"that carry it take at most {longest}")
    if unicodedata.normalize("NFC", value) != value:
        raise ValueError(f"{where}: {fact} is not in Unicode's composed form (NFC): write each "
                         "syllable as one character")
    if fact in NAMES and "  " in value:
        raise ValueError(f"{where}: {fact} holds two spaces in a row, which no name needs "
                         "and which can push what follows out of sight")
    if not form.fullmatch(value):
        if fact == "maintainer" and "," in value.partition("<")[0]:
            raise ValueError(f"{where}: maintainer's name holds a comma, where a Debian "
                             "package's Maintainer field would read two contacts")
        if fact == "appstream-id":
            raise ValueError(f"{where}: appstream-id is not a reverse-DNS id as AppStream takes "
                             "it (three parts or more, the domain's two in lower case, each "
                             f"starting with a letter): {value!r}")
        odd = [c for c in value
               if not c.isascii() and not (fact in NAMES and HANGUL_SYLLABLE.match(c))]
        if odd:
            allowed = "ASCII and Hangul's syllables" if fact in NAMES else "ASCII"
            raise ValueError(f"{where}: {fact} holds {described(odd[0])}, where it takes "
                             f"only {allowed}")
        raise ValueError(f"{where}: {fact} is not of its form: {value!r}")
    match = re.match(HOST, value)
    if match and match.group("port") and not 1 <= int(match.group("port")) <= 65535:
        raise ValueError(f"{where}: {fact} names port {match.group('port')}, where ports run "
                         "from 1 to 65535")
    if match and len(match.group("host")) > 253:
        raise ValueError(f"{where}: {fact} names a host of more than 253 characters")
    if fact == "winget-id":
        devices = [part for part in value.split(".") if part.upper() in DEVICES]
        if devices:
            raise ValueError(f"{where}: winget-id has {devices[0]} for a part, a device's name "
                             "on Windows, which no file of the manifests can be named after")
    return value


def publisher(path=PUBLISHER):
    """{fact: value} of packaging/publisher: every fact of PUBLISHER_FACTS, each once
    and of its form, and nothing else. Its lines end at LF alone, as git and a
    reviewer's terminal show them."""
    shown_path = "packaging/publisher" if path == PUBLISHER else path
    with open(path, "rb") as file:
        data = file.read()
    facts, lines = {}, {}
    for number, raw in enumerate(data.split(b"\n"), 1):
        where = f"{shown_path}:{number}"
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError as error:
            raise ValueError(f"{where}: not UTF-8 at byte {error.start + 1} of the line") from None
        fact, _, value = line.partition(" ")
        unseen = [c for c in line if hidden(c)]
        if unseen == ["\r"] and line.endswith("\r"):
            raise ValueError(f"{where}: ends in CR LF, where the file's lines end at LF alone, "
                             "as git stores them")
        if unseen:
            what = fact if fact in PUBLISHER_FACTS else "the line"
            raise ValueError(f"{where}: {what} holds {described(unseen[0])}, which would "
                             "show a reader of the file another text than the one read")
        width = columns(line)
        if line.startswith("#") and width > COMMENT_COLUMNS:
            raise ValueError(f"{where}: a comment {width} columns wide, where they take at most "
                             f"{COMMENT_COLUMNS}: a wider one wraps, and its end reads as a line "
                             "of its own")
        if not line.strip() or line.startswith("#"):
            continue
        value = value.strip(" \t")
        if fact not in PUBLISHER_FACTS:
            raise ValueError(f"{where}: {shown(fact)} is not a fact this file gives")
        if fact in facts:
            raise ValueError(f"{where}: {fact} is given twice, first on line {lines[fact]}")
        facts[fact] = publisher_fact(fact, value, where)
        lines[fact] = number
    missing = [fact for fact in PUBLISHER_FACTS if fact not in facts]
    if missing:
        raise ValueError(f"{shown_path}: gives no {', '.join(missing)}")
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
        with open(output, encoding="utf-8") as file:
            if file.read() == text:
                return
    with open(output, "w", encoding="utf-8") as file:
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
