"""The tool under faults: killed at random moments while it signs in or
renews, and fed input at the edges (huge arguments, a token file that is
huge, a directory or a FIFO, an answer that is huge, trickles or is nested
100 000 deep). Whatever happens, the run ends within its ten-second limit
(status 0 with a clear last line, or 255 with the alarm message), its memory
stays bounded, and the token file stays whole."""

import base64
import os
import random
import shutil
import signal
import stat
import sys
import tempfile
import threading
import time
import unittest

from harness import (
    FIXED_TOKENS, LISTING_LABELS, REGION, FaultServer, Peer, Run, ToolAssertions, gmt_offset,
    is_failure_line, parse_listing, provision, render_listing, run_tool, start_tool, tool_path)
from srp_peer import SrpPeer

RENEWAL_LABELS = LISTING_LABELS[:2]
OLD_LISTING = render_listing(["old-access.token.value", "old-refresh-token", "old-owner",
                              "+15555550199", "old@example.com", "old-user"])
ALARM_MESSAGE = "caught SIGALRM, interrupt"

# The largest single argument Linux passes to a program is 128 KiB
# (MAX_ARG_STRLEN); a megabyte of arguments is several of just under that.
ARGUMENT_BYTES = 128 * 1024 - 1024
HUGE_ANSWER_BYTES = 100 * 1024 * 1024
NESTING = 100000
# Peak resident memory a run may reach while it is handed a 100 MB answer; a
# tool that kept the answer would pass it. Sanitizer builds take more of
# their own, so the bound is generous but still well under the answer.
MEMORY_BOUND_KB = 80 * 1024


def temp_dir(test):
    directory = tempfile.mkdtemp(prefix="cogauth-faults-")
    test.addCleanup(shutil.rmtree, directory, True)
    return directory


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run_measured(args, endpoint=None, guard=60):
    """run_tool(), also giving the run's peak resident memory in KiB."""
    process = start_tool(args, endpoint)
    output = {}
    readers = [threading.Thread(target=lambda name=name: output.__setitem__(
        name, getattr(process, name).read())) for name in ("stdout", "stderr")]
    for reader in readers:
        reader.start()
    # Only keeps a broken build from hanging the suite; not a measure of speed.
    watchdog = threading.Timer(guard, process.kill)
    watchdog.start()
    try:
        _, status, usage = os.wait4(process.pid, 0)
    finally:
        watchdog.cancel()
    process.returncode = os.waitstatus_to_exitcode(status)
    for reader in readers:
        reader.join()
    process.stdout.close()
    process.stderr.close()
    run = Run(process.argv, process.returncode, output["stdout"].decode("utf-8", "replace"),
              output["stderr"].decode("utf-8", "replace"))
    return run, usage.ru_maxrss


# --------------------------------------------------------------------------
# SIGKILL at random moments


class KillLoop:
    """Runs of the tool killed with SIGKILL at random moments, for a test
    class that has `peer` (with a url), `random`, KILLS and args(path, action).
    prepare(path), called before every run, may set the file up anew."""

    def prepare(self, path):
        pass

    def unkilled_seconds(self, path, action, is_whole):
        """How long an undisturbed run takes here (the median of three); each
        of them must leave a whole new listing."""
        times = []
        for _ in range(3):
            start = time.monotonic()
            run = run_tool(self.args(path, action), endpoint=self.peer.url)
            times.append(time.monotonic() - start)
            self.assertEqual(run.status, 0, run.describe())
            is_whole(read_bytes(path).decode())
        return sorted(times)[1]

    def kill_runs(self, path, action, is_whole):
        """Runs of `action`, each killed at a random moment, until KILLS were
        cut short; after each the file is what it was before the run or a
        whole listing (`is_whole`)."""
        span = self.unkilled_seconds(path, action, is_whole) * 1.25
        killed = replaced = attempt = 0
        # Kills are drawn over [0, span]. The machine's load changes while the
        # loop runs (under an emulator, beside other tests, by half or double),
        # so the span follows the runs: shorter after a run that ended before
        # its kill, longer after one that was killed, which settles with about
        # a fifth of the runs ending on their own. The bound only stops a
        # run-away loop.
        while killed < self.KILLS and attempt < 5 * self.KILLS:
            attempt += 1
            self.prepare(path)
            before = read_bytes(path)
            process = start_tool(self.args(path, action), endpoint=self.peer.url)
            time.sleep(self.random.uniform(0, span))
            process.kill()
            process.communicate()
            was_killed = process.returncode == -signal.SIGKILL
            killed += was_killed
            span *= 1.025 if was_killed else 0.9
            after = read_bytes(path)
            with self.subTest(attempt=attempt):
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
                if after != before:
                    replaced += 1
                    is_whole(after.decode())
        print("%s: %d runs, %d killed, %d replaced the file; kills drawn over the last %.2f s"
              % (action, attempt, killed, replaced, span), file=sys.stderr)
        self.assertEqual(killed, self.KILLS)
        # Both kinds of moment were hit: runs cut short, and runs that
        # replaced the file (which the kills around them then met).
        self.assertGreater(replaced, 0)
        # A run killed while it wrote leaves its temporary file; the next run
        # that completes removes every such file.
        self.prepare(path)
        run = run_tool(self.args(path, action), endpoint=self.peer.url)
        self.assertEqual(run.status, 0, run.describe())
        is_whole(read_bytes(path).decode())
        return sorted(set(os.listdir(os.path.dirname(path))) - {os.path.basename(path)})


