"""What another local user or an unlucky moment must not defeat, end to end:
a stranger's file or link in a sticky directory that everyone can write to,
the password in the process arguments, a CA bundle that must narrow trust,
tokens that arrive just before the run limit, and two runs on one token file.

Files of another user are made by giving them (chown) to a uid that is not
this one, which needs root; those tests are skipped otherwise."""

import fcntl
import os
import select
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from harness import (
    FIXED_TOKENS, LOAD_FAILURE_LINES, RENEWAL_LABELS, ROTATED_TOKENS, FaultServer, Run, TestCA, ToolAssertions,
    action_lines, fault_tokens, finish_tool, is_failure_line, parse_listing, render_listing, renew_lines,
    run_tool, start_tool, tool_command, tool_env, tool_path)

ALARM_MESSAGE = "caught SIGALRM, interrupt"
STRANGER = 54322  # a uid that is neither root nor the directory's owner
CLIENT = "trust-client-id"
USER = "trust-user"
PASSWORD = "Trust-Pa55!word"
OLD_RENEWAL = render_listing(["old-access.token.value", "old-refresh-token"], RENEWAL_LABELS)
SHARED_REASON = "owned by another user (uid %d) in a sticky directory that everyone can write to" % STRANGER


def temp_dir(test):
    directory = tempfile.mkdtemp(prefix="cogauth-trust-")
    test.addCleanup(shutil.rmtree, directory, True)
    return directory


def write_file(path, text, mode=0o600):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def read_file(path):
    with open(path) as f:
        return f.read()


def signin_args(*extra):
    return ["-r", "us-east-1", "-c", CLIENT, "-u", USER, "-o", "TrustPool1", *extra, "-l"]


def renew_args(path):
    return ["-r", "us-east-1", "-c", CLIENT, "-o", "TrustPool1", "-f", path, "-n"]


class TrustServer(FaultServer):
    """FaultServer with answers that a test can time.

      held           InitiateAuth is answered with FIXED_TOKENS once `release`
                     is set; GetUser gets HTTP 400
      late_rotate    a renewal is answered with ROTATED_TOKENS after
                     `before_answer()` (set by the test) returns
      strict_rotate  a renewal is answered only for the current refresh token,
                     with a new one, after `delay` seconds; the old one is
                     revoked at once, and sending it again is refused
    """

    SCENARIOS = FaultServer.SCENARIOS + ("held", "late_rotate", "strict_rotate")
    REVOKED = {"__type": "NotAuthorizedException", "message": "Refresh Token has been revoked"}

    def __init__(self, scenario, tls=None, current="refresh-0", delay=0.0):
        super().__init__(scenario, tls)
        self.before_answer = lambda: None
        self.current = current
        self.delay = delay
        self.generation = 0

    def _ok(self, handler, tokens):
        self._send_json(handler, 200, {"AuthenticationResult": tokens, "ChallengeParameters": {}})

    def _answer(self, handler, operation, body=None):
        renewal = (operation == "InitiateAuth" and isinstance(body, dict)
                   and body.get("AuthFlow") == "REFRESH_TOKEN_AUTH")
        if self.scenario == "held" and operation == "InitiateAuth":
            self.release.wait(30)
            self._ok(handler, FIXED_TOKENS)
        elif self.scenario == "late_rotate" and renewal:
            self.before_answer()
            self._ok(handler, ROTATED_TOKENS)
        elif self.scenario == "strict_rotate" and renewal:
            with self._lock:
                sent = body.get("AuthParameters", {}).get("REFRESH_TOKEN")
                accepted = sent == self.current
                if accepted:
                    self.generation += 1
                    self.current = "refresh-%d" % self.generation
                    tokens = fault_tokens(b"generation-%d-" % self.generation, self.current)
            time.sleep(self.delay)
            if accepted:
                self._ok(handler, tokens)
            else:
                self._send_json(handler, 400, self.REVOKED)
        else:
            super()._answer(handler, operation, body)

    def refresh_tokens_sent(self):
        with self._lock:
            return [body["AuthParameters"]["REFRESH_TOKEN"] for operation, _, body in self.requests
                    if operation == "InitiateAuth" and isinstance(body, dict)]


def needs_root(test):
    if os.geteuid() != 0:
        test.skipTest("needs root, to give files to another user (chown)")


