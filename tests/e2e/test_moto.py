"""Sign-in, renewal, verification and owner id end to end against moto, a
second user-pool peer with the real service's error names, pool ids and
issuers, which checks SECRET_HASH (moto_peer.MotoPeer). Skipped, with the
reason, where moto is not installed.

Verification reads /tmp/GMTOffset: CTest keeps this file apart from the other
tests that do (RESOURCE_LOCK gmtoffset)."""

import os
import unittest

from harness import (
    LISTING_LABELS, RENEWAL_LABELS, VERIFY_VALID, ToolAssertions, gmt_offset, parse_listing, render_listing,
    renew_lines, run_tool, token_claims, trace_operations)
from moto_peer import REGION, MotoAccount, MotoPeer
from srp_peer import secret_hash
from test_signin import Transport


class AgainstMoto(Transport, ToolAssertions, unittest.TestCase):

    TRANSPORT = "http"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.peer = MotoPeer().start()
        cls.addClassCleanup(cls.peer.stop)
        cls.account = MotoAccount(cls.peer)
        cls.key = cls.peer.served_jwks(cls.account.pool_id)

    def tokens_in(self, path):
        """The access and refresh token of a token file, and its id token when it
        keeps one; [] without a file."""
        if not os.path.exists(path):
            return []
        text = self.read(path)
        labels = LISTING_LABELS if "\nownerid:\n" in text else RENEWAL_LABELS
        id_token = ("idToken:",) if "\nidToken:\n" in text else ()
        values = parse_listing(text, labels + id_token)
        return values[:2] + values[len(labels):]

    def cogauth(self, *args, client=None):
        run = run_tool(["-r", REGION, "-c", client or self.account.client_id, "-o", self.account.pool_suffix,
                        *args], endpoint=self.peer.url)
        self.assertEqual(run.status, 0, run.describe())
        secret = self.account.client_secret
        hidden = [self.account.password, secret,
                  secret_hash(secret, self.account.user_name, self.account.secret_client_id)]
        if "-f" in args:
            hidden += self.tokens_in(args[args.index("-f") + 1])
        for value in hidden:
            self.assertNotIn(value, run.stderr, "a secret value is on stderr")
        return run

    def signin(self, *args, client=None):
        return self.cogauth("-u", self.account.user_name, "-p", self.account.password, *args, "-l",
                            client=client)

    def check_listing(self, text, client_id):
        access, refresh, owner, phone, email, name = parse_listing(text)
        claims = token_claims(access)
        self.assertEqual((claims["token_use"], claims["username"], claims["client_id"], claims["iss"]),
                         ("access", self.account.user_name, client_id, self.account.issuer))
        self.assertEqual((owner, phone, email, name),
                         (claims["sub"], "+15555550100", self.account.email, self.account.user_name))
        self.assertTrue(refresh)
        return claims["sub"]

    def verify(self, path, client_id):
        with gmt_offset(None):
            run = self.cogauth("-k", self.key, "-f", path, "-v", client=client_id)
        self.assertEqual(run.stdout.split("\n")[-2], VERIFY_VALID, run.describe())

    def renew_twice(self, path, client_id, *secret):
        refresh = parse_listing(self.read(path))[1]
        access = None
        for renewal in (1, 2):
            with self.subTest(renewal=renewal):
                run = self.cogauth(*secret, "-f", path, "-n", client=client_id)
                self.assertLines(run, renew_lines(REGION, client_id))
                # moto does not offer GetTokensFromRefreshToken.
                self.assertEqual(trace_operations(run), ["GetTokensFromRefreshToken", "InitiateAuth"])
                new_access, kept = parse_listing(self.read(path), RENEWAL_LABELS)
                self.assertEqual(kept, refresh)
                self.assertNotEqual(new_access, access)
                self.assertEqual(token_claims(new_access)["username"], self.account.user_name)
                access = new_access

    def test_signin_verification_owner_id_and_two_renewals(self):
        client = self.account.client_id
        path = self.token_file()
        self.signin("-f", path)
        sub = self.check_listing(self.read(path), client)
        self.verify(path, client)
        self.assertEqual(self.cogauth("-f", path, "-i").stdout, "ownerid:\n%s\n\n" % sub)
        self.renew_twice(path, client)
        self.verify(path, client)
        self.assertEqual(self.cogauth("-f", path, "-i").stdout, "ownerid:\n%s\n\n" % sub)

    def test_client_secret_on_every_flow(self):
        client = self.account.secret_client_id
        secret_file = os.path.join(self.tmp, "client-secret")
        with open(secret_file, "w") as f:
            f.write(self.account.client_secret + "\n")
        for flow, secret in (("password", ["-s", self.account.client_secret]), ("srp", ["-S", secret_file])):
            with self.subTest(flow=flow):
                path = self.token_file()
                self.signin(*secret, "-a", flow, "-f", path, client=client)
                self.check_listing(self.read(path), client)
                self.verify(path, client)
                self.renew_twice(path, client, *secret)

    def test_wrong_or_missing_secret_is_refused_and_the_file_kept(self):
        client = self.account.secret_client_id
        path = self.token_file()
        self.signin("-s", self.account.client_secret, "-f", path, client=client)
        before = self.read(path)
        for name, secret in (("wrong", ["-s", self.account.client_secret + "x"]), ("missing", [])):
            with self.subTest(name):
                # moto's message may be empty.
                run = self.cogauth(*secret, "-f", path, "-n", client=client)
                self.assertTrue(run.last_line().startswith("DEBUG - NotAuthorizedException: "), run.describe())
                self.assertEqual(self.read(path), before)
                run = self.signin(*secret, "-a", "srp", "-f", path, client=client)
                self.assertTrue(run.last_line().startswith("DEBUG - NotAuthorizedException: "), run.describe())
                self.assertEqual(self.read(path), before)

    def test_challenge_after_the_password_verifier_is_refused(self):
        before = render_listing(["old-access-token", "old-refresh-token"], RENEWAL_LABELS)
        path = self.token_file(before)
        run = self.cogauth("-u", self.account.temporary_user_name, "-p", self.account.password, "-a", "srp",
                           "-f", path, "-l")
        lines = run.diagnostics()
        self.assertIn("DEBUG - calling Aws::CognitoIdentityProvider::CognitoIdentityProviderClient::"
                      "RespondToAuthChallenge ", lines)
        self.assertFailureLine(run.last_line(), "NEW_PASSWORD_REQUIRED")
        self.assertEqual(self.read(path), before)

    def test_refusals_carry_the_service_error_names(self):
        cases = [("wrong password", self.account.user_name, "Wr0ng-pass!x", "NotAuthorizedException"),
                 ("unknown user", "device-9999", self.account.password, "UserNotFoundException")]
        for name, user, password, error in cases:
            for flow in ("password", "srp"):
                with self.subTest(name, flow=flow):
                    path = self.token_file()
                    run = self.cogauth("-u", user, "-p", password, "-a", flow, "-f", path, "-l")
                    if flow == "srp" and name == "wrong password":
                        # moto accepts any SRP proof: it proves the wiring, not the math.
                        continue
                    self.assertFailureLine(run.last_line(), error)
                    self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