class KillDuringWrites(KillLoop, unittest.TestCase, ToolAssertions):
    """Sign-in and renewal against cognito-local, each run killed with SIGKILL
    at a random moment of its life: before, during or after the token file is
    replaced. After every run the file is the old listing or a whole new one.

    Runs go on until KILLS of them (per action) were cut short by the signal;
    a run that ended before its kill still counts as a file check. Under an
    emulator the signal goes to the emulator's process, which is the program's.
    """

    KILLS = 100  # per action: together 200 runs cut short

    @classmethod
    def setUpClass(cls):
        tool_path()
        cls.peer = Peer(os.environ.get("COGNITO_LOCAL")).start()
        cls.addClassCleanup(cls.peer.stop)
        cls.account = provision(cls.peer)
        cls.random = random.Random(os.environ.get("COGAUTH_KILL_SEED", "cogauth"))

    def args(self, path, action):
        user = self.account.user
        common = ["-r", REGION, "-c", self.account.client_id, "-o", self.account.pool_suffix, "-f", path]
        if action == "-l":
            return common + ["-u", user.name, "-p", user.password, "-l"]
        return common + ["-n"]

    def whole_signin(self, text):
        access, refresh, owner, phone, email, name = parse_listing(text)
        self.assertEqual(len(access.split(".")), 3, text)
        self.assertTrue(refresh and owner, text)
        self.assertEqual((phone, email, name), (self.account.user.phone, self.account.user.email,
                                                self.account.user.name))

    def whole_renewal(self, text, refresh_token):
        access, refresh = parse_listing(text, RENEWAL_LABELS)
        self.assertEqual(len(access.split(".")), 3, text)
        self.assertEqual(refresh, refresh_token)

    def test_sign_in_killed_at_random_moments(self):
        path = os.path.join(temp_dir(self), "tokens")
        with open(path, "w") as f:
            f.write(OLD_LISTING)
        os.chmod(path, 0o600)
        leftovers = self.kill_runs(path, "-l", self.whole_signin)
        self.assertEqual(leftovers, [])

    def test_renewal_killed_at_random_moments(self):
        path = os.path.join(temp_dir(self), "tokens")
        run = run_tool(self.args(path, "-l"), endpoint=self.peer.url)
        self.assertEqual(run.status, 0, run.describe())
        refresh_token = parse_listing(read_bytes(path).decode())[1]
        leftovers = self.kill_runs(path, "-n", lambda text: self.whole_renewal(text, refresh_token))
        self.assertEqual(leftovers, [])


