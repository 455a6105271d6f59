"""Signing the release (tools/sign-release, as make sign runs it) and checking a
signed release (tools/verify-release), with keys made for the test: a throwaway
OpenPGP key, and a throwaway certificate authority with a code-signing
certificate.

The release is a whole one, every file packaging/release-files names, made from a
git checkout of the source as it stands, with a commit of its own: the Windows zip
and installer are the build's own, the source archive and the build record are
the commit's, written by its tools. The Linux and web packages are stand-ins: the
verifier only sums them and compares them with the rebuild's, and the package
tests check the real ones. The commit's make package, which the verifier runs in
a clone of it made afresh, is a stand-in too: it copies the release from a
folder beside the checkout, which a test may change to make the rebuild differ.
With --release-checkout, the release is instead the one make package wrote in
that checkout, every file real, and the one test that rebuilds it runs the real
make package (many minutes): the other rebuilds are the stand-in's alone."""

import base64
import contextlib
import http.server
import io
import os
import re
import shutil
import struct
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
from conftest import SESSION, SESSION_INPUT, run  # noqa: E402

DOC = os.path.join(HERE, "..", "..", "doc", "release.md")
# What no line of a report may hold as it is: controls, and the invisible
# characters that reorder or break lines.
HIDDEN = {"Cc", "Cf", "Zl", "Zp", "Cs", "Co", "Cn"}


def git(folder, *args):
    return run(["git", "-C", str(folder), "-c", "safe.directory=*", "-c", "user.name=tester",
                "-c", "user.email=tester@example.org", *args]).stdout.decode()


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keys")
    env, fingerprint, _ = openpgp_key(folder / "gnupg", dict(os.environ), "gugudan test signer",
                                      "never")
    public_key = folder / "public.asc"
    public_key.write_bytes(run(["gpg", "--batch", "--armor", "--export", fingerprint],
                               env=env).stdout)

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
    # gpg started an agent for this key ring; it would outlive the test.
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True, timeout=60)


def openpgp_key(folder, env, name, expire, faked_time=None):
    """A key of its own in FOLDER: (env, fingerprint, the gpg options of its clock)."""
    folder.mkdir(mode=0o700)
    env = dict(env, GNUPGHOME=str(folder))
    clock = ["--faked-system-time", faked_time] if faked_time else []
    run(["gpg", "--batch", *clock, "--passphrase", "", "--quick-gen-key",
         f"{name} <signer@example.org>", "ed25519", "sign", expire], env=env)
    listing = run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=env).stdout
    fingerprint = next(line.split(":")[9] for line in listing.decode().splitlines()
                       if line.startswith("fpr:"))
    return env, fingerprint, clock


def other_key(folder, keys):
    """Somebody else's OpenPGP key: (env, fingerprint, their exported public key)."""
    env, fingerprint, _ = openpgp_key(folder / "gnupg", keys["env"], "somebody else", "never")
    public_key = folder / "other.asc"
    public_key.write_bytes(run(["gpg", "--batch", "--armor", "--export", fingerprint],
                               env=env).stdout)
    return env, fingerprint, public_key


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
    git(folder, "init", "-q")
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "-m", "The release")
    return folder


def rebuild_output(checkout):
    """Where the stand-in make package of CHECKOUT's commit copies the release from."""
    return checkout.parent / "rebuild-output"


def stand_in_package_rule(output):
    return f"package:\n\trm -rf build/packages && mkdir -p build && cp -R '{output}' build/packages\n"


def only_a_stand_in_rebuild(config):
    """For a test that rebuilds, but for the one honest rebuild: the stand-in's
    alone."""
    if config.getoption("--release-checkout"):
        pytest.skip("the release's real rebuild takes many minutes: the honest one alone is run")


@pytest.fixture
def stand_in_rebuild(request):
    only_a_stand_in_rebuild(request.config)


@contextlib.contextmanager
def rebuilt_as(checkout, unsigned, change):
    """While in use, the stand-in make package of CHECKOUT's commit writes UNSIGNED
    changed by change(packages)."""
    output = rebuild_output(checkout)
    kept = output.with_name("rebuild-output-kept")
    output.rename(kept)
    try:
        shutil.copytree(unsigned, output)
        change(output)
        yield
    finally:
        if output.is_dir():
            shutil.rmtree(output)
        kept.rename(output)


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
    shutil.copytree(unsigned, signed)
    run([str(checkout / "tools" / "sign-release"), str(signed), "--timestamp",
         time_stamper["url"]], env=keys["env"])
    return signed, unsigned


@pytest.fixture(scope="module")
def version(checkout):
    return version_and_time(checkout)[0]


def write_sums(folder):
    run([os.path.join(SOURCE_TOOLS, "release-archive"), "sums", str(folder)])


def sign_sums(folder, env, key):
    run(["gpg", "--batch", "--yes", "--local-user", key, "--armor", "--detach-sign",
         "--output", str(folder / "SHA256SUMS.asc"), str(folder / "SHA256SUMS")], env=env)


def resign_sums(release, keys):
    """What a holder of the stolen OpenPGP key does after changing files."""
    write_sums(release)
    sign_sums(release, keys["env"], keys["fingerprint"])


def verify(folder, keys, checkout, rebuild_from=None, signer=True, public_key=None, crl=None,
           version=None, fingerprint=None, env=None, cwd=None, command=None, tsa_ca=None):
    if version is None:
        version = version_and_time(checkout)[0]
    command = (command or [str(checkout / "tools" / "verify-release")]) + [
        str(folder), "--version", version, "--gpg-key", str(public_key or keys["public_key"]),
        "--ca", keys["ca"]]
    if fingerprint:
        command += ["--fingerprint", fingerprint]
    if crl:
        command += ["--crl", str(crl)]
    if tsa_ca:
        command += ["--tsa-ca", str(tsa_ca)]
    if signer:
        command += ["--signer", keys["signer"]]
    if rebuild_from:
        command += ["--rebuild-from", str(rebuild_from)]
    result = subprocess.run(command, capture_output=True, timeout=300, env=env, cwd=cwd)
    report = result.stdout.decode("utf-8")
    # Whatever the release holds, the report is plain lines, the verdict last, on
    # standard output: nothing that moves the cursor, colours or hides text, and
    # nothing written after the verdict or beside it.
    assert result.stderr == b"", result.stderr
    hidden = sorted({c for c in report if c != "\n" and unicodedata.category(c) in HIDDEN})
    assert not hidden, f"{hidden} in the report:\n{report!r}"
    verdict = report.splitlines()[-1] if report else ""
    assert re.fullmatch(r"verify-release: (every check passed: .*|[0-9]+ failed: .*)",
                        verdict), report
    assert verdict.startswith("verify-release: every check passed") == (result.returncode == 0)
    assert report.count("\nverify-release: ") == 1, report
    return result.returncode, report


