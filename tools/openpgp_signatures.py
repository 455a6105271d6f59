"""How sign-release, attest and verify-release make and read OpenPGP signatures:
gpg and gpgv do the reading, and their status lines are taken one signature at a time (each NEWSIG
to the next), since gpgv gives a revoked or expired key's signature VALIDSIG and
exit status 0 too. Nothing of a signature is parsed here."""

import collections
import datetime
import os
import re
import resource
import subprocess

from release_setup import GPG, GPGV, KEYS_ENV, TOOL_ENV

# The status words that keep a signature from counting, whatever else gpgv says of it.
BAD_STATUS = {"BADSIG", "ERRSIG", "EXPKEYSIG", "REVKEYSIG", "EXPSIG", "KEYREVOKED",
              "KEYEXPIRED", "NO_PUBKEY", "SIGEXPIRED", "FAILURE", "NODATA"}
REASONS = {"BADSIG": "a BAD signature: the file or the signature was changed",
           "EXPKEYSIG": "made by an expired key", "KEYEXPIRED": "made by an expired key",
           "REVKEYSIG": "made by a revoked key", "KEYREVOKED": "made by a revoked key",
           "EXPSIG": "an expired signature", "SIGEXPIRED": "an expired signature",
           "NO_PUBKEY": "made by a key nobody named", "ERRSIG": "can't be checked",
           "NODATA": "no signature gpgv can read"}
# A status line as gpg writes it; whatever else a line holds (a user ID's U+2028,
# which Python alone would take for a line end, or its words) is no status line.
STATUS_LINE = re.compile(r"\[GNUPG:\] ([A-Z_]+)(?: (.*))?")
# What gpgv may take to read a file of signatures, whatever it holds (compressed
# packets nest, and unpack a thousandfold each): its words, its memory, its time.
MAX_STATUS = 1 << 20
# Far more than a release's signers.
MAX_SIGNATURES = 256
GPGV_MEMORY = 1 << 30
GPGV_SECONDS = 20

# What gpg may take to read a key file (a key's packets repeated in a compressed
# packet cost it minutes), and what it may write.
GPG_SECONDS = 10
MAX_KEYRING = 16 << 20
# The hash algorithms of VALIDSIG that no signature counts with: MD5, SHA-1 and
# RIPEMD-160, whose collisions can be made or are near.
WEAK_HASHES = {"1": "MD5", "2": "SHA-1", "3": "RIPEMD-160"}

Signature = collections.namedtuple("Signature", "fingerprint made why")


def limits(memory, seconds, files):
    """A preexec_fn: the process's memory, processor time and largest file."""
    def limit():
        for kind, value in ((resource.RLIMIT_AS, memory), (resource.RLIMIT_CPU, seconds),
                            (resource.RLIMIT_FSIZE, files)):
            resource.setrlimit(kind, (value, value))
    return limit


def gpg(home, *args):
    """gpg's result, or one that failed, said as gpg would, if it took too long."""
    command = [GPG, "--homedir", home, "--batch", "--no-autostart", "--no-options", *args]
    try:
        return subprocess.run(command, capture_output=True, text=True, errors="replace",
                              env=TOOL_ENV, timeout=2 * GPG_SECONDS,
                              preexec_fn=limits(GPGV_MEMORY, GPG_SECONDS, MAX_KEYRING))
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(command, -1, "", f"gpg: took more than "
                                           f"{2 * GPG_SECONDS} seconds: not read")


def detach_sign(key, path, out):
    """None, or gpg's words on why KEY, in the caller's keyring, could not sign PATH
    into OUT, an armoured detached signature."""
    result = subprocess.run([GPG, "--batch", "--yes", "--local-user", key, "--armor",
                             "--detach-sign", "--output", out, path], capture_output=True,
                            text=True, errors="replace", env=KEYS_ENV, timeout=300)
    return None if result.returncode == 0 and os.path.isfile(out) else (
        f"{result.stdout}{result.stderr}".strip() or f"gpg: exit status {result.returncode}")


