"""Verification (-v) end to end: tokens issued by cognito-local checked with
its key (as PEM, as the JWK set it serves, as one JWK, and from files), and
tokens that the tests sign with keys of their own.

Every run here reads /tmp/GMTOffset; the runs set it through gmt_offset() and
CTest keeps this file apart from the other tests that verify (RESOURCE_LOCK
gmtoffset)."""

import calendar
import json
import math
import os
import time
import unittest

from harness import (
    NO_FILE_LINE, RENEWAL_LABELS, REGION, VERIFY_NOT_VALID, VERIFY_VALID, ToolAssertions,
    action_lines, cognito_local_public_pem, expected_issuer, format_time_point, gmt_offset,
    parse_time_point, provision, render_listing, run_tool, served_jwks, sign_rs256, token_claims,
    verify_lines)
from test_signin import ProvisionedPeer, Transport

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")


def data_text(name):
    with open(os.path.join(DATA, name)) as f:
        return f.read()


class Verification(Transport, ToolAssertions):
    """Runs the verify action and checks everything it writes."""

    TRANSPORT = "http"
    CLIENT = "verify-client-id"

    def verify(self, path, key, region, pool_suffix, offset=None, client=None):
        """One verify run with /tmp/GMTOffset holding `offset` (None: absent)
        and -c `client` (None: self.CLIENT; "": no -c). Returns the run and
        the window in which its clock had to read."""
        client = self.CLIENT if client is None else client
        args = ["-r", region] + (["-c", client] if client else []) + ["-o", pool_suffix]
        args += ["-f", path] if path is not None else []
        args += ["-k", key] if key is not None else []
        with gmt_offset(offset):
            before = time.time()
            run = run_tool(args + ["-v"])
            after = time.time()
        self.assertEqual(run.status, 0, run.describe())
        shift = -60 * (offset or 0)
        return run, (math.floor(before + shift), math.floor(after + shift))

    def check(self, run, region, issuer, key, claims=None, window=None, error=None, iat=True,
              client=None, why=None):
        """The lines of a verification of a token whose file loaded. With a
        `window`, the signature was checked: the clock was read, and the time
        lines printed when the token has "exp" ("iat: " too unless `iat` is
        False). `why` is the line that says what is wrong with the key."""
        client = self.CLIENT if client is None else client
        result = VERIFY_VALID if error is None else VERIFY_NOT_VALID
        self.assertTrue(run.stdout.endswith("\n"), run.describe())
        out = run.stdout[:-1].split("\n")
        middle = [why] if why is not None else []
        if window is not None:
            err = run.diagnostics()
            clock = [line for line in err if line.startswith("Time (CLOCK) is: ")]
            self.assertEqual(len(clock), 1, run.describe())
            seconds = int(clock[0].split(": ")[1])
            self.assertTrue(window[0] <= seconds <= window[1],
                            "clock read %d, outside %r\n%s" % (seconds, window, run.describe()))
            expected = []
            if "exp" in claims:
                label, _, value = out[0].partition(": ")
                self.assertEqual(label, "time", run.describe())
                self.assertEqual(parse_time_point(value)[0], seconds, run.describe())
                expected = [out[0], "exp: " + format_time_point(claims["exp"])]
                expected += ["iat: " + format_time_point(claims["iat"])] if iat else []
            self.assertEqual(out, expected + [result], run.describe())
            middle = clock
        else:
            self.assertEqual(out, [result], run.describe())
        self.assertLines(run, action_lines(region, client, verify_lines(issuer, key, middle, error)))