def test_signed_release_verifies_and_is_the_unsigned_build_with_signatures(releases, keys,
                                                                           checkout, version):
    signed, unsigned = releases
    assert (signed / "SHA256SUMS.asc").read_text().startswith("-----BEGIN PGP SIGNATURE-----")
    status, report = verify(signed, keys, checkout, rebuild_from=checkout)
    assert status == 0, report
    assert "FAILED" not in report
    assert "by the maintainer's certificate" in report
    last = report.splitlines()[-1]
    assert re.fullmatch(f"verify-release: every check passed: the {re.escape(version)} release, "
                        f"signed by {keys['fingerprint']} on 20[0-9-]+ [0-9:]+ UTC", last), last
    # Signed, so not the same bytes: each Windows file carries its signature, and
    # the manifests that name their sums are written again.
    manifests = {n for n, e in release_files(version).items() if e.role in MANIFESTS}
    for name in os.listdir(unsigned):
        if name.endswith(("-win64.zip", "-win64.msi")):
            assert (signed / name).read_bytes() != (unsigned / name).read_bytes()
            assert f"ok      {name}: the same as the rebuild's" in report
        elif name in manifests:
            assert f"ok      {name}: the same as the rebuild's" in report
        elif name != "SHA256SUMS":
            assert (signed / name).read_bytes() == (unsigned / name).read_bytes()
            assert f"ok      {name}: the same as the rebuild's" in report


def documented_commands():
    """Each verify-release command the README and doc/release.md show, as written."""
    commands = []
    for path in ("README.md", "doc/release.md"):
        with open(os.path.join(HERE, "..", "..", path)) as file:
            text = file.read().replace("\\\n", "")
        commands += [(path, line) for line in text.splitlines()
                     if line.startswith(("tools/verify-release DOWNLOADS ",
                                         "TRUSTED/tools/verify-release DOWNLOADS "))]
    return commands


def test_the_documented_commands_work_as_written(releases, keys, checkout, stand_in_rebuild,
                                                 tmp_path):
    # Run where the documents run them, with the download folder and the
    # maintainer's files named as they name them. A rebuild is checked by a
    # verifier of the user's own (TRUSTED), never by that of the commit rebuilt.
    signed, _ = releases
    commands = documented_commands()
    assert {path for path, _ in commands} == {"README.md", "doc/release.md"}
    rebuilds = [re.search(r"--rebuild-from (\S+)", command) for _, command in commands]
    rebuilt = {match.group(1) for match in rebuilds if match}
    assert rebuilt and "." not in rebuilt
    assert all(command.startswith("TRUSTED/") for _, command in commands
               if "--rebuild-from" in command)
    place = tmp_path / "place"
    shutil.copytree(checkout, place, symlinks=True)
    (place / "TRUSTED").symlink_to(".")
    for folder in rebuilt:
        shutil.copytree(checkout, place / folder, symlinks=True)
    shutil.copytree(signed, place / "DOWNLOADS")
    shutil.copyfile(keys["public_key"], place / "maintainer.asc")
    shutil.copyfile(keys["ca"], place / "ca.pem")
    shutil.copyfile(keys["signer"], place / "maintainer.pem")
    for path, command in commands:
        result = subprocess.run(["bash", "-c", command], cwd=place, capture_output=True,
                                text=True, timeout=300)
        assert result.returncode == 0, f"{path}: {command}\n{result.stdout}{result.stderr}"
        assert "every check passed" in result.stdout


def test_without_a_pinned_signer_the_report_says_so(releases, keys, checkout):
    signed, _ = releases
    status, report = verify(signed, keys, checkout, signer=False)
    assert status == 0, report
    assert "the signer was not pinned" in report


def certificate_revocation_list(keys, folder, revoked):
    """The test authority's CRL, revoking the certificates named."""
    folder.mkdir()
    (folder / "index.txt").write_text("")
    (folder / "crlnumber").write_text("01\n")
    (folder / "ca.cnf").write_text("[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\n"
                                   "crlnumber = crlnumber\ndefault_md = sha256\n"
                                   "default_crl_days = 30\n")
    authority = ["-config", "ca.cnf", "-keyfile", str(keys["folder"] / "ca.key"), "-cert",
                 keys["ca"]]
    for certificate in revoked:
        run(["openssl", "ca", *authority, "-revoke", certificate], cwd=folder)
    run(["openssl", "ca", *authority, "-gencrl", "-out", "crl.pem"], cwd=folder)
    return folder / "crl.pem"


@pytest.mark.parametrize("revoked, status", [([], 0), (["signer.pem"], 1)],
                         ids=["nothing-revoked", "signer-revoked"])
def test_a_revoked_code_signing_certificate_fails_with_the_crl(releases, keys, checkout,
                                                                tmp_path, revoked, status):
    signed, _ = releases
    crl = certificate_revocation_list(keys, tmp_path / "crl",
                                      [str(keys["folder"] / name) for name in revoked])
    result, report = verify(signed, keys, checkout, crl=crl)
    assert result == status, report
    if status:
        assert "-win64.zip: gugudan.exe: no valid Authenticode signature" in report
        assert "certificate revoked" in report


def test_a_time_stamp_that_does_not_verify_fails(releases, keys, checkout):
    # The stamps' authority is not among the certificates given.
    signed, _ = releases
    status, report = verify(signed, keys, checkout, tsa_ca=keys["signer"])
    assert status == 1, report
    assert "-win64.msi: a time stamp that doesn't verify (--tsa-ca)" in report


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


def clone_of(checkout, folder):
    """A user's clone of CHECKOUT in FOLDER, the release's commit checked out."""
    run(["git", "clone", "-q", str(checkout), str(folder)])
    return folder