def primary_fingerprints(home):
    """The fingerprints of the primary keys in HOME's keyring, each once."""
    primaries, primary_next = [], False
    for line in gpg(home, "--with-colons", "--fixed-list-mode", "--list-keys").stdout.split("\n"):
        kind = line.split(":", 1)[0]
        if kind in ("pub", "sub"):
            primary_next = kind == "pub"
        elif kind == "fpr" and primary_next:
            primaries.append(line.split(":")[9])
            primary_next = False
    return list(dict.fromkeys(primaries))


def made(stamp):
    return (datetime.datetime.fromtimestamp(int(stamp), datetime.timezone.utc)
            .strftime("%Y-%m-%d %H:%M:%S UTC") if stamp.isdigit() else "at a time unknown")


def signatures(keyring, signature, data, work, alone=False):
    """([Signature] of each signature in the file SIGNATURE of the file DATA, in
    order, None), or (None, why gpgv could not say). A Signature's fingerprint is
    its primary key's if it is good, by a key of KEYRING neither revoked nor
    expired, with a hash that holds; else None, and why says why not. ALONE: the
    file must hold signatures only, every one of them good (gpgv's exit status 0
    says so)."""
    status = os.path.join(work, "gpgv.status")
    try:
        # Its words into a file no larger than MAX_STATUS: a signature file that
        # would have it say more is no release's.
        with open(status, "wb") as out:
            result = subprocess.run([GPGV, "--status-fd", "1", "--keyring", keyring, signature,
                                     data], stdout=out, stderr=subprocess.DEVNULL,
                                    stdin=subprocess.DEVNULL, env=TOOL_ENV,
                                    timeout=2 * GPGV_SECONDS,
                                    preexec_fn=limits(GPGV_MEMORY, GPGV_SECONDS, MAX_STATUS))
    except subprocess.TimeoutExpired:
        return None, f"gpgv took more than {2 * GPGV_SECONDS} seconds to read it"
    if result.returncode < 0 or os.path.getsize(status) >= MAX_STATUS:
        return None, ("gpgv was stopped reading it: more signatures, or more to unpack, than "
                      "a release's")
    with open(status, "rb") as file:
        lines = file.read().decode("utf-8", "replace").split("\n")
    groups = []
    for line in lines:
        found = STATUS_LINE.fullmatch(line)
        if not found:
            continue
        word, rest = found.group(1), (found.group(2) or "").split(" ")
        if word == "NEWSIG":
            groups.append([])
        elif groups:
            groups[-1].append((word, rest))
    if len(groups) > MAX_SIGNATURES:
        return None, f"more than {MAX_SIGNATURES} signatures, which no release has"
    found = [verdict(group) for group in groups]
    if alone and result.returncode != 0 and all(s.fingerprint for s in found):
        return None, f"gpgv does not call it good (exit status {result.returncode})"
    return found, None


def verdict(group):
    """The Signature of one signature's status lines."""
    words = [word for word, _ in group]
    bad = [word for word in dict.fromkeys(words) if word in BAD_STATUS]
    if "NO_PUBKEY" in bad:
        bad = ["NO_PUBKEY"]  # which is why gpgv can't check it (ERRSIG)
    if bad:
        return Signature(None, None, "; ".join(dict.fromkeys(REASONS.get(w, w) for w in bad)))
    good = [rest for word, rest in group if word == "GOODSIG"]
    valid = [rest for word, rest in group if word == "VALIDSIG"]
    # One good signature, whose key (VALIDSIG's first field, its last the primary
    # key's) is the one GOODSIG names by its key ID.
    if len(good) != 1 or len(valid) != 1 or len(valid[0]) < 10 or not good[0][0] or (
            not valid[0][0].endswith(good[0][0])):
        return Signature(None, None, "not one good signature gpgv vouches for")
    if valid[0][7] in WEAK_HASHES:
        return Signature(None, None, f"made with {WEAK_HASHES[valid[0][7]]}, a hash too weak "
                         "to hold")
    return Signature(valid[0][-1], made(valid[0][2]), None)