class VerifyCognitoLocalTokens(ProvisionedPeer, Verification, unittest.TestCase):
    """Access tokens that cognito-local issued, for two pools."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other_account = provision(cls.peer, user_name="device-0002")
        cls.key = cognito_local_public_pem(os.environ.get("COGNITO_LOCAL"))
        cls.jwks = served_jwks(cls.peer, cls.account.pool_id)
        cls.jwks_file = os.path.join(cls.tmp, "jwks.json")
        with open(cls.jwks_file, "w") as f:
            f.write(cls.jwks)
        cls.pem_file = os.path.join(cls.tmp, "key.pem")
        with open(cls.pem_file, "w") as f:
            f.write(cls.key)

    def tokens(self, account):
        """The access, refresh and id tokens of a fresh sign-in."""
        status, answer = self.peer.call("InitiateAuth", {
            "AuthFlow": "USER_PASSWORD_AUTH", "ClientId": account.client_id,
            "AuthParameters": {"USERNAME": account.user.name, "PASSWORD": account.user.password}})
        self.assertEqual(status, 200, answer)
        result = answer["AuthenticationResult"]
        return result["AccessToken"], result["RefreshToken"], result["IdToken"]

    def token_file_of(self, account, which=0):
        """A token file whose access token is the sign-in's token `which`
        (0: the access token, 2: the id token), and that token's claims."""
        tokens = self.tokens(account)
        return (self.token_file(render_listing([tokens[which], tokens[1]], RENEWAL_LABELS)),
                token_claims(tokens[which]))

    def test_clock_offset_decides_validity(self):
        path, claims = self.token_file_of(self.account)
        self.assertEqual(claims["iss"], self.account.issuer)
        minutes_left = (claims["exp"] - int(time.time())) // 60
        client = self.account.client_id
        cases = [
            ("no offset file: valid", None, None, True),
            # The corrected clock ten minutes past the expiry.
            ("clock past exp", -(minutes_left + 10), "token verification failed: token expired", False),
            # The corrected clock an hour before the token was issued.
            ("clock before iat", 60, "token verification failed: token expired", True),
        ]
        for name, offset, error, iat in cases:
            with self.subTest(name):
                run, window = self.verify(path, self.jwks, REGION, self.account.pool_suffix, offset, client)
                self.check(run, REGION, self.account.issuer, self.jwks, claims, window, error, iat, client)

    def test_every_key_form_verifies(self):
        path, claims = self.token_file_of(self.account)
        self.assertEqual(json.loads(self.jwks)["keys"][0]["kid"], "CognitoLocal")
        single = json.dumps(json.loads(self.jwks)["keys"][0])
        cases = [
            ("JWK set as served", self.jwks, self.account.client_id),
            ("JWK set as served, without -c", self.jwks, ""),
            ("JWK set from a file", "@" + self.jwks_file, self.account.client_id),
            ("one JWK", single, self.account.client_id),
            ("PEM", self.key, self.account.client_id),
            ("PEM from a file", "@" + self.pem_file, ""),
        ]
        for name, key, client in cases:
            with self.subTest(name):
                run, window = self.verify(path, key, REGION, self.account.pool_suffix, client=client)
                self.check(run, REGION, self.account.issuer, key, claims, window, client=client)

    def test_tokens_that_do_not_verify(self):
        own_path, own_claims = self.token_file_of(self.account)
        other_path, other_claims = self.token_file_of(self.other_account)
        id_path, id_claims = self.token_file_of(self.account, which=2)
        _, refresh, _ = self.tokens(self.account)
        refresh_first = self.token_file("refreshToken:\n%s\n\n" % refresh)
        other_key = data_text("jwt_test_other_rsa_public.pem")
        rotated = self.jwks.replace('"CognitoLocal"', '"rotated-away"')
        own = self.account.client_id
        cases = [
            # name, token file, key, -c, claims when checked through, error, line about the key
            # Checked up to the issuer, which names the other pool.
            ("another pool's token", other_path, self.jwks, own, other_claims,
             "token verification failed: claim iss does not match expected", None),
            ("an id token", id_path, self.jwks, own, id_claims,
             "token verification failed: claim token_use does not match expected", None),
            ("another app client's token", own_path, self.jwks, "another-client", own_claims,
             "token verification failed: claim client_id does not match expected", None),
            ("file that starts with the refresh token", refresh_first, self.key, own, None,
             "unspecified error", None),
            ("no -k", own_path, None, own, None, "unspecified error", "public key is empty"),
            ("another key", own_path, other_key, own, None, "unspecified error", None),
            ("a key set whose kids do not match", own_path, rotated, own, None, "unspecified error",
             'no key in the JWK set has the token\'s kid "CognitoLocal" (the set\'s kids: "rotated-away")'),
            ("a key file that is missing", own_path, "@" + self.jwks_file + ".missing", own, None,
             "unspecified error",
             "cannot read key file %s.missing: No such file or directory" % self.jwks_file),
        ]
        for name, path, key, client, claims, error, why in cases:
            with self.subTest(name):
                run, window = self.verify(path, key, REGION, self.account.pool_suffix, client=client)
                self.check(run, REGION, self.account.issuer, key or "", claims,
                           window if claims else None, error, client=client, why=why)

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

    def claims(self, region, **changes):
        now = int(time.time())
        # An expiry past 2038: the time values must not wrap at 32 bits.
        claims = {"sub": "c0ffee00-0000-4000-8000-000000000001", "token_use": "access",
                  "client_id": self.CLIENT, "iss": expected_issuer(region, self.POOL),
                  "iat": now - 60, "exp": 2200000000}
        claims.update(changes)
        return {name: value for name, value in claims.items() if value is not None}

    def test_crafted_tokens(self):
        def tampered(token):
            header, _, signature = token.split(".")
            changed = sign_rs256(dict(self.claims("eu-west-1"), sub="someone-else"),
                                 self.PRIVATE_KEY).split(".")[1]
            return ".".join([header, changed, signature])

        now = int(time.time())
        hs256 = {"alg": "HS256", "typ": "JWT"}
        crit = {"alg": "RS256", "typ": "JWT", "crit": ["exp"]}
        expired = "token verification failed: token expired"
        cases = [
            # name, region, header, claim changes, change to the signed token, checked through, error
            ("valid", "eu-west-1", None, {}, None, True, None),
            ("valid, China region", "cn-north-1", None, {}, None, True, None),
            ("valid without token_use", "eu-west-1", None, {"token_use": None}, None, True, None),
            ("payload changed after signing", "eu-west-1", None, {}, tampered, False, "unspecified error"),
            ("alg HS256", "eu-west-1", hs256, {}, None, False, "token verification failed: wrong algorithm"),
            ("crit in the header", "eu-west-1", crit, {}, None, False,
             "token verification failed: header claim crit is not supported"),
            ("no exp", "eu-west-1", None, {"exp": None}, None, True,
             "token verification failed: decoded_jwt is missing exp claim"),
            ("no client_id", "eu-west-1", None, {"client_id": None}, None, True,
             "token verification failed: decoded_jwt is missing client_id claim"),
            # A device up to a minute behind the service takes a fresh token.
            ("iat 30 s ahead", "eu-west-1", None, {"iat": now + 30}, None, True, None),
            ("iat 90 s ahead", "eu-west-1", None, {"iat": now + 90}, None, True, expired),
            ("nbf 30 s ahead", "eu-west-1", None, {"nbf": now + 30}, None, True, None),
            ("nbf 90 s ahead", "eu-west-1", None, {"nbf": now + 90}, None, True, expired),
        ]
        for name, region, header, changes, change, checked, error in cases:
            with self.subTest(name):
                claims = self.claims(region, **changes)
                token = sign_rs256(claims, self.PRIVATE_KEY, header)
                token = change(token) if change else token
                path = self.token_file(render_listing([token, "unused-refresh-token"], RENEWAL_LABELS))
                run, window = self.verify(path, self.key, region, self.POOL)
                self.check(run, region, claims["iss"], self.key, claims,
                           window if checked else None, error)

    def test_key_under_2048_bits(self):
        claims = self.claims("eu-west-1")
        token = sign_rs256(claims, os.path.join(DATA, "jwt_test_rsa1024_private.pem"))
        path = self.token_file(render_listing([token, "unused-refresh-token"], RENEWAL_LABELS))
        key = data_text("jwt_test_rsa1024_public.pem")
        run, _ = self.verify(path, key, "eu-west-1", self.POOL)
        self.check(run, "eu-west-1", claims["iss"], key, error="unspecified error",
                   why="the RSA key has 1024 bits; at least 2048 are needed")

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
