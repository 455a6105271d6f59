"""What sign-release and verify-release share about the Windows zip and
installer: the files they hold, the modes and time the zip records, and the tools
that write both, taken from a source archive of the commit, so that they are
written again around a signed program exactly as that commit writes them."""

import calendar
import os
import shutil
import tarfile
import zipfile
from xml.etree import ElementTree

RELEASE_TOOLS = ["tools/release-archive", "packaging/windows/build-msi",
                 "packaging/windows/gugudan.wxs",
                 # The manifests and the SBOM name the signed files' sums.
                 "tools/release-manifests", "tools/release_files.py", "packaging/release-files",
                 "packaging/publisher"]
# The installer's description, which names the files of the zip and the installer.
WXS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "windows",
                   "gugudan.wxs")
WIX = "{http://schemas.microsoft.com/wix/2006/wi}"


def windows_files(wxs=WXS):
    """The files the Windows zip and installer hold, sorted, as gugudan.wxs names them."""
    return sorted(f.get("Source") for f in ElementTree.parse(wxs).getroot().iter(f"{WIX}File"))


# Far above any tool's size.
MAX_TOOL_SIZE = 64 << 20


def unpack_release_tools(archive_path, prefix, into):
    """RELEASE_TOOLS from the source archive at ARCHIVE_PATH (its files under
    PREFIX/) into INTO; the names it lacks."""
    wanted = {f"{prefix}/{name}": name for name in RELEASE_TOOLS}
    with tarfile.open(archive_path) as archive:
        for member in archive:
            if member.name in wanted and member.isfile() and member.size < MAX_TOOL_SIZE:
                target = os.path.join(into, wanted.pop(member.name))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with archive.extractfile(member) as source, open(target, "wb") as out:
                    shutil.copyfileobj(source, out)
    return sorted(wanted.values())


def zip_release_time(zip_path):
    """The release's time, which the zip's entries carry, in UTC."""
    with zipfile.ZipFile(zip_path) as archive:
        return calendar.timegm(archive.getinfo("gugudan.exe").date_time + (0, 0, 0))


def set_modes(staging, names):
    """The modes the zip records: the program executable, the rest not."""
    for name in names:
        os.chmod(os.path.join(staging, name), 0o755 if name.endswith(".exe") else 0o644)
