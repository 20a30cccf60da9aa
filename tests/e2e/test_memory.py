"""What a run leaves in its own memory: the real binary runs under gdb, which
stops it at its last system call (exit_group) and writes its memory to a core
file; no secret that the run handled may be found there, whole or in pieces.

The secrets are random values that the peers hand out (the tokens, the AWS
secret key and session token) or that the test makes (the device password,
the password). A piece is any PIECE characters in a row of a secret's random
part (a JWT's signature; a token without its fixed prefix or its padding).
Those characters are URL-safe or standard base64 of random bytes: 6 random
bits each, but for the last, which may carry only 2; so a piece holds at
least 11 * 6 + 2 = 68 random bits, and the chance that one of a case's
pieces (under 2^10) turns up by chance among the positions of the memory
(under 2^25: a few MiB) is below 2^10 * 2^25 / 2^68 = 2^-33, while any
leftover fragment of 12 characters or more is found.

Not run under a sanitizer (its shadow memory would make the core enormous,
and its own allocation functions stand in for the program's) nor under an
emulator (gdb would stop and dump the emulator, whose own buffers are not
the program's)."""

import json
import os
import re
import secrets
import shlex
import shutil
import struct
import subprocess
import tempfile
import unittest

from harness import (
    RENEWAL_LABELS, TestCA, emulator_prefix, gmt_offset, render_listing, tool_command, tool_env)
from identity_peer import IdentityPeer
from srp_peer import SrpPeer

PIECE = 12
PASSWORD_PREFIX = "Pw-1"
DEVICE_LABELS = ("deviceKey:", "deviceGroupKey:", "devicePassword:")
EXITED = re.compile(r"\[Inferior 1 \(process \d+\) exited (normally|with code (\d+))\]")
WHY_NOT = ("built with sanitizers" if os.environ.get("COGAUTH_SANITIZED") == "1"
           else "run under an emulator" if emulator_prefix() else None)


def random_part(value):
    """The part of a secret that is random: a JWT's signature, else what
    follows a fixed prefix ("refresh.", "IQoJb3+/"), without base64 padding."""
    if value.count(".") == 2:
        return value.rsplit(".", 1)[1]
    for prefix in ("srp-refresh.", "refresh.", "IQoJb3+/", PASSWORD_PREFIX):
        if value.startswith(prefix):
            return value[len(prefix):].rstrip("=")
    return value.rstrip("=")


def memory_of(core):
    """The process's memory in an ELF core file: its PT_LOAD segments, in
    order. (The notes, which hold the registers, are not memory: a register
    holds the last bytes a copy passed through, and goes with the process.)"""
    wide = core[4] == 2  # ELFCLASS64
    order = "<" if core[5] == 1 else ">"
    header = struct.Struct(order + ("32xQ14xHH" if wide else "28xI10xHH"))
    table, entry_size, count = header.unpack_from(core)
    entry = struct.Struct(order + ("IIQQQQ" if wide else "IIIIII"))
    segments = []
    for i in range(count):
        fields = entry.unpack_from(core, table + i * entry_size)
        kind, offset, size = (fields[0], fields[2], fields[5]) if wide else (fields[0], fields[1], fields[4])
        if kind == 1:  # PT_LOAD
            segments.append(core[offset:offset + size])
    return b"".join(segments)


def leftovers(core, named_secrets):
    """{name: (whole copies, pieces found)} of the secrets found in `core`."""
    found = {}
    for name, value in named_secrets:
        part = random_part(value).encode()
        pieces = sum(part[i:i + PIECE] in core for i in range(len(part) - PIECE + 1))
        whole = core.count(value.encode())
        if whole or pieces:
            found[name] = (whole, pieces)
    return found


class RandomPasswordPeer(SrpPeer):
    PASSWORD = PASSWORD_PREFIX + secrets.token_urlsafe(24)


