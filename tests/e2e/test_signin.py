"""Sign-in (-l) end to end: the real binary against cognito-local and against
a service that misbehaves, over plain HTTP and over HTTPS with a test CA."""

import os
import shutil
import stat
import tempfile
import unittest

from harness import (
    FIXED_TOKENS, ID_TOKEN_PREFIX, REGION, FaultServer, Peer, TestCA, ToolAssertions,
    b64url_json, emulator_prefix, finish_tool, is_failure_line, parse_listing, provision, refused_lines, render_listing,
    run_tool, signin_lines, start_tool, tool_path, user_lines, without_signature)

OLD_TOKEN_FILE = render_listing(["old-access-token", "old-refresh-token"],
                                ("accessToken:", "refreshToken:"))


class Transport:
    """Per-class set-up shared by both suites: a temp dir and, for HTTPS, a CA."""

    TRANSPORT = None

    @classmethod
    def setUpClass(cls):
        tool_path()  # fail early and clearly when the binary is missing
        cls.tmp = tempfile.mkdtemp(prefix="cogauth-e2e-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.tls = TestCA(cls.tmp) if cls.TRANSPORT == "https" else None
        cls.ca_bundle = cls.tls.ca_file if cls.tls else None

    def token_file(self, content=None, mode=0o600):
        """A path in a fresh directory; with `content`, a file holding it."""
        directory = tempfile.mkdtemp(dir=self.tmp)
        path = os.path.join(directory, "tokens")
        if content is not None:
            with open(path, "w") as f:
                f.write(content)
            os.chmod(path, mode)
        return path

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read().decode()


class ProvisionedPeer(Transport):
    """Transport, plus cognito-local started and provisioned once for the class."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.peer = Peer(os.environ.get("COGNITO_LOCAL"), tls=cls.tls).start()
        cls.addClassCleanup(cls.peer.stop)
        cls.account = provision(cls.peer)


class SignInCases(ProvisionedPeer, ToolAssertions):
    """Against cognito-local, provisioned once per class."""

    def signin(self, *extra, user=None, password=None, ca_bundle=True, umask=None):
        user = user or self.account.user
        password = password or user.password
        run = run_tool(["-r", REGION, "-c", self.account.client_id, "-u", user.name,
                        "-p", password, "-o", self.account.pool_suffix, "-l", *extra],
                       endpoint=self.peer.url, umask=umask,
                       ca_bundle=self.ca_bundle if ca_bundle else None)
        self.assertEqual(run.status, 0, run.describe())
        self.assertNoSecrets(run, password)
        return run

    # -- what a good sign-in must produce ---------------------------------

    def check_listing(self, text):
        """`text` is a listing of working tokens of the provisioned user."""
        access, refresh, owner, phone, email, name = parse_listing(text)
        user = self.account.user
        header, claims = (b64url_json(part) for part in access.split(".")[:2])
        self.assertEqual(header["alg"], "RS256")
        self.assertEqual((claims["token_use"], claims["username"], claims["client_id"], claims["iss"]),
                         ("access", user.name, self.account.client_id, self.account.issuer))
        status, found = self.peer.call("GetUser", {"AccessToken": access})
        self.assertEqual(status, 200, found)
        attributes = {a["Name"]: a["Value"] for a in found["UserAttributes"]}
        self.assertEqual((owner, phone, email, name),
                         (attributes["sub"], user.phone, user.email, user.name))
        status, renewed = self.peer.call("InitiateAuth", {
            "AuthFlow": "REFRESH_TOKEN_AUTH", "ClientId": self.account.client_id,
            "AuthParameters": {"REFRESH_TOKEN": refresh}})
        self.assertEqual(status, 200, "the listed refresh token does not work: %s" % renewed)
        self.assertNotIn(user.password, text)
        return found

    def check_signin_diagnostics(self, run, found):
        user = self.account.user

        def id_token_without_signature(line):
            if not line.startswith(ID_TOKEN_PREFIX):
                return False
            parts = line[len(ID_TOKEN_PREFIX):].split(".")
            if len(parts) != 2:
                return False
            header, claims = (b64url_json(part) for part in parts)
            return (header["alg"] == "RS256" and claims["token_use"] == "id"
                    and claims["cognito:username"] == user.name
                    and claims["aud"] == self.account.client_id
                    and claims["iss"] == self.account.issuer)

        self.assertLines(run, signin_lines(
            REGION, self.account.client_id,
            user_lines(found["Username"], found["UserAttributes"]),
            id_token_without_signature))

    # -- the cases ----------------------------------------------------------

    def test_signin_lists_tokens_and_user_on_stdout(self):
        run = self.signin()
        found = self.check_listing(run.stdout)
        self.assertEqual(found["Username"], self.account.user.name)
        self.assertEqual([a["Name"] for a in found["UserAttributes"]].count("sub"), 1)
        self.check_signin_diagnostics(run, found)

    def test_signin_replaces_a_longer_token_file_and_keeps_its_mode(self):
        path = self.token_file("stale line that is longer than any listing\n" * 200, mode=0o640)
        run = self.signin("-f", path)
        self.assertEqual(run.stdout, "")
        written = self.read(path)
        self.check_signin_diagnostics(run, self.check_listing(written))
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["tokens"], "left-over temporary file")

    def test_new_token_file_is_private_whatever_the_umask(self):
        path = self.token_file()
        run = self.signin("-f", path, umask=0)
        self.assertEqual(run.stdout, "")
        self.check_listing(self.read(path))
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

    def test_wrong_password_is_reported_and_token_file_untouched(self):
        wrong = "Wr0ng-pass!x"
        status, refusal = self.peer.call("InitiateAuth", {
            "AuthFlow": "USER_PASSWORD_AUTH", "ClientId": self.account.client_id,
            "AuthParameters": {"USERNAME": self.account.user.name, "PASSWORD": wrong}})
        self.assertEqual(status, 400)
        path = self.token_file(OLD_TOKEN_FILE)
        run = self.signin("-f", path, password=wrong)
        self.assertLines(run, refused_lines(
            REGION, self.account.client_id,
            "DEBUG - %s: %s" % (refusal["__type"], refusal["message"])))
        self.assertEqual(run.stdout, "")
        self.assertEqual(self.read(path), OLD_TOKEN_FILE)

    def test_user_with_temporary_password_is_refused(self):
        path = self.token_file(OLD_TOKEN_FILE)
        run = self.signin("-f", path, user=self.account.temporary_user)
        self.assertFailureLine(run.last_line(), "NEW_PASSWORD_REQUIRED")
        lines = run.diagnostics()
        self.assertFalse([line for line in lines if line.startswith(("User name : ", ID_TOKEN_PREFIX))],
                         run.describe())
        self.assertNotIn("DEBUG - oauth::CognitoAuth::Authenticate returned successfully", lines)
        self.assertEqual(run.stdout, "")
        self.assertEqual(self.read(path), OLD_TOKEN_FILE)


class SignInOverHttp(SignInCases, unittest.TestCase):
    TRANSPORT = "http"


class SignInOverHttps(SignInCases, unittest.TestCase):
    TRANSPORT = "https"

    def test_server_certificate_from_an_unknown_ca_is_refused(self):
        path = self.token_file(OLD_TOKEN_FILE)
        run = self.signin("-f", path, ca_bundle=False)
        self.assertLines(run, refused_lines(REGION, self.account.client_id, is_failure_line))
        self.assertEqual(run.stdout, "")
        self.assertEqual(self.read(path), OLD_TOKEN_FILE)


class FaultCases(Transport, ToolAssertions):
    """Against FaultServer: what the tool does when the service misbehaves."""

    CLIENT = "fault-client-id"
    USER = "fault-user"
    PASSWORD = "Fault-Pa55!word"

    def args(self, *extra, region="us-east-1"):
        return ["-r", region, "-c", self.CLIENT, "-u", self.USER, "-p", self.PASSWORD,
                "-o", "FaultPool1", "-l", *extra]

    def signin(self, server, *extra, **kw):
        run = run_tool(self.args(*extra, **kw), endpoint=server.url, ca_bundle=self.ca_bundle)
        self.assertNoSecrets(run, self.PASSWORD)
        return run

    def test_refused_user_lookup_still_lists_tokens(self):
        with FaultServer("getuser_refused", self.tls) as server:
            run = self.signin(server)
        self.assertEqual(run.status, 0, run.describe())
        # The listing alone, exactly: the id token is kept only in a token file.
        self.assertEqual(run.stdout, render_listing([
            FIXED_TOKENS["AccessToken"], FIXED_TOKENS["RefreshToken"], "", "", "", ""]))
        self.assertLines(run, signin_lines(
            "us-east-1", self.CLIENT,
            ["cannot get the user's attributes: %s: %s" % (FaultServer.GETUSER_ERROR["__type"],
                                                           FaultServer.GETUSER_ERROR["message"])],
            ID_TOKEN_PREFIX + without_signature(FIXED_TOKENS["IdToken"])))
        (auth_op, auth_headers, auth), (user_op, _, lookup) = server.requests
        self.assertEqual((auth_op, user_op), ("InitiateAuth", "GetUser"))
        self.assertEqual(auth_headers.get("Content-Type"), "application/x-amz-json-1.1")
        self.assertEqual(auth, {"AuthFlow": "USER_PASSWORD_AUTH", "ClientId": self.CLIENT,
                                "AuthParameters": {"USERNAME": self.USER, "PASSWORD": self.PASSWORD}})
        self.assertEqual(lookup, {"AccessToken": FIXED_TOKENS["AccessToken"]})

    def test_answer_that_is_not_json_gives_one_failure_line(self):
        with FaultServer("non_json", self.tls) as server:
            run = self.signin(server)
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.stdout, "")
        self.assertLines(run, refused_lines("us-east-1", self.CLIENT, is_failure_line))
        self.assertEqual(server.operations(), ["InitiateAuth"])

    def test_challenge_answer_is_a_failure_without_user_lookup(self):
        path = self.token_file(OLD_TOKEN_FILE)
        with FaultServer("challenge", self.tls) as server:
            run = self.signin(server, "-f", path)
        self.assertEqual(run.status, 0, run.describe())
        self.assertFailureLine(run.last_line(), "NEW_PASSWORD_REQUIRED")
        self.assertEqual(server.operations(), ["InitiateAuth"])
        self.assertEqual(run.stdout, "")
        self.assertEqual(self.read(path), OLD_TOKEN_FILE)

    def test_unanswered_call_is_cut_by_the_alarm_and_password_is_hidden(self):
        path = self.token_file(OLD_TOKEN_FILE)
        with FaultServer("hang", self.tls) as server:
            process = start_tool(self.args("-f", path), endpoint=server.url,
                                 ca_bundle=self.ca_bundle)
            try:
                self.assertTrue(server.request_seen.wait(30), "the sign-in request never arrived")
                with open("/proc/%d/cmdline" % process.pid, "rb") as f:
                    cmdline = f.read()
            finally:
                run = finish_tool(process)
            (_, _, sent), = server.requests
        self.assertEqual(sent["AuthParameters"]["PASSWORD"], self.PASSWORD)
        self.assertIn(self.USER.encode(), cmdline)
        with self.subTest("the password is cleared from the command line others see"):
            if emulator_prefix():
                self.skipTest("under qemu-user the kernel shows the emulator's own arguments, "
                              "which the emulated program cannot reach; that it clears its own "
                              "copy is checked by fuzz_replay_options")
            self.assertNotIn(self.PASSWORD.encode(), cmdline)
        self.assertEqual(run.status, 255, run.describe())
        self.assertTrue(run.stderr.endswith("\ncaught SIGALRM, interrupt"), run.describe())
        self.assertNoSecrets(run, self.PASSWORD)
        self.assertEqual(run.stdout, "")
        self.assertEqual(self.read(path), OLD_TOKEN_FILE)

    def test_region_that_is_not_a_host_label_sends_nothing(self):
        for region in ("evil.example/x#", "eu-west-1.attacker.example", "us east 1"):
            with self.subTest(region=region), FaultServer("getuser_refused", self.tls) as server:
                run = self.signin(server, region=region)
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(server.connections, 0)
                self.assertEqual(run.stdout, "")
                self.assertLines(run, refused_lines(region, self.CLIENT, is_failure_line))


class FaultsOverHttp(FaultCases, unittest.TestCase):
    TRANSPORT = "http"


class FaultsOverHttps(FaultCases, unittest.TestCase):
    TRANSPORT = "https"


if __name__ == "__main__":
    unittest.main()
