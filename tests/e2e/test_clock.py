"""The services' clock end to end: peers of the tests' own whose clocks run
20 or 30 minutes off this machine's date their answers by them and make their
own checks on them (the authenticator code's step, the expiry of the id
tokens they take, the credentials they hand out). The tool learns the
difference from the Date of their answers, keeps it in the token file, and
judges by it what the services judge; -v keeps the device's clock and says
where the services' would judge otherwise. (The signed URL of -W against an
IoT stand-in on its own clock: test_mqtt.py.)

Every run reads /tmp/GMTOffset, absent here: CTest keeps these tests apart
from the others that set it (RESOURCE_LOCK gmtoffset)."""

import calendar
import json
import os
import re
import shutil
import tempfile
import time
import unittest

from harness import (VERIFY_NOT_VALID, VERIFY_VALID, ToolAssertions, expected_issuer, gmt_offset, make_jwt,
                     run_tool, sign_rs256)
from identity_peer import PRIVATE_KEY, PUBLIC_KEY, IdentityPeer
from srp_peer import SrpPeer

AUTHENTICATOR_SECRET = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"
KEPT = re.compile(r"(?s).*\nserviceClockAhead:\n(-?\d+)\n\n")
SAID = re.compile(r"^the service's clock is \d+ s (ahead of|behind) this device's$", re.M)


