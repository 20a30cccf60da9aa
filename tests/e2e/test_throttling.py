"""Throttling end to end: renewals (-n) against a loopback pool of the tests'
own that answers TooManyRequestsException (or a bare HTTP 429) as the service
does over its quota, then tokens or nothing else. What is asserted is what
the run did (its attempts, their spacing, its lines, the token file), never
how fast it was."""

import json
import os
import re
import threading
import time
import unittest

from harness import (
    RENEWAL_LABELS, ROTATED_TOKENS, TARGET_PREFIX, LoopbackServer, ToolAssertions, is_failure_line,
    render_listing, renew_lines, run_tool)
from test_signin import Transport

CLIENT = "throttled-client-id"
REGION = "us-east-1"
SENT_REFRESH = "refresh-token-sent-to-a-throttled-pool"
# The service's own answer over quota.
RATE_EXCEEDED = (400, {"__type": "TooManyRequestsException", "message": "Rate exceeded"})
BARE_429 = (429, None)
TOKENS = (200, {"AuthenticationResult": ROTATED_TOKENS, "ChallengeParameters": {}})
# The throttling steps: the first about 1 s, then 2 s; a wait is at least half of its step.
HALF_STEPS_S = (0.5, 1.0)
THROTTLED_TRACE = re.compile(r": throttled, retrying in (\d+) ms \((backoff|Retry-After|x-amz-retry-after), ")


class ThrottledPool:
    """Answers the n-th request with script[n] (the last one repeats) and keeps
    each request's operation and arrival time."""

    def __init__(self, script):
        self.script = script
        self.arrivals = []
        self._lock = threading.Lock()
        self.server = LoopbackServer(self.respond)

    def respond(self, headers, raw):
        target = headers.get("X-Amz-Target", "")
        with self._lock:
            self.arrivals.append((target[len(TARGET_PREFIX):], time.monotonic()))
            status, body = self.script[min(len(self.arrivals), len(self.script)) - 1]
        payload = b"" if body is None else json.dumps(body).encode()
        return status, payload, "application/x-amz-json-1.1"

    def operations(self):
        return [operation for operation, _ in self.arrivals]

    def gaps(self):
        return [b - a for (_, a), (_, b) in zip(self.arrivals, self.arrivals[1:])]

    def __enter__(self):
        self.server.__enter__()
        return self

    def __exit__(self, *exc):
        self.server.__exit__(*exc)


class Throttling(Transport, ToolAssertions, unittest.TestCase):
    TRANSPORT = "http"

    def renew(self, script):
        """One -n run against a pool that plays `script`, from a fresh token
        file; gives the run, the pool, the file's path, and its content and
        inode before the run."""
        before = render_listing(["access-token-before-throttling", SENT_REFRESH], RENEWAL_LABELS)
        path = self.token_file(before)
        inode = os.stat(path).st_ino
        with ThrottledPool(script) as pool:
            started = time.monotonic()
            run = run_tool(["-r", REGION, "-c", CLIENT, "-o", "ThrottledPool1", "-f", path, "-n"],
                           endpoint=pool.server.url)
            run.elapsed = time.monotonic() - started
        # Neither the refresh token sent nor the one received, nor a whole token.
        self.assertNoSecrets(run, SENT_REFRESH)
        self.assertNotIn(ROTATED_TOKENS["RefreshToken"], run.stderr)
        return run, pool, path, (before, inode)

    def drawn_waits(self, run):
        """The waits the trace says were drawn, with what set them."""
        return [(int(ms), source) for ms, source in THROTTLED_TRACE.findall(run.stderr)]

    def test_renewal_throttled_twice_then_answered(self):
        waits = []
        for attempt in range(2):
            with self.subTest(run=attempt):
                run, pool, path, _ = self.renew([RATE_EXCEEDED, RATE_EXCEEDED, TOKENS])
                self.assertEqual(run.status, 0, run.describe())
                self.assertLines(run, renew_lines(REGION, CLIENT))
                self.assertEqual(pool.operations(), ["GetTokensFromRefreshToken"] * 3)
                self.assertEqual(self.read(path), render_listing(
                    [ROTATED_TOKENS["AccessToken"], ROTATED_TOKENS["RefreshToken"], ROTATED_TOKENS["IdToken"]],
                    RENEWAL_LABELS + ("idToken:",)))
                drawn = self.drawn_waits(run)
                self.assertEqual([source for _, source in drawn], ["backoff", "backoff"], run.describe())
                for (ms, _), gap, half in zip(drawn, pool.gaps(), HALF_STEPS_S):
                    self.assertGreaterEqual(ms, half * 1000, run.describe())
                    self.assertLessEqual(ms, half * 2000, run.describe())
                    self.assertGreaterEqual(gap, half, "attempts %.3f s apart" % gap)
                waits.append([ms for ms, _ in drawn])
        # Drawn at random: two runs do not wait alike (equal by chance about
        # once in 500 000 pairs of runs).
        self.assertNotEqual(waits[0], waits[1])

    def test_renewal_throttled_without_a_name_is_retried(self):
        """A bare 429 on GetTokensFromRefreshToken is throttling, not an
        endpoint without the operation: no fall-back to InitiateAuth."""
        run, pool, path, _ = self.renew([BARE_429, TOKENS])
        self.assertEqual(run.status, 0, run.describe())
        self.assertLines(run, renew_lines(REGION, CLIENT))
        self.assertEqual(pool.operations(), ["GetTokensFromRefreshToken"] * 2)
        self.assertEqual([source for _, source in self.drawn_waits(run)], ["backoff"])
        self.assertGreaterEqual(pool.gaps()[0], HALF_STEPS_S[0])

    def test_pool_that_always_throttles(self):
        for name, answer, reported in [("named", RATE_EXCEEDED, "TooManyRequestsException"),
                                       ("bare 429", BARE_429, "HttpError")]:
            with self.subTest(name):
                run, pool, path, (before, _) = self.renew([answer])
                self.assertEqual(run.status, 0, run.describe())
                self.assertLines(run, renew_lines(REGION, CLIENT, lambda line: is_failure_line(line, reported)))
                if reported == "TooManyRequestsException":
                    self.assertEqual(run.last_line(), "DEBUG - TooManyRequestsException: Rate exceeded")
                # Every attempt of the budget, then nothing else: no fall-back.
                self.assertEqual(pool.operations(), ["GetTokensFromRefreshToken"] * 3)
                self.assertEqual(len(self.drawn_waits(run)), 2, run.describe())
                # The tokens as they were, and the user pool's back-off that
                # the runs after this one wait out.
                kept = re.fullmatch(re.escape(before) + r"userPoolBackoff:\n(\d+)/1\n\n", self.read(path))
                self.assertIsNotNone(kept, self.read(path))
                self.assertTrue(28 <= int(kept.group(1)) - time.time() <= 61, kept.group(1))
                self.assertEqual(os.listdir(os.path.dirname(path)), ["tokens"])
                # A guard that the run stays within its limit, not a measure.
                self.assertLess(run.elapsed, 11, run.describe())


if __name__ == "__main__":
    unittest.main()