class StrangersFilesInAStickyDirectory(unittest.TestCase, ToolAssertions):
    """root signs in or renews with -f in a sticky directory that everyone can
    write to, where another user has put the token file or a link."""

    def setUp(self):
        needs_root(self)
        tool_path()
        self.shared = os.path.join(temp_dir(self), "shared")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777)
        self.tokens = os.path.join(self.shared, "tokens")

    def test_a_strangers_file_is_neither_written_nor_read(self):
        write_file(self.tokens, OLD_RENEWAL, 0o666)
        os.chown(self.tokens, STRANGER, STRANGER)
        with FaultServer("getuser_refused") as server:
            signin = run_tool(signin_args("-p", PASSWORD, "-f", self.tokens), endpoint=server.url)
        with FaultServer("rotate") as server:
            renewal = run_tool(renew_args(self.tokens), endpoint=server.url)
            self.assertEqual(server.connections, 0)
        for run in (signin, renewal):
            self.assertEqual(run.status, 0, run.describe())
            self.assertEqual(run.stdout, "")
        # The lock, on the token file itself, is where the path is refused.
        self.assertEqual(signin.last_line(), "cannot lock token file %s: %s" % (self.tokens, SHARED_REASON))
        self.assertLines(renewal, action_lines("us-east-1", CLIENT, [
            "cannot lock token file %s: %s" % (self.tokens, SHARED_REASON)] + LOAD_FAILURE_LINES))
        # Still the stranger's file as they left it: no tokens handed to them.
        info = os.stat(self.tokens)
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (STRANGER, 0o666))
        self.assertEqual(read_file(self.tokens), OLD_RENEWAL)
        self.assertEqual(sorted(os.listdir(self.shared)), ["tokens"])

    def test_a_strangers_link_is_not_followed(self):
        # The link leads to a file of root's elsewhere, which must stay as it is.
        victim = write_file(os.path.join(temp_dir(self), "victim"), "root's own file\n")
        os.symlink(victim, self.tokens)
        os.lchown(self.tokens, STRANGER, STRANGER)
        with FaultServer("getuser_refused") as server:
            run = run_tool(signin_args("-p", PASSWORD, "-f", self.tokens), endpoint=server.url)
            self.assertEqual(server.connections, 0)
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.last_line(), "cannot lock token file %s: a symbolic link %s"
                         % (self.tokens, SHARED_REASON))
        self.assertEqual(read_file(victim), "root's own file\n")
        self.assertEqual(os.readlink(self.tokens), victim)


class PasswordFile(unittest.TestCase, ToolAssertions):
    """-P FILE: the password is the first line of FILE, never an argument."""

    def setUp(self):
        tool_path()
        self.dir = temp_dir(self)

    def test_the_password_never_appears_in_the_process_arguments(self):
        password_file = write_file(os.path.join(self.dir, "password"), PASSWORD + "\n")
        with TrustServer("held") as server:
            process = start_tool(signin_args("-P", password_file), endpoint=server.url)
            try:
                self.assertTrue(server.request_seen.wait(30), "the sign-in request never arrived")
                with open("/proc/%d/cmdline" % process.pid, "rb") as f:
                    cmdline = f.read()
            finally:
                server.release.set()
                run = finish_tool(process)
            (_, _, sent), _ = server.requests
        self.assertEqual(sent["AuthParameters"]["PASSWORD"], PASSWORD)
        self.assertIn(password_file.encode(), cmdline)
        self.assertNotIn(PASSWORD.encode(), cmdline)
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(parse_listing(run.stdout)[:2], [FIXED_TOKENS["AccessToken"], FIXED_TOKENS["RefreshToken"]])
        self.assertNoSecrets(run, PASSWORD)

    def test_file_contents_and_the_order_of_p_and_P(self):
        def password_file(name, text):
            return write_file(os.path.join(self.dir, name), text)

        crlf = password_file("crlf", "From-File!1\r\nsecond line\n")
        plain = password_file("plain", "From-File!2")
        too_big = password_file("big", "x" * 4097)
        missing = os.path.join(self.dir, "missing")
        # name, password options, password sent (None: no call), last line
        cases = [
            ("first line without its CR LF", ["-P", crlf], "From-File!1", None),
            ("a file without a line end", ["-P", plain], "From-File!2", None),
            ("-p then -P: the file", ["-p", "From-Argument!3", "-P", plain], "From-File!2", None),
            ("-P then -p: the argument", ["-P", plain, "-p", "From-Argument!3"], "From-Argument!3", None),
            ("missing file", ["-P", missing], None,
             "cannot read password file %s: No such file or directory" % missing),
            ("file over 4 KiB", ["-P", too_big], None,
             "cannot read password file %s: larger than 4096 bytes" % too_big),
        ]
        for name, options, sent, last_line in cases:
            with self.subTest(name), FaultServer("getuser_refused") as server:
                run = run_tool(signin_args(*options), endpoint=server.url)
                self.assertEqual(run.status, 0, run.describe())
                if sent is None:
                    self.assertEqual(server.connections, 0)
                    self.assertEqual(run.last_line(), last_line)
                    self.assertEqual(run.stdout, "")
                else:
                    (_, _, auth), _ = server.requests
                    self.assertEqual(auth["AuthParameters"]["PASSWORD"], sent)
                    self.assertEqual(len(parse_listing(run.stdout)), 6)
                    self.assertNotIn(sent, run.stderr)