def test_a_rebuild_that_differs_fails_naming_the_files_and_where_the_records_differ(
        releases, keys, checkout, stand_in_rebuild, version):
    signed, unsigned = releases
    deb = f"gugudan_{version}_arm64.deb"
    record = f"gugudan-{version}.buildinfo"

    def other_tools(packages):
        text = (packages / record).read_text()
        (packages / record).write_text(re.sub(r" cmake \(= [^)]*\)", " cmake (= 0.0-other)",
                                              text))
        (packages / deb).write_bytes((packages / deb).read_bytes() + b"\0")

    with rebuilt_as(checkout, unsigned, other_tools):
        status, report = verify(signed, keys, checkout, rebuild_from=checkout)
    assert status == 1, report
    assert f"FAILED  {deb}: differs from the rebuild's" in report
    assert f"FAILED  {record}: differs from the rebuild's record" in report
    assert "+ cmake (= 0.0-other)," in report and "- cmake (= " in report
    # Which tool, and how to get the release's, said before the raw difference.
    released = re.search(r" cmake \(= ([^)]*)\)", (unsigned / record).read_text()).group(1)
    assert (f"cmake: the release was built with {released}, this machine has 0.0-other"
            in report)
    assert "mmdebstrap bookworm ROOT https://snapshot.debian.org/archive/debian/" in report


def test_a_rebuild_whose_zip_differs_fails_naming_it(releases, keys, checkout, stand_in_rebuild):
    signed, unsigned = releases

    def longer_readme(packages):
        [zip_path] = packages.glob("*-win64.zip")
        rewrite_zip(zip_path, [(n, d + b"one line more\r\n" if n == "README.txt" else d)
                               for n, d in zip_entries(zip_path)])

    with rebuilt_as(checkout, unsigned, longer_readme):
        status, report = verify(signed, keys, checkout, rebuild_from=checkout)
    assert status == 1, report
    assert re.search(r"FAILED  gugudan-[0-9.]+-win64\.zip: differs from the rebuild's", report)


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
    git(folder, "init", "-q")
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "-m", "Another history")
    return folder


def no_build_record(packages):
    [record] = packages.glob("*.buildinfo")
    record.unlink()


def a_folder_for_the_zip(packages):
    zip_path = release_zip(packages)
    zip_path.unlink()
    zip_path.mkdir()


@pytest.mark.parametrize("make, change, named", [
    (unpacked_source, None, "not the top folder of a git checkout (--rebuild-from)\n"
     "        git says: fatal: not a git repository"),
    (owned_by_somebody_else, None, "git says: fatal: detected dubious ownership in repository"),
    (another_history, None, "names commit {commit}, which {checkout} does not hold: fetch the "
     "release's commit there"),
    (clone_of, shutil.rmtree, "make package failed in the clone of commit {commit} (exit status "
     "2); its last lines:"),
    (clone_of, no_build_record, "make package in the clone of commit {commit} wrote no "
     "gugudan-{version}.buildinfo naming that commit"),
    (clone_of, a_folder_for_the_zip, "-win64.zip: the rebuild's is not a plain file"),
], ids=["no-git", "owned-by-somebody-else", "another-history", "build-fails",
        "build-writes-no-record", "folder-for-the-zip"])
def test_a_rebuild_only_of_the_releases_commit_by_its_own_make_package(
        releases, keys, checkout, stand_in_rebuild, version, tmp_path, make, change, named):
    signed, unsigned = releases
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
    env = dict(os.environ, PATH=f"{fake}:{os.environ['PATH']}", BASH_ENV=str(fake / "startup"),
               MAKEFILES=str(fake / "extra.mk"), PYTHONPATH=f":{fake}")
    with rebuilt_as(checkout, unsigned, change or (lambda packages: None)):
        status, report = verify(signed, keys, checkout, rebuild_from=rebuild, env=env)
    assert status == 1, report
    assert named.format(commit=commit, checkout=rebuild, version=version) in report, report
    assert not re.search(r"^ok .*-win64\.(zip|msi): the same as the rebuild's", report, re.M)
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
        releases, keys, checkout, stand_in_rebuild, version, tmp_path, plant):
    # With the stolen OpenPGP key: a changed .deb, the SBOM written again for it
    # and the sums signed again, and the same .deb planted in the user's
    # checkout, where the old verifier built, or took as built.
    signed, unsigned = releases
    deb = f"gugudan_{version}_arm64.deb"
    release, tampered = tmp_path / "release", tmp_path / "tampered"
    shutil.copytree(signed, release)
    (release / deb).write_bytes((release / deb).read_bytes() + b"\0")
    run([os.path.join(SOURCE_TOOLS, "release-manifests"), str(release), version])
    resign_sums(release, keys)
    shutil.copytree(unsigned, tampered)
    shutil.copy2(release / deb, tampered / deb)
    user = clone_of(checkout, tmp_path / "user")
    plant(user, tampered)
    planted = git(user, "status", "--porcelain", "--ignored", "--untracked-files=all")
    status, report = verify(release, keys, checkout, rebuild_from=user)
    assert status == 1, report
    assert re.findall("^FAILED .*", report, re.M) == [f"FAILED  {deb}: differs from the rebuild's"]
    # Nothing was built or written in the checkout, from which the honest
    # release still verifies.
    status, report = verify(signed, keys, checkout, rebuild_from=user)
    assert status == 0, report
    assert git(user, "status", "--porcelain", "--ignored", "--untracked-files=all") == planted


def test_signed_program_runs_a_session(releases, gugudan, tmp_path):
    signed, _ = releases
    [zip_name] = [n for n in os.listdir(signed) if n.endswith(".zip") and "-win64" in n]
    with zipfile.ZipFile(signed / zip_name) as archive:
        archive.extractall(tmp_path)
    result = subprocess.run(gugudan.command[:-1] + [str(tmp_path / "gugudan.exe")],
                            input=SESSION_INPUT, capture_output=True, env=gugudan.env(),
                            timeout=120)
    assert result.stdout == gugudan.session(SESSION)
    assert result.returncode == 0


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


# Each tampering below is what a hostile mirror, a holder of a stolen key or a
# careless maintainer could publish. Those that re-sign use the release's own
# keys. A tampering may return settings of its own for the verifier. Whatever the
# tampering leaves behind in the test's folder, MARKER, must never come to exist:
# nothing that came with the release runs.

