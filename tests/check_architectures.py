#!/usr/bin/python3
"""Checks cmake/debian-architectures, the table every cross build is made from,
against Debian's own names, so that a new line with a slip fails in seconds here
rather than after a build: each architecture is one dpkg knows, its triplet is
the GNU type dpkg-architecture gives for it and one Debian ships a g++ for, its
qemu-user name is the one qemu gives that processor, and every architecture the
release ships is in the table (or is this machine's own, amd64)."""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.append(os.path.join(HERE, "..", "tools"))
from release_files import debian_architectures, shipped_architectures  # noqa: E402

# qemu-user names a processor as Linux's uname -m does, not as GNU's triplets do.
QEMU_NAMES = {"i586": "i386", "i686": "i386", "powerpc": "ppc", "powerpc64": "ppc64",
              "powerpc64le": "ppc64le"}


def dpkg_architecture(architecture):
    """{variable: value} of what dpkg-architecture says of ARCHITECTURE."""
    result = subprocess.run(["dpkg-architecture", "-a", architecture], capture_output=True,
                            text=True)
    return dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)


def problems(table, known, cross_compilers, shipped):
    """What is wrong with TABLE ({name: Architecture}), given the architectures
    dpkg KNOWS, the CROSS_COMPILERS Debian has (g++-TRIPLET names; empty if apt
    knows none) and the architectures the release SHIPS."""
    found = []
    for name, row in table.items():
        if not re.fullmatch(r"[a-z0-9]+", name) or name not in known:
            found.append(f"{name}: not a Debian architecture")
            continue
        described = dpkg_architecture(name)
        triplet = described.get("DEB_HOST_GNU_TYPE")
        if row.triplet != triplet:
            found.append(f"{name}: its triplet is {triplet}, not {row.triplet}")
        elif cross_compilers and f"g++-{triplet}" not in cross_compilers:
            found.append(f"{name}: Debian has no g++-{triplet}")
        cpu = described.get("DEB_HOST_GNU_CPU")
        qemu = QEMU_NAMES.get(cpu, cpu)
        if row.qemu != qemu:
            found.append(f"{name}: qemu-user names it {qemu}, not {row.qemu}")
        if name == "amd64":
            found.append("amd64: the machine's own, built by the release preset, not cross")
    for name in shipped:
        if name != "amd64" and name not in table:
            found.append(f"{name}: shipped (packaging/release-files) but not in the table")
    return found


def main():
    listing = subprocess.run(["dpkg-architecture", "-L"], capture_output=True, text=True,
                             check=True).stdout.split()
    # Every package name apt knows that starts so; none where apt has no lists yet.
    compilers = subprocess.run(["apt-cache", "pkgnames", "g++-"], capture_output=True,
                               text=True).stdout.split()
    if not compilers:
        print("check_architectures: apt knows no packages yet: cross compilers not checked")
    try:
        table = debian_architectures()
    except ValueError as error:
        sys.exit(f"check_architectures: {error}")
    found = problems(table, set(listing), set(compilers), shipped_architectures())
    for problem in found:
        print(f"cmake/debian-architectures: {problem}", file=sys.stderr)
    if not found:
        print(f"check_architectures: {len(table)} architectures, each as Debian names it")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
