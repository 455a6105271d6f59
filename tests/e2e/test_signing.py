"""Signing the release (tools/sign-release, as make sign runs it) and checking a
signed release (tools/verify-release), with keys made for the test: a throwaway
OpenPGP key, and a throwaway certificate authority with a code-signing
certificate. The Windows zip and installer are the build's own."""

import io
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, TOOLS)
from windows_release import RELEASE_TOOLS  # noqa: E402

SESSION_INPUT = b"3\n12\n0\n"


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, check=True, timeout=300, **kwargs)


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keys")
    gnupghome = folder / "gnupg"
    gnupghome.mkdir(mode=0o700)
    env = dict(os.environ, GNUPGHOME=str(gnupghome))
    run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key",
         "gugudan test signer <test@example.org>", "ed25519", "sign", "never"], env=env)
    listing = run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=env).stdout
    fingerprint = next(line.split(":")[9] for line in listing.decode().splitlines()
                       if line.startswith("fpr:"))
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


def write_sums(folder):
    run([os.path.join(TOOLS, "release-archive"), "sums", str(folder)])


def sign_sums(folder, env, key):
    run(["gpg", "--batch", "--yes", "--local-user", key, "--armor", "--detach-sign",
         "--output", str(folder / "SHA256SUMS.asc"), str(folder / "SHA256SUMS")], env=env)


def resign_sums(release, keys):
    """What a holder of the stolen OpenPGP key does after changing files."""
    write_sums(release)
    sign_sums(release, keys["env"], keys["fingerprint"])


@pytest.fixture(scope="module")
def releases(gugudan, keys, request, tmp_path_factory):
    """(signed, unsigned): the build's Windows packages, with a source archive
    holding the tools that wrote them, signed by make sign's tool, and as they
    were."""
    if not gugudan.windows:
        pytest.skip("the signed files come from the Windows build")
    packages = request.config.getoption("--packages")
    version = request.config.getoption("--version-expected")
    source = request.config.getoption("--source")
    unsigned = tmp_path_factory.mktemp("unsigned")
    for name in (f"gugudan-{version}-win64.zip", f"gugudan-{version}-win64.msi"):
        shutil.copy2(os.path.join(packages, name), unsigned / name)
    # The release's tools, as its source archive carries them.
    run([os.path.join(TOOLS, "release-archive"), "tar", str(unsigned / f"gugudan-{version}.tar.gz"),
         "1700000000", f"gugudan-{version}", source, *RELEASE_TOOLS])
    write_sums(unsigned)
    signed = tmp_path_factory.mktemp("signed")
    shutil.copytree(unsigned, signed, dirs_exist_ok=True)
    run([os.path.join(TOOLS, "sign-release"), str(signed)], env=keys["env"])
    return signed, unsigned


def verify(folder, keys, rebuild=None, signer=True, public_key=None, crl=None):
    command = [os.path.join(TOOLS, "verify-release"), str(folder), "--gpg-key",
               public_key or keys["public_key"], "--ca", keys["ca"]]
    if crl:
        command += ["--crl", str(crl)]
    if signer:
        command += ["--signer", keys["signer"]]
    if rebuild:
        command += ["--rebuild", str(rebuild)]
    result = subprocess.run(command, capture_output=True, text=True, timeout=300)
    return result.returncode, result.stdout + result.stderr


def test_signed_release_verifies_and_is_the_unsigned_build_with_signatures(releases, keys):
    signed, unsigned = releases
    assert (signed / "SHA256SUMS.asc").read_text().startswith("-----BEGIN PGP SIGNATURE-----")
    status, report = verify(signed, keys, rebuild=unsigned)
    assert status == 0, report
    assert "every check passed" in report
    assert "FAILED" not in report
    assert "by the maintainer's certificate" in report
    # Signed, so not the same bytes: each Windows file carries its signature.
    for name in os.listdir(unsigned):
        if name.endswith((".zip", ".msi")):
            assert (signed / name).read_bytes() != (unsigned / name).read_bytes()
            assert f"ok      {name}: the same as the rebuild's" in report


def test_without_a_pinned_signer_the_report_says_so(releases, keys):
    signed, _ = releases
    status, report = verify(signed, keys, signer=False)
    assert status == 0, report
    assert "the signer was not pinned" in report


