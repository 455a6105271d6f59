"""What sign-release, attest and verify-release share: where the checkout is, the names
of the release's sums and their signature, every program they run, by its full
path, and the fixed environment they run it in, so that nothing on the caller's
PATH, nor their locale, time zone or git configuration, has a say."""

import os

CHECKOUT_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUMS, SIGNATURE = "SHA256SUMS", "SHA256SUMS.asc"
GPG, GPGV, GIT, MAKE = "/usr/bin/gpg", "/usr/bin/gpgv", "/usr/bin/git", "/usr/bin/make"
OPENSSL, OSSLSIGNCODE, PYTHON = "/usr/bin/openssl", "/usr/bin/osslsigncode", "/usr/bin/python3"
TOOL_ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "TZ": "UTC"}
# For the tools that sign with the caller's own key: gpg keeps the caller's
# GNUPGHOME and agent; nothing else of the caller's environment reaches it.
KEYS_ENV = {**TOOL_ENV, **{k: v for k, v in os.environ.items()
                           if k in ("GNUPGHOME", "HOME", "GPG_TTY")}}


def git_env(env):
    """ENV for git: no system or user configuration, no replacement objects."""
    return {**env, "GIT_NO_REPLACE_OBJECTS": "1", "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_CONFIG_GLOBAL": os.devnull}
