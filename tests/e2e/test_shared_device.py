"""A device shared with another local user, end to end: the user's paths with
a stranger's directory or link on the way, a stranger's file where the lock
used to be, a stranger's CA bundle; the layouts that must keep working;
signals and a closed standard error while a rotated refresh token is in hand;
streams that nobody reads; text from the service and the token file that
tries to forge lines; closed standard streams and core dumps.

The stranger is a local user that the tests create (useradd) and remove
(userdel); that needs root, and those tests are skipped otherwise."""

import contextlib
import fcntl
import itertools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import (
    FIXED_TOKENS, LISTING_LABELS, RENEWAL_LABELS, ROTATED_TOKENS, FaultServer, TestCA, ToolAssertions, make_jwt, parse_listing, render_listing, run_tool, tool_command, tool_env, tool_path)
from test_trust import CLIENT, PASSWORD, TrustServer, renew_args, signin_args

OLD_RENEWAL = render_listing(["access-0", "refresh-0"], RENEWAL_LABELS)
STRANGER_REASON = "owned by another user (uid %d) in a sticky directory that everyone can write to"
# Control characters, raw: C0 but the line feed, DEL, and C1 in UTF-8.
# A Python that another user can run (the tests' own may live in root's home).
SYSTEM_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
RAW_CONTROL = re.compile(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")


def read_file(path):
    with open(path) as f:
        return f.read()


def write_file(path, text, mode=0o600):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def as_user(uid, gid):
    """A preexec_fn that makes the child that user, with no other group."""
    def demote():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return demote


class LocalUser:
    """A local user made for the test run with useradd, removed with userdel."""

    made = itertools.count()

    def __init__(self):
        self.name = "cogauth-e2e-%d-%d" % (os.getpid() % 100000, next(self.made))
        # Another test run on the machine may hold the user database's lock a moment.
        for attempt in range(20):
            made = subprocess.run(["useradd", "--system", "--no-create-home", "--user-group",
                                   "--shell", "/usr/sbin/nologin", self.name], capture_output=True)
            if made.returncode == 0:
                break
            time.sleep(0.25)
        made.check_returncode()
        done = subprocess.run(["id", "-u", self.name], check=True, capture_output=True, text=True)
        self.uid = int(done.stdout)
        done = subprocess.run(["id", "-g", self.name], check=True, capture_output=True, text=True)
        self.gid = int(done.stdout)

    def run(self, script, *args, given=b""):
        """`sh -c script` as this user, `given` on its standard input."""
        subprocess.run(["sh", "-c", script, "sh", *args], check=True, capture_output=True, input=given,
                       preexec_fn=as_user(self.uid, self.gid))

    def remove(self):
        subprocess.run(["userdel", self.name], capture_output=True)


def local_user(test_class):
    """The class's second local user, or SkipTest saying why there is none."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root, to create a second local user (useradd)")
    if shutil.which("useradd") is None:
        raise unittest.SkipTest("no useradd here to create a second local user")
    user = LocalUser()
    test_class.addClassCleanup(user.remove)
    return user


def shared_layout(test):
    """A directory others can reach, and a sticky directory "shared" in it that
    everyone can write to, as /tmp is; removed after the test."""
    base = tempfile.mkdtemp(prefix="cogauth-device-")
    test.addCleanup(shutil.rmtree, base, True)
    os.chmod(base, 0o755)
    shared = os.path.join(base, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    return base, shared


class WithStranger:
    """The created user, and the shared layout of each test."""

    @classmethod
    def setUpClass(cls):
        tool_path()
        cls.stranger = local_user(cls)

    def setUp(self):
        self.base, self.shared = shared_layout(self)


class StrangersOnThePath(WithStranger, unittest.TestCase, ToolAssertions):
    """root signs in or renews; the created user has been in the shared
    directory first."""

    def setUp(self):
        super().setUp()
        # A file of root's elsewhere, which the stranger would like replaced.
        self.victim = write_file(os.path.join(self.base, "victim"), "root's own file\n", 0o644)

    def test_a_strangers_directory_or_link_on_the_way_is_refused(self):
        own = os.path.join(self.base, "own")
        os.mkdir(own)
        os.symlink(self.victim, os.path.join(own, "tokens"))
        self.stranger.run('mkdir "$1/app" && ln -s "$2" "$1/app/tokens" && ln -s "$3" "$1/middle"',
                          self.shared, self.victim, own)
        reason = STRANGER_REASON % self.stranger.uid
        # name, token file, the refused component and why
        cases = [
            ("a stranger's directory", os.path.join(self.shared, "app", "tokens"),
             "%s/app: %s" % (self.shared, reason)),
            ("a stranger's link in the middle", os.path.join(self.shared, "middle", "tokens"),
             "%s/middle: a symbolic link %s" % (self.shared, reason)),
        ]
        for name, path, refusal in cases:
            with self.subTest(name), FaultServer("getuser_refused") as server:
                run = run_tool(signin_args("-p", PASSWORD, "-f", path), endpoint=server.url)
                self.assertEqual(server.connections, 0)
            self.assertEqual(run.status, 0, run.describe())
            self.assertEqual(run.last_line(), "cannot lock token file %s: %s" % (path, refusal))
            self.assertEqual(read_file(self.victim), "root's own file\n")

    def test_a_strangers_file_at_the_lock_name_stops_nothing(self):
        tokens = write_file(os.path.join(self.shared, "tokens"), OLD_RENEWAL)
        self.stranger.run('touch "$1/.tokens.cogauth-lock"', self.shared)
        # Nor can the stranger hold the token file itself: they cannot open it.
        with self.assertRaises(subprocess.CalledProcessError):
            self.stranger.run('exec 3<"$1"', tokens)
        with FaultServer("rotate") as server:
            run = run_tool(renew_args(tokens), endpoint=server.url)
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(parse_listing(read_file(tokens), RENEWAL_LABELS),
                         [ROTATED_TOKENS["AccessToken"], ROTATED_TOKENS["RefreshToken"]])

    def test_a_token_file_takes_no_read_bits_from_a_planted_link_or_in_a_shared_directory(self):
        # A file of root's that the stranger can reach and link, being 0666.
        reachable = write_file(os.path.join(self.base, "reachable"), "root's own file\n", 0o666)
        tokens = os.path.join(self.shared, "tokens")
        # name, how the token path is prepared
        cases = [("a planted hard link", lambda: self.stranger.run('ln "$1" "$2"', reachable, tokens)),
                 ("root's own readable file", lambda: write_file(tokens, OLD_RENEWAL, 0o644))]
        for name, prepare in cases:
            with self.subTest(name):
                if os.path.lexists(tokens):
                    os.remove(tokens)
                prepare()
                with FaultServer("getuser_refused") as server:
                    run = run_tool(signin_args("-p", PASSWORD, "-f", tokens), endpoint=server.url)
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(parse_listing(read_file(tokens))[1], FIXED_TOKENS["RefreshToken"])
                self.assertEqual(os.stat(tokens).st_mode & 0o7777, 0o600)
                with FaultServer("rotate") as server:
                    run = run_tool(renew_args(tokens), endpoint=server.url)
                self.assertEqual(parse_listing(read_file(tokens), RENEWAL_LABELS)[1], ROTATED_TOKENS["RefreshToken"])
                self.assertEqual(os.stat(tokens).st_mode & 0o7777, 0o600)
                with self.assertRaises(subprocess.CalledProcessError):
                    self.stranger.run('cat "$1"', tokens)
                self.assertEqual(read_file(reachable), "root's own file\n")

    def test_a_strangers_ca_bundle_is_not_trusted(self):
        ca = TestCA(tempfile.mkdtemp(dir=self.base))
        bundle = os.path.join(self.shared, "ca.pem")
        # name, who puts the bundle there, signed in
        for name, owner, trusted in [("root's bundle", "root", True), ("the stranger's bundle", "stranger", False)]:
            with self.subTest(name), FaultServer("getuser_refused", ca) as server:
                if os.path.exists(bundle):
                    os.remove(bundle)
                if owner == "root":
                    shutil.copy(ca.ca_file, bundle)
                else:
                    with open(ca.ca_file, "rb") as f:
                        self.stranger.run('umask 022 && cat > "$1"', bundle, given=f.read())
                run = run_tool(signin_args("-p", PASSWORD), endpoint=server.url, ca_bundle=bundle)
                self.assertEqual(run.status, 0, run.describe())
                if trusted:
                    self.assertEqual(parse_listing(run.stdout)[0], FIXED_TOKENS["AccessToken"], run.describe())
                else:
                    self.assertEqual(server.connections, 0)
                    self.assertEqual(run.stdout, "")
                    self.assertEqual(run.last_line(), "DEBUG - InvalidCaBundle: cannot read the CA bundle %s "
                                     "(AWS_CA_BUNDLE): %s" % (bundle, STRANGER_REASON % self.stranger.uid))


class PlantedAfterTheWalk(WithStranger, unittest.TestCase, ToolAssertions):
    """The created user keeps putting a file of theirs at a path in the shared
    directory and taking it away again, while root runs the tool on that
    path: whatever the moment, what the tool opens is judged, and the
    stranger's file is never used."""

    RUNS = 150

    # The stranger's loop: a hard link to a file of theirs put at the path
    # and taken away, as fast as the system allows.
    PLANTER = """import os, sys
source, path = sys.argv[1:]
while True:
    try:
        os.link(source, path)
    except FileExistsError:
        pass
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
"""

    def planting(self, path, text):
        """The stranger's loop, stopped (by PID) when the test ends."""
        source = os.path.join(self.shared, ".planted-%s" % os.path.basename(path))
        self.stranger.run('umask 022 && cat > "$1"', source, given=text.encode())
        demote = as_user(self.stranger.uid, self.stranger.gid)

        def niced_stranger():
            # The loop never rests: at the lowest priority it takes only what
            # the tool and the rest of the machine leave.
            os.nice(19)
            demote()

        loop = subprocess.Popen([SYSTEM_PYTHON, "-c", self.PLANTER, source, path], preexec_fn=niced_stranger,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            loop.kill()
            loop.wait()
        self.addCleanup(stop)
        time.sleep(0.2)
        self.assertIsNone(loop.poll(), "the stranger's loop did not start")

    def test_a_strangers_token_file_is_never_read(self):
        tokens = os.path.join(self.shared, "tokens")
        self.planting(tokens, render_listing(["access-x", "strangers-refresh", "strangers-owner-id", "", "", ""]))
        with self.subTest("-i"):
            for _ in range(self.RUNS):
                run = run_tool(["-f", tokens, "-i"])
                self.assertEqual((run.status, run.stdout), (0, ""), run.describe())
        with self.subTest("-n"), FaultServer("rotate") as server:
            for _ in range(self.RUNS):
                run = run_tool(renew_args(tokens), endpoint=server.url)
                self.assertEqual(run.status, 0, run.describe())
            # Not one renewal sent the stranger's refresh token, or anything.
            self.assertEqual(server.requests, [])

    def test_a_strangers_ca_bundle_is_never_trusted(self):
        ca = TestCA(tempfile.mkdtemp(dir=self.base))
        bundle = os.path.join(self.shared, "ca.pem")
        with open(ca.ca_file) as f:
            self.planting(bundle, f.read())
        with FaultServer("getuser_refused", ca) as server:
            for _ in range(self.RUNS):
                run = run_tool(signin_args("-p", PASSWORD), endpoint=server.url, ca_bundle=bundle)
                self.assertEqual((run.status, run.stdout), (0, ""), run.describe())
                self.assertIn("InvalidCaBundle", run.last_line(), run.describe())
            self.assertEqual(server.connections, 0)


class LimitWhateverTheParentDid(unittest.TestCase, ToolAssertions):
    """The run limit holds when the parent left standard error full or the
    limit's signals blocked."""

    def setUp(self):
        tool_path()
        self.dir = tempfile.mkdtemp(prefix="cogauth-device-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def timed(self, args, stderr=subprocess.DEVNULL, preexec_fn=None):
        started = time.monotonic()
        process = subprocess.Popen(tool_command(args), env=tool_env(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr, preexec_fn=preexec_fn)
        try:
            # The guard only keeps a broken build from hanging the suite.
            status = process.wait(40)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            status = None
        return status, time.monotonic() - started

    def test_a_full_standard_error_does_not_stretch_the_limit(self):
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        self.addCleanup(os.close, writer)
        os.set_blocking(writer, False)
        with contextlib.suppress(BlockingIOError):
            while True:
                os.write(writer, b"x" * 4096)
        os.set_blocking(writer, True)
        status, elapsed = self.timed(["-f", os.path.join(self.dir, "tokens"), "-i"], stderr=writer)
        self.assertEqual(status, 255)
        self.assertLess(elapsed, 12.0)

    def test_blocked_limit_signals_are_unblocked(self):
        tokens = write_file(os.path.join(self.dir, "tokens"), OLD_RENEWAL)
        holder = os.open(tokens, os.O_RDONLY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX)

        def blocked():
            signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGALRM, signal.SIGRTMIN])

        with FaultServer("rotate") as server:
            status, elapsed = self.timed(renew_args(tokens), preexec_fn=blocked)
            self.assertEqual(server.requests, [])
        self.assertEqual(status, 255)
        self.assertLess(elapsed, 12.0)
        self.assertEqual(read_file(tokens), OLD_RENEWAL)


class TokenFileModes(unittest.TestCase, ToolAssertions):
    """Group and others may read a token file when the user said so; none may
    write one, and a file they could write is not used."""

    def setUp(self):
        tool_path()
        self.dir = tempfile.mkdtemp(prefix="cogauth-device-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_a_file_others_can_write_is_refused_and_never_kept_writable(self):
        # mode, renewed, the mode afterwards
        cases = [(0o600, True, 0o600), (0o644, True, 0o644), (0o664, False, 0o664), (0o666, False, 0o666)]
        for mode, renewed, after in cases:
            with self.subTest(mode=oct(mode)), FaultServer("rotate") as server:
                tokens = write_file(os.path.join(self.dir, "tokens"), OLD_RENEWAL, mode)
                run = run_tool(renew_args(tokens), endpoint=server.url)
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(os.stat(tokens).st_mode & 0o7777, after)
                if renewed:
                    self.assertEqual(parse_listing(read_file(tokens), RENEWAL_LABELS)[1],
                                     ROTATED_TOKENS["RefreshToken"])
                else:
                    self.assertEqual(server.requests, [])
                    self.assertEqual(read_file(tokens), OLD_RENEWAL)
                    self.assertEqual(run.diagnostics()[-3:], [
                        "cannot read token file %s: writable by group or others" % tokens,
                        "token not found!!", "load token fail!!"])
        with self.subTest("a sign-in over such a file"), FaultServer("getuser_refused") as server:
            tokens = write_file(os.path.join(self.dir, "tokens"), OLD_RENEWAL, 0o666)
            run = run_tool(signin_args("-p", PASSWORD, "-f", tokens), endpoint=server.url)
            self.assertEqual(run.status, 0, run.describe())
            self.assertEqual(parse_listing(read_file(tokens))[1], FIXED_TOKENS["RefreshToken"])
            self.assertEqual(os.stat(tokens).st_mode & 0o7777, 0o644)


    def test_secret_and_key_files_others_can_write_are_refused(self):
        secret = write_file(os.path.join(self.dir, "secret"), "Some-Secret-1\n", 0o620)
        key = write_file(os.path.join(self.dir, "key.pem"), "-----BEGIN PUBLIC KEY-----\n", 0o602)
        tokens = write_file(os.path.join(self.dir, "tokens"), render_listing(
            [make_jwt({"token_use": "access", "exp": int(time.time()) + 3600}), "refresh-0"], RENEWAL_LABELS))
        refused = "%s: writable by group or others"
        # name, arguments, the last line
        cases = [
            ("-P", signin_args("-P", secret), "cannot read password file " + refused % secret),
            ("-S", signin_args("-p", PASSWORD, "-S", secret),
             "DEBUG - InvalidOption: cannot read the client secret file " + refused % secret),
            ("-T", signin_args("-p", PASSWORD, "-T", secret),
             "cannot read authenticator secret file " + refused % secret),
        ]
        for name, args, line in cases:
            with self.subTest(name), FaultServer("getuser_refused") as server:
                run = run_tool(args, endpoint=server.url)
                self.assertEqual((run.status, run.stdout, server.connections), (0, "", 0), run.describe())
                self.assertEqual(run.last_line(), line)
        with self.subTest("-k @FILE"):
            run = run_tool(["-r", "us-east-1", "-o", "TrustPool1", "-k", "@" + key, "-f", tokens, "-v"])
            self.assertEqual(run.stdout, "accessToken is NOT valid\n")
            self.assertEqual(run.diagnostics()[-5:-2], ["cannot read key file " + refused % key,
                                                        "JWT verification failed", "error: unspecified error"])


class UsualLayouts(unittest.TestCase, ToolAssertions):
    """The layouts of a device that must keep working."""

    def setUp(self):
        tool_path()
        self.base, self.shared = shared_layout(self)

    def test_usual_layouts_keep_working(self):
        app = os.path.join(self.base, "var", "lib", "app")
        os.makedirs(app)
        home = os.path.join(self.base, "home")
        os.mkdir(home, 0o700)
        own_file = write_file(os.path.join(home, "real-tokens"), OLD_RENEWAL)
        link = os.path.join(home, "tokens")
        os.symlink(own_file, link)
        # name, -f, working directory, the file that gets the listing
        cases = [
            ("own file in a sticky directory", os.path.join(self.shared, "tokens"), None,
             os.path.join(self.shared, "tokens")),
            ("a file under a root directory", os.path.join(app, "tokens"), None, os.path.join(app, "tokens")),
            ("own link to own file", link, None, own_file),
            ("relative to the working directory", "tokens", app, os.path.join(app, "tokens")),
        ]
        for name, path, cwd, written in cases:
            with self.subTest(name), FaultServer("getuser_refused") as server:
                run = run_tool(signin_args("-p", PASSWORD, "-f", path), endpoint=server.url, cwd=cwd)
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(parse_listing(read_file(written)), [
                    FIXED_TOKENS["AccessToken"], FIXED_TOKENS["RefreshToken"], "", "", "", ""])
        self.assertTrue(os.path.islink(link))


class SignalsWhileTokensAreInHand(unittest.TestCase, ToolAssertions):
    """A renewal whose answer carries a rotated refresh token; just before the
    answer the run is sent SIGTERM or SIGHUP, or its standard error is
    closed. The new token must reach the file."""

    def setUp(self):
        tool_path()
        self.dir = tempfile.mkdtemp(prefix="cogauth-device-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_the_rotated_token_reaches_the_file(self):
        # name, what happens before the answer, exit status
        cases = [
            ("SIGTERM", lambda process: os.kill(process.pid, signal.SIGTERM), -signal.SIGTERM),
            ("SIGHUP", lambda process: os.kill(process.pid, signal.SIGHUP), -signal.SIGHUP),
            ("standard error closed", lambda process: process.stderr.close(), 0),
        ]
        for name, disturb, status in cases:
            with self.subTest(name), TrustServer("late_rotate") as server:
                tokens = write_file(os.path.join(self.dir, "tokens"), OLD_RENEWAL)
                started = threading.Event()
                box = {}

                def before_answer():
                    started.wait(30)
                    disturb(box["process"])
                    time.sleep(0.3)  # the signal is pending before the answer leaves

                server.before_answer = before_answer
                process = subprocess.Popen(tool_command(renew_args(tokens)), env=tool_env(server.url),
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE)
                box["process"] = process
                started.set()
                try:
                    returncode = process.wait(60)
                finally:
                    if not process.stderr.closed:
                        process.stderr.close()
                self.assertEqual(returncode, status)
                self.assertEqual(parse_listing(read_file(tokens), RENEWAL_LABELS),
                                 [ROTATED_TOKENS["AccessToken"], ROTATED_TOKENS["RefreshToken"]])
                self.assertEqual(os.listdir(self.dir), ["tokens"])


class DeviceServer(FaultServer):
    """FaultServer with answers that test the tool's output.

      huge_user  InitiateAuth gets FIXED_TOKENS; GetUser gets HTTP 200 with
                 ATTRIBUTES attributes, about 200 KB of them
      hostile    InitiateAuth gets FIXED_TOKENS; GetUser gets a user whose
                 name and attributes hold escape sequences, line breaks and
                 C1 controls
      hostile_refusal  every call gets HTTP 400 whose error name and message
                 hold them
      label_user InitiateAuth gets FIXED_TOKENS; GetUser gets a user whose
                 name and owner id are labels of the listing
    """

    SCENARIOS = FaultServer.SCENARIOS + ("huge_user", "hostile", "hostile_refusal", "label_user")
    ATTRIBUTES = 1500
    HOSTILE_USER = {
        "Username": "fault\ruser",
        "UserAttributes": [
            {"Name": "sub", "Value": "0f0f\nDEBUG - forged"},
            {"Name": "email\x1b[2J", "Value": "a@example.com\x1b]0;title\x07"},
            {"Name": "phone_number", "Value": "\u009b31m+1555"},
        ]}
    HOSTILE_ERROR = {"__type": "Bad\x1b[31mException", "message": "line one\naccessToken is  valid\u0085\x7f"}

    def _answer(self, handler, operation, body=None):
        if self.scenario in ("huge_user", "hostile", "label_user") and operation == "InitiateAuth":
            self._send_json(handler, 200, {"AuthenticationResult": FIXED_TOKENS, "ChallengeParameters": {}})
        elif self.scenario == "huge_user" and operation == "GetUser":
            self._send_json(handler, 200, {"Username": "fault-user", "UserAttributes": [
                {"Name": "custom:a%04d" % i, "Value": "v" * 120} for i in range(self.ATTRIBUTES)]})
        elif self.scenario == "hostile" and operation == "GetUser":
            self._send_json(handler, 200, self.HOSTILE_USER)
        elif self.scenario == "label_user" and operation == "GetUser":
            self._send_json(handler, 200, {"Username": "deviceKey:", "UserAttributes": [
                {"Name": "sub", "Value": "refreshToken:"}, {"Name": "email", "Value": "a@example.com"}]})
        elif self.scenario == "hostile_refusal":
            self._send_json(handler, 400, self.HOSTILE_ERROR)
        else:
            super()._answer(handler, operation, body)


class StreamsAndText(unittest.TestCase, ToolAssertions):

    def setUp(self):
        tool_path()
        self.dir = tempfile.mkdtemp(prefix="cogauth-device-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_streams_that_nobody_reads_do_not_outlast_the_limit(self):
        tokens = os.path.join(self.dir, "tokens")
        with DeviceServer("huge_user") as server:
            started = time.monotonic()
            process = subprocess.Popen(tool_command(signin_args("-p", PASSWORD, "-f", tokens)),
                                       env=tool_env(server.url), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                # The guard only keeps a broken build from hanging the suite.
                status = process.wait(60)
                elapsed = time.monotonic() - started
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
                process.stdout.close()
                process.stderr.close()
        self.assertLess(elapsed, 12.0)
        self.assertEqual(status, 255)
        # The tokens were in hand: they are written before the run ends.
        self.assertEqual(parse_listing(read_file(tokens))[:2],
                         [FIXED_TOKENS["AccessToken"], FIXED_TOKENS["RefreshToken"]])

    def raw_run(self, args, endpoint=None):
        done = subprocess.run(tool_command(args), env=tool_env(endpoint), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def assertNoRawControl(self, *streams):
        for stream in streams:
            self.assertIsNone(RAW_CONTROL.search(stream), stream)
            for line in stream.split(b"\n"):
                self.assertFalse(line.startswith(b"DEBUG - forged") or line == b"accessToken is  valid", stream)

    def test_text_from_outside_reaches_no_stream_raw(self):
        for scenario in ("hostile", "hostile_refusal"):
            with self.subTest(scenario), DeviceServer(scenario) as server:
                status, out, err = self.raw_run(signin_args("-p", PASSWORD), server.url)
                self.assertEqual(status, 0, err)
                self.assertNoRawControl(out, err)
                if scenario == "hostile":
                    # Values that are not one word are listed empty.
                    self.assertEqual(parse_listing(out.decode())[2:], ["", "", "", ""])
                    self.assertIn(b"email\\x1B[2J : a@example.com\\x1B]0;title\\x07", err)
                else:
                    self.assertTrue(err.endswith(b"DEBUG - Bad[31mException: line one\\x0AaccessToken is  "
                                                 b"valid\\xC2\\x85\\x7F\n"), err)
        with self.subTest("-i with a sub that holds a line break"):
            token = make_jwt({"token_use": "access", "sub": "0f0f\nDEBUG - forged"})
            tokens = write_file(os.path.join(self.dir, "tokens"), "accessToken:\n%s\n\n" % token)
            status, out, err = self.raw_run(["-f", tokens, "-i"])
            self.assertEqual(status, 0, err)
            self.assertEqual(out, b"")
            self.assertNoRawControl(out, err)
            self.assertTrue(err.endswith(b"is not one word: 0f0f\\x0ADEBUG - forged\n"), err)


    def test_bidirectional_controls_and_line_separators_are_escaped(self):
        # U+202E turns text around on a terminal; U+2028 breaks a line.
        owner = "abc\u202edcba\u2028forged"
        token = make_jwt({"token_use": "access", "sub": "x"})
        tokens = write_file(os.path.join(self.dir, "tokens"),
                            render_listing([token, "r", owner, "", "", ""]))
        status, out, err = self.raw_run(["-f", tokens, "-i"])
        self.assertEqual((status, out), (0, b""), err)
        self.assertTrue(err.endswith(b"is not one word: abc\\xE2\\x80\\xAEdcba\\xE2\\x80\\xA8forged\n"), err)
        # The caller's own option values are shown by the same rule.
        status, out, err = self.raw_run(["-r", "eu\u2066west\u2069", "-c", "client\u202a", "-f", tokens, "-i"])
        self.assertEqual(status, 0, err)
        self.assertIn(b"regionId: eu\\xE2\\x81\\xA6west\\xE2\\x81\\xA9 and clientId: client\\xE2\\x80\\xAA\n", err)
        for stream in (out, err):
            self.assertNotRegex(stream.decode("utf-8"), "[\u202a-\u202e\u2066-\u2069\u2028\u2029]")

    def test_a_value_that_reads_as_a_label_is_listed_empty(self):
        # Read back, "deviceKey:" would end the listing early: the pairs after
        # it (a remembered device, the identity) would be lost.
        with DeviceServer("label_user") as server:
            status, out, err = self.raw_run(signin_args("-p", PASSWORD), server.url)
        self.assertEqual(status, 0, err)
        self.assertEqual(parse_listing(out.decode()),
                         [FIXED_TOKENS["AccessToken"], FIXED_TOKENS["RefreshToken"], "", "", "a@example.com", ""])
        for label in ("ownerid:", "username:"):
            self.assertIn(("the value of %s would be read as a label; it is written empty\n" % label).encode(), err)


class ClosedStreamsAndCoreDumps(unittest.TestCase, ToolAssertions):
    """The tool run as the created user, with standard output and standard
    error closed."""

    @classmethod
    def setUpClass(cls):
        tool_path()
        cls.user = local_user(cls)

    def test_closed_streams_get_nothing_of_the_listing_and_the_run_is_not_dumpable(self):
        directory = tempfile.mkdtemp(prefix="cogauth-device-")
        self.addCleanup(shutil.rmtree, directory, True)
        os.chown(directory, self.user.uid, self.user.gid)
        tokens = os.path.join(directory, "tokens")
        demote = as_user(self.user.uid, self.user.gid)

        def closed_streams():
            demote()
            os.close(1)
            os.close(2)

        with TrustServer("held") as server:
            process = subprocess.Popen(tool_command(signin_args("-p", PASSWORD, "-f", tokens)),
                                       env=tool_env(server.url), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       preexec_fn=closed_streams)
            try:
                self.assertTrue(server.request_seen.wait(30), "the sign-in request never arrived")
                # A process that is not dumpable has its /proc entries owned by root.
                owner = os.stat("/proc/%d/status" % process.pid).st_uid
            finally:
                server.release.set()
                status = process.wait(60)
        self.assertEqual(owner, 0)
        self.assertEqual(status, 0)
        self.assertEqual(read_file(tokens), render_listing(
            [FIXED_TOKENS["AccessToken"], FIXED_TOKENS["RefreshToken"], "", "", "", "", FIXED_TOKENS["IdToken"]],
            LISTING_LABELS + ("idToken:",)))
        self.assertEqual(os.stat(tokens).st_uid, self.user.uid)


if __name__ == "__main__":
    unittest.main()