def test_a_rebuild_from_the_source_archive_is_accepted(releases, keys, tmp_path):
    # Such a rebuild can't hold the archive it was made from.
    signed, unsigned = releases
    rebuild = tmp_path / "rebuild"
    shutil.copytree(unsigned, rebuild)
    [archive] = rebuild.glob("*.tar.gz")
    archive.unlink()
    status, report = verify(signed, keys, rebuild=rebuild)
    assert status == 0, report
    assert f"note    {archive.name}: not compared: the rebuild was made from" in report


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
def test_a_revoked_code_signing_certificate_fails_with_the_crl(releases, keys, tmp_path,
                                                                revoked, status):
    signed, _ = releases
    crl = certificate_revocation_list(keys, tmp_path / "crl",
                                      [str(keys["folder"] / name) for name in revoked])
    result, report = verify(signed, keys, crl=crl)
    assert result == status, report
    if status:
        assert "-win64.zip: gugudan.exe: no valid Authenticode signature" in report
        assert "certificate revoked" in report


def test_a_rebuild_that_differs_shows_where_the_build_records_differ(releases, keys, tmp_path):
    signed, unsigned = releases
    release, rebuild = tmp_path / "release", tmp_path / "rebuild"
    shutil.copytree(signed, release)
    shutil.copytree(unsigned, rebuild)
    record = "Format: 1.0\nSource: gugudan\nInstalled-Build-Depends:\n g++-12 (= {}),\n"
    (release / "gugudan-0.buildinfo").write_text(record.format("12.2.0-14"))
    resign_sums(release, keys)
    (rebuild / "gugudan-0.buildinfo").write_text(record.format("12.2.0-15"))
    [archive] = rebuild.glob("*.tar.gz")
    archive.write_bytes(archive.read_bytes() + b"\0")
    status, report = verify(release, keys, rebuild=rebuild)
    assert status == 1, report
    assert f"FAILED  {archive.name}: differs from the rebuild's" in report
    assert "note    gugudan-0.buildinfo: the two build records differ" in report
    assert "- g++-12 (= 12.2.0-14)," in report and "+ g++-12 (= 12.2.0-15)," in report


def test_signed_program_runs_a_session(releases, gugudan, tmp_path):
    signed, _ = releases
    [zip_name] = [n for n in os.listdir(signed) if n.endswith(".zip")]
    with zipfile.ZipFile(signed / zip_name) as archive:
        archive.extractall(tmp_path)
    result = subprocess.run(gugudan.command[:-1] + [str(tmp_path / "gugudan.exe")],
                            input=SESSION_INPUT, capture_output=True, env=gugudan.env(),
                            timeout=120)
    assert result.stdout == gugudan.session("P3PWP")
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


# Each tampering below is what a hostile mirror, a holder of a stolen key or a
# careless maintainer could publish. Those that re-sign use the release's own keys.