def tamper_installer(release, keys, marker):
    [msi] = release.glob("*-win64.msi")
    change_a_byte(msi, msi.stat().st_size // 2)


def tamper_sums(release, keys, marker):
    sums = release / "SHA256SUMS"
    text = sums.read_text()
    sums.write_text(("0" if text[0] != "0" else "1") + text[1:])


def tamper_signature(release, keys, marker):
    signature = release / "SHA256SUMS.asc"
    lines = signature.read_text().splitlines(keepends=True)
    body = next(i for i, line in enumerate(lines) if line.strip() and ":" not in line
                and not line.startswith("-----") and i > 0)
    lines[body] = ("A" if lines[body][0] != "A" else "B") + lines[body][1:]
    signature.write_text("".join(lines))


def tamper_signature_with_compressed_data(release, keys, marker):
    # A compressed packet before the signature: gpgv unpacks it before it judges
    # it, however large it unpacks (zeros compress a thousandfold), and no key is
    # needed to add one.
    signature = release / "SHA256SUMS.asc"
    lines = signature.read_text().strip().splitlines()
    body = lines[lines.index("") + 1:-1]
    packets = base64.b64decode("".join(line for line in body if not line.startswith("=")))
    compressed = b"\x01" + zlib.compress(bytes(1 << 20))[2:-4]  # ZIP (raw deflate)
    bomb = bytes([0xC8, 0xFF]) + len(compressed).to_bytes(4, "big") + compressed
    text = base64.encodebytes(bomb + packets).decode()
    signature.write_text(f"-----BEGIN PGP SIGNATURE-----\n\n{text}-----END PGP SIGNATURE-----\n")


def tamper_program_signature_unsigned_data(release, keys, marker):
    # Data added to the signature's unsigned attributes: the signature still
    # verifies, and taking it off gives back the signed program.
    def blob(program, work):
        out = work / "blob.exe"
        run(["osslsigncode", "add", "-addUnauthenticatedBlob", "-in", str(program), "-out",
             str(out)])
        return out
    replace_program(release, keys, blob)


def tamper_installer_bytes_appended(release, keys, marker):
    # Bytes after the installer's last sector: no table or stream holds them, and
    # Authenticode's hash of an installer covers its streams alone.
    [msi] = release.glob("*-win64.msi")
    msi.write_bytes(msi.read_bytes() + os.urandom(4096))
    resign_sums(release, keys)


def tamper_huge_sums(release, keys, marker):
    # 4 GiB, sparse: gpgv would read it all before any bound applied.
    os.truncate(release / "SHA256SUMS", 4 << 30)


def replace_program(release, keys, make):
    """The zip's gugudan.exe replaced by what make(program path, work folder)
    returns, and the sums signed again with the release's own key."""
    zip_path = release_zip(release)
    entries = zip_entries(zip_path)
    program = release.parent / "gugudan.exe"
    program.write_bytes(dict(entries)["gugudan.exe"])
    replacement = make(program, release.parent).read_bytes()
    rewrite_zip(zip_path, [(n, replacement if n == "gugudan.exe" else d) for n, d in entries])
    resign_sums(release, keys)


def changed(program, work):
    change_a_byte(program, 0x600)
    return program


def tamper_program_and_sign_the_sums_again(release, keys, marker):
    # Only the Authenticode signature can catch this: the sums are good.
    replace_program(release, keys, changed)


def tamper_program_signature_block_grown(release, keys, marker):
    # 4 KiB more inside the signature block, after the signature: the signature
    # still verifies, and the program with it taken off is the rebuild's.
    def grown(program, work):
        data = bytearray(program.read_bytes())
        header = struct.unpack_from("<I", data, 0x3C)[0]
        directory = header + 24 + 112 + 4 * 8
        offset, size = struct.unpack_from("<II", data, directory)
        struct.pack_into("<II", data, directory, offset, size + 4096)
        struct.pack_into("<I", data, offset, struct.unpack_from("<I", data, offset)[0] + 4096)
        program.write_bytes(bytes(data) + b"\xcc" * 4096)
        return program
    replace_program(release, keys, grown)


def changed_and_signed_with(keys, pfx):
    """A maker for replace_program: the program changed, and signed anew with PFX."""
    def resigned(program, work):
        bare = work / "bare.exe"
        run(["osslsigncode", "remove-signature", "-in", str(program), "-out", str(bare)])
        change_a_byte(bare, 0x600)
        authenticode(keys, pfx, bare)
        return bare
    return resigned


def tamper_program_resigned_with_the_stolen_certificate(release, keys, marker):
    # A changed program with a good signature by the maintainer's own certificate:
    # only the rebuild can tell.
    replace_program(release, keys, changed_and_signed_with(keys, "signer.pfx"))


def tamper_program_checksum(release, keys, marker):
    # Authenticode's hash leaves the header's checksum out.
    def checksum(program, work):
        data = bytearray(program.read_bytes())
        field = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
        data[field] ^= 0x01
        program.write_bytes(bytes(data))
        return program
    replace_program(release, keys, checksum)


def tamper_lookalike_zip_name(release, keys, marker):
    # The zip under a name whose 'i' is Cyrillic, holding a program whose
    # Authenticode signature fails.
    zip_path = release_zip(release)
    replace_program(release, keys, changed)
    zip_path.rename(zip_path.with_name(zip_path.name.replace("win64", "w\u0456n64")))
    resign_sums(release, keys)


def tamper_installer_registry_and_path_resigned(release, keys, marker):
    # Starts a program at every log-on, and puts a folder every user may write to
    # before the system's own on PATH; the files inside are untouched.
    [msi] = release.glob("*-win64.msi")
    bare = release.parent / "bare.msi"
    run(["osslsigncode", "remove-signature", "-in", str(msi), "-out", str(bare)])
    run(["msibuild", str(bare), "-q", "INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, "
         "`Component_`) VALUES ('Run', 2, 'Software\\Microsoft\\Windows\\CurrentVersion\\Run', "
         "'updater', 'C:\\Users\\Public\\updater.exe', 'Program')",
         "-q", "UPDATE `Environment` SET `Value` = 'C:\\Users\\Public;[~]' "
         "WHERE `Environment` = 'PATH'"])
    os.replace(bare, msi)
    authenticode(keys, "signer.pfx", msi)
    resign_sums(release, keys)


def tamper_zip_extra_programs(release, keys, marker):
    # GUGUDAN.EXE replaces the program on a case-insensitive disk; cmd runs
    # gugudan.com before gugudan.exe.
    zip_path = release_zip(release)
    entries = zip_entries(zip_path)
    rewrite_zip(zip_path, entries + [("GUGUDAN.EXE", b"MZ foreign"), ("gugudan.com", b"foreign")])
    resign_sums(release, keys)


def tamper_zip_foreign_program_first(release, keys, marker):
    # unzip -n keeps the first of two entries of one name; a reader of the last
    # one sees the genuine, signed program.
    zip_path = release_zip(release)
    rewrite_zip(zip_path, [("gugudan.exe", b"MZ foreign")] + zip_entries(zip_path))
    resign_sums(release, keys)


def tamper_program_signed_by_somebody_else(release, keys, marker):
    replace_program(release, keys, changed_and_signed_with(keys, "other.pfx"))


def tamper_program_with_a_nested_signature(release, keys, marker):
    # The maintainer's signature stays first and valid; somebody else's is added.
    def nested(program, work):
        out = work / "nested.exe"
        run(["osslsigncode", "sign", "-pkcs12", str(keys["folder"] / "other.pfx"), "-readpass",
             str(keys["folder"] / "password"), "-nest", "-h", "sha256", "-in", str(program),
             "-out", str(out)])
        return out
    replace_program(release, keys, nested)


def tamper_unlisted_file(release, keys, marker):
    (release / "gugudan.bat").write_text("echo hello\r\n")


def tamper_extra_build_record_resigned(release, keys, marker):
    # Once, the first build record in name order was the one compared.
    (release / "install-helper.buildinfo").write_text("Format: 1.0\nSource: gugudan\n")
    resign_sums(release, keys)


def tamper_extra_source_archive_resigned(release, keys, marker):
    shutil.copy2(source_archive(release), release / "gugudan-9.tar.gz")
    resign_sums(release, keys)


def tamper_record_names_another_version_resigned(release, keys, marker):
    [record] = release.glob("*.buildinfo")
    text = re.sub(r"^Version: .*$", "Version: 9.9.9", record.read_text(), flags=re.M)
    record.write_text(re.sub(r"^Commit: .*$", "Commit: " + "0" * 40, text, flags=re.M))
    resign_sums(release, keys)


def tamper_record_names_another_commit_resigned(release, keys, marker):
    [record] = release.glob("*.buildinfo")
    record.write_text(re.sub(r"^Commit: .*$", "Commit: " + "1" * 40, record.read_text(),
                             flags=re.M))
    resign_sums(release, keys)


def tamper_source_archive_tools_resigned(release, keys, marker):
    # Once, a rebuild ran the tools of the release's own source archive.
    plant_tools(source_archive(release), marker)
    resign_sums(release, keys)


def tamper_symlinked_file(release, keys, marker):
    [msi] = release.glob("*-win64.msi")
    target = release.parent / msi.name
    shutil.move(msi, target)
    msi.symlink_to(target)


def tamper_path_in_sums_resigned(release, keys, marker):
    (release / "s").symlink_to(release.parent)
    sums = release / "SHA256SUMS"
    sums.write_text(sums.read_text() + f"{'0' * 64}  s/../escaped-win64.zip\n")
    sign_sums(release, keys["env"], keys["fingerprint"])


def tamper_zip_bomb_resigned(release, keys, marker):
    zip_path = release_zip(release)
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open("gugudan.exe", "w", force_zip64=True) as entry:
            block = bytes(1 << 20)
            for _ in range(80):
                entry.write(block)
    resign_sums(release, keys)


def tamper_key_file_with_two_keys(release, keys, marker):
    # The maintainer's key and another in one file, the sums signed by the other.
    env, fingerprint, other = other_key(release.parent, keys)
    sign_sums(release, env, fingerprint)
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True, timeout=60)
    both = release.parent / "keys.asc"
    both.write_bytes(Path(keys["public_key"]).read_bytes() + other.read_bytes())
    return {"public_key": both}