class KillDuringRotatingRenewals(KillLoop, unittest.TestCase, ToolAssertions):
    """Renewals on an app client that rotates refresh tokens with no grace
    period (the tests' own pool peer), killed at random moments: the file is
    always the old listing or a whole new one. A run killed after the peer
    rotated the token but before the rename leaves a file whose token the
    peer no longer takes (the session is lost; the tool cannot prevent that
    without a grace period): the test counts such runs and signs in again.
    SRP sign-in reads /tmp/GMTOffset (RESOURCE_LOCK gmtoffset)."""

    KILLS = 100

    @classmethod
    def setUpClass(cls):
        tool_path()
        offset = gmt_offset(None)
        offset.__enter__()
        cls.addClassCleanup(offset.__exit__, None, None, None)
        cls.peer = SrpPeer(rotation=0).__enter__()
        cls.addClassCleanup(cls.peer.__exit__, None, None, None)
        cls.random = random.Random(os.environ.get("COGAUTH_KILL_SEED", "cogauth"))
        cls.lost = 0

    def args(self, path, action):
        peer = self.peer
        common = ["-r", peer.REGION, "-c", peer.CLIENT_ID, "-o", peer.POOL_NAME, "-f", path]
        if action == "-l":
            return common + ["-u", peer.ALIAS, "-p", peer.PASSWORD, "-a", "srp", "-l"]
        return common + ["-n"]

    def prepare(self, path):
        if not self.peer.live(read_bytes(path).decode().split("\n")[4]):
            type(self).lost += 1
            run = run_tool(self.args(path, "-l"), endpoint=self.peer.url)
            self.assertEqual(run.status, 0, run.describe())

    def whole_renewal(self, text):
        access, refresh = parse_listing(text, RENEWAL_LABELS)
        self.assertIn(access, self.peer.access_tokens)
        self.assertIn(refresh, self.peer.refresh_tokens)

    def test_rotating_renewal_killed_at_random_moments(self):
        path = os.path.join(temp_dir(self), "tokens")
        run = run_tool(self.args(path, "-l"), endpoint=self.peer.url)
        self.assertEqual(run.status, 0, run.describe())
        leftovers = self.kill_runs(path, "-n", self.whole_renewal)
        print("rotating renewals: %d sessions lost to a kill between rotation and rename" % self.lost,
              file=sys.stderr)
        self.assertEqual(leftovers, [])


# --------------------------------------------------------------------------
# Input at the edges


