"""Verification (-v) end to end: tokens issued by cognito-local checked with
its public key, and tokens that the tests sign with a key of their own.

Every run here reads /tmp/GMTOffset; the runs set it through gmt_offset() and
CTest keeps this file apart from the other tests that verify (RESOURCE_LOCK
gmtoffset)."""

import calendar
import math
import os
import time
import unittest

from harness import (
    NO_FILE_LINE, RENEWAL_LABELS, REGION, VERIFY_NOT_VALID, VERIFY_VALID, ToolAssertions,
    action_lines, cognito_local_public_pem, expected_issuer, format_time_point, gmt_offset,
    parse_time_point, provision, render_listing, run_tool, sign_rs256, token_claims, verify_lines)
from test_signin import ProvisionedPeer, Transport

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")


def data_text(name):
    with open(os.path.join(DATA, name)) as f:
        return f.read()


class Verification(Transport, ToolAssertions):
    """Runs the verify action and checks everything it writes."""

    TRANSPORT = "http"
    CLIENT = "verify-client-id"

    def verify(self, path, key, region, pool_suffix, offset=None):
        """One verify run with /tmp/GMTOffset holding `offset` (None: absent).
        Returns the run and the window in which its clock had to read."""
        args = ["-r", region, "-c", self.CLIENT, "-o", pool_suffix]
        args += ["-f", path] if path is not None else []
        args += ["-k", key] if key is not None else []
        with gmt_offset(offset):
            before = time.time()
            run = run_tool(args + ["-v"])
            after = time.time()
        self.assertEqual(run.status, 0, run.describe())
        shift = -60 * (offset or 0)
        return run, (math.floor(before + shift), math.floor(after + shift))

    def check(self, run, region, issuer, key, claims=None, window=None, error=None, iat=True):
        """The lines of a verification of a token whose file loaded. With a
        `window`, the signature was checked: the clock was read and the time
        lines printed ("iat: " too unless `iat` is False)."""
        result = VERIFY_VALID if error is None else VERIFY_NOT_VALID
        self.assertTrue(run.stdout.endswith("\n"), run.describe())
        out = run.stdout[:-1].split("\n")
        middle = []
        if window is not None:
            label, _, value = out[0].partition(": ")
            self.assertEqual(label, "time", run.describe())
            seconds, _ = parse_time_point(value)
            self.assertTrue(window[0] <= seconds <= window[1],
                            "clock read %d, outside %r\n%s" % (seconds, window, run.describe()))
            expected = [out[0], "exp: " + format_time_point(claims["exp"])]
            expected += ["iat: " + format_time_point(claims["iat"])] if iat else []
            self.assertEqual(out, expected + [result], run.describe())
            middle = ["Time (CLOCK) is: %d" % seconds]
        else:
            self.assertEqual(out, [result], run.describe())
        self.assertLines(run, action_lines(region, self.CLIENT, verify_lines(issuer, key, middle, error)))


