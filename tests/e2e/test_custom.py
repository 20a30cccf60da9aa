"""Custom authentication (-a custom -C PROGRAM) end to end, against the tests'
own pool peer (srp_peer.SrpPeer with CUSTOM_AUTH): the nonce signed by the
device's key with the example program of doc/examples (the one the README
shows), SRP first, the authenticator after it, and what ends the sign-in:
a wrong key, a program that fails, prints nothing, hangs, and too many
rounds.

SRP sign-in and the codes read /tmp/GMTOffset: CTest keeps these tests apart
from the other tests that set it (RESOURCE_LOCK gmtoffset)."""

import os
import subprocess
import tempfile
import time
import unittest

from harness import LISTING_LABELS, parse_listing, run_tool
from srp_peer import SrpPeer
from test_srp import PoolPeerCases

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "examples",
                       "sign-challenge-nonce")
SECRET = "N5HLYWOF3QF4SRAAGBNNJYEAYX55I5MBDUDDO2TDC2YUJDPJHIIQ"


def ec_key(directory, name):
    """A new P-256 key in `directory`: (private key file, public key PEM)."""
    private = os.path.join(directory, name + ".pem")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", private],
                   check=True, capture_output=True)
    public = subprocess.run(["openssl", "ec", "-in", private, "-pubout"], check=True, capture_output=True).stdout
    return private, public