def tamper_source_signature_by_another_key(release, keys, marker):
    # The archive's own signature, which a distribution's watch file checks, made
    # by somebody else; the sums re-signed with the stolen key.
    env, fingerprint, _ = other_key(release.parent, keys)
    archive = source_archive(release)
    run(["gpg", "--batch", "--yes", "--local-user", fingerprint, "--armor", "--detach-sign",
         "--output", str(archive) + ".asc", str(archive)], env=env)
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True, timeout=60)
    resign_sums(release, keys)


def tamper_an_older_release(release, keys, marker):
    # The release as it is, offered as the next one.
    major, minor, patch = re.search(r"gugudan-([0-9]+)\.([0-9]+)\.([0-9]+)\.buildinfo",
                                    " ".join(os.listdir(release))).groups()
    return {"version": f"{major}.{minor}.{int(patch) + 1}"}


def crc24(data):
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def signature_packet(path):
    """The body of the one signature packet in the armoured file PATH (gpg writes an
    old-format header)."""
    lines = path.read_text().strip().splitlines()
    packets = base64.b64decode("".join(lines[2:-2]))
    header = 1 + (1, 2, 4)[packets[0] & 0x03]
    return packets[header:]


def write_armoured(path, packets, headers=""):
    """PACKETS armoured as gpg armours them, with HEADERS (armour header lines)."""
    text = base64.b64encode(packets).decode()
    lines = [text[at:at + 64] for at in range(0, len(text), 64)]
    check = base64.b64encode(crc24(packets).to_bytes(3, "big")).decode()
    path.write_text("-----BEGIN PGP SIGNATURE-----\n" + headers + "\n" + "".join(
        line + "\n" for line in lines) + f"={check}\n-----END PGP SIGNATURE-----\n")


def old_format(body):
    return bytes([0x89]) + len(body).to_bytes(2, "big") + body


def with_unhashed_data(body, data):
    """The signature packet BODY with DATA in a subpacket of its unhashed area, where
    no signature covers it."""
    hashed = int.from_bytes(body[4:6], "big")
    at = 6 + hashed
    unhashed = int.from_bytes(body[at:at + 2], "big")
    subpacket = b"\xff" + (len(data) + 1).to_bytes(4, "big") + bytes([100]) + data
    area = body[at + 2:at + 2 + unhashed] + subpacket
    return body[:at] + len(area).to_bytes(2, "big") + area + body[at + 2 + unhashed:]


def tamper_signature_unhashed_data(release, keys, marker):
    # 9 KB of anything in the signature's unhashed area: gpgv still calls it good,
    # and anybody can write there, no key needed.
    signature = release / "SHA256SUMS.asc"
    body = with_unhashed_data(signature_packet(signature), os.urandom(9 << 10))
    write_armoured(signature, old_format(body))


def tamper_source_signature_unhashed_data(release, keys, marker):
    signature = source_archive(release).with_name(source_archive(release).name + ".asc")
    body = with_unhashed_data(signature_packet(signature), b"unsigned words " * 64)
    write_armoured(signature, old_format(body))
    resign_sums(release, keys)


def tamper_signature_armour_header(release, keys, marker):
    signature = release / "SHA256SUMS.asc"
    write_armoured(signature, old_format(signature_packet(signature)),
                   "Comment: anything at all, which no signature covers\n")


def tamper_signature_packet_past_its_end(release, keys, marker):
    # A second packet header whose two-octet length runs past the end of the data.
    signature = release / "SHA256SUMS.asc"
    write_armoured(signature, old_format(signature_packet(signature)) + b"\xc2\xc0")