class EdgeServer(FaultServer):
    """FaultServer with answers at the edges.

      huge_declared   HTTP 200 announcing and sending a 100 MB body
      huge_streamed   HTTP 200 sending 100 MB without a length, until closed
      trickle         HTTP 200 whose body comes one byte a second
      deep_success    HTTP 200, a JSON array nested 100 000 deep
      deep_error      HTTP 400, a JSON array nested 100 000 deep
      no_tokens       HTTP 200, an AuthenticationResult without any token
      blank_tokens    HTTP 200, tokens that are empty or hold whitespace
      refuse          HTTP 400 NotAuthorizedException to every call
    """

    SCENARIOS = FaultServer.SCENARIOS + (
        "huge_declared", "huge_streamed", "trickle", "deep_success", "deep_error",
        "no_tokens", "blank_tokens", "refuse")

    def _answer(self, handler, operation, body=None):
        scenario = self.scenario
        if scenario in ("huge_declared", "huge_streamed"):
            handler.send_response(200)
            handler.send_header("Content-Type", "application/x-amz-json-1.1")
            if scenario == "huge_declared":
                handler.send_header("Content-Length", str(HUGE_ANSWER_BYTES))
            else:
                handler.send_header("Connection", "close")
                handler.close_connection = True
            handler.end_headers()
            chunk = b'{"a":"' + b"x" * (1024 * 1024 - 6)
            try:
                for _ in range(HUGE_ANSWER_BYTES // len(chunk)):
                    handler.wfile.write(chunk)
            except OSError:
                pass  # the tool stopped reading, as it should
            handler.close_connection = True
        elif scenario == "trickle":
            handler.send_response(200)
            handler.send_header("Content-Type", "application/x-amz-json-1.1")
            handler.send_header("Content-Length", "64")
            handler.end_headers()
            try:
                for _ in range(64):
                    handler.wfile.write(b" ")
                    handler.wfile.flush()
                    if self.release.wait(1.0):
                        break
            except OSError:
                pass
            handler.close_connection = True
        elif scenario == "deep_success":
            self._send(handler, 200, b"[" * NESTING + b"]" * NESTING, "application/x-amz-json-1.1")
        elif scenario == "deep_error":
            self._send(handler, 400, b"[" * NESTING + b"]" * NESTING, "application/x-amz-json-1.1")
        elif scenario == "no_tokens":
            self._send_json(handler, 200, {"AuthenticationResult": {}, "ChallengeParameters": {}})
        elif scenario == "blank_tokens":
            self._send_json(handler, 200, {"AuthenticationResult": {
                "AccessToken": "", "RefreshToken": "two words\naccessToken:\nforged",
                "IdToken": FIXED_TOKENS["IdToken"]}})
        elif scenario == "refuse":
            self._send_json(handler, 400, self.GETUSER_ERROR)
        else:
            super()._answer(handler, operation, *([body] if body is not None else []))


class EdgeInputs(unittest.TestCase, ToolAssertions):
    """Each edge gives a clear last line (status 0) or the alarm message
    (status 255), and leaves the token file as it was."""

    CLIENT = "edge-client-id"
    USER = "edge-user"
    PASSWORD = "Edge-Pa55!word"

    @classmethod
    def setUpClass(cls):
        tool_path()

    def token_file(self, content=OLD_LISTING):
        path = os.path.join(temp_dir(self), "tokens")
        with open(path, "w") as f:
            f.write(content)
        os.chmod(path, 0o600)
        return path

    def signin_args(self, path, region="us-east-1"):
        return ["-r", region, "-c", self.CLIENT, "-u", self.USER, "-p", self.PASSWORD,
                "-o", "EdgePool1", "-f", path, "-l"]

    def renew_args(self, path):
        return ["-r", "us-east-1", "-c", self.CLIENT, "-f", path, "-n"]

    def assertEndsCleanly(self, run, last_line):
        """Status 0 and `last_line` (text or predicate) last, or the alarm's
        status 255 and message; the password not on standard error."""
        self.assertIn(run.status, (0, 255), run.describe())
        if run.status == 255:
            self.assertTrue(run.stderr.endswith(ALARM_MESSAGE), run.describe())
        else:
            line = run.last_line()
            ok = last_line(line) if callable(last_line) else line == last_line
            self.assertTrue(ok, "unexpected last line %r\n%s" % (line, run.describe()))
        self.assertNotIn(self.PASSWORD, run.stderr)

    # -- arguments ----------------------------------------------------------

    def test_a_megabyte_of_arguments(self):
        big = lambda letter: letter * ARGUMENT_BYTES
        path = self.token_file()
        cases = [
            # A region that is no host label: refused before anything is sent.
            ("login", ["-r", big("r"), "-c", big("c"), "-u", big("u"), "-p", big("p"),
                       "-o", big("o"), "-k", big("k"), "-f", path, "-l", big("x"), big("y")],
             lambda line: is_failure_line(line, "InvalidRegion")),
            # Sent in full to a service that refuses the user.
            ("refused", ["-r", "us-east-1", "-c", big("c"), "-u", big("u"), "-p", big("p"),
                         "-o", big("o"), "-k", big("k"), "-f", path, "-l", big("x"), big("y"), big("z")],
             lambda line: is_failure_line(line, "NotAuthorizedException")),
            ("verify", ["-r", big("r"), "-o", big("o"), "-k", big("k"), "-f", path, "-v",
                        big("x"), big("y"), big("z"), big("w"), big("v")],
             ""),
            ("renew from a path too long", ["-r", "us-east-1", "-c", big("c"), "-f", big("f"), "-n",
                                            big("x"), big("y"), big("z"), big("w"), big("v"), big("t")],
             # The lock of the token file is taken before the file is read; the
             # lock's line ("...: File name too long"), then the loader's lines.
             "load token fail!!"),
        ]
        for name, args, last in cases:
            with self.subTest(name), EdgeServer("refuse") as server:
                self.assertGreater(sum(map(len, args)), 1000 * 1000)
                run = run_tool(args, endpoint=server.url)
                self.assertEndsCleanly(run, last)
                if name == "renew from a path too long":
                    self.assertTrue(run.diagnostics()[-3].startswith("cannot lock token file f")
                                    and run.diagnostics()[-3].endswith(": File name too long"), run.describe())
                self.assertEqual(read_bytes(path).decode(), OLD_LISTING)
                if name == "login":
                    self.assertEqual(server.connections, 0)
                if name == "verify":
                    self.assertEqual(run.stdout.split("\n")[-2], "accessToken is NOT valid")

    # -- the token file ----------------------------------------------------

    def test_token_file_that_is_huge_a_directory_or_a_fifo(self):
        directory = temp_dir(self)
        huge = os.path.join(directory, "huge")
        with open(huge, "w") as f:
            f.write(OLD_LISTING)
        os.truncate(huge, 100 * 1024 * 1024)
        folder = os.path.join(directory, "folder")
        os.mkdir(folder)
        with open(os.path.join(folder, "inside"), "w") as f:
            f.write("kept")
        fifo = os.path.join(directory, "fifo")
        os.mkfifo(fifo, 0o600)

        def state(path):
            info = os.lstat(path)
            inside = sorted(os.listdir(path)) if stat.S_ISDIR(info.st_mode) else None
            head = read_bytes(path)[:len(OLD_LISTING)] if stat.S_ISREG(info.st_mode) else None
            return (stat.S_IFMT(info.st_mode), info.st_size, info.st_mtime_ns, inside, head)

        readers = [["-r", "us-east-1", "-c", self.CLIENT, "-n"],
                   ["-r", "us-east-1", "-o", "EdgePool1", "-k", "no key", "-v"], ["-i"]]
        for path, why in ((huge, "larger than"), (folder, "not a regular file"),
                          (fifo, "not a regular file")):
            before = state(path)
            with EdgeServer("getuser_refused") as server:
                for args in readers:
                    with self.subTest(path=os.path.basename(path), action=args[-1]):
                        run, _ = run_measured(args + ["-f", path], endpoint=server.url)
                        self.assertEndsCleanly(run, "load token fail!!")
                        # Renewal locks the file before it reads it: what is
                        # no regular file is refused there.
                        verb = "lock" if args[-1] == "-n" and path != huge else "read"
                        self.assertTrue(any(line.startswith("cannot %s token file %s: " % (verb, path))
                                            and why in line for line in run.diagnostics()),
                                        run.describe())
                        self.assertEqual(state(path), before)
                self.assertEqual(server.connections, 0)
                # Sign-in would replace the file, but this is no file to replace.
                if path != huge:
                    with self.subTest(path=os.path.basename(path), action="-l"):
                        run = run_tool(self.signin_args(path), endpoint=server.url)
                        self.assertEndsCleanly(
                            run, "cannot lock token file %s: not a regular file" % path)
                        self.assertEqual(state(path), before)

    # -- answers -------------------------------------------------------------

    def test_answers_at_the_edges(self):
        # scenario, the last line, whether renewal's GetTokensFromRefreshToken
        # takes the answer for an endpoint without it (a body that is not
        # JSON) and goes on with InitiateAuth
        cases = [
            ("huge_declared", lambda line: is_failure_line(line, "ResponseTooLarge"), False),
            ("huge_streamed", lambda line: is_failure_line(line, "ResponseTooLarge"), False),
            ("deep_success", lambda line: is_failure_line(line, "InvalidResponse")
                and "nested too deeply" in line, True),
            ("deep_error", lambda line: is_failure_line(line, "HttpError"), True),
            ("no_tokens", lambda line: is_failure_line(line, "InvalidResponse"), False),
            ("blank_tokens", lambda line: is_failure_line(line, "InvalidResponse"), False),
            # Cut by the request's time-out or by the run's alarm, whichever
            # comes first: both are documented ends.
            ("trickle", is_failure_line, False),
        ]
        for scenario, last, falls_back in cases:
            for action in ("-l", "-n"):
                with self.subTest(scenario=scenario, action=action), EdgeServer(scenario) as server:
                    path = self.token_file()
                    args = self.signin_args(path) if action == "-l" else self.renew_args(path)
                    run, peak_kb = run_measured(args, endpoint=server.url)
                    self.assertEndsCleanly(run, last)
                    self.assertEqual(run.stdout, "")
                    self.assertEqual(read_bytes(path).decode(), OLD_LISTING)
                    operations = (["InitiateAuth"] if action == "-l" else
                                  ["GetTokensFromRefreshToken"] + ["InitiateAuth"] * falls_back)
                    self.assertEqual(server.operations(), operations)
                    self.assertLess(peak_kb, MEMORY_BOUND_KB, run.describe())

    def test_token_nested_deep_in_the_token_file(self):
        deep = b"[" * NESTING + b"]" * NESTING
        part = base64.urlsafe_b64encode(deep).rstrip(b"=").decode()
        listing = render_listing([part + "." + part + ".c2ln", "refresh"], RENEWAL_LABELS)
        path = self.token_file(listing)
        run, _ = run_measured(["-r", "us-east-1", "-o", "EdgePool1", "-k", "no key", "-f", path, "-v"])
        self.assertEndsCleanly(run, "")
        self.assertEqual(run.stdout.split("\n")[-2], "accessToken is NOT valid")
        self.assertIn("error: unspecified error", run.diagnostics())
        self.assertEqual(read_bytes(path).decode(), listing)


if __name__ == "__main__":
    unittest.main()
