"""What sign-release, attest and verify-release share about the signed Windows
files: the files the zip and the installer hold, the tools that write both again
around a signed program (taken from the commit's own source), and the check of
an Authenticode signature's chain and signer."""

import hashlib
import os
import re
import shutil
import subprocess
import tarfile
from xml.etree import ElementTree

from release_setup import OPENSSL, OSSLSIGNCODE, PYTHON, TOOL_ENV

RELEASE_TOOLS = ["tools/release-archive", "packaging/windows/build-msi",
                 "packaging/windows/gugudan.wxs",
                 # The manifests and the SBOM name the signed files' sums.
                 "tools/release-manifests", "tools/release_files.py", "packaging/release-files",
                 "packaging/publisher"]
# The installer's description, which names the files of the zip and the installer.
WXS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "windows",
                   "gugudan.wxs")
WIX = "{http://schemas.microsoft.com/wix/2006/wi}"
# The system's certificate authorities, which a time stamp may chain to besides
# the code signer's own.
SYSTEM_AUTHORITIES = "/etc/ssl/certs/ca-certificates.crt"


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


def tool(tools_root, *args):
    """One of the release's tools under TOOLS_ROOT, run isolated: its result."""
    return subprocess.run([PYTHON, "-I", os.path.join(tools_root, args[0]), *args[1:]],
                          capture_output=True, text=True, errors="replace", env=TOOL_ENV)


def in_turn(tools_root, *commands):
    """Each command, one of the release's tools under TOOLS_ROOT and its arguments,
    run in turn until one fails: None, or what failed."""
    for command in commands:
        result = tool(tools_root, *command)
        if result.returncode != 0:
            return result.stderr.strip() or f"exit status {result.returncode}"
    return None


def write_windows(tools_root, staging, zip_path, msi_path, version, release_time):
    """The zip of STAGING's files (the signed program among them) and the installer
    built from them, not yet signed, as the tools under TOOLS_ROOT write them:
    None, or what failed."""
    names = windows_files(os.path.join(tools_root, "packaging", "windows", "gugudan.wxs"))
    return in_turn(tools_root,
                   ("tools/release-archive", "zip", zip_path, str(release_time), staging, *names),
                   ("packaging/windows/build-msi", staging, msi_path, version, str(release_time)))


def write_manifests_and_sums(tools_root, folder, version):
    """The winget and Scoop manifests, the SBOM and SHA256SUMS written into FOLDER
    for its files, as make sign writes them: None, or what failed."""
    return in_turn(tools_root, ("tools/release-manifests", folder, version),
                   ("tools/release-archive", "sums", folder))


def certificate_hash(certificate):
    """The SHA-256 of the PEM certificate's DER bytes, as osslsigncode pins a
    signer; None if it is not one."""
    result = subprocess.run([OPENSSL, "x509", "-in", certificate, "-outform", "DER"],
                            capture_output=True, env=TOOL_ENV)
    return hashlib.sha256(result.stdout).hexdigest() if (
        result.returncode == 0 and result.stdout) else None


def time_stamp_authorities(ca, into):
    """A file of the certificates a time stamp may chain to: the system's and CA's."""
    with open(into, "wb") as out:
        for path in (SYSTEM_AUTHORITIES, ca):
            if os.path.isfile(path):
                with open(path, "rb") as source:
                    out.write(source.read() + b"\n")
    return into


def authenticode_problem(path, ca, tsa_ca, signer_hash):
    """None if the file at PATH carries exactly one Authenticode signature, which
    verifies up to a certificate in CA (a time stamp up to one in TSA_CA) and was
    made by the certificate whose hash is SIGNER_HASH; else why not."""
    result = subprocess.run([OSSLSIGNCODE, "verify", "-CAfile", ca, "-TSA-CAfile", tsa_ca,
                             "-require-leaf-hash", f"sha256:{signer_hash}", "-in", path],
                            capture_output=True, text=True, errors="replace", env=TOOL_ENV,
                            timeout=120)
    output = result.stdout + result.stderr
    verdicts = re.findall(r"^(Signature verification|Leaf hash match|"
                          r"Timestamp Server Signature verification): (\w+)", output, re.M)
    # It succeeds if one of several verifies: a release's file carries one.
    signatures = re.findall(r"Number of verified signatures: (\d+)", output)
    if result.returncode == 0 and verdicts and all(v == "ok" for _, v in verdicts) and (
            signatures == ["1"]):
        return None
    if signatures and signatures != ["1"]:
        return f"{signatures[-1]} signatures, where a release's file carries one"
    if ("Leaf hash match", "failed") in verdicts:
        return "signed by a certificate other than the one given"
    if ("Timestamp Server Signature verification", "failed") in verdicts:
        return "a time stamp that doesn't verify"
    lines = [line.strip() for line in output.splitlines()
             if any(word in line.lower() for word in ("fail", "mismatch", "error"))]
    return "no valid Authenticode signature (" + "; ".join(dict.fromkeys(lines[:3])) + ")"