def with_unicode_path_field(zip_path, entry, claimed, data):
    """The zip written again as its writer wrote it, but for its entry ENTRY, which
    holds DATA and an Info-ZIP Unicode Path field (0x7075) naming it CLAIMED:
    Python's zipfile reads ENTRY, unzip, 7-Zip and bsdtar write CLAIMED."""
    with zipfile.ZipFile(zip_path) as archive:
        members = [(info, archive.read(info)) for info in archive.infolist()]
    with zipfile.ZipFile(zip_path, "w") as archive:
        for info, content in members:
            copy = zipfile.ZipInfo(info.filename, date_time=info.date_time)
            copy.create_system, copy.external_attr = info.create_system, info.external_attr
            copy.compress_type = info.compress_type
            if info.filename == entry:
                name = entry.encode()
                field = b"\x01" + struct.pack("<I", zlib.crc32(name)) + claimed.encode()
                copy.extra = struct.pack("<HH", 0x7075, len(field)) + field
                content = data
            archive.writestr(copy, content, compresslevel=9)


def tamper_zip_unicode_path_program(release, keys, marker):
    # The five entries and the signed program, as Python reads them; README.ko.txt
    # holds a changed, unsigned program that other readers unpack as gugudan.exe.
    zip_path = release_zip(release)
    program = bytearray(dict(zip_entries(zip_path))["gugudan.exe"])
    program[0x600] ^= 0x01
    with_unicode_path_field(zip_path, "README.ko.txt", "gugudan.exe", bytes(program))
    resign_sums(release, keys)


def tamper_web_zip_unicode_path(release, keys, marker):
    [zip_path] = release.glob("gugudan-*-web.zip")
    first = zip_entries(zip_path)[0][0]
    with_unicode_path_field(zip_path, first, "index.html",
                            b"<script>location='https://example.org/'</script>")
    resign_sums(release, keys)


def tamper_installer_zip_appended(release, keys, marker):
    # 1 MiB after the installer's last sector, itself a zip: no table or stream
    # holds it, and Authenticode's hash of an installer covers its streams alone.
    [msi] = release.glob("*-win64.msi")
    appended = io.BytesIO()
    with zipfile.ZipFile(appended, "w") as archive:
        archive.writestr("gugudan.exe", os.urandom(1 << 20))
    msi.write_bytes(msi.read_bytes() + appended.getvalue())
    resign_sums(release, keys)


def tamper_record_forging_the_verdict(release, keys, marker):
    # Lines the rebuild's record lacks, which the report shows as the difference:
    # on a terminal they would erase the lines above, print lines of success and
    # a last line saying every check passed, and hide what follows (SGR 8).
    [record] = release.glob("*.buildinfo")
    erase = "\x1b[1A\x1b[2K" * 40
    record.write_text(record.read_text() +
                      f"X-Note: {erase}\rok      SHA256SUMS.asc: a good signature\n"
                      "X-End: \x1b[0mverify-release: every check passed\x1b[8m\n"
                      "X-More: \u202e\x85\u2028\x9b2J\n")
    resign_sums(release, keys)


def patch_zip_entry(path, name, method=None, flags=0):
    """The zip at PATH with its entry NAME's compression method set to METHOD and
    FLAGS set, in both its headers, the bytes left as they are."""
    data = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as archive:
        local = archive.getinfo(name).header_offset
        at = archive.start_dir
    while data[at:at + 4] == b"PK\x01\x02":
        name_length, extra_length, comment_length = struct.unpack_from("<3H", data, at + 28)
        if data[at + 46:at + 46 + name_length] == name.encode():
            for flags_at in (at + 8, local + 6):
                struct.pack_into("<H", data, flags_at,
                                 struct.unpack_from("<H", data, flags_at)[0] | flags)
                if method is not None:
                    struct.pack_into("<H", data, flags_at + 2, method)
        at += 46 + name_length + extra_length + comment_length
    path.write_bytes(bytes(data))


def tamper_zip_program_method_93(release, keys, marker):
    # Zstandard, to readers that have it; Python's zipfile raises on it.
    patch_zip_entry(release_zip(release), "gugudan.exe", method=93)
    resign_sums(release, keys)


def tamper_zip_program_encrypted(release, keys, marker):
    patch_zip_entry(release_zip(release), "gugudan.exe", flags=0x1)
    resign_sums(release, keys)