def tamper_installer(release, keys):
    [msi] = release.glob("*-win64.msi")
    change_a_byte(msi, msi.stat().st_size // 2)


def tamper_sums(release, keys):
    sums = release / "SHA256SUMS"
    text = sums.read_text()
    sums.write_text(("0" if text[0] != "0" else "1") + text[1:])


def tamper_signature(release, keys):
    signature = release / "SHA256SUMS.asc"
    lines = signature.read_text().splitlines(keepends=True)
    body = next(i for i, line in enumerate(lines) if line.strip() and ":" not in line
                and not line.startswith("-----") and i > 0)
    lines[body] = ("A" if lines[body][0] != "A" else "B") + lines[body][1:]
    signature.write_text("".join(lines))


def replace_program(release, keys, make):
    """The zip's gugudan.exe replaced by what make(program path, work folder)
    returns, and the sums signed again with the release's own key."""
    [zip_path] = release.glob("*-win64.zip")
    entries = zip_entries(zip_path)
    program = release.parent / "gugudan.exe"
    program.write_bytes(dict(entries)["gugudan.exe"])
    replacement = make(program, release.parent).read_bytes()
    rewrite_zip(zip_path, [(n, replacement if n == "gugudan.exe" else d) for n, d in entries])
    resign_sums(release, keys)


def tamper_program_and_sign_the_sums_again(release, keys):
    # Only the Authenticode signature can catch this: the sums are good.
    def changed(program, work):
        change_a_byte(program, 0x600)
        return program
    replace_program(release, keys, changed)


def tamper_installer_registry_and_path_resigned(release, keys):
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


def tamper_zip_extra_programs(release, keys):
    # GUGUDAN.EXE replaces the program on a case-insensitive disk; cmd runs
    # gugudan.com before gugudan.exe.
    [zip_path] = release.glob("*-win64.zip")
    entries = zip_entries(zip_path)
    rewrite_zip(zip_path, entries + [("GUGUDAN.EXE", b"MZ foreign"), ("gugudan.com", b"foreign")])
    resign_sums(release, keys)


def tamper_zip_foreign_program_first(release, keys):
    # unzip -n keeps the first of two entries of one name; a reader of the last
    # one sees the genuine, signed program.
    [zip_path] = release.glob("*-win64.zip")
    rewrite_zip(zip_path, [("gugudan.exe", b"MZ foreign")] + zip_entries(zip_path))
    resign_sums(release, keys)


def tamper_program_signed_by_somebody_else(release, keys):
    def resigned(program, work):
        bare = work / "bare.exe"
        run(["osslsigncode", "remove-signature", "-in", str(program), "-out", str(bare)])
        change_a_byte(bare, 0x600)
        authenticode(keys, "other.pfx", bare)
        return bare
    replace_program(release, keys, resigned)


def tamper_program_with_a_nested_signature(release, keys):
    # The maintainer's signature stays first and valid; somebody else's is added.
    def nested(program, work):
        out = work / "nested.exe"
        run(["osslsigncode", "sign", "-pkcs12", str(keys["folder"] / "other.pfx"), "-readpass",
             str(keys["folder"] / "password"), "-nest", "-h", "sha256", "-in", str(program),
             "-out", str(out)])
        return out
    replace_program(release, keys, nested)


def tamper_unlisted_file(release, keys):
    (release / "gugudan.bat").write_text("echo hello\r\n")


def tamper_symlinked_file(release, keys):
    [msi] = release.glob("*-win64.msi")
    target = release.parent / msi.name
    shutil.move(msi, target)
    msi.symlink_to(target)


def tamper_path_in_sums_resigned(release, keys):
    (release / "s").symlink_to(release.parent)
    sums = release / "SHA256SUMS"
    sums.write_text(sums.read_text() + f"{'0' * 64}  s/../escaped-win64.zip\n")
    sign_sums(release, keys["env"], keys["fingerprint"])


def tamper_zip_bomb_resigned(release, keys):
    [zip_path] = release.glob("*-win64.zip")
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open("gugudan.exe", "w", force_zip64=True) as entry:
            block = bytes(1 << 20)
            for _ in range(80):
                entry.write(block)
    resign_sums(release, keys)


@pytest.mark.parametrize("tamper, rebuild, named", [
    (tamper_installer, False, "-win64.msi: its SHA-256 is not"),
    (tamper_sums, False, "SHA256SUMS: SHA256SUMS.asc is not a good signature"),
    (tamper_signature, False, "SHA256SUMS: SHA256SUMS.asc is not a good signature"),
    (tamper_program_and_sign_the_sums_again, False,
     "-win64.zip: gugudan.exe: no valid Authenticode signature"),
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
    (tamper_unlisted_file, False, "gugudan.bat: in the folder, but not listed"),
    (tamper_symlinked_file, False, "-win64.msi: not a plain file"),
    (tamper_path_in_sums_resigned, False, "SHA256SUMS: line 4: a path, not a file name"),
    (tamper_zip_bomb_resigned, False, "-win64.zip: unpacks to more than 64 MiB"),
], ids=["installer", "sums", "signature", "program-resigned-sums", "installer-registry-path",
        "zip-extra-programs", "zip-foreign-program-first", "program-other-signer",
        "program-nested-signature",
        "unlisted-file", "symlinked-file", "path-in-sums", "zip-bomb"])
def test_tampering_fails_verification_naming_the_file(releases, keys, tmp_path, tamper,
                                                      rebuild, named):
    signed, unsigned = releases
    release = tmp_path / "release"
    shutil.copytree(signed, release)
    tamper(release, keys)
    status, report = verify(release, keys, rebuild=unsigned if rebuild else None)
    assert status == 1, report
    failed = [line for line in report.splitlines() if line.startswith("FAILED")]
    assert any(named in line for line in failed), report


def test_a_bad_signature_stops_before_any_listed_file_is_opened(releases, keys, tmp_path):
    # A symbolic link and a path through it, and a zip bomb whose sum fails: with
    # the signature bad, neither is looked at.
    signed, _ = releases
    release, victim = tmp_path / "release", tmp_path / "victim"
    shutil.copytree(signed, release)
    victim.mkdir()
    tamper_zip_bomb_resigned(release, keys)
    (release / "s").symlink_to(victim)
    sums = release / "SHA256SUMS"
    sums.write_text(sums.read_text() + f"{'0' * 64}  s/../victim/evil-win64.zip\n")
    status, report = verify(release, keys)
    assert status == 1, report
    [verdict] = [line for line in report.splitlines() if line.startswith(("ok", "FAILED"))]
    assert verdict.startswith("FAILED  SHA256SUMS:") and "BAD signature" in verdict
    assert "Nothing it lists was opened" in verdict
    assert list(victim.iterdir()) == []


def openpgp_key(folder, keys, expire, faked_time=None):
    """A key of its own in FOLDER, which signs the release's sums: (env, fingerprint)."""
    folder.mkdir(mode=0o700)
    env = dict(keys["env"], GNUPGHOME=str(folder))
    clock = ["--faked-system-time", faked_time] if faked_time else []
    run(["gpg", "--batch", *clock, "--passphrase", "", "--quick-gen-key",
         "gugudan old signer <old@example.org>", "ed25519", "sign", expire], env=env)
    listing = run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=env).stdout
    fingerprint = next(line.split(":")[9] for line in listing.decode().splitlines()
                       if line.startswith("fpr:"))
    return env, fingerprint, clock