class CaBundleReplacesTheSystemStore(unittest.TestCase, ToolAssertions):
    """Each run has a system trust store of its own: a mount namespace in
    which /etc/ssl/certs (libcurl's default CA file and directory) holds test
    CAs only. With AWS_CA_BUNDLE set, that store must not count; without it,
    its file and its directory both do."""

    @classmethod
    def setUpClass(cls):
        tool_path()
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            raise unittest.SkipTest("no mount namespace here (unshare --mount needs root): %s"
                                    % probe.stderr.decode(errors="replace").strip())
        cls.tmp = tempfile.mkdtemp(prefix="cogauth-trust-ca-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        # Names of their own: a CA is looked up by its subject name.
        cls.system_ca = TestCA(cls.make_dir("system"), "cogauth e2e system store CA")
        cls.bundle_ca = TestCA(cls.make_dir("bundle"), "cogauth e2e bundle CA")
        cls.store = cls.make_store("store", [cls.system_ca], [cls.system_ca])

    @classmethod
    def make_dir(cls, name):
        path = os.path.join(cls.tmp, name)
        os.mkdir(path)
        return path

    @classmethod
    def make_store(cls, name, bundle_cas, directory_cas):
        """A store as Debian lays it out, the bundle file and each CA of the
        directory under its subject hash, here with the given CAs in each
        (which may differ)."""
        store = cls.make_dir(name)
        with open(os.path.join(store, "ca-certificates.crt"), "w") as bundle:
            for ca in bundle_cas:
                bundle.write(read_file(ca.ca_file))
        for ca in directory_cas:
            subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca.ca_file],
                                          capture_output=True, text=True, check=True).stdout.strip()
            shutil.copy(ca.ca_file, os.path.join(store, subject_hash + ".0"))
        return store

    def run_with_own_store(self, endpoint, ca_bundle, store=None):
        argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" /etc/ssl/certs && exec "$@"', store or self.store,
                *tool_command(signin_args("-p", PASSWORD))]
        done = subprocess.run(argv, env=tool_env(endpoint, ca_bundle), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        return Run(argv, done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace"))

    def test_trust_comes_from_the_bundle_alone(self):
        # name, server's CA, AWS_CA_BUNDLE, signed in
        cases = [
            ("system store, no bundle", self.system_ca, None, True),
            ("system store only, another CA's bundle", self.system_ca, self.bundle_ca.ca_file, False),
            ("bundle only", self.bundle_ca, self.bundle_ca.ca_file, True),
        ]
        for name, server_ca, bundle, signed_in in cases:
            with self.subTest(name), FaultServer("getuser_refused", server_ca) as server:
                run = self.run_with_own_store(server.url, bundle)
                self.assertEqual(run.status, 0, run.describe())
                if signed_in:
                    self.assertEqual(parse_listing(run.stdout)[0], FIXED_TOKENS["AccessToken"], run.describe())
                else:
                    self.assertEqual(run.stdout, "")
                    self.assertTrue(is_failure_line(run.last_line(), "TlsCertificateError"), run.describe())
                    self.assertEqual(server.requests, [])

    def test_without_a_bundle_the_system_file_and_directory_both_count(self):
        # libcurl's default trust is its CA file and its CA directory together;
        # a CA in either one alone is trusted, whichever is read first.
        directory_ca = TestCA(self.make_dir("directory"), "cogauth e2e directory CA")
        split = self.make_store("split", [self.system_ca], [directory_ca])
        bundle_only = self.make_store("bundle-only", [self.system_ca], [])
        # name, store, server's CA, signed in
        cases = [
            ("CA in the bundle only", split, self.system_ca, True),
            ("CA in the directory only", split, directory_ca, True),
            ("CA in neither", split, self.bundle_ca, False),
            ("no hashed directory, CA in the bundle", bundle_only, self.system_ca, True),
            ("no hashed directory, CA nowhere", bundle_only, directory_ca, False),
        ]
        for name, store, server_ca, signed_in in cases:
            with self.subTest(name), FaultServer("getuser_refused", server_ca) as server:
                run = self.run_with_own_store(server.url, None, store)
                self.assertEqual(run.status, 0, run.describe())
                if signed_in:
                    self.assertEqual(parse_listing(run.stdout)[0], FIXED_TOKENS["AccessToken"], run.describe())
                    self.assertEqual([operation for operation, _, _ in server.requests],
                                     ["InitiateAuth", "GetUser"], run.describe())
                else:
                    self.assertEqual(run.stdout, "")
                    self.assertTrue(is_failure_line(run.last_line(), "TlsCertificateError"), run.describe())
                    self.assertEqual(server.requests, [])


class StalledReader:
    """Reads a pipe in a thread, until told to stop; then fills the pipe so
    that the writer's next write waits until reading resumes."""

    def __init__(self, fd):
        self.fd = fd
        self.chunks = []
        self.paused = threading.Event()
        self.idle = threading.Event()
        self.resumed = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            if self.paused.is_set() and not self.resumed.is_set():
                self.idle.set()
                self.resumed.wait()
            if select.select([self.fd], [], [], 0.05)[0]:
                data = os.read(self.fd, 65536)
                if not data:
                    return
                self.chunks.append(data)

    def stall(self, write_fd):
        self.paused.set()
        self.idle.wait(5)
        # A second, non-blocking opening of the same pipe: the writer's own
        # descriptor stays blocking.
        filler = os.open("/proc/self/fd/%d" % write_fd, os.O_WRONLY | os.O_NONBLOCK)
        try:
            while True:
                os.write(filler, b"\0" * 4096)
        except BlockingIOError:
            pass
        finally:
            os.close(filler)

    def text(self):
        self.thread.join(30)
        return b"".join(self.chunks).replace(b"\0", b"").decode(errors="replace")


class RunLimitAndConcurrentRuns(unittest.TestCase, ToolAssertions):

    def setUp(self):
        tool_path()
        self.dir = temp_dir(self)
        self.tokens = os.path.join(self.dir, "tokens")

    def test_tokens_answered_just_before_the_limit_are_written(self):
        """The rotated refresh token arrives half a second before the limit,
        and the log reader stalls from then on for two seconds, past the
        limit: the new token must reach the file, or the device would keep a
        revoked one, and the stalled log must not keep the run alive past the
        limit (the lines it has no room for are lost)."""
        write_file(self.tokens, OLD_RENEWAL)
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        reader = StalledReader(read_end)
        started = time.monotonic()

        def before_answer():
            time.sleep(max(0.0, started + 9.5 - time.monotonic()))
            reader.stall(write_end)
            threading.Timer(2.0, reader.resumed.set).start()

        with TrustServer("late_rotate") as server:
            server.before_answer = before_answer
            process = subprocess.Popen(tool_command(renew_args(self.tokens)), env=tool_env(server.url),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=write_end)
            try:
                status = process.wait(60)
            finally:
                os.close(write_end)
            elapsed = time.monotonic() - started
            stderr = reader.text()
            os.close(read_end)
        self.assertLess(elapsed, 11.5, "the stalled log kept the run past the limit:\n" + stderr)
        self.assertEqual(parse_listing(read_file(self.tokens), RENEWAL_LABELS),
                         [ROTATED_TOKENS["AccessToken"], ROTATED_TOKENS["RefreshToken"]], stderr)
        # The limit expired meanwhile: it ends the run once the tokens are in.
        self.assertEqual(status, 255, stderr)

    def test_two_renewals_at_once_take_turns(self):
        """The service revokes a refresh token as soon as it is used. Two
        renewals that overlap must not both send the token in the file: the
        second waits, then renews with the token that the first wrote."""
        write_file(self.tokens, render_listing(["access-0", "refresh-0"], RENEWAL_LABELS))
        with TrustServer("strict_rotate", delay=1.5) as server:
            first = start_tool(renew_args(self.tokens), endpoint=server.url)
            self.assertTrue(server.request_seen.wait(30), "the first renewal never arrived")
            second = start_tool(renew_args(self.tokens), endpoint=server.url)
            runs = [finish_tool(first), finish_tool(second)]
            sent = server.refresh_tokens_sent()
        for run in runs:
            self.assertEqual(run.status, 0, run.describe())
            self.assertLines(run, renew_lines("us-east-1", CLIENT))
        self.assertEqual(sent, ["refresh-0", "refresh-1"])
        self.assertEqual(parse_listing(read_file(self.tokens), RENEWAL_LABELS)[1], "refresh-2")
        self.assertEqual(os.listdir(self.dir), ["tokens"])


if __name__ == "__main__":
    unittest.main()