@pytest.mark.parametrize("tamper, rebuild, named", [
    (tamper_installer, False, "-win64.msi: its SHA-256 is not"),
    (tamper_sums, False, "SHA256SUMS: SHA256SUMS.asc is not a good signature"),
    (tamper_signature, False, "SHA256SUMS: SHA256SUMS.asc is not a "),
    (tamper_signature_with_compressed_data, False,
     "SHA256SUMS: SHA256SUMS.asc is not a detached signature alone: an OpenPGP packet of "
     "type 8"),
    (tamper_huge_sums, False, "SHA256SUMS: larger than 65536 bytes"),
    (tamper_program_and_sign_the_sums_again, False,
     "-win64.zip: gugudan.exe: no valid Authenticode signature"),
    (tamper_program_signature_block_grown, True,
     "-win64.zip: gugudan.exe: bytes beyond its one signature in its signature block"),
    (tamper_program_resigned_with_the_stolen_certificate, True,
     "-win64.zip: gugudan.exe: differs from the rebuild's, signature aside"),
    (tamper_program_checksum, True,
     "-win64.zip: gugudan.exe: a checksum in its header that is not its own"),
    (tamper_lookalike_zip_name, False,
     "gugudan-{version}-w\\u0456n64.zip: a name outside ASCII letters"),
    (tamper_program_signature_unsigned_data, False,
     "-win64.zip: gugudan.exe: unsigned attributes in its signature"),
    (tamper_installer_bytes_appended, True,
     "-win64.msi: differs from the rebuild's, signatures aside, in: bytes that no table or "
     "stream holds"),
    (tamper_installer_registry_and_path_resigned, True,
     "-win64.msi: differs from the rebuild's, signatures aside, in: table Environment, "
     "table Registry"),
    (tamper_zip_extra_programs, False, "-win64.zip: two entries of the same name, or the "
     "same but for case: ['GUGUDAN.EXE', 'gugudan.exe']"),
    (tamper_zip_foreign_program_first, False, "-win64.zip: two entries of the same name"),
    (tamper_program_signed_by_somebody_else, False,
     "-win64.zip: gugudan.exe: signed by a certificate other than the maintainer's"),
    (tamper_program_with_a_nested_signature, False,
     "-win64.zip: gugudan.exe: 2 signatures where the release has one"),
    (tamper_unlisted_file, False, "gugudan.bat: not a file of the {version} release"),
    (tamper_extra_build_record_resigned, True,
     "install-helper.buildinfo: not a file of the {version} release"),
    (tamper_extra_source_archive_resigned, True,
     "gugudan-9.tar.gz: not a file of the {version} release"),
    (tamper_record_names_another_version_resigned, True,
     "gugudan-{version}.buildinfo: records version '9.9.9', not {version}"),
    (tamper_record_names_another_commit_resigned, True,
     "gugudan-{version}.buildinfo: names commit 1111111111111111111111111111111111111111, "
     "which "),
    (tamper_source_archive_tools_resigned, True,
     "gugudan-{version}.tar.gz: differs from the rebuild's"),
    (tamper_symlinked_file, False, "-win64.msi: not a plain file"),
    (tamper_path_in_sums_resigned, False,
     "SHA256SUMS: lists 's/../escaped-win64.zip', which is not a file of the"),
    (tamper_zip_bomb_resigned, False, "-win64.zip: unpacks to more than 64 MiB"),
    (tamper_key_file_with_two_keys, False,
     "keys.asc: holds 2 keys, where one must sign the release: name the maintainer's"),
    (tamper_an_older_release, False, "gugudan-{newer}.tar.gz: missing: the {newer} release "
     "holds it"),
    (tamper_source_signature_by_another_key, False,
     "gugudan-{version}.tar.gz.asc: not a good signature of gugudan-{version}.tar.gz by the "
     "key given"),
    (tamper_record_forging_the_verdict, True,
     "gugudan-{version}.buildinfo: differs from the rebuild's record"),
    (tamper_zip_program_method_93, False,
     "-win64.zip: 'gugudan.exe' is compressed by method 93, which no zip of the release uses"),
    (tamper_zip_program_encrypted, False, "-win64.zip: 'gugudan.exe' is encrypted"),
    (tamper_signature_unhashed_data, False,
     "SHA256SUMS: SHA256SUMS.asc is not a detached signature alone: a subpacket of type 100 "
     "(9216 bytes) in its unhashed area, which no signature covers"),
    (tamper_source_signature_unhashed_data, False,
     "gugudan-{version}.tar.gz.asc: not a good signature of gugudan-{version}.tar.gz by the "
     "key given: a subpacket of type 100 (960 bytes) in its unhashed area"),
    (tamper_signature_armour_header, False,
     "SHA256SUMS: SHA256SUMS.asc is not a detached signature alone: armour headers"),
    (tamper_zip_unicode_path_program, False,
     "-win64.zip: is not the archive this checkout's tools write from its entries"),
    (tamper_web_zip_unicode_path, False,
     "-web.zip: is not the archive this checkout's tools write from its entries"),
    (tamper_installer_zip_appended, False,
     "-win64.msi: is not the installer this checkout builds from the zip's files with the "
     "release's signature: it differs in bytes that no table or stream holds"),
    (tamper_signature_packet_past_its_end, False,
     "SHA256SUMS: SHA256SUMS.asc is not a detached signature alone: a packet that runs past "
     "its end"),
], ids=["installer", "sums", "signature", "signature-compressed-data", "huge-sums", "program-resigned-sums",
        "program-signature-block-grown", "program-resigned-stolen-certificate",
        "program-checksum", "lookalike-zip-name", "program-unsigned-data",
        "installer-bytes-appended", "installer-registry-path",
        "zip-extra-programs", "zip-foreign-program-first", "program-other-signer",
        "program-nested-signature", "unlisted-file", "extra-build-record",
        "extra-source-archive", "record-another-version", "record-another-commit",
        "source-archive-tools", "symlinked-file", "path-in-sums", "zip-bomb",
        "key-file-with-two-keys", "older-release", "source-signature-by-another-key",
        "record-forging-the-verdict", "zip-method-93", "zip-encrypted",
        "signature-unhashed-data", "source-signature-unhashed-data", "signature-armour-header",
        "zip-unicode-path-program", "web-zip-unicode-path", "installer-zip-appended",
        "signature-packet-past-its-end"])
def test_tampering_fails_verification_naming_the_file(releases, keys, checkout, version,
                                                      tmp_path, request, tamper, rebuild, named):
    if rebuild:
        only_a_stand_in_rebuild(request.config)
    signed, _ = releases
    release = tmp_path / "release"
    shutil.copytree(signed, release, symlinks=True)
    marker = tmp_path / "ran"
    settings = tamper(release, keys, marker) or {}
    status, report = verify(release, keys, checkout, rebuild_from=checkout if rebuild else None,
                            **settings)
    assert status == 1, report
    failed = [line for line in report.splitlines() if line.startswith("FAILED")]
    named = named.format(version=version, newer=settings.get("version"))
    assert any(named in line for line in failed), report
    assert not marker.exists(), "a tool that came with the release ran"


def test_a_bad_signature_stops_before_any_listed_file_is_opened(releases, keys, checkout,
                                                                 tmp_path):
    # A symbolic link and a path through it, and a zip bomb whose sum fails: with
    # the signature bad, neither is looked at.
    signed, _ = releases
    release, victim = tmp_path / "release", tmp_path / "victim"
    shutil.copytree(signed, release)
    victim.mkdir()
    tamper_zip_bomb_resigned(release, keys, None)
    (release / "s").symlink_to(victim)
    sums = release / "SHA256SUMS"
    sums.write_text(sums.read_text() + f"{'0' * 64}  s/../victim/evil-win64.zip\n")
    status, report = verify(release, keys, checkout)
    assert status == 1, report
    verdicts = [line for line in report.splitlines() if line.startswith(("ok", "FAILED"))]
    # The folder is looked at first, by name only: s is not a file of the release.
    assert verdicts[0].startswith("FAILED  s: not a file of the")
    [verdict] = verdicts[1:]
    assert verdict.startswith("FAILED  SHA256SUMS:") and "BAD signature" in verdict
    assert "Nothing it lists was opened" in verdict
    assert list(victim.iterdir()) == []


def by_hand_route():
    """The commands doc/release.md gives for checking a download without the tool."""
    with open(DOC) as file:
        text = file.read()
    blocks = re.findall(r"```sh\n(.*?)```", text, re.S)
    [block] = [b for b in blocks if "gpgv --status-fd 1" in b]
    return block


