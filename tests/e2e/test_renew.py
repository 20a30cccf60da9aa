"""Renewal (-n) end to end: the token file that sign-in wrote, renewed against
cognito-local over HTTPS; refusals, files that cannot be renewed from, and a
service that rotates refresh tokens (FaultServer over HTTP)."""

import os
import re
import time
import unittest

from harness import (
    NO_FILE_LINE, LOAD_FAILURE_LINES, RENEW_BANNER, RENEW_CALL_LINES, RENEWAL_LABELS, REGION, ROTATED_TOKENS, FaultServer,
    ToolAssertions, action_lines, make_jwt, parse_listing, render_listing, renew_lines, run_tool,
    token_claims, trace_operations)
from test_signin import ProvisionedPeer, Transport


class RenewAgainstPeer(ProvisionedPeer, ToolAssertions, unittest.TestCase):
    """cognito-local over HTTPS, provisioned once for the class."""

    TRANSPORT = "https"


    def cogauth(self, *args):
        run = run_tool(["-r", REGION, "-c", self.account.client_id, "-o", self.account.pool_suffix,
                        *args], endpoint=self.peer.url, ca_bundle=self.ca_bundle)
        self.assertEqual(run.status, 0, run.describe())
        self.assertNoSecrets(run, self.account.user.password)
        return run

    def refresh_token_from_peer(self):
        status, answer = self.peer.call("InitiateAuth", {
            "AuthFlow": "USER_PASSWORD_AUTH", "ClientId": self.account.client_id,
            "AuthParameters": {"USERNAME": self.account.user.name,
                               "PASSWORD": self.account.user.password}})
        self.assertEqual(status, 200, answer)
        return answer["AuthenticationResult"]["RefreshToken"]

    def check_renewed(self, run, path, sent_refresh_token, previous_access_token):
        """A successful renewal: its lines, and the file in the renewal form
        with a fresh access token of the user and the refresh token sent."""
        self.assertLines(run, renew_lines(REGION, self.account.client_id))
        self.assertEqual(run.stdout, "")
        # cognito-local does not offer GetTokensFromRefreshToken: the renewal
        # falls back to REFRESH_TOKEN_AUTH.
        self.assertEqual(trace_operations(run), ["GetTokensFromRefreshToken", "InitiateAuth"])
        access, refresh = parse_listing(self.read(path), RENEWAL_LABELS)
        self.assertEqual(refresh, sent_refresh_token)
        self.assertNotEqual(access, previous_access_token)
        claims = token_claims(access)
        self.assertEqual((claims["token_use"], claims["username"], claims["client_id"], claims["iss"]),
                         ("access", self.account.user.name, self.account.client_id, self.account.issuer))
        status, found = self.peer.call("GetUser", {"AccessToken": access})
        self.assertEqual((status, found.get("Username")), (200, self.account.user.name), found)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["tokens"], "left-over temporary file")
        return access

    def test_signin_then_two_renewals_from_the_same_file(self):
        path = self.token_file()
        user = self.account.user
        self.cogauth("-u", user.name, "-p", user.password, "-f", path, "-l")
        access, refresh = parse_listing(self.read(path))[:2]
        for renewal in (1, 2):
            with self.subTest(renewal=renewal):
                # No -u: the user name is not part of a renewal.
                run = self.cogauth("-f", path, "-n")
                access = self.check_renewed(run, path, refresh, access)

    def test_file_that_starts_with_the_refresh_token_is_renewed(self):
        refresh = self.refresh_token_from_peer()
        path = self.token_file("refreshToken:\n%s\n\n" % refresh)
        run = self.cogauth("-f", path, "-n")
        self.check_renewed(run, path, refresh, "")

    def test_refused_renewal_is_reported_and_token_file_untouched(self):
        for name, refresh in [("unknown refresh token", "refresh-token-this-pool-never-issued")]:
            with self.subTest(name):
                status, refusal = self.peer.call("InitiateAuth", {
                    "AuthFlow": "REFRESH_TOKEN_AUTH", "ClientId": self.account.client_id,
                    "AuthParameters": {"REFRESH_TOKEN": refresh}})
                self.assertEqual(status, 400, refusal)
                before = render_listing(["old-access-token", refresh], RENEWAL_LABELS)
                path = self.token_file(before)
                run = self.cogauth("-f", path, "-n")
                self.assertLines(run, renew_lines(
                    REGION, self.account.client_id,
                    "DEBUG - %s: %s" % (refusal["__type"], refusal["message"])))
                self.assertEqual(run.stdout, "")
                self.assertEqual(self.read(path), before)


