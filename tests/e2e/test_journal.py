"""Standard error as the journal, and the outcome status (-e).

When JOURNAL_STREAM names the stream that standard error is ("DEVICE:INODE"
of the file the tests send it to), each line starts with its syslog priority:
<3> a failure, <4> a warning, <6> progress, <7> a trace line; otherwise the
lines are as they always were. With -e the status is 1 when the action
failed and 0 when it did what it is for.

Verification reads /tmp/GMTOffset (CTest RESOURCE_LOCK gmtoffset)."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import (
    LISTING_LABELS, RENEWAL_LABELS, FaultServer, LoopbackServer, Run, expected_issuer, make_jwt,
    render_listing, sign_rs256, tool_command, tool_env, tool_path)

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
PRIVATE_KEY = os.path.join(DATA, "jwt_test_rsa_private.pem")
PUBLIC_KEY = os.path.join(DATA, "jwt_test_rsa_public.pem")
REGION = "eu-west-1"
CLIENT = "client-j"
POOL = "Journal01"
OWNER = "0f0f0f0f-1111-2222-3333-444455556666"
TRACE_LINE = re.compile(r"^(<\d>)?(\[TRACE\] .*)$", re.M)


def the_file(device, inode):
    return "%d:%d" % (device, inode)


def run_with_stderr_in_a_file(args, journal_stream=None, endpoint=None):
    """A run whose standard error is a file of its own; `journal_stream`
    makes JOURNAL_STREAM from the file's (st_dev, st_ino), or leaves it
    unset when None."""
    env = tool_env(endpoint)
    env.pop("JOURNAL_STREAM", None)
    with tempfile.TemporaryFile() as err:
        stream = os.fstat(err.fileno())
        if journal_stream is not None:
            env["JOURNAL_STREAM"] = journal_stream(stream.st_dev, stream.st_ino)
        process = subprocess.Popen(tool_command(args), env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=err)
        try:
            out, _ = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise
        err.seek(0)
        text = err.read().decode("utf-8", "replace")
    return Run([tool_path(), *args], process.returncode, out.decode("utf-8", "replace"), text)


def without_trace_times(text):
    """The text with the numbers of its trace lines (time, time left) masked."""
    return TRACE_LINE.sub(lambda m: (m.group(1) or "") + re.sub(r"\d+", "#", m.group(2)), text)


class TokenFiles:
    """Token files in a private directory of the test's own."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="cogauth-journal-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def token_file(self, content, mode=0o600, name="tokens"):
        path = os.path.join(self.directory, name)
        with open(path, "w") as f:
            f.write(content)
        os.chmod(path, mode)
        return path


def renewal_file_content(access_claims=None):
    access = make_jwt(access_claims or {"token_use": "access", "username": "fault-user"})
    return render_listing([access, "opaque.refresh-token-value.from-fault-server"], RENEWAL_LABELS)


def signin_args(*more):
    return ["-r", REGION, "-c", CLIENT, "-u", "device-1", "-p", "Journal-Pa55!", *more]


class JournalLines(TokenFiles, unittest.TestCase):

    def runs(self, args, scenario):
        """The same run with standard error as the journal, then as a plain file."""
        with FaultServer(scenario) as server:
            journal = run_with_stderr_in_a_file(args, the_file, server.url)
        with FaultServer(scenario) as server:
            plain = run_with_stderr_in_a_file(args, None, server.url)
        return journal, plain

    def test_each_line_carries_its_priority(self):
        refused = self.token_file(renewal_file_content(), mode=0o646, name="refused")
        renewable = self.token_file(renewal_file_content())
        # name, arguments, scenario, {line of the plain run: its priority} for
        # the lines that are not progress (<6>) nor traces (<7>)
        cases = [
            ("sign-in refused", signin_args("-l"), "non_json",
             {-1: 3}),
            ("sign-in whose user attributes were refused", signin_args("-l"), "getuser_refused",
             {"cannot get the user's attributes: NotAuthorizedException: Access Token has been revoked": 4}),
            ("renewal", ["-r", REGION, "-c", CLIENT, "-f", renewable, "-n"], "rotate", {}),
            ("refused token file", ["-r", REGION, "-c", CLIENT, "-f", refused, "-n"], "rotate",
             {-3: 3, "token not found!!": 3, "load token fail!!": 3}),
            ("unknown option", ["-Z"], "rotate", {-1: 3}),
        ]
        for name, args, scenario, special in cases:
            with self.subTest(name):
                journal, plain = self.runs(args, scenario)
                self.assertEqual((journal.status, journal.stdout), (plain.status, plain.stdout), journal.describe())
                self.assertTrue(journal.stderr.endswith("\n"), journal.describe())
                lines = plain.stderr.split("\n")[:-1]
                expected = []
                for index, line in enumerate(lines):
                    priority = special.get(line, special.get(index - len(lines)))
                    if priority is None:
                        priority = 7 if line.startswith("[TRACE] ") else 6
                    expected.append("<%d>%s" % (priority, line))
                self.assertEqual(without_trace_times(journal.stderr).split("\n")[:-1],
                                 without_trace_times("\n".join(expected)).split("\n"), journal.describe())

    def test_the_run_limit_alarm_is_a_failure(self):
        path = self.token_file(renewal_file_content())
        for extra in ([], ["-e"]):
            with self.subTest(extra=extra), FaultServer("hang") as server:
                run = run_with_stderr_in_a_file(["-r", REGION, "-c", CLIENT, "-f", path, "-n", *extra],
                                                the_file, server.url)
                self.assertEqual(run.status, 255, run.describe())
                self.assertTrue(run.stderr.endswith("\n<3>caught SIGALRM, interrupt"), run.describe())

    def test_lines_are_unchanged_unless_journal_stream_names_standard_error(self):
        values = [
            ("another inode", lambda dev, ino: the_file(dev, ino + 1)),
            ("another device", lambda dev, ino: the_file(dev + 1, ino)),
            ("trailing junk", lambda dev, ino: the_file(dev, ino) + "x"),
            ("a third number", lambda dev, ino: the_file(dev, ino) + ":0"),
            ("a leading blank", lambda dev, ino: " " + the_file(dev, ino)),
            ("a sign", lambda dev, ino: "+" + the_file(dev, ino)),
            ("hexadecimal device", lambda dev, ino: "0x%x:%d" % (dev, ino)),
            ("the inode alone", lambda dev, ino: str(ino)),
            ("empty", lambda dev, ino: ""),
        ]
        args = signin_args("-l")
        with FaultServer("getuser_refused") as server:
            plain = run_with_stderr_in_a_file(args, None, server.url)
        self.assertIn("cannot get the user's attributes: NotAuthorizedException: Access Token has been revoked\n",
                      plain.stderr)
        for name, value in values:
            with self.subTest(name), FaultServer("getuser_refused") as server:
                run = run_with_stderr_in_a_file(args, value, server.url)
                self.assertEqual((run.status, run.stdout), (plain.status, plain.stdout), run.describe())
                self.assertEqual(without_trace_times(run.stderr), without_trace_times(plain.stderr))