class VerifyCognitoLocalTokens(ProvisionedPeer, Verification, unittest.TestCase):
    """Access tokens that cognito-local issued, for two pools."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other_account = provision(cls.peer, user_name="device-0002")
        cls.key = cognito_local_public_pem(os.environ.get("COGNITO_LOCAL"))

    def tokens(self, account):
        status, answer = self.peer.call("InitiateAuth", {
            "AuthFlow": "USER_PASSWORD_AUTH", "ClientId": account.client_id,
            "AuthParameters": {"USERNAME": account.user.name, "PASSWORD": account.user.password}})
        self.assertEqual(status, 200, answer)
        result = answer["AuthenticationResult"]
        return result["AccessToken"], result["RefreshToken"]

    def token_file_of(self, account):
        access, refresh = self.tokens(account)
        return self.token_file(render_listing([access, refresh], RENEWAL_LABELS)), token_claims(access)

    def test_clock_offset_decides_validity(self):
        path, claims = self.token_file_of(self.account)
        self.assertEqual(claims["iss"], self.account.issuer)
        minutes_left = (claims["exp"] - int(time.time())) // 60
        cases = [
            ("no offset file: valid", None, None, True),
            # The corrected clock ten minutes past the expiry.
            ("clock past exp", -(minutes_left + 10), "token verification failed: token expired", False),
            # The corrected clock an hour before the token was issued.
            ("clock before iat", 60, "token verification failed: token expired", True),
        ]
        for name, offset, error, iat in cases:
            with self.subTest(name):
                run, window = self.verify(path, self.key, REGION, self.account.pool_suffix, offset)
                self.check(run, REGION, self.account.issuer, self.key, claims, window, error, iat)

    def test_tokens_that_do_not_verify(self):
        own_path, _ = self.token_file_of(self.account)
        other_path, other_claims = self.token_file_of(self.other_account)
        _, refresh = self.tokens(self.account)
        refresh_first = self.token_file("refreshToken:\n%s\n\n" % refresh)
        other_key = data_text("jwt_test_other_rsa_public.pem")
        cases = [
            # Checked up to the issuer, which names the other pool.
            ("another pool's token", other_path, self.key, other_claims,
             "token verification failed: claim iss does not match expected"),
            ("file that starts with the refresh token", refresh_first, self.key, None, "unspecified error"),
            ("no -k", own_path, None, None, "unspecified error"),
            ("another key", own_path, other_key, None, "unspecified error"),
        ]
        for name, path, key, claims, error in cases:
            with self.subTest(name):
                run, window = self.verify(path, key, REGION, self.account.pool_suffix)
                self.check(run, REGION, self.account.issuer, key or "", claims,
                           window if claims else None, error)

    def test_no_file_input(self):
        run, _ = self.verify(None, self.key, REGION, self.account.pool_suffix)
        self.assertEqual(run.stdout, "")
        self.assertLines(run, action_lines(REGION, self.CLIENT, [NO_FILE_LINE]))


class VerifyCraftedTokens(Verification, unittest.TestCase):
    """Tokens signed with the test key pair in tests/data."""

    PRIVATE_KEY = os.path.join(DATA, "jwt_test_rsa_private.pem")
    POOL = "Crafted01"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.key = data_text("jwt_test_rsa_public.pem")

    def claims(self, region):
        now = int(time.time())
        # An expiry past 2038: the time values must not wrap at 32 bits.
        return {"sub": "c0ffee00-0000-4000-8000-000000000001", "token_use": "access",
                "iss": expected_issuer(region, self.POOL), "iat": now - 60, "exp": 2200000000}

    def test_crafted_tokens(self):
        def tampered(token):
            header, _, signature = token.split(".")
            changed = sign_rs256(dict(self.claims("eu-west-1"), sub="someone-else"),
                                 self.PRIVATE_KEY).split(".")[1]
            return ".".join([header, changed, signature])

        hs256 = {"alg": "HS256", "typ": "JWT"}
        cases = [
            # name, region, header, change to the signed token, checked through, error
            ("valid", "eu-west-1", None, None, True, None),
            ("valid, China region", "cn-north-1", None, None, True, None),
            ("payload changed after signing", "eu-west-1", None, tampered, False, "unspecified error"),
            ("alg HS256", "eu-west-1", hs256, None, False, "token verification failed: wrong algorithm"),
        ]
        for name, region, header, change, checked, error in cases:
            with self.subTest(name):
                claims = self.claims(region)
                token = sign_rs256(claims, self.PRIVATE_KEY, header)
                token = change(token) if change else token
                path = self.token_file(render_listing([token, "unused-refresh-token"], RENEWAL_LABELS))
                run, window = self.verify(path, self.key, region, self.POOL)
                self.check(run, region, claims["iss"], self.key, claims,
                           window if checked else None, error)

    def test_clock_after_2038(self):
        """The corrected clock in 2039, past the last second a 32-bit time_t
        holds (2038-01-19 03:14:07): a token that expires in 2100 is valid,
        one that expired in 2039 is not, and every time line shows its year."""
        clock = calendar.timegm((2039, 3, 1, 12, 0, 0))
        offset = -((clock - int(time.time())) // 60)
        issued = calendar.timegm((2038, 6, 1, 0, 0, 0))
        cases = [
            # name, exp, the years of the time lines, error (an expired token
            # stops before its "iat: " line)
            ("expires in 2100", calendar.timegm((2100, 1, 1, 0, 0, 0)),
             ["time: 2039", "exp: 2100", "iat: 2038"], None),
            ("expired in 2039", calendar.timegm((2039, 1, 1, 0, 0, 0)),
             ["time: 2039", "exp: 2039"], "token verification failed: token expired"),
        ]
        for name, expiry, years, error in cases:
            with self.subTest(name):
                claims = dict(self.claims("eu-west-1"), iat=issued, exp=expiry)
                token = sign_rs256(claims, self.PRIVATE_KEY)
                path = self.token_file(render_listing([token, "unused-refresh-token"], RENEWAL_LABELS))
                run, window = self.verify(path, self.key, "eu-west-1", self.POOL, offset)
                self.assertGreater(window[0], 2 ** 31)
                self.check(run, "eu-west-1", claims["iss"], self.key, claims, window, error,
                           iat=error is None)
                time_lines = run.stdout.split("\n")[:len(years)]
                self.assertEqual([line.partition("-")[0] for line in time_lines], years, run.describe())

if __name__ == "__main__":
    unittest.main()