@unittest.skipIf(WHY_NOT, "memory at exit is not looked at when %s" % WHY_NOT)
class MemoryAtExit(unittest.TestCase):

    def setUp(self):
        if shutil.which("gdb") is None:
            self.fail("gdb is needed (scripts/deps.sh)")
        self.directory = tempfile.mkdtemp(prefix="cogauth-memory-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.path = os.path.join(self.directory, "tokens")

    def tokens(self):
        """The access and refresh tokens in the token file."""
        with open(self.path) as f:
            lines = f.read().split("\n")
        self.assertEqual((lines[0], lines[3]), RENEWAL_LABELS)
        return lines[1], lines[4]

    def core_at_exit(self, args, endpoint, ca_bundle=None):
        """Runs the tool with `args` under gdb: (status, stdout, memory at exit)."""
        core = os.path.join(self.directory, "core")
        out = os.path.join(self.directory, "stdout")
        program, *words = tool_command(args)
        # Every mapping gdb can read, whatever the process asked to be left out.
        done = subprocess.run(
            ["gdb", "-batch", "-nx", "-ex", "set use-coredump-filter off", "-ex", "set dump-excluded-mappings on",
             "-ex", "catch syscall exit_group",
             "-ex", "run %s > %s 2> /dev/null < /dev/null" % (shlex.join(words), shlex.quote(out)),
             "-ex", "gcore " + core, "-ex", "continue", program],
            env=tool_env(endpoint, ca_bundle), cwd=self.directory, stdin=subprocess.DEVNULL,
            capture_output=True, text=True, timeout=120)
        exited = EXITED.search(done.stdout)
        if "ptrace: Operation not permitted" in done.stderr:
            self.skipTest("the kernel refuses gdb's ptrace here")
        self.assertTrue(exited and os.path.exists(core), done.stdout + done.stderr)
        with open(core, "rb") as f:
            memory = memory_of(f.read())
        with open(out) as f:
            stdout = f.read()
        os.unlink(core)
        return int(exited.group(2) or "0", 8), stdout, memory

    def assertNothingLeft(self, memory, named_secrets):
        found = leftovers(memory, named_secrets)
        self.assertEqual(found, {}, "secrets in the run's memory at exit, as (whole copies, pieces of %d): %s"
                         % (PIECE, found))

    def credentials_run(self, peer, tls):
        args = ["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix, "-I", peer.identity_pool_id,
                "-f", self.path, "-w"]
        return self.core_at_exit(args, peer.url, tls.ca_file if tls else None)

    def test_credentials_renewed_and_fetched_or_kept_leave_no_secret(self):
        device_password = secrets.token_urlsafe(30)
        for transport in ("http", "https"):
            tls = TestCA(self.directory) if transport == "https" else None
            with IdentityPeer(tls=tls) as peer:
                sent = peer.new_refresh_token()
                # A remembered device: its password is read and written back by every run.
                with open(self.path, "w") as f:
                    f.write(render_listing(("old-access-token", sent, "device-key-1", "-group-1", device_password),
                                           RENEWAL_LABELS + DEVICE_LABELS))
                with self.subTest(transport=transport, run="renewed and fetched"):
                    status, stdout, memory = self.credentials_run(peer, tls)
                    self.assertEqual((status, peer.operations),
                                     (0, ["GetTokensFromRefreshToken", "GetId", "GetCredentialsForIdentity"]), stdout)
                    _, secret_key, session_token = peer.issued[-1]
                    self.assertEqual(json.loads(stdout)["SecretAccessKey"], secret_key)
                    access_token, refresh_token = self.tokens()
                    kept = [("refresh token", refresh_token), ("access token", access_token),
                            ("secret key", secret_key), ("session token", session_token),
                            ("device password", device_password)]
                    self.assertNothingLeft(memory, kept + [("sent refresh token", sent),
                                                           ("id token", peer.id_tokens[-1])])
                with self.subTest(transport=transport, run="answered from kept credentials"):
                    status, stdout, memory = self.credentials_run(peer, tls)
                    self.assertEqual((status, len(peer.operations)), (0, 3), stdout)
                    self.assertEqual(json.loads(stdout)["SessionToken"], session_token)
                    self.assertNothingLeft(memory, kept)

    def test_a_sign_in_leaves_no_secret(self):
        password_file = os.path.join(self.directory, "password")
        with open(password_file, "w") as f:
            f.write(RandomPasswordPeer.PASSWORD + "\n")
        # SRP's timestamp is read on the offset-corrected clock.
        with gmt_offset(None), RandomPasswordPeer() as peer:
            status, stdout, memory = self.core_at_exit(
                ["-r", peer.REGION, "-c", peer.CLIENT_ID, "-o", peer.POOL_NAME, "-u", peer.ALIAS,
                 "-P", password_file, "-a", "srp", "-f", self.path, "-l"], peer.url)
            self.assertEqual(status, 0, stdout)
            access_token, refresh_token = self.tokens()
            self.assertIn(refresh_token, peer.refresh_tokens)
            self.assertNothingLeft(memory, [("password", peer.PASSWORD), ("refresh token", refresh_token),
                                            ("access token", access_token)])


if __name__ == "__main__":
    unittest.main()
