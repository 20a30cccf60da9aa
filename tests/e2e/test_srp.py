"""SRP sign-in (-a srp) and the client secret (-s, -S) end to end, against the
tests' own SRP peer (srp_peer.SrpPeer), which amazon-cognito-identity-js
proves first.

Every SRP sign-in reads /tmp/GMTOffset for its TIMESTAMP: these tests set it
through gmt_offset() and CTest keeps them apart from the other tests that do
(RESOURCE_LOCK gmtoffset)."""

import json
import os
import shutil
import subprocess
import unittest

from harness import (
    ID_TOKEN_PREFIX, RENEWAL_LABELS, ToolAssertions, action_lines, gmt_offset, is_failure_line,
    parse_listing, render_listing, renew_lines, run_tool, signin_lines, token_claims,
    user_lines)
from srp_peer import SrpPeer, secret_hash
from test_signin import Transport

OLD_TOKEN_FILE = render_listing(["old-access-token", "old-refresh-token"], RENEWAL_LABELS)
SECRET = "srp-client-secret-0123456789abcdefghijklmnopqrstuv"
RESPOND_LINES = [
    "DEBUG - calling Aws::CognitoIdentityProvider::CognitoIdentityProviderClient::RespondToAuthChallenge ",
    "DEBUG - checking outcome",
]


def srp_signin_lines(region, client_id, users, id_token_line):
    """A successful SRP sign-in: the password sign-in's lines, with the
    RespondToAuthChallenge call between InitiateAuth's outcome and the result."""
    lines = signin_lines(region, client_id, users, id_token_line)
    at = lines.index("DEBUG - outcome successful: 1") + 1
    return lines[:at] + RESPOND_LINES + ["DEBUG - outcome successful: 1"] + lines[at:]


def peer_modules():
    """node_modules of the build's peer folder (beside cognito-local)."""
    executable = os.environ.get("COGNITO_LOCAL", "")
    return os.path.dirname(os.path.dirname(os.path.abspath(executable)))


class PoolPeerCases(Transport, ToolAssertions):
    """Cases against the tests' own pool peer (srp_peer.SrpPeer) over HTTP:
    the device clock taken as UTC unless a test says otherwise, and runs of
    the tool that keep every secret off standard error."""

    TRANSPORT = "http"
    # Values that no run of the class may show, besides what the peer holds.
    HIDDEN = ()

    def setUp(self):
        offset = gmt_offset(None)
        offset.__enter__()
        self.addCleanup(offset.__exit__, None, None, None)

    def run_against(self, peer, *args):
        run = run_tool(["-r", peer.REGION, "-c", peer.CLIENT_ID, "-o", peer.POOL_NAME, *args], endpoint=peer.url)
        self.assertEqual(run.status, 0, run.describe())
        self.assertNoSecrets(run, SrpPeer.PASSWORD)
        for value in peer.sent_values() + list(peer.refresh_tokens) + list(self.HIDDEN):
            self.assertNotIn(value, run.stderr, "a secret value is on stderr")
        return run

    def sign_in(self, peer, path, *extra, flow="srp"):
        """Sign-in (-l) with the peer's user into the token file `path`."""
        return self.run_against(peer, "-u", SrpPeer.ALIAS, "-p", SrpPeer.PASSWORD, "-a", flow, *extra,
                                "-f", path, "-l")

    def independent_client(self, script, peer, password):
        """The last line of `script` (beside this file) run with node and
        amazon-cognito-identity-js against the peer, as JSON."""
        node = shutil.which("node")
        modules = peer_modules()
        if not node or not os.path.isdir(os.path.join(modules, "amazon-cognito-identity-js")):
            self.fail("node and amazon-cognito-identity-js are needed (scripts/deps.sh <build dir>); "
                      "looked in %s" % modules)
        done = subprocess.run(
            [node, os.path.join(os.path.dirname(os.path.abspath(__file__)), script), peer.url, peer.POOL_ID,
             peer.CLIENT_ID, peer.ALIAS, password],
            env=dict(os.environ, NODE_PATH=modules), capture_output=True, text=True, timeout=60)
        return json.loads(done.stdout.strip().splitlines()[-1])

    def signed_in(self, peer, *extra):
        """A new token file that an SRP sign-in wrote."""
        path = self.token_file()
        self.sign_in(peer, path, *extra)
        return path