@pytest.mark.parametrize("kind, reason", [
    ("revoked", "made by a revoked key"),
    ("expired", "made by an expired key"),
])
def test_a_signature_by_a_revoked_or_expired_key_fails(releases, keys, tmp_path, kind, reason):
    signed, _ = releases
    release = tmp_path / "release"
    shutil.copytree(signed, release)
    if kind == "revoked":
        env, fingerprint, clock = openpgp_key(tmp_path / "gnupg", keys, "never")
    else:
        # Made, and used, in 2020, valid for a day.
        env, fingerprint, clock = openpgp_key(tmp_path / "gnupg", keys, "1d", "20200101T000000")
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
    status, report = verify(release, keys, public_key=str(public_key))
    assert status == 1, report
    assert reason in report, report


def test_a_signature_by_another_key_fails(releases, keys, tmp_path):
    signed, _ = releases
    release = tmp_path / "release"
    shutil.copytree(signed, release)
    env, fingerprint, _ = openpgp_key(tmp_path / "gnupg", keys, "never")
    sign_sums(release, env, fingerprint)
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True, timeout=60)
    status, report = verify(release, keys)
    assert status == 1, report
    assert "not made by the key given" in report, report


def test_a_rebuild_that_differs_fails_verification_naming_the_file(releases, keys, tmp_path):
    signed, unsigned = releases
    rebuild = tmp_path / "rebuild"
    shutil.copytree(unsigned, rebuild)
    [zip_path] = rebuild.glob("*-win64.zip")
    entries = zip_entries(zip_path)
    rewrite_zip(zip_path, [(n, d + b"one line more\r\n" if n == "README.txt" else d)
                           for n, d in entries])
    status, report = verify(signed, keys, rebuild=rebuild)
    assert status == 1, report
    assert f"FAILED  {zip_path.name}: differs from the rebuild's" in report


def folder_state(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir()}


def break_the_installer_tool(release):
    """The release's source archive, its installer tool failing, as a missing
    msibuild would make it fail: after the zip was written again."""
    [archive] = release.glob("*.tar.gz")
    with tarfile.open(archive) as source:
        members = [(m, source.extractfile(m).read() if m.isfile() else None) for m in source]
    with tarfile.open(archive, "w:gz") as target:
        for member, data in members:
            if member.name.endswith("/build-msi"):
                data = b"import sys\nsys.exit('msibuild: not found')\n"
                member.size = len(data)
            target.addfile(member, io.BytesIO(data) if data is not None else None)
    write_sums(release)


@pytest.mark.parametrize("setting, value, breaking", [
    ("GUGUDAN_GPG_KEY", "0000000000000000000000000000000000000000", None),
    ("GUGUDAN_AUTHENTICODE_PASSWORD_FILE", "/nonexistent", None),
    (None, None, break_the_installer_tool),
], ids=["wrong-openpgp-key", "wrong-authenticode-password", "installer-tool-fails"])
def test_a_failed_signing_leaves_the_folder_as_it_was(releases, keys, tmp_path, setting, value,
                                                      breaking):
    _, unsigned = releases
    parent = tmp_path / "parent"
    parent.mkdir()
    release = parent / "release"
    shutil.copytree(unsigned, release)
    if breaking:
        breaking(release)
    before = folder_state(release)
    env = dict(keys["env"], **({setting: value} if setting else {}))
    result = subprocess.run([os.path.join(TOOLS, "sign-release"), str(release)], env=env,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 1
    assert "is unchanged" in result.stderr
    assert folder_state(release) == before
    assert os.listdir(parent) == ["release"]
