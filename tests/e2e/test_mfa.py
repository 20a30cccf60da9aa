"""Choice-based sign-in (-a user) and authenticator codes (-T) end to end,
against the tests' own pool peer (srp_peer.SrpPeer with USER_AUTH and MFA
required), which amazon-cognito-identity-js proves first for MFA, with
oathtool making the codes; oathtool is also the reference for every code the
tool sends.

SRP sign-in and the codes read /tmp/GMTOffset: CTest keeps these tests apart
from the other tests that set it (RESOURCE_LOCK gmtoffset)."""

import base64
import concurrent.futures
import os
import re
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from harness import LISTING_LABELS, RENEWAL_LABELS, parse_listing, render_listing
from srp_peer import TOTP_STEP, SrpPeer
from test_srp import PoolPeerCases

SECRET = "N5HLYWOF3QF4SRAAGBNNJYEAYX55I5MBDUDDO2TDC2YUJDPJHIIQ"
OTHER_SECRET = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"
OLD_TOKEN_FILE = render_listing(["old-access-token", "old-refresh-token"], RENEWAL_LABELS)
DEVICE_LABELS = LISTING_LABELS + ("deviceKey:", "deviceGroupKey:", "devicePassword:")


def oathtool(secret, seconds):
    """The code of `secret` at `seconds` since the epoch, by oathtool."""
    if shutil.which("oathtool") is None:
        raise unittest.SkipTest("oathtool is needed (scripts/deps.sh installs it)")
    done = subprocess.run(["oathtool", "--totp", "-b", "-N", "@%d" % seconds, secret],
                          capture_output=True, text=True, check=True)
    return done.stdout.strip()


def spaced(secret):
    """The secret as an authenticator app shows it: lower case, in groups of four."""
    return " ".join(secret[i:i + 4] for i in range(0, len(secret), 4)).lower()


def wait_for_phase(low, high):
    """Sleeps until the second within the 30-second step is in [low, high)."""
    while not low <= time.time() % TOTP_STEP < high:
        time.sleep(0.1)