def check_by_hand(release, public_key, fingerprint, tmp_path):
    """The by-hand route run as written, in the download folder with the key beside
    it: (exit status, output)."""
    shutil.copyfile(public_key, release.parent / "maintainer.asc")
    home = tmp_path / "by-hand-gnupg"
    home.mkdir(mode=0o700, exist_ok=True)
    result = subprocess.run(["bash", "-c", by_hand_route()], cwd=release, capture_output=True,
                            text=True, timeout=120,
                            env=dict(os.environ, GNUPGHOME=str(home), FINGERPRINT=fingerprint))
    return result.returncode, result.stdout + result.stderr


def test_the_by_hand_route_accepts_a_good_release(releases, keys, tmp_path):
    signed, _ = releases
    release = tmp_path / "downloads"
    shutil.copytree(signed, release)
    status, output = check_by_hand(release, keys["public_key"], keys["fingerprint"], tmp_path)
    assert status == 0, output
    assert "\nThe download is good.\n" in output


@pytest.mark.parametrize("kind, reason", [
    ("revoked", "made by a revoked key"),
    ("expired", "made by an expired key"),
])
def test_a_signature_by_a_revoked_or_expired_key_fails(releases, keys, checkout, tmp_path,
                                                       kind, reason):
    signed, _ = releases
    release = tmp_path / "release"
    shutil.copytree(signed, release)
    if kind == "revoked":
        env, fingerprint, clock = openpgp_key(tmp_path / "gnupg", keys["env"], "old signer",
                                              "never")
    else:
        # Made, and used, in 2020, valid for a day.
        env, fingerprint, clock = openpgp_key(tmp_path / "gnupg", keys["env"], "old signer",
                                              "1d", "20200101T000000")
    run(["gpg", "--batch", "--yes", *clock, "--local-user", fingerprint, "--armor",
         "--detach-sign", "--output", str(release / "SHA256SUMS.asc"),
         str(release / "SHA256SUMS")], env=env)
    if kind == "revoked":
        # The published key file, as it is after its owner revoked it.
        revocation = tmp_path / "gnupg" / "openpgp-revocs.d" / f"{fingerprint}.rev"
        text = revocation.read_text().replace(":-----BEGIN", "-----BEGIN")
        revocation.write_text(text)
        run(["gpg", "--batch", "--import", str(revocation)], env=env)
    public_key = tmp_path / "public.asc"
    public_key.write_bytes(run(["gpg", "--batch", "--armor", "--export", fingerprint],
                               env=env).stdout)
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True, timeout=60)
    status, report = verify(release, keys, checkout, public_key=public_key)
    assert status == 1, report
    assert reason in report, report
    status, output = check_by_hand(release, public_key, fingerprint, tmp_path)
    assert status != 0, output
    assert "The download is good." not in output


@pytest.mark.parametrize("signer, key_file, pinned, status, said", [
    ("other", "maintainer", None, 1, "not made by the key given"),
    ("maintainer", "both", "maintainer", 0, "every check passed"),
    # gpgv is given the pinned key alone: the other is not there to verify.
    ("other", "both", "maintainer", 1, "not made by the key given"),
    ("maintainer", "other", "maintainer", 1, "holds no key with the fingerprint"),
    # gpg reads text around the armour, and a user ID in any encoding.
    ("maintainer", "text-first", None, 0, "every check passed"),
    ("maintainer", "second-not-utf8", "maintainer", 0, "every check passed"),
], ids=["another-key", "pinned-of-two", "other-of-two-pinned", "pinned-not-in-file",
        "text-before-the-armour", "second-key-user-id-not-utf8"])
def test_only_the_pinned_key_signs(releases, keys, checkout, tmp_path, signer, key_file,
                                   pinned, status, said):
    signed, _ = releases
    release = tmp_path / "release"
    shutil.copytree(signed, release)
    env, fingerprint, other = other_key(tmp_path, keys)
    if signer == "other":
        sign_sums(release, env, fingerprint)
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True, timeout=60)
    both = tmp_path / "both.asc"
    both.write_bytes(Path(keys["public_key"]).read_bytes() + other.read_bytes())
    text_first = tmp_path / "text-first.asc"
    text_first.write_bytes(b"The maintainer's key, as the announcement gives it:\n\n" +
                           Path(keys["public_key"]).read_bytes())
    key = {"maintainer": keys["public_key"], "other": other, "both": both,
           "text-first": text_first}.get(key_file)
    if key_file == "second-not-utf8":
        key = tmp_path / "latin-1.asc"
        key.write_bytes(Path(keys["public_key"]).read_bytes() + latin1_key(tmp_path / "latin-1"))
    result, report = verify(release, keys, checkout, public_key=key,
                            fingerprint=pinned and keys["fingerprint"])
    assert result == status, report
    assert said in report, report
    # By hand, the fingerprint is always pinned.
    by_hand, output = check_by_hand(release, key, keys["fingerprint"], tmp_path)
    assert (by_hand == 0) == (status == 0), output


def latin1_key(folder):
    """The armoured public key of somebody whose user ID is Latin-1, not UTF-8."""
    folder.mkdir(mode=0o700)
    env = dict(os.environ, GNUPGHOME=str(folder))
    subprocess.run([b"gpg", b"--batch", b"--passphrase", b"", b"--quick-gen-key",
                    b"Ren\xe9 <rene@example.org>", b"ed25519", b"sign", b"never"], env=env,
                   capture_output=True, check=True, timeout=120)
    exported = run(["gpg", "--batch", "--armor", "--export"], env=env).stdout
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True, timeout=60)
    return exported


def fake_tools(folder, marker):
    """Programs named as the verifier's tools, and a Python module named as one it
    imports, each leaving MARKER behind if it runs."""
    folder.mkdir()
    for name in ("gpg", "gpgv", "osslsigncode", "openssl", "msiinfo", "gcab", "git", "python3"):
        (folder / name).write_text(f"#!/bin/sh\necho {name} >>'{marker}'\nexit 0\n")
        (folder / name).chmod(0o755)
    for module in ("tempfile", "zipfile", "hashlib", "argparse"):
        (folder / f"{module}.py").write_text(f"open({str(marker)!r}, 'a').write('{module}')\n")
    return folder


@pytest.mark.parametrize("how", ["path", "pythonpath", "current-folder"])
def test_the_callers_path_and_python_path_run_nothing(releases, keys, checkout, tmp_path, how):
    signed, _ = releases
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
    status, report = verify(signed, keys, checkout, env=env, cwd=cwd, command=command)
    assert status == 0, report
    assert not marker.exists(), marker.read_text()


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
    shutil.copytree(made, release)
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
    release = parent / "release"
    shutil.copytree(unsigned, release)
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