class SrpCases(PoolPeerCases, unittest.TestCase):

    HIDDEN = (SECRET,)

    def cogauth(self, peer, *args, password=SrpPeer.PASSWORD, user=SrpPeer.ALIAS):
        run = self.run_against(peer, "-u", user, "-p", password, *args)
        self.assertNoSecrets(run, password)
        return run

    def check_signed_in(self, run, peer, text):
        access, refresh, owner, phone, email, name = parse_listing(text)
        self.assertEqual((owner, phone, email, name), (peer.SUB, "", peer.ALIAS, peer.USER_ID))
        self.assertIn(access, peer.access_tokens)
        self.assertIn(refresh, peer.refresh_tokens)
        self.assertLines(run, srp_signin_lines(
            peer.REGION, peer.CLIENT_ID,
            user_lines(peer.USER_ID, [{"Name": "sub", "Value": peer.SUB}, {"Name": "email", "Value": peer.ALIAS}]),
            lambda line: line.startswith(ID_TOKEN_PREFIX) and len(line.split(".")) == 2))
        self.assertEqual(peer.operations(), ["InitiateAuth", "RespondToAuthChallenge", "GetUser"])
        # The password itself never crosses the wire.
        for _, body in peer.requests:
            self.assertNotIn(SrpPeer.PASSWORD, json.dumps(body))

    # -- the peer, proven by an independent client ----------------------------

    def test_independent_client_signs_in_and_a_wrong_password_is_refused(self):
        with SrpPeer() as peer:
            results = [self.independent_client("srp_js_client.js", peer, password)
                       for password in (peer.PASSWORD, peer.PASSWORD + "x")]
            self.assertEqual(results[0], {"ok": True, "username": peer.USER_ID}, peer.refusals)
            self.assertEqual((results[1]["ok"], results[1]["code"]), (False, "NotAuthorizedException"))
            self.assertEqual(peer.refusals, ["signature"])

    # -- cogauth against the same peer ----------------------------------------

    def test_srp_signin_with_and_without_a_client_secret(self):
        for secret in (None, SECRET):
            with self.subTest(secret=bool(secret)), SrpPeer(client_secret=secret) as peer:
                path = self.token_file(OLD_TOKEN_FILE)
                extra = ["-s", secret] if secret else []
                run = self.cogauth(peer, *extra, "-a", "srp", "-f", path, "-l")
                self.assertEqual(peer.refusals, [])
                self.assertEqual(run.stdout, "")
                self.check_signed_in(run, peer, self.read(path))
                _, started = peer.requests[0]
                self.assertEqual(sorted(started["AuthParameters"]),
                                 (["SECRET_HASH"] if secret else []) + ["SRP_A", "USERNAME"])

    def test_secret_from_a_file_signs_in_and_renews_twice(self):
        secret_file = os.path.join(self.tmp, "client-secret")
        with open(secret_file, "w") as f:
            f.write(SECRET + "\n")
        with SrpPeer(client_secret=SECRET) as peer:
            path = self.token_file()
            run = self.cogauth(peer, "-S", secret_file, "-a", "srp", "-f", path, "-l")
            self.check_signed_in(run, peer, self.read(path))
            refresh = parse_listing(self.read(path))[1]
            # Signed in under the alias; the renewal's SECRET_HASH must be made
            # over the pool's own user name, the access token's "username".
            for renewal in (1, 2):
                with self.subTest(renewal=renewal):
                    run = run_tool(["-r", peer.REGION, "-c", peer.CLIENT_ID, "-S", secret_file, "-f", path, "-n"],
                                   endpoint=peer.url)
                    self.assertLines(run, renew_lines(peer.REGION, peer.CLIENT_ID))
                    access, kept = parse_listing(self.read(path), RENEWAL_LABELS)
                    self.assertEqual(kept, refresh)
                    self.assertEqual(token_claims(access)["username"], peer.USER_ID)
                    for value in peer.sent_values() + [SECRET, kept, access]:
                        self.assertNotIn(value, run.stderr, "a secret value is on stderr")
            self.assertEqual(peer.refusals, [])

    def test_refusals_leave_the_token_file_untouched(self):
        cases = [
            # name, peer secret, tool secret, tamper, password, what the peer refused
            ("wrong password", None, None, None, "Srp-Pa55!wore", ["signature"]),
            ("wrong secret", SECRET, SECRET + "x", None, SrpPeer.PASSWORD, ["SECRET_HASH of InitiateAuth"]),
            ("missing secret", SECRET, None, None, SrpPeer.PASSWORD, ["SECRET_HASH of InitiateAuth"]),
            ("tampered B", None, None, "srp_b", SrpPeer.PASSWORD, ["signature"]),
            ("tampered salt", None, None, "salt", SrpPeer.PASSWORD, ["signature"]),
        ]
        for name, peer_secret, secret, tamper, password, refused in cases:
            with self.subTest(name), SrpPeer(client_secret=peer_secret, tamper=tamper) as peer:
                path = self.token_file(OLD_TOKEN_FILE)
                extra = ["-s", secret] if secret else []
                run = self.cogauth(peer, *extra, "-a", "srp", "-f", path, "-l", password=password)
                self.assertEqual(peer.refusals, refused)
                self.assertFailureLine(run.last_line(), "NotAuthorizedException")
                self.assertNotIn("DEBUG - getting result object", run.diagnostics())
                self.assertEqual(run.stdout, "")
                self.assertEqual(self.read(path), OLD_TOKEN_FILE)

    def test_b_that_is_zero_modulo_n_gets_no_answer(self):
        with SrpPeer(tamper="zero_b") as peer:
            path = self.token_file(OLD_TOKEN_FILE)
            run = self.cogauth(peer, "-a", "srp", "-f", path, "-l")
            self.assertEqual(peer.operations(), ["InitiateAuth"])
            self.assertFailureLine(run.last_line(), "SrpError")
            self.assertIn("SRP_B is 0 modulo N", run.last_line())
            self.assertEqual(self.read(path), OLD_TOKEN_FILE)

    def test_timestamp_follows_the_offset_corrected_clock(self):
        # The device's clock is taken to run 60 minutes ahead of UTC: the
        # TIMESTAMP, an hour behind real time, is refused by the peer.
        with SrpPeer() as peer, gmt_offset(60):
            path = self.token_file(OLD_TOKEN_FILE)
            run = self.cogauth(peer, "-a", "srp", "-f", path, "-l")
            self.assertEqual(len(peer.refusals), 1)
            self.assertTrue(peer.refusals[0].startswith("timestamp"), peer.refusals)
            self.assertEqual(self.read(path), OLD_TOKEN_FILE)

    def test_attribute_values_that_are_not_one_word_are_written_empty(self):
        attributes = [{"Name": "sub", "Value": SrpPeer.SUB},
                      {"Name": "email", "Value": "device@devices.example.com\nusername:\nintruder"},
                      {"Name": "phone_number", "Value": "+1 555 0100"},
                      {"Name": "name", "Value": "Device One"}]
        with SrpPeer(attributes=attributes) as peer:
            path = self.token_file()
            run = self.cogauth(peer, "-a", "srp", "-f", path, "-l")
            self.assertEqual(parse_listing(self.read(path))[2:],
                             [SrpPeer.SUB, "", "", SrpPeer.USER_ID])
            self.assertLines(run, srp_signin_lines(
                peer.REGION, peer.CLIENT_ID,
                ["", "User name : " + SrpPeer.USER_ID, "sub : " + SrpPeer.SUB,
                 "email : device@devices.example.com\\x0Ausername:\\x0Aintruder",
                 "user attribute email holds white space or control characters; it is written empty",
                 "phone_number : +1 555 0100",
                 "user attribute phone_number holds white space or control characters; it is written empty",
                 "name : Device One"],
                lambda line: line.startswith(ID_TOKEN_PREFIX)))

    # -- options that make no request -----------------------------------------

    def test_option_faults_make_no_request(self):
        secret_file = os.path.join(self.tmp, "secret-for-options")
        with open(secret_file, "w") as f:
            f.write(SECRET + "\n")
        empty_file = os.path.join(self.tmp, "empty-secret")
        open(empty_file, "w").close()
        cases = [
            ("-s and -S", ["-s", SECRET, "-S", secret_file, "-l"], "not both"),
            ("missing -S file", ["-S", os.path.join(self.tmp, "absent"), "-l"], "cannot read the client secret file"),
            ("empty -S file", ["-S", empty_file, "-l"], "holds no secret"),
            ("directory as -S", ["-S", self.tmp, "-n", "-f", self.token_file(OLD_TOKEN_FILE)],
             "cannot read the client secret file"),
            ("unknown -a", ["-a", "kerberos", "-l"], '-a takes "password", "srp", "user" or "custom", not "kerberos"'),
        ]
        for name, args, words in cases:
            with self.subTest(name), SrpPeer() as peer:
                run = self.cogauth(peer, *args)
                self.assertEqual(peer.operations(), [])
                self.assertFailureLine(run.last_line(), "InvalidOption")
                self.assertIn(words, run.last_line())
                self.assertEqual(run.stdout, "")

    def test_renewal_with_a_secret_needs_a_user_name_only_for_the_fall_back(self):
        no_name = render_listing(["not-a-token", "some-refresh-token"], RENEWAL_LABELS)
        named = render_listing(["not-a-token", "srp-refresh.unknown", "", "", "", SrpPeer.USER_ID])
        # GetTokensFromRefreshToken takes the secret itself: no user name.
        with SrpPeer(client_secret=SECRET) as peer:
            path = self.token_file(no_name)
            run = self.cogauth(peer, "-s", SECRET, "-f", path, "-n")
            self.assertEqual(peer.operations(), ["GetTokensFromRefreshToken"])
            self.assertEqual(peer.refusals, ["unknown refresh token"])
            self.assertFailureLine(run.last_line(), "NotAuthorizedException")
        with SrpPeer(client_secret=SECRET, offers_refresh_operation=False) as peer:
            path = self.token_file(no_name)
            run = self.cogauth(peer, "-s", SECRET, "-f", path, "-n")
            self.assertEqual(peer.operations(), ["GetTokensFromRefreshToken"])
            self.assertFailureLine(run.last_line(), "MissingUserName")
            self.assertEqual(self.read(path), no_name)
            # The file's "username:" pair names the user when the token does not.
            path = self.token_file(named)
            run = self.cogauth(peer, "-s", SECRET, "-f", path, "-n")
            self.assertEqual(peer.operations()[1:], ["GetTokensFromRefreshToken", "InitiateAuth"])
            self.assertEqual(peer.refusals[-1], "unknown refresh token")
            _, body = peer.requests[-1]
            self.assertEqual(body["AuthParameters"]["SECRET_HASH"],
                             secret_hash(SECRET, SrpPeer.USER_ID, SrpPeer.CLIENT_ID))


if __name__ == "__main__":
    unittest.main()