class RenewWithoutService(Transport, ToolAssertions, unittest.TestCase):
    """Runs that never reach the service, and one against a service that
    rotates refresh tokens; FaultServer over plain HTTP."""

    TRANSPORT = "http"
    CLIENT = "renew-client-id"

    def cogauth(self, server, *args):
        run = run_tool(["-r", "us-east-1", "-c", self.CLIENT, "-o", "RenewPool1", *args],
                       endpoint=server.url)
        self.assertEqual(run.status, 0, run.describe())
        return run

    def test_nothing_to_renew_from_makes_no_call(self):
        cases = [
            ("no -f", None, [NO_FILE_LINE]),
            ("missing file", "missing", LOAD_FAILURE_LINES),
            ("missing directory", "no directory", LOAD_FAILURE_LINES),
            ("empty file", "", LOAD_FAILURE_LINES),
            ("first word is not a token key", "AccessToken:\nabc.def.ghi\n\n", LOAD_FAILURE_LINES),
        ]
        for name, content, lines in cases:
            with self.subTest(name), FaultServer("rotate") as server:
                if content is None:
                    args = []
                elif content == "missing":
                    path = self.token_file()
                    args = ["-f", path]
                elif content == "no directory":
                    path = os.path.join(self.token_file(), "tokens")
                    args = ["-f", path]
                else:
                    path = self.token_file(content)
                    args = ["-f", path]
                run = self.cogauth(server, *args, "-n")
                self.assertEqual(server.connections, 0)
                self.assertEqual(run.stdout, "")
                self.assertLines(run, action_lines("us-east-1", self.CLIENT, lines))
                if content in ("missing", "no directory"):
                    self.assertFalse(os.path.exists(path))
                elif content is not None:
                    self.assertEqual(self.read(path), content)

    def test_file_without_a_refresh_token_makes_no_call(self):
        for name, content in [("access token only", "accessToken:\nabc.def.ghi\n\n"),
                              ("empty refresh token", render_listing(["abc.def.ghi", ""], RENEWAL_LABELS))]:
            with self.subTest(name), FaultServer("rotate") as server:
                path = self.token_file(content)
                run = self.cogauth(server, "-f", path, "-n")
                self.assertEqual(server.connections, 0)
                self.assertEqual(run.stdout, "")
                self.assertLines(run, action_lines("us-east-1", self.CLIENT, [
                    "no refresh token in token file %s, nothing to renew" % path]))
                self.assertEqual(self.read(path), content)

    def test_rotated_refresh_token_is_written_back(self):
        sent = "refresh-token-before-rotation"
        path = self.token_file(render_listing(
            ["access-token-before-rotation", sent, "owner-0001", "+15555550100",
             "device@devices.example.com", "device-0001"]))
        with FaultServer("rotate") as server:
            run = self.cogauth(server, "-u", "device-0001", "-f", path, "-n")
        self.assertLines(run, renew_lines("us-east-1", self.CLIENT))
        self.assertEqual(run.stdout, "")
        # GetTokensFromRefreshToken, which this server does not offer, then
        # one InitiateAuth (no GetUser), carrying the refresh token only.
        self.assertEqual(server.operations(), ["GetTokensFromRefreshToken", "InitiateAuth"])
        _, _, body = server.requests[1]
        self.assertEqual(body, {"AuthFlow": "REFRESH_TOKEN_AUTH", "ClientId": self.CLIENT,
                                "AuthParameters": {"REFRESH_TOKEN": sent}})
        self.assertEqual(self.read(path), render_listing(
            [ROTATED_TOKENS["AccessToken"], ROTATED_TOKENS["RefreshToken"], ROTATED_TOKENS["IdToken"]],
            RENEWAL_LABELS + ("idToken:",)))

    def test_renewal_answered_with_a_challenge_keeps_the_file(self):
        before = render_listing(["access-0", "refresh-0"], RENEWAL_LABELS)
        path = self.token_file(before)
        with FaultServer("challenge") as server:
            run = self.cogauth(server, "-f", path, "-n")
        self.assertLines(run, renew_lines("us-east-1", self.CLIENT, "")[:-2] + [
            "DEBUG - outcome successful: 1",
            "DEBUG - NEW_PASSWORD_REQUIRED: the service answered with the challenge NEW_PASSWORD_REQUIRED, "
            "which this tool does not answer"])
        self.assertEqual(self.read(path), before)

    def test_nothing_is_written_after_the_limit(self):
        """A renewal whose call is never answered: after the call's own line,
        only the trace of the attempt sent before the limit, then the alarm."""
        before = render_listing(["access-0", "refresh-0"], RENEWAL_LABELS)
        path = self.token_file(before)
        with FaultServer("hang") as server:
            run = run_tool(["-r", "us-east-1", "-c", self.CLIENT, "-o", "RenewPool1", "-f", path, "-n"],
                           endpoint=server.url)
        self.assertEqual(run.status, 255, run.describe())
        calling = RENEW_CALL_LINES[-2] + "\n"
        self.assertIn(calling, run.stderr, run.describe())
        after = run.stderr.split(calling, 1)[1].split("\n")
        self.assertEqual(after[-1], "caught SIGALRM, interrupt", run.describe())
        for line in after[:-1]:
            self.assertRegex(line, r"^\[TRACE\] .*: (GetTokensFromRefreshToken|InitiateAuth): attempt \d of \d to ", run.describe())
        self.assertEqual(self.read(path), before)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["tokens"])