class ServiceClock(ToolAssertions, unittest.TestCase):

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="cogauth-clock-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.path = os.path.join(self.directory, "tokens")
        offset = gmt_offset(None)
        offset.__enter__()
        self.addCleanup(offset.__exit__, None, None, None)

    def write(self, *pairs, path=None):
        """A file of (label, value) pairs, as the tool lists them."""
        with open(path or self.path, "w") as f:
            f.write("".join("%s\n%s\n\n" % pair for pair in pairs))
        os.chmod(path or self.path, 0o600)

    def read(self, path=None):
        with open(path or self.path) as f:
            return f.read()

    def kept(self, path=None):
        """The difference the token file keeps, None without its pair."""
        found = KEPT.fullmatch(self.read(path))
        return int(found.group(1)) if found else None

    def assertKeptNear(self, shift, path=None):
        """The token file keeps the peer's difference, as far as the time of a call lets it be measured."""
        kept = self.kept(path)
        self.assertIsNotNone(kept, self.read(path))
        self.assertLessEqual(abs(kept - shift), 2, kept)
        return kept

    def credentials_run(self, peer, *args):
        run = run_tool(["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix, "-I", peer.identity_pool_id,
                        "-f", self.path, *args], endpoint=peer.url)
        for secret in peer.issued_secrets:
            self.assertNotIn(secret, run.stderr)
        return run

    def test_kept_credentials_are_judged_and_their_expiration_printed_on_the_services_clock(self):
        # The service 20 minutes ahead hands out credentials that last 5
        # minutes by its clock: 25 by this machine's.
        with IdentityPeer(clock_shift=1200) as peer:
            peer.credentials_last = 300
            self.write(("accessToken:", "old-access-token"), ("refreshToken:", peer.new_refresh_token()))
            first = self.credentials_run(peer, "-w")
            self.assertEqual(first.status, 0, first.describe())
            ahead = self.assertKeptNear(1200)
            self.assertEqual(SAID.findall(first.stderr), ["ahead of"], first.describe())
            # The SDKs read Expiration on this machine's clock: 20 minutes
            # earlier than the service's.
            printed = calendar.timegm(time.strptime(json.loads(first.stdout)["Expiration"], "%Y-%m-%dT%H:%M:%SZ"))
            self.assertEqual(printed, peer.expirations[-1] - ahead)
            # 25 minutes left by this machine's clock, 5 by the service's:
            # not handed out again, new ones are fetched.
            second = self.credentials_run(peer, "-w")
            self.assertEqual(second.status, 0, second.describe())
            self.assertEqual(peer.operations.count("GetCredentialsForIdentity"), 2, peer.operations)
            self.assertEqual(json.loads(second.stdout)["AccessKeyId"], peer.issued[-1][0])
            self.assertNotEqual(peer.issued[-1][0], peer.issued[0][0])

    def test_renewal_when_due_by_the_services_clock(self):
        # minutes left by this machine's clock, the difference kept, whether -m 10 renews
        cases = [("due by the service's clock only", 25, 1200, True),
                 ("due by this machine's clock only", 5, -1200, False)]
        for label, left, ahead, renews in cases:
            with self.subTest(label), IdentityPeer(clock_shift=ahead) as peer:
                access = make_jwt({"token_use": "access", "exp": int(time.time()) + left * 60})
                self.write(("accessToken:", access), ("refreshToken:", peer.new_refresh_token()),
                           ("serviceClockAhead:", str(ahead)))
                before = self.read()
                run = run_tool(["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix, "-f", self.path,
                                "-n", "-m", "10"], endpoint=peer.url)
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(peer.operations, ["GetTokensFromRefreshToken"] if renews else [])
                if renews:
                    self.assertNotEqual(self.read(), before)
                    self.assertKeptNear(ahead)
                else:
                    self.assertEqual(self.read(), before)
                    said = re.fullmatch(r"the access token in token file .* is good for another (\d+) minutes; "
                                        r"no renewal was due", run.last_line())
                    self.assertIsNotNone(said, run.describe())
                    self.assertIn(int(said.group(1)), (left - ahead // 60 - 1, left - ahead // 60))

    def test_authenticator_codes_follow_the_services_clock(self):
        # A pool that takes only the code of its own step, on a clock half an
        # hour ahead and then behind: a first sign-in with no token file
        # learns the difference from the InitiateAuth answer that asks for
        # the code. (The peer takes USER_PASSWORD_AUTH where it tracks
        # devices; a device it does not remember leaves the code asked for.)
        for shift in (1800, -1800):
            with self.subTest(shift=shift), SrpPeer(mfa=True, totp_secret=AUTHENTICATOR_SECRET, devices="optional",
                                                    clock_shift=shift) as peer:
                secret_file = os.path.join(self.directory, "authenticator%+d" % shift)
                with open(secret_file, "w") as f:
                    f.write(AUTHENTICATOR_SECRET + "\n")
                os.chmod(secret_file, 0o600)
                path = os.path.join(self.directory, "tokens%+d" % shift)
                args = ["-r", peer.REGION, "-c", peer.CLIENT_ID, "-o", peer.POOL_NAME, "-u", SrpPeer.ALIAS,
                        "-p", SrpPeer.PASSWORD, "-a", "password", "-T", secret_file, "-f", path, "-l"]
                first = run_tool(args, endpoint=peer.url)
                self.assertEqual((first.status, peer.refusals), (0, []), first.describe())
                self.assertIn(self.read(path).split("\n")[1], peer.access_tokens)
                self.assertKeptNear(shift, path)
                # Over the file the first one wrote. The service takes each
                # step's code once: this sign-in may fall in the same step, so
                # the peer forgets the step taken.
                peer.last_step = None
                second = run_tool(args, endpoint=peer.url)
                self.assertEqual((second.status, peer.refusals), (0, []), second.describe())
                self.assertEqual(len(peer.codes), 2)
                self.assertKeptNear(shift, path)

    def test_a_date_that_does_not_parse_is_ignored_and_back_in_step_the_pair_goes(self):
        # the Date of the answers (None: the peer's own, in step), the difference kept before, kept after
        cases = [("a Date that does not parse", "Sunday, 06-Nov-94 08:49:37 GMT", "1800", 1800),
                 ("a Date that does not parse, nothing kept", "Thu, 31 Feb 2030 10:00:00 GMT", None, None),
                 ("back in step", None, "1800", None)]
        for label, date, before, after in cases:
            with self.subTest(label), IdentityPeer() as peer:
                peer.clock.date_text = date
                pairs = [("accessToken:", "old-access-token"), ("refreshToken:", peer.new_refresh_token())]
                self.write(*pairs + ([("serviceClockAhead:", before)] if before else []))
                run = run_tool(["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix, "-f", self.path,
                                "-n"], endpoint=peer.url)
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(peer.operations, ["GetTokensFromRefreshToken"])
                self.assertEqual(self.kept(), after, self.read())
                self.assertEqual(SAID.findall(run.stderr), [])

    def test_verification_keeps_the_devices_clock_and_says_where_the_services_differs(self):
        region, pool = "eu-west-1", "ClockPool1"
        on_service = "on the service's clock the access token is "
        # minutes left by this machine's clock, the difference kept, the verdict, the line after it
        cases = [(10, "1200", VERIFY_VALID, on_service + "NOT valid"),
                 (-5, "-1200", VERIFY_NOT_VALID, on_service + "valid"),
                 (10, "-1200", VERIFY_VALID, None),
                 (-5, None, VERIFY_NOT_VALID, None)]
        for left, ahead, verdict, line in cases:
            with self.subTest(left=left, ahead=ahead):
                now = int(time.time())
                token = sign_rs256({"iss": expected_issuer(region, pool), "token_use": "access",
                                    "iat": now - 3600, "exp": now + left * 60}, PRIVATE_KEY)
                self.write(("accessToken:", token), ("refreshToken:", "refresh-0"),
                           *([("serviceClockAhead:", ahead)] if ahead else []))
                run = run_tool(["-r", region, "-o", pool, "-k", "@" + PUBLIC_KEY, "-f", self.path, "-v"])
                self.assertEqual(run.stdout.splitlines()[-1], verdict, run.describe())
                self.assertEqual([said for said in run.diagnostics() if said.startswith(on_service)],
                                 [line] if line else [], run.describe())


if __name__ == "__main__":
    unittest.main()
