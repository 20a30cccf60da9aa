"""Sign-out (-x) end to end: the refresh token revoked (RevokeToken), then the
token file removed; a refusal or an unreachable service keeps the file.
Against the tests' own pool peer (srp_peer.SrpPeer), signed in to with SRP,
and against cognito-local, which offers RevokeToken too.

SRP sign-in reads /tmp/GMTOffset for its TIMESTAMP: CTest keeps these tests
apart from the other tests that set it (RESOURCE_LOCK gmtoffset)."""

import os
import unittest

from harness import REGION, SIGNIN_CALL_LINES, ToolAssertions, action_lines, parse_listing, run_tool
from srp_peer import SrpPeer
from test_signin import ProvisionedPeer
from test_srp import PoolPeerCases

SECRET = "signout-client-secret-0123456789abcdefghijklmnopq"
SIGNOUT_BANNER = "=" * 26 + " Signing Out " + "=" * 27


def signout_lines(region, client_id, last_lines):
    """The lines of a sign-out that reached the service, up to RevokeToken's
    outcome check, then `last_lines`."""
    return action_lines(region, client_id, [
        "", "", SIGNOUT_BANNER, "DEBUG - entering oauth::CognitoAuth::signOut"] + SIGNIN_CALL_LINES[1:3] + [
        "DEBUG - calling Aws::CognitoIdentityProvider::CognitoIdentityProviderClient::RevokeToken ",
        "DEBUG - checking outcome"] + last_lines)


class SignOutAgainstThePoolPeer(PoolPeerCases, unittest.TestCase):

    HIDDEN = (SECRET,)
    cogauth = PoolPeerCases.run_against

    def test_sign_out_revokes_the_refresh_token_and_removes_the_file(self):
        for secret in (None, SECRET):
            with self.subTest(secret=bool(secret)), SrpPeer(client_secret=secret) as peer:
                secret_args = ["-s", secret] if secret else []
                path = self.signed_in(peer, *secret_args)
                access, refresh = parse_listing(self.read(path))[:2]
                run = self.cogauth(peer, *secret_args, "-f", path, "-x")
                self.assertLines(run, signout_lines(peer.REGION, peer.CLIENT_ID, [
                    "DEBUG - outcome successful: 1", "signed out; token file %s removed" % path]))
                self.assertEqual(run.stdout, "")
                # The file, its lock and any temporary file are gone.
                self.assertEqual(os.listdir(os.path.dirname(path)), [])
                self.assertEqual(peer.requests[-1], ("RevokeToken", dict(
                    {"Token": refresh, "ClientId": peer.CLIENT_ID}, **({"ClientSecret": secret} if secret else {}))))
                # The refresh token, and the access token issued with it, are refused afterwards.
                self.assertFalse(peer.live(refresh))
                self.assertFalse(peer._access_ok(access))

    def test_a_refusal_or_no_answer_keeps_the_file(self):
        # name, the tool's extra arguments, whether the peer still answers
        cases = [("wrong secret", ["-s", SECRET + "x"], True), ("no service", ["-s", SECRET], False)]
        for name, extra, answering in cases:
            with self.subTest(name):
                with SrpPeer(client_secret=SECRET) as peer:
                    path = self.signed_in(peer, "-s", SECRET)
                    before = self.read(path)
                    if answering:
                        run = self.cogauth(peer, *extra, "-f", path, "-x")
                        self.assertEqual(peer.refusals, ["ClientSecret of the revocation"])
                        self.assertFailureLine(run.last_line(), "NotAuthorizedException")
                if not answering:
                    # The peer is gone: nothing listens at its address.
                    run = self.cogauth(peer, *extra, "-f", path, "-x")
                    self.assertFailureLine(run.last_line())
                self.assertLines(run, signout_lines(peer.REGION, peer.CLIENT_ID, [
                    "DEBUG - outcome successful: 0", run.last_line()]))
                self.assertEqual(self.read(path), before)
                self.assertEqual(os.listdir(os.path.dirname(path)), ["tokens"])

    def test_nothing_to_sign_out_makes_no_call(self):
        with SrpPeer() as peer:
            path = self.token_file("accessToken:\nabc.def.ghi\n\n")
            run = self.cogauth(peer, "-f", path, "-x")
            self.assertEqual(peer.operations(), [])
            self.assertEqual(run.last_line(), "no refresh token in token file %s, nothing to sign out" % path)
            self.assertEqual(self.read(path), "accessToken:\nabc.def.ghi\n\n")


class SignOutAgainstCognitoLocal(ProvisionedPeer, ToolAssertions, unittest.TestCase):

    TRANSPORT = "https"

    def test_sign_out_then_renewal_is_refused(self):
        user = self.account.user
        common = ["-r", REGION, "-c", self.account.client_id, "-o", self.account.pool_suffix]
        path = self.token_file()
        run = run_tool(common + ["-u", user.name, "-p", user.password, "-f", path, "-l"], endpoint=self.peer.url,
                       ca_bundle=self.ca_bundle)
        self.assertEqual(run.status, 0, run.describe())
        refresh = parse_listing(self.read(path))[1]
        run = run_tool(common + ["-f", path, "-x"], endpoint=self.peer.url, ca_bundle=self.ca_bundle)
        self.assertEqual(run.last_line(), "signed out; token file %s removed" % path, run.describe())
        self.assertFalse(os.path.exists(path))
        status, refusal = self.peer.call("InitiateAuth", {
            "AuthFlow": "REFRESH_TOKEN_AUTH", "ClientId": self.account.client_id,
            "AuthParameters": {"REFRESH_TOKEN": refresh}})
        self.assertEqual((status, refusal.get("__type")), (400, "NotAuthorizedException"), refusal)


if __name__ == "__main__":
    unittest.main()