class RenewWhenDue(Transport, ToolAssertions, unittest.TestCase):
    """-n -m MINUTES: a renewal only when the access token expires within a
    threshold drawn between MINUTES and 1.5 x MINUTES. The expiry is read on
    the offset-corrected clock (CTest keeps this apart from the tests that set
    /tmp/GMTOffset)."""

    TRANSPORT = "http"
    CLIENT = RenewWithoutService.CLIENT
    cogauth = RenewWithoutService.cogauth
    NOT_DUE = re.compile(r"the access token in token file (.*) is good for another (\d+) minutes; no renewal was due")

    def test_renewal_only_when_due(self):
        # minutes left on the access token (None: no expiry to read; a string:
        # the exp claim itself), runs, whether they renew
        cases = [(30, 10, {False}), (8, 10, {True}), (12, 40, {True, False}), (None, 5, {True}),
                 (str(-2**63), 3, {True})]
        with FaultServer("rotate") as server:
            for left, runs, outcomes in cases:
                with self.subTest(minutes_left=left):
                    claims = {"token_use": "access"}
                    if isinstance(left, str):
                        claims["exp"] = int(left)
                    elif left is not None:
                        claims["exp"] = int(time.time()) + left * 60
                    seen = set()
                    for _ in range(runs):
                        before = render_listing([make_jwt(claims), "refresh-0"], RENEWAL_LABELS)
                        path = self.token_file(before)
                        inode, calls = os.stat(path).st_ino, len(server.requests)
                        run = self.cogauth(server, "-f", path, "-n", "-m", "10")
                        renewed = len(server.requests) > calls
                        seen.add(renewed)
                        if renewed:
                            self.assertEqual(parse_listing(self.read(path), RENEWAL_LABELS)[1],
                                             ROTATED_TOKENS["RefreshToken"])
                        else:
                            self.assertEqual((self.read(path), os.stat(path).st_ino), (before, inode))
                            said = self.NOT_DUE.fullmatch(run.last_line())
                            self.assertIsNotNone(said, run.describe())
                            self.assertEqual(said.group(1), path)
                            self.assertIn(int(said.group(2)), (left - 1, left))
                            self.assertLines(run, action_lines("us-east-1", self.CLIENT, [
                                "", "", RENEW_BANNER, run.last_line()]))
                    self.assertEqual(seen, outcomes)

    def test_m_empty_outside_its_range_or_beside_another_action_is_an_option_error(self):
        path = self.token_file(render_listing(["access-0", "refresh-0"], RENEWAL_LABELS))
        # arguments, the complaint, exit status
        cases = [
            (["-n", "-m", "0"], 'InvalidOption: -m takes whole minutes from 1 to 1440, not "0"', 0),
            (["-n", "-m", "1441"], 'InvalidOption: -m takes whole minutes from 1 to 1440, not "1441"', 0),
            (["-n", "-m", "10m"], 'InvalidOption: -m takes whole minutes from 1 to 1440, not "10m"', 0),
            (["-n", "-m", ""], 'InvalidOption: -m takes whole minutes from 1 to 1440, not ""', 0),
            (["-i", "-m", "10"], "InvalidOption: -m goes with -n alone", 0),
            (["-I", "eu-west-1:x", "-w", "-m", "10"], "InvalidOption: -m goes with -n alone", 1),
        ]
        with FaultServer("rotate") as server:
            for args, complaint, status in cases:
                with self.subTest(args=args):
                    run = run_tool(["-r", "us-east-1", "-c", self.CLIENT, "-o", "RenewPool1", "-f", path, *args],
                                   endpoint=server.url)
                    self.assertEqual((run.status, run.stdout), (status, ""), run.describe())
                    self.assertEqual(run.last_line(), "DEBUG - " + complaint)
            self.assertEqual(server.requests, [])
        self.assertEqual(self.read(path), render_listing(["access-0", "refresh-0"], RENEWAL_LABELS))


if __name__ == "__main__":
    unittest.main()
