"""Signing the release (tools/sign-release, as make sign runs it) and checking a
signed release (tools/verify-release), with keys made for the test: a throwaway
OpenPGP key, and a throwaway certificate authority with a code-signing
certificate. The Windows zip and installer are the build's own."""

import hashlib
import os
import shutil
import subprocess
import zipfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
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
    env.update(GUGUDAN_GPG_KEY=fingerprint,
               GUGUDAN_AUTHENTICODE_PFX=str(folder / "signer.pfx"),
               GUGUDAN_AUTHENTICODE_PASSWORD_FILE=str(folder / "password"))
    yield {"env": env, "public_key": str(public_key), "ca": str(folder / "ca.pem")}
    # gpg started an agent for this key ring; it would outlive the test.
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True, timeout=60)


def write_sums(folder):
    names = sorted(n for n in os.listdir(folder) if not n.startswith("SHA256SUMS"))
    lines = []
    for name in names:
        digest = hashlib.sha256((folder / name).read_bytes()).hexdigest()
        lines.append(f"{digest}  {name}\n")
    (folder / "SHA256SUMS").write_text("".join(lines))


@pytest.fixture(scope="module")
def releases(gugudan, keys, request, tmp_path_factory):
    """(signed, unsigned): the build's Windows packages, signed by make sign's
    tool, and as they were."""
    if not gugudan.windows:
        pytest.skip("the signed files come from the Windows build")
    packages = request.config.getoption("--packages")
    version = request.config.getoption("--version-expected")
    unsigned = tmp_path_factory.mktemp("unsigned")
    for name in (f"gugudan-{version}-win64.zip", f"gugudan-{version}-win64.msi"):
        shutil.copy2(os.path.join(packages, name), unsigned / name)
    write_sums(unsigned)
    signed = tmp_path_factory.mktemp("signed")
    shutil.copytree(unsigned, signed, dirs_exist_ok=True)
    run([os.path.join(TOOLS, "sign-release"), str(signed)], env=keys["env"])
    return signed, unsigned


def verify(folder, keys, rebuild=None):
    command = [os.path.join(TOOLS, "verify-release"), str(folder), "--gpg-key",
               keys["public_key"], "--ca", keys["ca"]]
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
    # Signed, so not the same bytes: each Windows file carries its signature.
    for name in os.listdir(unsigned):
        if name.endswith((".zip", ".msi")):
            assert (signed / name).read_bytes() != (unsigned / name).read_bytes()
            assert f"ok      {name}: the same as the rebuild's, signatures removed" in report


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


def tamper_installer(release, keys):
    [msi] = release.glob("*.msi")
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


def tamper_program_and_sign_the_sums_again(release, keys):
    # Only the Authenticode signature can catch this: the sums are good, and
    # signed with the release's own key.
    [zip_path] = release.glob("*.zip")
    unpacked = release.parent / (release.name + "-unpacked")
    with zipfile.ZipFile(zip_path) as archive:
        names = archive.namelist()
        archive.extractall(unpacked)
    change_a_byte(unpacked / "gugudan.exe", 0x600)
    with zipfile.ZipFile(zip_path, "w") as archive:
        for name in names:
            archive.write(unpacked / name, name)
    write_sums(release)
    run(["gpg", "--batch", "--yes", "--local-user", keys["env"]["GUGUDAN_GPG_KEY"], "--armor",
         "--detach-sign", "--output", str(release / "SHA256SUMS.asc"),
         str(release / "SHA256SUMS")], env=keys["env"])


@pytest.mark.parametrize("tamper, named", [
    (tamper_installer, "-win64.msi"),
    (tamper_sums, "SHA256SUMS"),
    (tamper_signature, "SHA256SUMS.asc"),
    (tamper_program_and_sign_the_sums_again, "-win64.zip: gugudan.exe"),
], ids=["installer", "sums", "signature", "program-resigned-sums"])
def test_tampering_fails_verification_naming_the_file(releases, keys, tmp_path, tamper, named):
    signed, _ = releases
    release = tmp_path / "release"
    shutil.copytree(signed, release)
    tamper(release, keys)
    status, report = verify(release, keys)
    assert status == 1, report
    failed = [line for line in report.splitlines() if line.startswith("FAILED")]
    assert any(named in line for line in failed), report


def test_a_rebuild_that_differs_fails_verification_naming_the_file(releases, keys, tmp_path):
    signed, unsigned = releases
    rebuild = tmp_path / "rebuild"
    shutil.copytree(unsigned, rebuild)
    [zip_path] = rebuild.glob("*.zip")
    with zipfile.ZipFile(zip_path) as archive:
        members = {name: archive.read(name) for name in archive.namelist()}
    members["README.txt"] += b"one line more\r\n"
    with zipfile.ZipFile(zip_path, "w") as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    status, report = verify(signed, keys, rebuild=rebuild)
    assert status == 1, report
    assert f"FAILED  {zip_path.name}: README.txt differs" in report