def gone(pid):
    """Whether no process `pid` runs (a zombie is not running)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return True


class CustomChallengesAgainstThePoolPeer(PoolPeerCases, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        keys = tempfile.mkdtemp(dir=cls.tmp)
        cls.device_key, cls.device_public = ec_key(keys, "device")
        cls.other_key, _ = ec_key(keys, "other")

    def program(self, text):
        """A program of the test's own in a fresh directory of the user's own."""
        path = os.path.join(tempfile.mkdtemp(dir=self.tmp), "answer")
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o700)
        return path

    def custom(self, peer, program, *extra, key=None):
        """A custom sign-in into a new token file: (run, token file)."""
        path = self.token_file()
        run = run_tool(["-r", peer.REGION, "-c", peer.CLIENT_ID, "-o", peer.POOL_NAME, "-u", SrpPeer.ALIAS,
                        "-a", "custom", "-C", program, *extra, "-f", path, "-l"],
                       endpoint=peer.url, env={"COGAUTH_DEVICE_KEY": key or self.device_key})
        self.assertEqual(run.status, 0, run.describe())
        self.assertNoSecrets(run, SrpPeer.PASSWORD)
        for value in peer.sent_values() + peer.custom_answers:
            self.assertNotIn(value, run.stderr, "a secret value or an answer is on stderr")
        return run, path

    def sent(self, peer):
        sent = []
        for operation, body in peer.requests:
            if operation == "RespondToAuthChallenge":
                sent.append(body["ChallengeName"])
            elif operation == "InitiateAuth":
                parameters = body["AuthParameters"]
                sent.append("%s %s" % (body["AuthFlow"], parameters.get("CHALLENGE_NAME", "")))
                self.assertEqual(parameters["USERNAME"], SrpPeer.ALIAS)
                self.assertEqual("SRP_A" in parameters, "CHALLENGE_NAME" in parameters)
            else:
                sent.append(operation)
        return sent

    def test_the_example_program_signs_the_nonce(self):
        authenticator = os.path.join(tempfile.mkdtemp(dir=self.tmp), "authenticator")
        with open(authenticator, "w") as f:
            f.write(SECRET + "\n")
        os.chmod(authenticator, 0o600)
        # name, peer's options, the tool's options, what is sent
        cases = [
            ("one round", {}, [], ["CUSTOM_AUTH ", "CUSTOM_CHALLENGE", "GetUser"]),
            ("three rounds, client secret", {"custom_rounds": 3, "client_secret": "custom-secret-0123456789"},
             ["-s", "custom-secret-0123456789"],
             ["CUSTOM_AUTH ", "CUSTOM_CHALLENGE", "CUSTOM_CHALLENGE", "CUSTOM_CHALLENGE", "GetUser"]),
            ("SRP first", {}, ["-p", SrpPeer.PASSWORD],
             ["CUSTOM_AUTH SRP_A", "PASSWORD_VERIFIER", "CUSTOM_CHALLENGE", "GetUser"]),
            ("SRP first, then the authenticator", {"mfa": True, "totp_secret": SECRET},
             ["-p", SrpPeer.PASSWORD, "-T", authenticator],
             ["CUSTOM_AUTH SRP_A", "PASSWORD_VERIFIER", "CUSTOM_CHALLENGE", "SOFTWARE_TOKEN_MFA", "GetUser"]),
        ]
        for name, options, extra, sent in cases:
            with self.subTest(name), SrpPeer(custom_key=self.device_public, **options) as peer:
                run, path = self.custom(peer, EXAMPLE, *extra)
                self.assertEqual(self.sent(peer), sent, peer.refusals)
                self.assertEqual(peer.refusals, [])
                values = parse_listing(self.read(path), LISTING_LABELS)
                self.assertIn(values[0], peer.access_tokens)
                self.assertEqual(values[5], peer.USER_ID)

    def test_a_remembered_device_answers_after_the_custom_challenge(self):
        with SrpPeer(custom_key=self.device_public, devices="always") as peer:
            _, path = self.custom(peer, EXAMPLE)
            peer.requests.clear()
            run = run_tool(["-r", peer.REGION, "-c", peer.CLIENT_ID, "-o", peer.POOL_NAME, "-u", SrpPeer.ALIAS,
                            "-a", "custom", "-C", EXAMPLE, "-f", path, "-l"],
                           endpoint=peer.url, env={"COGAUTH_DEVICE_KEY": self.device_key})
            self.assertEqual(run.status, 0, run.describe())
            self.assertEqual(self.sent(peer), ["CUSTOM_AUTH ", "CUSTOM_CHALLENGE", "DEVICE_SRP_AUTH",
                                               "DEVICE_PASSWORD_VERIFIER", "GetUser"], peer.refusals)

    def test_what_ends_a_custom_sign_in_with_its_line(self):
        hang = self.program("#!/bin/sh\nsleep 300 &\necho $! > \"$0.pids\"\necho $$ >> \"$0.pids\"\n"
                            "exec sleep 300\n")
        # name, program, peer's rounds, key, the failure line, answers sent
        cases = [
            ("a wrong key", EXAMPLE, 1, self.other_key,
             "DEBUG - NotAuthorizedException: Incorrect username or password.", 1),
            ("a program that fails", self.program("#!/bin/sh\necho 'no key here' >&2\nexit 3\n"), 1, None,
             "DEBUG - CUSTOM_CHALLENGE: the challenge program %s ended with status 3", 0),
            ("a program that prints nothing", self.program("#!/bin/sh\ncat >/dev/null\n"), 1, None,
             "DEBUG - CUSTOM_CHALLENGE: the challenge program %s wrote no answer on the first line of "
             "its standard output", 0),
            ("a program that hangs", hang, 1, None,
             "DEBUG - CUSTOM_CHALLENGE: the challenge program %s did not finish in the time the run had left; "
             "it was ended", 0),
            ("too many rounds", EXAMPLE, 6, None,
             "DEBUG - CUSTOM_CHALLENGE: the service asks for more than 5 custom answers in one sign-in; "
             "the sign-in stops here", 5),
        ]
        for name, program, rounds, key, line, answers in cases:
            with self.subTest(name), SrpPeer(custom_key=self.device_public, custom_rounds=rounds) as peer:
                run, path = self.custom(peer, program, key=key)
                self.assertEqual(run.last_line(), line.replace("%s", program))
                self.assertEqual(self.sent(peer), ["CUSTOM_AUTH "] + ["CUSTOM_CHALLENGE"] * answers)
                self.assertFalse(os.path.exists(path))
                if program == hang:
                    pids = [int(word) for word in self.read(hang + ".pids").split()]
                    self.assertEqual(len(pids), 2)
                    # SIGKILL is taken at once, but the reaping is init's.
                    for _ in range(100):
                        if all(map(gone, pids)):
                            break
                        time.sleep(0.05)
                    self.assertTrue(all(map(gone, pids)), "a process the program started is left")
                if name == "a program that fails":
                    self.assertIn("challenge program: no key here", run.diagnostics())

    def test_options_that_cannot_be_used(self):
        writable = self.program("#!/bin/sh\necho answer\n")
        os.chmod(writable, 0o722)
        cases = [
            (["-a", "custom"], "DEBUG - InvalidOption: -a custom needs the challenge program (-C)"),
            (["-a", "srp", "-C", EXAMPLE], "DEBUG - InvalidOption: -C is used only with -a custom"),
            (["-a", "custom", "-C", writable],
             "cannot use challenge program %s: writable by group or others" % writable),
        ]
        for args, line in cases:
            with self.subTest(line), SrpPeer(custom_key=self.device_public) as peer:
                run = run_tool(["-r", peer.REGION, "-c", peer.CLIENT_ID, "-o", peer.POOL_NAME, "-u", SrpPeer.ALIAS,
                                *args, "-l"], endpoint=peer.url)
                self.assertEqual(run.last_line(), line)
                self.assertEqual(peer.requests, [])


if __name__ == "__main__":
    unittest.main()