class OutcomeStatus(TokenFiles, unittest.TestCase):

    def respond_revoked(self, headers, body):
        self.revoked.append(headers.get("X-Amz-Target", ""))
        return 200, b"{}", "application/x-amz-json-1.1"

    def test_the_status_tells_the_outcome_with_e_only(self):
        now = int(time.time())
        claims = {"sub": OWNER, "token_use": "access", "client_id": CLIENT,
                  "iss": expected_issuer(REGION, POOL), "iat": now - 60, "exp": 2200000000}
        valid = sign_rs256(claims, PRIVATE_KEY)
        forged = sign_rs256(dict(claims, iss=expected_issuer(REGION, "Other01")), PRIVATE_KEY)
        verify = ["-o", POOL, "-k", "@" + PUBLIC_KEY, "-v"]
        missing = os.path.join(self.directory, "missing")
        far = {"token_use": "access", "username": "fault-user", "exp": now + 30 * 86400}
        identity = ["-I", "eu-west-1:00000000-1111-2222-3333-444444444444", "-o", POOL, "-w"]
        self.revoked = []
        # name, the token file's content (None: no file), arguments after -f,
        # the server (a FaultServer scenario, or "revoke"), status without -e, with -e
        cases = [
            ("-l refused", None, ["-u", "device-1", "-p", "Journal-Pa55!", "-l"], "non_json", 0, 1),
            ("-l tokens written, user attributes refused", None,
             ["-u", "device-1", "-p", "Journal-Pa55!", "-l"], "getuser_refused", 0, 0),
            ("-n renewed", renewal_file_content(), ["-n"], "rotate", 0, 0),
            ("-n refused", renewal_file_content(), ["-n"], "non_json", 0, 1),
            ("-n not due", renewal_file_content(far), ["-n", "-m", "5"], "rotate", 0, 0),
            ("-n without a token file", None, ["-n"], "rotate", 0, 1),
            ("-m unusable", renewal_file_content(), ["-n", "-m", "0"], "rotate", 0, 1),
            ("-v valid", render_listing([valid, "unused"], RENEWAL_LABELS), verify, "rotate", 0, 0),
            ("-v NOT valid", render_listing([forged, "unused"], RENEWAL_LABELS), verify, "rotate", 0, 1),
            ("-i owner id", render_listing([valid, "unused", OWNER, "", "", "device-1"], LISTING_LABELS),
             ["-i"], "rotate", 0, 0),
            ("-i no owner id", renewal_file_content(), ["-i"], "rotate", 0, 1),
            ("-x signed out", renewal_file_content(), ["-x"], "revoke", 0, 0),
            ("-x refused", renewal_file_content(), ["-x"], "non_json", 0, 1),
            ("-w without a token file", None, identity, "rotate", 1, 1),
            ("an unknown option", None, ["-l", "-Z"], "rotate", 0, 0),
        ]
        for name, content, args, server_kind, status, status_e in cases:
            for extra, want in (([], status), (["-e"], status_e)):
                with self.subTest(name, e=bool(extra)):
                    path = self.token_file(content) if content is not None else missing
                    server = (LoopbackServer(self.respond_revoked) if server_kind == "revoke"
                              else FaultServer(server_kind))
                    with server:
                        run = run_with_stderr_in_a_file(["-r", REGION, "-c", CLIENT, "-f", path, *args, *extra],
                                                        None, server.url)
                    self.assertEqual(run.status, want, run.describe())
                    if server_kind == "revoke":
                        self.assertFalse(os.path.exists(path), run.describe())
                    if os.path.exists(path):
                        os.remove(path)
        self.assertEqual(self.revoked, ["AWSCognitoIdentityProviderService.RevokeToken"] * 2)


if __name__ == "__main__":
    unittest.main()