class MfaAgainstThePoolPeer(PoolPeerCases, unittest.TestCase):

    HIDDEN = (SECRET, spaced(SECRET), OTHER_SECRET)

    def run_against(self, peer, *args):
        run = super().run_against(peer, *args)
        for secret in filter(None, (peer.totp_secret, peer.totp_secret and spaced(peer.totp_secret))):
            self.assertNotIn(secret, run.stderr, "the authenticator secret is on stderr")
        for _, code in peer.codes:
            self.assertNotRegex(run.stderr, r"\b%s\b" % re.escape(code), "an authenticator code is on stderr")
        return run

    def secret_file(self, text=None):
        """A path in a fresh directory of the user's own; with `text`, a file holding it."""
        directory = tempfile.mkdtemp(dir=self.tmp)
        path = os.path.join(directory, "authenticator")
        if text is not None:
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o600)
        return path

    def challenges(self, peer):
        """The ChallengeName and ANSWER of each RespondToAuthChallenge, and
        the other operations, in order."""
        sent = []
        for operation, body in peer.requests:
            if operation == "RespondToAuthChallenge":
                answer = (body.get("ChallengeResponses") or {}).get("ANSWER")
                sent.append(body["ChallengeName"] + (" " + answer if answer else ""))
            else:
                sent.append(operation)
        return sent

    def assertCodesFromOathtool(self, peer, secret, count):
        """The last `count` codes the peer received are oathtool's for the
        second they arrived in (or the one before: the tool made them a
        moment earlier)."""
        self.assertGreaterEqual(len(peer.codes), count)
        for received, code in peer.codes[-count:]:
            self.assertIn(code, {oathtool(secret, int(received)), oathtool(secret, int(received) - 1)})

    def assertSignedIn(self, peer, path, labels=LISTING_LABELS):
        values = parse_listing(self.read(path), labels)
        self.assertIn(values[0], peer.access_tokens)
        self.assertIn(values[1], peer.refresh_tokens)
        self.assertEqual(values[5], peer.USER_ID)
        return values

    # -- the peer, proven by an independent client ----------------------------

    def test_independent_client_enrols_answers_codes_and_a_reused_code_is_refused(self):
        for select, reuse in ((False, "CodeMismatchException"), (True, "ExpiredCodeException")):
            with self.subTest(select_mfa=select), SrpPeer(mfa=True, select_mfa=select, reuse_error=reuse) as peer:
                results = self.independent_client("mfa_js_client.js", peer, peer.PASSWORD)
                asked = ["SELECT_MFA_TYPE", "SOFTWARE_TOKEN_MFA"] if select else ["SOFTWARE_TOKEN_MFA"]
                self.assertEqual(results["enrol"], {"ok": True, "challenges": ["MFA_SETUP"]}, peer.refusals)
                self.assertEqual((results["secret"], peer.totp_name), (peer.totp_secret, "js-device"))
                self.assertEqual(results["next"], {"ok": True, "challenges": asked}, peer.refusals)
                self.assertEqual(results["again"], {"ok": False, "code": reuse, "challenges": asked})
                self.assertEqual(results["wrong"], {"ok": False, "code": "CodeMismatchException",
                                                    "challenges": asked})
                self.assertEqual(peer.refusals, ["code of a step already taken", "code"])

    # -- choice-based sign-in --------------------------------------------------

    def test_choice_based_sign_in(self):
        # name, AvailableChallenges, preference taken, what the tool answers, client secret
        cases = [
            ("preference taken", ["PASSWORD_SRP", "PASSWORD"], True, ["PASSWORD_VERIFIER"], None),
            ("selection with SRP offered", ["EMAIL_OTP", "PASSWORD", "PASSWORD_SRP"], False,
             ["SELECT_CHALLENGE PASSWORD_SRP", "PASSWORD_VERIFIER"], None),
            ("selection with SRP offered, client secret", ["PASSWORD_SRP"], False,
             ["SELECT_CHALLENGE PASSWORD_SRP", "PASSWORD_VERIFIER"], "user-auth-secret-0123456789"),
            ("selection without SRP", ["WEB_AUTHN", "PASSWORD", "EMAIL_OTP"], False,
             ["SELECT_CHALLENGE PASSWORD"], None),
        ]
        for name, offered, preference, answers, client_secret in cases:
            with self.subTest(name), SrpPeer(choices=offered, takes_preference=preference,
                                             client_secret=client_secret) as peer:
                path = self.token_file(OLD_TOKEN_FILE)
                extra = ["-s", client_secret] if client_secret else []
                self.sign_in(peer, path, *extra, flow="user")
                self.assertSignedIn(peer, path)
                self.assertEqual(self.challenges(peer), ["InitiateAuth"] + answers + ["GetUser"], peer.refusals)
                started = peer.requests[0][1]
                self.assertEqual(started["AuthFlow"], "USER_AUTH")
                self.assertEqual(started["AuthParameters"]["PREFERRED_CHALLENGE"], "PASSWORD_SRP")
                self.assertIn("SRP_A", started["AuthParameters"])
                self.assertEqual(peer.refusals, [])

    def test_choice_based_sign_in_offered_only_codes_for_a_person(self):
        with SrpPeer(choices=["EMAIL_OTP", "WEB_AUTHN"]) as peer:
            path = self.token_file(OLD_TOKEN_FILE)
            run = self.sign_in(peer, path, flow="user")
            self.assertEqual(run.last_line(), "DEBUG - SELECT_CHALLENGE: the service offers EMAIL_OTP, WEB_AUTHN "
                                              "but neither PASSWORD_SRP nor PASSWORD, and this tool answers none "
                                              "of them")
            self.assertEqual(self.read(path), OLD_TOKEN_FILE)
            self.assertEqual(run.stdout, "")
            self.assertEqual(peer.operations(), ["InitiateAuth"])

    # -- MFA required ----------------------------------------------------------

    def test_required_mfa_is_answered_with_the_code_of_the_secret(self):
        # name, -a, SELECT_MFA_TYPE first, device tracking (the peer's password flow needs it)
        cases = [("srp", "srp", False, None), ("user, MFA type chosen", "user", True, None),
                 ("password", "password", False, "always")]
        for name, flow, select, devices in cases:
            with self.subTest(name), SrpPeer(mfa=True, totp_secret=SECRET, select_mfa=select, devices=devices,
                                             choices=["PASSWORD_SRP"] if flow == "user" else None) as peer:
                path = self.token_file()
                self.sign_in(peer, path, "-T", self.secret_file(spaced(SECRET) + "\n"), flow=flow)
                self.assertSignedIn(peer, path, DEVICE_LABELS if devices else LISTING_LABELS)
                asked = (["SELECT_MFA_TYPE SOFTWARE_TOKEN_MFA"] if select else []) + ["SOFTWARE_TOKEN_MFA"]
                self.assertEqual([c for c in self.challenges(peer) if "MFA" in c], asked)
                self.assertCodesFromOathtool(peer, SECRET, 1)

    def test_without_a_secret_the_challenges_end_the_sign_in(self):
        for name, options in (("SOFTWARE_TOKEN_MFA", {}), ("SELECT_MFA_TYPE", {"select_mfa": True}),
                              ("MFA_SETUP", {"totp_secret": None})):
            options.setdefault("totp_secret", SECRET)
            with self.subTest(name), SrpPeer(mfa=True, **options) as peer:
                path = self.token_file(OLD_TOKEN_FILE)
                run = self.sign_in(peer, path)
                self.assertEqual(run.last_line(), "DEBUG - %s: the service answered with the challenge %s, which "
                                                  "this tool does not answer" % (name, name))
                self.assertEqual(self.read(path), OLD_TOKEN_FILE)

    def test_codes_sent_to_a_person_are_named(self):
        for challenge in ("SMS_MFA", "EMAIL_OTP"):
            for secret in (None, SECRET):
                with self.subTest(challenge, T=bool(secret)), SrpPeer(mfa=True, message_mfa=challenge,
                                                                      totp_secret=SECRET) as peer:
                    path = self.token_file(OLD_TOKEN_FILE)
                    extra = ["-T", self.secret_file(secret)] if secret else []
                    run = self.sign_in(peer, path, *extra)
                    self.assertEqual(run.last_line(), "DEBUG - %s: the service asks for a code from a message "
                                                      "this tool cannot read" % challenge)
                    self.assertEqual(self.read(path), OLD_TOKEN_FILE)
                    self.assertEqual(peer.operations(), ["InitiateAuth", "RespondToAuthChallenge"])

    def test_a_secret_file_that_cannot_be_used_stops_before_any_request(self):
        # name, what is at the path, the line
        cases = [("a directory", "dir", "cannot read authenticator secret file %s: not a regular file"),
                 ("not base32", "one-8-nine\n", "the authenticator secret file %s holds no base32 secret on its "
                                                 "first line"),
                 ("in a missing directory", None, "cannot read authenticator secret file %s: ")]
        for name, content, line in cases:
            with self.subTest(name), SrpPeer(mfa=True, totp_secret=SECRET) as peer:
                path = self.token_file(OLD_TOKEN_FILE)
                secret = self.secret_file()
                if content == "dir":
                    os.mkdir(secret)
                elif content is None:
                    secret = os.path.join(secret, "authenticator")
                else:
                    secret = self.secret_file(content)
                run = self.sign_in(peer, path, "-T", secret)
                self.assertTrue(run.last_line().startswith(line % secret), run.describe())
                self.assertEqual(peer.operations(), [])
                self.assertEqual(self.read(path), OLD_TOKEN_FILE)

    def test_a_remembered_device_is_not_asked_again(self):
        with SrpPeer(mfa=True, totp_secret=SECRET, devices="always") as peer:
            path = self.token_file()
            secret = self.secret_file(SECRET)
            self.sign_in(peer, path, "-T", secret)
            device = self.assertSignedIn(peer, path, DEVICE_LABELS)[6]
            self.assertTrue(peer.devices[device]["remembered"])
            del peer.requests[:]
            run = self.sign_in(peer, path, "-T", secret)
            self.assertEqual(self.challenges(peer), ["InitiateAuth", "PASSWORD_VERIFIER", "DEVICE_SRP_AUTH",
                                                     "DEVICE_PASSWORD_VERIFIER", "GetUser"], run.describe())
            self.assertEqual(self.assertSignedIn(peer, path, DEVICE_LABELS)[6], device)
            self.assertEqual(len(peer.codes), 1)

    def test_enrolment_writes_the_secret_and_a_later_sign_in_uses_it(self):
        with SrpPeer(mfa=True) as peer:
            path = self.token_file()
            secret = self.secret_file()
            self.sign_in(peer, path, "-T", secret, "-D", "meter-17 hall")
            self.assertSignedIn(peer, path)
            self.assertEqual(self.challenges(peer), ["InitiateAuth", "PASSWORD_VERIFIER", "AssociateSoftwareToken",
                                                     "VerifySoftwareToken", "MFA_SETUP", "GetUser"])
            self.assertEqual(self.read(secret), peer.totp_secret + "\n")
            self.assertEqual(stat.S_IMODE(os.stat(secret).st_mode), 0o600)
            self.assertEqual(os.listdir(os.path.dirname(secret)), ["authenticator"])
            self.assertEqual(peer.totp_name, "meter-17 hall")
            self.assertCodesFromOathtool(peer, peer.totp_secret, 1)
            # The enrolment took this step's code: the next sign-in, in the
            # next step, from a token file of its own.
            enrolled = int(peer.codes[-1][0]) // TOTP_STEP
            time.sleep(max(0, (enrolled + 1) * TOTP_STEP + 0.5 - time.time()))
            del peer.requests[:]
            later = self.token_file()
            run = self.sign_in(peer, later, "-T", secret)
            self.assertTrue(os.path.exists(later), run.describe())
            self.assertSignedIn(peer, later)
            self.assertEqual(self.challenges(peer), ["InitiateAuth", "PASSWORD_VERIFIER", "SOFTWARE_TOKEN_MFA",
                                                     "GetUser"])
            self.assertCodesFromOathtool(peer, peer.totp_secret, 1)

    def test_a_failure_after_the_secret_was_written_leaves_it_for_the_next_sign_in(self):
        with SrpPeer(mfa=True, refuse_setup_answers=1) as peer:
            path = self.token_file(OLD_TOKEN_FILE)
            secret = self.secret_file()
            run = self.sign_in(peer, path, "-T", secret)
            self.assertEqual(run.last_line(), "DEBUG - NotAuthorizedException: Invalid session for the user, "
                                              "session is expired.")
            self.assertEqual(self.read(secret), peer.totp_secret + "\n")
            self.assertEqual(self.read(path), OLD_TOKEN_FILE)
            # The authenticator was enabled: the next sign-in, in the next step, answers with its code.
            enrolled = int(peer.codes[-1][0]) // TOTP_STEP
            time.sleep(max(0, (enrolled + 1) * TOTP_STEP + 0.5 - time.time()))
            del peer.requests[:]
            self.sign_in(peer, path, "-T", secret)
            self.assertSignedIn(peer, path)
            self.assertEqual(self.challenges(peer), ["InitiateAuth", "PASSWORD_VERIFIER", "SOFTWARE_TOKEN_MFA",
                                                     "GetUser"])

    def test_a_secret_file_that_exists_at_setup_is_not_overwritten(self):
        with SrpPeer(mfa=True) as peer:
            path = self.token_file(OLD_TOKEN_FILE)
            secret = self.secret_file(OTHER_SECRET + "\n")
            run = self.sign_in(peer, path, "-T", secret)
            self.assertEqual(run.last_line(), "DEBUG - MFA_SETUP: the service asks to set up an authenticator, and "
                                              "the authenticator secret file %s exists; it is not overwritten "
                                              "(remove it to enrol again)" % secret)
            self.assertEqual(self.read(secret), OTHER_SECRET + "\n")
            self.assertEqual(self.read(path), OLD_TOKEN_FILE)
            self.assertNotIn("AssociateSoftwareToken", peer.operations())

    def test_two_enrolments_at_once_keep_one_secret(self):
        # Both runs reach MFA_SETUP with no secret file; the peer answers
        # their AssociateSoftwareToken only when both have asked, so that
        # both have a new secret to keep at the same moment.
        with SrpPeer(mfa=True) as peer:
            both_asked = threading.Barrier(2, timeout=20)
            peer.before_answer["AssociateSoftwareToken"] = both_asked.wait
            secret = self.secret_file()
            paths = [self.token_file(), self.token_file()]
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                runs = list(pool.map(lambda path: self.sign_in(peer, path, "-T", secret), paths))
            operations = peer.operations()
            self.assertEqual((operations.count("AssociateSoftwareToken"), operations.count("VerifySoftwareToken")),
                             (2, 1), "\n".join(run.describe() for run in runs))
            signed_in = [os.path.exists(path) for path in paths]
            self.assertEqual(sorted(signed_in), [False, True])
            self.assertSignedIn(peer, paths[signed_in.index(True)])
            stopped = runs[signed_in.index(False)]
            self.assertIn("the authenticator secret file %s exists now; it is not overwritten\n" % secret,
                          stopped.stderr)
            self.assertEqual(stopped.last_line(), "DEBUG - MFA_SETUP: the new authenticator secret could not be "
                                                  "kept in %s, so the enrolment stops here" % secret)
            # The one secret written is the one the account took.
            self.assertEqual(self.read(secret), peer.totp_secret + "\n")
            self.assertEqual(os.listdir(os.path.dirname(secret)), ["authenticator"])

    def test_a_secret_the_file_cannot_carry_is_not_enrolled(self):
        # name, the secret's length (base32), whether the secret file (with its
        # line end) is within the 4096 bytes that -T reads
        cases = [("5000 characters", 5000, False), ("one byte over", 4096, False), ("at the limit", 4095, True)]
        for name, length, fits in cases:
            setup = base64.b32encode(os.urandom(length * 5 // 8 + 1)).decode()[:length]
            with self.subTest(name), SrpPeer(mfa=True, setup_secret=setup) as peer:
                path = self.token_file(OLD_TOKEN_FILE)
                secret = self.secret_file()
                run = self.sign_in(peer, path, "-T", secret)
                self.assertNotIn(setup, run.stderr)
                if fits:
                    self.assertSignedIn(peer, path)
                    self.assertEqual(self.read(secret), setup + "\n")
                    self.assertEqual(peer.totp_secret, setup)
                    continue
                self.assertEqual(run.diagnostics()[-2:], [
                    "cannot write authenticator secret file %s: larger than 4096 bytes" % secret,
                    "DEBUG - MFA_SETUP: the new authenticator secret could not be kept in %s, so the enrolment "
                    "stops here" % secret])
                self.assertFalse(os.path.exists(secret))
                self.assertEqual(self.read(path), OLD_TOKEN_FILE)
                self.assertNotIn("VerifySoftwareToken", peer.operations())

    def test_a_wrong_secret_is_refused_by_name_and_nothing_is_written(self):
        with SrpPeer(mfa=True, totp_secret=SECRET) as peer:
            path = self.token_file(OLD_TOKEN_FILE)
            run = self.sign_in(peer, path, "-T", self.secret_file(OTHER_SECRET))
            self.assertFailureLine(run.last_line(), "CodeMismatchException")
            self.assertEqual(self.read(path), OLD_TOKEN_FILE)
            self.assertEqual(peer.refusals, ["code"])
            self.assertCodesFromOathtool(peer, OTHER_SECRET, 1)

    def test_two_sign_ins_within_one_step(self):
        # name, when in the step the first starts, the refusal of a used code,
        # whether the second can wait for the next step within its limit
        cases = [("early in the step", (0.5, 3), "CodeMismatchException", False),
                 ("late in the step", (23.5, 24.5), "ExpiredCodeException", True)]

        def code_steps(peer):
            """The step of each code the peer received, by oathtool: the
            step of its arrival, or one beside it (the tool made it a moment
            earlier; the peer takes both neighbours)."""
            steps = []
            for received, code in peer.codes:
                near = int(received) // TOTP_STEP
                step = next((s for s in (near, near - 1, near + 1) if oathtool(SECRET, s * TOTP_STEP) == code), None)
                self.assertIsNotNone(step, "a code of no step near its arrival")
                steps.append(step)
            return steps

        for name, phase, reuse, waits in cases:
            with self.subTest(name), SrpPeer(mfa=True, totp_secret=SECRET, reuse_error=reuse) as peer:
                path = self.token_file()
                secret = self.secret_file(SECRET)
                wait_for_phase(*phase)
                self.sign_in(peer, path, "-T", secret)
                first = self.read(path)
                started = time.monotonic()
                run = self.sign_in(peer, path, "-T", secret)
                self.assertLess(time.monotonic() - started, 10.5)
                steps = code_steps(peer)
                # Judged by the steps the codes were of, not by the clock: on a
                # slow machine the second sign-in may reach the next step by
                # itself, and then has nothing to wait for.
                if steps[1] > steps[0]:
                    self.assertNotIn("waiting", run.stderr)
                    self.assertEqual(len(steps), 2, steps)
                    self.assertNotEqual(self.read(path), first)
                    self.assertSignedIn(peer, path)
                    self.assertEqual(peer.refusals, [])
                    continue
                if waits:
                    self.assertRegex(run.stderr, r"the authenticator code of this 30-second step was used by an "
                                                 r"earlier sign-in; waiting \d+ s for the next step\n")
                    self.assertNotEqual(self.read(path), first)
                    self.assertSignedIn(peer, path)
                    self.assertEqual(steps[1:], [steps[0], steps[0] + 1])
                else:
                    self.assertRegex(run.last_line(), r"\ADEBUG - %s: the authenticator code of this 30-second step "
                                                      r"was used by an earlier sign-in, and the next step begins in "
                                                      r"\d+ s, too late for this run; sign in again then\Z" % reuse)
                    self.assertEqual(self.read(path), first)
                    self.assertEqual(steps, [steps[0]] * 2)
                self.assertEqual(peer.refusals, ["code of a step already taken"])


if __name__ == "__main__":
    unittest.main()
