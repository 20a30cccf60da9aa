"""AWS credentials (-w) end to end: the renewal, the identity-pool calls and the
credential_process document, against the tests' own identity peer (which checks
the login as the service does and rotates refresh tokens), against a pool that
remembers devices (the tests' own pool peer, whose tokens that identity peer
trusts) and against moto; and the whole chain through a real AWS SDK (boto3),
whose profile names the built tool as its credential_process and whose request
reaches a recording server."""

import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import (
    FIXED_TOKENS, LISTING_LABELS, RENEWAL_LABELS, STARTUP_LINES, FaultServer, LoopbackServer, Run, TestCA, ToolAssertions, is_failure_line,
    finish_tool, parse_listing, render_listing, run_tool, sign_rs256, start_tool, token_claims, tool_command, tool_env,
    trace_operations)
from identity_peer import PRIVATE_KEY, IdentityPeer
from moto_peer import MotoAccount, MotoPeer, python_with
from srp_peer import SrpPeer

IDENTITY_PAIRS = ("identityPoolId:", "identityId:")
IDENTITY_LABELS = RENEWAL_LABELS + IDENTITY_PAIRS
KEPT_PAIRS = ("accessKeyId:", "secretKey:", "sessionToken:", "expiration:")
# The AWS credentials kept between runs: beside the token file, the user's alone.
KEPT_SUFFIX = ".aws-credentials"
DEVICE_LABELS = ("deviceKey:", "deviceGroupKey:", "devicePassword:")
# An authenticator's secret (base32), as -T reads it.
AUTHENTICATOR_SECRET = "N5HLYWOF3QF4SRAAGBNNJYEAYX55I5MBDUDDO2TDC2YUJDPJHIIQ"
DOCUMENT_KEYS = {"Version", "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"}
ISO_UTC = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\Z")
ACCOUNT = "123456789012"
CALLER_IDENTITY = (
    '<GetCallerIdentityResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/"><GetCallerIdentityResult>'
    '<Arn>arn:aws:sts::%s:assumed-role/device/cogauth</Arn><UserId>AROAEXAMPLE:cogauth</UserId>'
    '<Account>%s</Account></GetCallerIdentityResult><ResponseMetadata><RequestId>1</RequestId>'
    '</ResponseMetadata></GetCallerIdentityResponse>' % (ACCOUNT, ACCOUNT)).encode()
# Run by an interpreter that has boto3: one STS call with the profile's credentials.
CONSUMER = """
import sys, boto3
sts = boto3.session.Session(profile_name="device").client(
    "sts", endpoint_url=sys.argv[1], region_name=sys.argv[2])
print(sts.get_caller_identity()["Account"])
"""


class RecordingServer(LoopbackServer):
    """Answers every request as STS's GetCallerIdentity and keeps its headers."""

    def __init__(self):
        self.headers = []
        super().__init__(self._record)

    def _record(self, headers, raw):
        self.headers.append(dict(headers))
        return 200, CALLER_IDENTITY, "text/xml"


class CredentialsTest(ToolAssertions):

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="cogauth-credentials-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.path = os.path.join(self.directory, "tokens")
        self.kept_path = self.path + KEPT_SUFFIX

    def read(self, path=None):
        with open(path or self.path) as f:
            return f.read()

    def write(self, text, path=None):
        with open(path or self.path, "w") as f:
            f.write(text)
        os.chmod(path or self.path, 0o600)

    def assertDocument(self, run, issued=None):
        """Status 0 and the credential_process document alone on stdout."""
        self.assertEqual(run.status, 0, run.describe())
        self.assertTrue(run.stdout.endswith("}\n") and run.stdout.count("\n") == 1, run.describe())
        document = json.loads(run.stdout)
        self.assertEqual(set(document), DOCUMENT_KEYS)
        self.assertEqual(document["Version"], 1)
        self.assertRegex(document["Expiration"], ISO_UTC)
        if issued is not None:
            self.assertIn((document["AccessKeyId"], document["SecretAccessKey"], document["SessionToken"]), issued)
        return document

    def assertFailed(self, run, name):
        """Status 1, nothing on stdout, the failure named on stderr's last line."""
        self.assertEqual(run.status, 1, run.describe())
        self.assertEqual(run.stdout, "")
        self.assertFailureLine(run.last_line(), name)

    def assertSecretsKept(self, run, secrets):
        """No secret key or session token on stderr nor in the token file; kept
        only in the credentials' file, which the user alone may read."""
        text = self.read() if os.path.exists(self.path) else ""
        for secret in secrets:
            self.assertNotIn(secret, run.stderr, "a secret key or session token on stderr")
            self.assertNotIn(secret, text, "a secret key or session token in the token file")
        if os.path.exists(self.kept_path):
            self.assertEqual(os.stat(self.kept_path).st_mode & 0o7777, 0o600)

    def kept(self):
        """The credentials kept beside the token file, as the document shows them."""
        values = parse_listing(self.read(self.kept_path), KEPT_PAIRS)
        return {"Version": 1, "AccessKeyId": values[0], "SecretAccessKey": values[1], "SessionToken": values[2],
                "Expiration": values[3]}

    def keep_until(self, seconds_from_now, pattern=None):
        """The kept credentials' expiration set to `seconds_from_now`, or to `pattern`."""
        text = pattern if pattern is not None else time.strftime(
            "%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + seconds_from_now))
        self.write(re.sub(r"expiration:\n[^\n]*\n", "expiration:\n%s\n" % text, self.read(self.kept_path)),
                   self.kept_path)

    def consumer(self, tool_args, env, recorder, region):
        """boto3 with a profile whose credential_process is the tool: its STS call
        goes to `recorder`. Skipped, with the reason, where no python3 has boto3."""
        python, tried = python_with("boto3")
        if python is None:
            self.skipTest("boto3 is not installed for any of %s (Debian: python3-boto3)" % ", ".join(tried))
        config = os.path.join(self.directory, "aws-config")
        with open(config, "w") as f:
            f.write("[profile device]\ncredential_process = %s\n" % shlex.join(tool_command(tool_args)))
        env = dict(env, AWS_CONFIG_FILE=config, AWS_EC2_METADATA_DISABLED="true",
                   AWS_SHARED_CREDENTIALS_FILE=os.path.join(self.directory, "no-credentials"))
        done = subprocess.run([python, "-c", CONSUMER, recorder.url, region], env=env, capture_output=True,
                              text=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual((done.returncode, done.stdout), (0, ACCOUNT + "\n"), done.stderr)
        return done

    def keep_id_token_for(self, seconds):
        """The kept id token made to expire `seconds` from now, signed anew by
        the pool key."""
        text = self.read()
        id_token = text.split("idToken:\n", 1)[1].split("\n", 1)[0]
        claims = dict(token_claims(id_token), exp=int(time.time()) + seconds)
        self.write(text.replace(id_token, sign_rs256(claims, PRIVATE_KEY, {"alg": "RS256", "kid": "pool-key"})))

    def assertSignedWith(self, headers, key_id, session_token):
        self.assertIn("Credential=%s/" % key_id, headers.get("Authorization", ""))
        self.assertEqual(headers.get("X-Amz-Security-Token"), session_token)


# Run by an interpreter that has boto3: the identity peer through botocore's own
# cognito-identity client, unsigned, with an id token of the peer's user pool.
PROOF = """
import json, sys, boto3, botocore, botocore.config
url, pool, provider, token, region = sys.argv[1:]
client = boto3.client("cognito-identity", endpoint_url=url, region_name=region,
                      config=botocore.config.Config(signature_version=botocore.UNSIGNED))
logins = {provider: token}
identity_id = client.get_id(IdentityPoolId=pool, Logins=logins)["IdentityId"]
keys = client.get_credentials_for_identity(IdentityId=identity_id, Logins=logins)["Credentials"]
try:
    client.get_id(IdentityPoolId=pool, Logins={provider + "x": token})
    refused = ""
except botocore.exceptions.ClientError as error:
    refused = error.response["Error"]["Code"]
print(json.dumps([identity_id, keys["AccessKeyId"], int(keys["Expiration"].timestamp()), refused]))
"""


class IdentityPeerProof(CredentialsTest, unittest.TestCase):
    """The tests' own identity peer, spoken to by an AWS SDK of its own."""

    def test_an_sdk_reads_its_answers(self):
        python, tried = python_with("boto3")
        if python is None:
            self.skipTest("boto3 is not installed for any of %s (Debian: python3-boto3)" % ", ".join(tried))
        with IdentityPeer() as peer:
            done = subprocess.run([python, "-c", PROOF, peer.url, peer.identity_pool_id, peer.provider,
                                   peer.id_token(), peer.region],
                                  env=tool_env(), capture_output=True, text=True, timeout=120,
                                  stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 0, done.stderr)
            identity_id, key_id, expiration, refused = json.loads(done.stdout)
            self.assertEqual(list(peer.identities), [identity_id])
            self.assertEqual(peer.issued[0][0], key_id)
            self.assertTrue(time.time() + 3500 < expiration < time.time() + 3700, expiration)
            self.assertEqual(refused, "NotAuthorizedException")


class AgainstIdentityPeer(CredentialsTest, unittest.TestCase):

    def cogauth(self, peer, *args, pool=None):
        pool = pool or peer.identity_pool_id
        run = run_tool(["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix, "-I", pool, *args],
                       endpoint=peer.url)
        self.assertSecretsKept(run, peer.issued_secrets)
        self.assertNoSecrets(run, "no password in these runs")
        return run

    def renewable_file(self, peer, *identity):
        refresh = peer.new_refresh_token()
        labels = IDENTITY_LABELS if identity else RENEWAL_LABELS
        self.write(render_listing(("old-access-token", refresh) + identity, labels))
        return refresh

    def assertRenewed(self, peer, sent_refresh_token, identity=None):
        """The file in the renewal form (with the identity pairs when given), a
        fresh access token and the rotated refresh token that still works."""
        labels = IDENTITY_LABELS if identity else RENEWAL_LABELS
        values = parse_listing(self.read(), labels)
        self.assertEqual(token_claims(values[0])["iss"], peer.issuer)
        self.assertNotEqual(values[1], sent_refresh_token)
        self.assertIn(values[1], peer.refresh_tokens)
        if identity:
            self.assertEqual(tuple(values[2:4]), identity)
        return values

    def test_an_sdk_gets_the_devices_credentials_and_later_runs_skip_get_id(self):
        with IdentityPeer() as peer, RecordingServer() as recorder:
            sent = self.renewable_file(peer)
            env = tool_env()
            env.update(AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER=peer.url,
                       AWS_ENDPOINT_URL_COGNITO_IDENTITY=peer.url)
            args = ["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix,
                    "-I", peer.identity_pool_id, "-f", self.path, "-w"]
            # The second command gets the credentials the first one kept.
            for session in (1, 2):
                with self.subTest(session=session):
                    self.consumer(args, env, recorder, peer.region)
                    key_id, _, session_token = peer.issued[-1]
                    self.assertSignedWith(recorder.headers[-1], key_id, session_token)
                    identity_id = next(iter(peer.identities))
            sent = self.assertRenewed(peer, sent, (peer.identity_pool_id, identity_id))[1]
            # A renewal (-n) in between keeps the identity and the credentials.
            run = self.cogauth(peer, "-f", self.path, "-n")
            self.assertEqual((run.status, run.stdout), (0, ""), run.describe())
            sent = self.assertRenewed(peer, sent, (peer.identity_pool_id, identity_id))[1]
            self.assertEqual(self.kept()["AccessKeyId"], key_id)
            # Credentials that are about to expire are fetched anew, with the
            # identity id kept (no GetId) and the id token that the renewal
            # kept (no renewal).
            self.keep_until(19 * 60)
            self.consumer(args, env, recorder, peer.region)
            self.assertSignedWith(recorder.headers[-1], peer.issued[-1][0], peer.issued[-1][2])
            self.assertEqual(peer.operations, ["GetTokensFromRefreshToken", "GetId", "GetCredentialsForIdentity",
                                               "GetTokensFromRefreshToken", "GetCredentialsForIdentity"])
            self.assertEqual(len(recorder.headers), 3)

    def test_the_document_alone_on_stdout(self):
        with IdentityPeer() as peer:
            sent = self.renewable_file(peer)
            before = time.time()
            run = self.cogauth(peer, "-f", self.path, "-w")
            document = self.assertDocument(run, peer.issued)
            expires = time.mktime(time.strptime(document["Expiration"], "%Y-%m-%dT%H:%M:%SZ")) - time.timezone
            self.assertTrue(before + 3500 < expires < time.time() + 3700, document["Expiration"])
            self.assertEqual(run.diagnostics()[:2], STARTUP_LINES)
            self.assertRenewed(peer, sent, (peer.identity_pool_id, next(iter(peer.identities))))

    def test_a_stored_identity_id_is_used_only_when_good_and_of_this_pool(self):
        other_pool = "eu-west-1:00000000-1111-2222-3333-444444444444"
        cases = [
            ("refused id replaced", lambda peer: (peer.identity_pool_id, "eu-west-1:gone"),
             ["GetTokensFromRefreshToken", "GetCredentialsForIdentity", "GetId", "GetCredentialsForIdentity"]),
            ("id of another pool not sent", lambda peer: (other_pool, "eu-west-1:of-other-pool"),
             ["GetTokensFromRefreshToken", "GetId", "GetCredentialsForIdentity"]),
        ]
        for label, stored, operations in cases:
            with self.subTest(label), IdentityPeer() as peer:
                sent = self.renewable_file(peer, *stored(peer))
                run = self.cogauth(peer, "-f", self.path, "-w")
                self.assertDocument(run, peer.issued)
                self.assertEqual(peer.operations, operations)
                self.assertRenewed(peer, sent, (peer.identity_pool_id, next(iter(peer.identities))))

    def test_a_refused_login_prints_nothing_and_the_renewal_is_kept(self):
        cases = [
            ("client not trusted", {"trusted_clients": []}, None, "NotAuthorizedException"),
            ("unknown identity pool", {}, "eu-west-1:00000000-1111-2222-3333-444444444444",
             "ResourceNotFoundException"),
        ]
        for label, options, pool, name in cases:
            with self.subTest(label), IdentityPeer(**options) as peer:
                sent = self.renewable_file(peer)
                run = self.cogauth(peer, "-f", self.path, "-w", pool=pool)
                self.assertFailed(run, name)
                self.assertEqual(peer.operations, ["GetTokensFromRefreshToken", "GetId"])
                self.assertRenewed(peer, sent)

    def test_what_cannot_run_says_so_and_sends_nothing(self):
        with IdentityPeer() as peer:
            no_refresh = os.path.join(self.directory, "access-only")
            with open(no_refresh, "w") as f:
                f.write(render_listing(("access-token",), RENEWAL_LABELS[:1]))
            cases = [
                ("no -I", ["-f", self.path, "-w"], None, "InvalidOption"),
                ("-I not REGION:GUID", ["-f", self.path, "-w"], "eu-west-1_TestPool1", "InvalidOption"),
                ("no -f", ["-w"], peer.identity_pool_id, None),
                ("no refresh token", ["-f", no_refresh, "-w"], peer.identity_pool_id, None),
            ]
            self.renewable_file(peer)
            for label, args, pool, name in cases:
                with self.subTest(label):
                    base = ["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix]
                    run = run_tool(base + (["-I", pool] if pool else []) + args, endpoint=peer.url)
                    self.assertEqual((run.status, run.stdout), (1, ""), run.describe())
                    if name:
                        self.assertFailureLine(run.last_line(), name)
                    else:
                        self.assertFalse(run.last_line().startswith("DEBUG"), run.describe())
            self.assertEqual(peer.operations, [])

    def test_over_https_both_services_trust_the_ca_bundle_alone(self):
        tls = TestCA(self.directory)
        for label, bundle, status in (("the bundle", tls.ca_file, 0), ("the system's store", None, 1)):
            with self.subTest(label), IdentityPeer(tls=tls) as peer:
                self.renewable_file(peer)
                run = run_tool(["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix,
                                "-I", peer.identity_pool_id, "-f", self.path, "-w"],
                               endpoint=peer.url, ca_bundle=bundle)
                self.assertEqual(run.status, status, run.describe())
                if status == 0:
                    self.assertDocument(run, peer.issued)
                    self.assertEqual(peer.operations, ["GetTokensFromRefreshToken", "GetId", "GetCredentialsForIdentity"])
                else:
                    self.assertEqual((run.stdout, peer.operations), ("", []))

    def test_the_run_limit_ends_a_hung_identity_call_with_255_after_the_renewal_is_written(self):
        with IdentityPeer() as peer:
            peer.hang_identity = True
            sent = self.renewable_file(peer)
            run = self.cogauth(peer, "-f", self.path, "-w")
            self.assertEqual((run.status, run.stdout), (255, ""), run.describe())
            self.assertRenewed(peer, sent)

    def files(self):
        """The token file and the kept credentials' file: text and inode of each."""
        return [(self.read(path), os.stat(path).st_ino) for path in (self.path, self.kept_path)]

    def test_kept_credentials_answer_while_they_last(self):
        with IdentityPeer() as peer:
            self.renewable_file(peer)
            first = self.assertDocument(self.cogauth(peer, "-f", self.path, "-w"), peer.issued)
            self.assertEqual(self.kept(), first)
            files, calls = self.files(), list(peer.operations)
            run = self.cogauth(peer, "-f", self.path, "-w")
            self.assertEqual(self.assertDocument(run), first)
            self.assertEqual((peer.operations, self.files()), (calls, files))
            self.assertRegex(run.last_line(), r"^AWS credentials kept in token file .* are good for another (59|60) minutes$")

            # name, how the kept credentials are spoilt, the identity pool asked, the line that says why
            cases = [
                ("19 minutes left", lambda: self.keep_until(19 * 60), None, None),
                ("expired", lambda: self.keep_until(-60), None, None),
                ("malformed expiration", lambda: self.keep_until(0, "in-an-hour"), None, None),
                ("no session token", lambda: self.write(re.sub(r"sessionToken:\n[^\n]*\n", "sessionToken:\n\n",
                                                               self.read(self.kept_path)), self.kept_path), None,
                 "not a listing of kept credentials"),
                ("readable by the group", lambda: os.chmod(self.kept_path, 0o640), None, "readable by group or others"),
                ("another identity pool", lambda: None, "eu-west-1:00000000-1111-2222-3333-444444444444", None),
            ]
            for name, spoil, pool, why in cases:
                with self.subTest(name):
                    self.write(files[0][0])
                    self.write(files[1][0], self.kept_path)
                    spoil()
                    before = len(peer.operations)
                    run = self.cogauth(peer, "-f", self.path, "-w", pool=pool)
                    self.assertNotIn(first["AccessKeyId"], run.stdout)
                    # Asked anew, with the id token that the first run kept.
                    self.assertEqual(peer.operations[before:],
                                     ["GetCredentialsForIdentity"] if pool is None else ["GetId"])
                    if why is not None:
                        self.assertIn("cannot read AWS credentials file %s%s: %s" % (self.path, KEPT_SUFFIX, why),
                                      run.diagnostics())
                    if pool is None:
                        self.assertEqual(self.assertDocument(run, peer.issued)["AccessKeyId"], peer.issued[-1][0])
                        self.assertEqual(self.kept()["AccessKeyId"], peer.issued[-1][0])
                        files = self.files()
                    else:
                        self.assertFailed(run, "ResourceNotFoundException")
                        self.assertFalse(os.path.exists(self.kept_path))

    def test_kept_credentials_are_the_users_alone_and_go_with_a_sign_in_or_a_sign_out(self):
        # A token file that the group may read, in a directory of the user's.
        with IdentityPeer() as peer:
            # An earlier version kept the credentials in the token file: they
            # are not used, and do not stay there.
            old = render_listing(("old-access-token", peer.new_refresh_token(), peer.identity_pool_id,
                                  "eu-west-1:gone", "ASIAOLD", "old-secret", "old-session", "2100-01-01T00:00:00Z"),
                                 IDENTITY_LABELS + KEPT_PAIRS)
            self.write(old)
            os.chmod(self.path, 0o640)
            run = self.cogauth(peer, "-f", self.path, "-w")
            self.assertDocument(run, peer.issued)
            self.assertIn("GetCredentialsForIdentity", peer.operations)
            for secret in ("old-secret", "old-session"):
                self.assertNotIn(secret, self.read())
            self.assertEqual((os.stat(self.path).st_mode & 0o7777, os.stat(self.kept_path).st_mode & 0o7777),
                             (0o640, 0o600))
            self.assertEqual(self.kept()["AccessKeyId"], peer.issued[-1][0])
            run = self.cogauth(peer, "-f", self.path, "-x")
            self.assertEqual((run.status, os.path.exists(self.path), os.path.exists(self.kept_path)),
                             (0, False, False), run.describe())

            self.renewable_file(peer)
            self.assertDocument(self.cogauth(peer, "-f", self.path, "-w"), peer.issued)
            with FaultServer("getuser_refused") as pool:
                run = run_tool(["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix, "-u", "device-0001",
                                "-p", "Device-Pa55!", "-f", self.path, "-l"], endpoint=pool.url)
            self.assertEqual(run.status, 0, run.describe())
            self.assertEqual(parse_listing(self.read())[1], FIXED_TOKENS["RefreshToken"])
            self.assertFalse(os.path.exists(self.kept_path))

    def test_the_kept_id_token_logs_in_while_it_lasts(self):
        # minutes left on the kept id token, the calls of -w
        cases = [(60, ["GetId", "GetCredentialsForIdentity"]),
                 (4, ["GetTokensFromRefreshToken", "GetId", "GetCredentialsForIdentity"])]
        for minutes, operations in cases:
            with self.subTest(minutes=minutes), IdentityPeer() as peer:
                id_token = peer.id_token(lasts=minutes * 60)
                refresh = peer.new_refresh_token()
                signed_in = render_listing(("access-token", refresh, "sub-1", "", "", "device-0001", id_token),
                                           LISTING_LABELS + ("idToken:",))
                self.write(signed_in)
                run = self.cogauth(peer, "-f", self.path, "-w")
                self.assertDocument(run, peer.issued)
                self.assertEqual(peer.operations, operations)
                self.assertNotIn(id_token, run.stderr)
                identity = (peer.identity_pool_id, next(iter(peer.identities)))
                if minutes > 5:
                    # Nothing renewed: the tokens and the user's fields stay.
                    self.assertEqual(parse_listing(self.read(), LISTING_LABELS + IDENTITY_PAIRS + ("idToken:",)),
                                     ["access-token", refresh, "sub-1", "", "", "device-0001", *identity, id_token])
                else:
                    values = parse_listing(self.read(), IDENTITY_LABELS + ("idToken:",))
                    self.assertEqual(values[1:4], [next(iter(peer.refresh_tokens)), *identity])
                    self.assertNotEqual(values[4], id_token)
                    self.assertEqual(token_claims(values[4])["token_use"], "id")

    def backoff(self, label):
        """The back-off that the token file keeps for a service: (seconds from
        now until the kept time, streak), None without one."""
        match = re.search(r"%s\n(\d+)/(\d+)\n\n" % re.escape(label), self.read())
        return (int(match.group(1)) - time.time(), int(match.group(2))) if match else None

    def backoff_passed(self, label):
        """The kept time of the service's back-off set a second in the past, its streak kept."""
        self.write(re.sub(r"(%s\n)\d+/" % re.escape(label), lambda m: "%s%d/" % (m.group(1), time.time() - 1),
                          self.read()))

    def assertHeldBack(self, run, service, label):
        """The one line that says until when: the kept time, on the corrected clock."""
        until = int(re.search(r"%s\n(\d+)/" % re.escape(label), self.read()).group(1))
        self.assertEqual(run.last_line().split(" - ", 1)[-1].split(": ", 1)[-1],
                         "the %s throttled an earlier run on token file %s; no call to it before %s" % (
                             service, self.path, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(until))))

    def test_an_identity_pool_throttled_past_the_retries_is_left_alone_until_the_kept_time(self):
        with IdentityPeer() as peer:
            self.write(render_listing(("access-token", peer.new_refresh_token(), peer.id_token()),
                                      RENEWAL_LABELS + ("idToken:",)))
            # streak, the bounds of the back-off drawn (seconds), the run's
            # attempts: one once a run before it was throttled
            for streak, low, high, attempts in ((1, 30, 60, 3), (2, 60, 120, 1)):
                with self.subTest(streak=streak):
                    peer.throttle["GetId"] = attempts
                    before = len(peer.operations)
                    run = self.cogauth(peer, "-f", self.path, "-w")
                    self.assertFailed(run, "TooManyRequestsException")
                    self.assertEqual(peer.operations[before:], ["GetId"] * attempts)
                    left, kept_streak = self.backoff("identityPoolBackoff:")
                    self.assertEqual(kept_streak, streak)
                    self.assertTrue(low - 2 <= left <= high + 1, left)
                    # Within it: no call, no write, status 1 and the line.
                    text = self.read()
                    run = self.cogauth(peer, "-f", self.path, "-w")
                    self.assertFailed(run, "BackingOff")
                    self.assertHeldBack(run, "identity pool", "identityPoolBackoff:")
                    self.assertEqual((len(peer.operations), self.read()), (before + attempts, text))
                    self.backoff_passed("identityPoolBackoff:")
            # Past it, the run calls; the answer clears the back-off.
            run = self.cogauth(peer, "-f", self.path, "-w")
            self.assertDocument(run, peer.issued)
            self.assertEqual(peer.operations[-2:], ["GetId", "GetCredentialsForIdentity"])
            self.assertIsNone(self.backoff("identityPoolBackoff:"))

    def test_a_user_pool_throttled_past_the_retries_is_left_alone_until_the_kept_time(self):
        with IdentityPeer() as peer:
            refresh = self.renewable_file(peer)
            peer.throttle["GetTokensFromRefreshToken"] = 3
            run = self.cogauth(peer, "-f", self.path, "-n")
            self.assertEqual((run.status, run.stdout), (0, ""), run.describe())
            self.assertFailureLine(run.last_line(), "TooManyRequestsException")
            self.assertEqual(peer.operations, ["GetTokensFromRefreshToken"] * 3)
            left, streak = self.backoff("userPoolBackoff:")
            self.assertEqual((28 <= left <= 61, streak), (True, 1), left)
            self.assertEqual(parse_listing(self.read(), RENEWAL_LABELS + ("userPoolBackoff:",))[:2],
                             ["old-access-token", refresh])
            # Within it neither -n nor a -w that must renew calls: the file stays.
            text = self.read()
            for option, status in (("-n", 0), ("-w", 1)):
                with self.subTest(option):
                    run = self.cogauth(peer, "-f", self.path, option)
                    self.assertEqual((run.status, run.stdout), (status, ""), run.describe())
                    self.assertHeldBack(run, "user pool", "userPoolBackoff:")
                    self.assertEqual((len(peer.operations), self.read()), (3, text))
            # Past it, a pool that still throttles gets one attempt, and a longer back-off follows.
            self.backoff_passed("userPoolBackoff:")
            peer.throttle["GetTokensFromRefreshToken"] = 1
            run = self.cogauth(peer, "-f", self.path, "-n")
            self.assertFailureLine(run.last_line(), "TooManyRequestsException")
            self.assertEqual(peer.operations[3:], ["GetTokensFromRefreshToken"])
            left, streak = self.backoff("userPoolBackoff:")
            self.assertEqual((58 <= left <= 121, streak), (True, 2), left)
            self.backoff_passed("userPoolBackoff:")
            run = self.cogauth(peer, "-f", self.path, "-n")
            self.assertEqual(peer.operations[4:], ["GetTokensFromRefreshToken"])
            self.assertRenewed(peer, refresh)
            self.assertIsNone(self.backoff("userPoolBackoff:"))
            # A sign-in once it has passed starts without one.
            peer.throttle["GetTokensFromRefreshToken"] = 3
            self.cogauth(peer, "-f", self.path, "-n")
            self.assertEqual(self.backoff("userPoolBackoff:")[1], 1)
            self.backoff_passed("userPoolBackoff:")
            with FaultServer("getuser_refused") as pool:
                run = run_tool(["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix, "-u", "device-0001",
                                "-p", "Device-Pa55!", "-f", self.path, "-l"], endpoint=pool.url)
            self.assertEqual(run.status, 0, run.describe())
            self.assertEqual(parse_listing(self.read())[1], FIXED_TOKENS["RefreshToken"])
            self.assertIsNone(self.backoff("userPoolBackoff:"))

    def test_a_sign_in_throttled_past_the_retries_keeps_the_user_pools_back_off_in_its_file(self):
        sign_in = ["-u", "device-0001", "-p", "Device-Pa55!", "-f", self.path, "-e", "-l"]
        with IdentityPeer() as peer:
            args = ["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix, *sign_in]
            # Where there is no token file, none is made for the back-off.
            peer.throttle["InitiateAuth"] = 3
            run = run_tool(args, endpoint=peer.url)
            self.assertFailed(run, "TooManyRequestsException")
            self.assertEqual((peer.operations, os.listdir(self.directory)), (["InitiateAuth"] * 3, []))
            refresh = self.renewable_file(peer)
            # streak kept before the run, the run's attempts, the bounds of the back-off drawn (seconds)
            for streak, attempts, low, high in ((0, 3, 30, 60), (1, 1, 60, 120)):
                with self.subTest(streak=streak):
                    peer.throttle["InitiateAuth"] = attempts
                    before = len(peer.operations)
                    run = run_tool(args, endpoint=peer.url)
                    self.assertFailed(run, "TooManyRequestsException")
                    self.assertEqual(peer.operations[before:], ["InitiateAuth"] * attempts)
                    # The tokens as they were, and the back-off.
                    self.assertEqual(parse_listing(self.read(), RENEWAL_LABELS + ("userPoolBackoff:",))[:2],
                                     ["old-access-token", refresh])
                    left, kept = self.backoff("userPoolBackoff:")
                    self.assertEqual(kept, streak + 1)
                    self.assertTrue(low - 2 <= left <= high + 1, left)
                    # Within it: no call, no write, the line (status 1 with -e).
                    text = self.read()
                    run = run_tool(args, endpoint=peer.url)
                    self.assertFailed(run, "BackingOff")
                    self.assertHeldBack(run, "user pool", "userPoolBackoff:")
                    self.assertEqual((len(peer.operations), self.read()), (before + attempts, text))
                    self.backoff_passed("userPoolBackoff:")
        # Past it, an answered sign-in leaves no back-off.
        with FaultServer("getuser_refused") as pool:
            run = run_tool(args, endpoint=pool.url)
        self.assertEqual(run.status, 0, run.describe())
        self.assertNoSecrets(run, "Device-Pa55!")
        self.assertEqual(parse_listing(self.read())[1], FIXED_TOKENS["RefreshToken"])
        self.assertIsNone(self.backoff("userPoolBackoff:"))

    def test_credentials_that_have_expired_are_no_answer(self):
        with IdentityPeer() as peer:
            # Already expired when handed out (the boundary itself is a unit case:
            # the peer and the tool read their clocks at different moments).
            peer.credentials_last = -60
            self.renewable_file(peer)
            run = self.cogauth(peer, "-f", self.path, "-w")
            self.assertFailed(run, "InvalidResponse")
            self.assertRegex(run.last_line(), "GetCredentialsForIdentity answer is not usable: its credentials expired")
            self.assertFalse(os.path.exists(self.kept_path))

    def test_ten_runs_at_once_make_one_renewal_and_one_fetch(self):
        with IdentityPeer() as peer:
            self.renewable_file(peer)
            args = ["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix, "-I", peer.identity_pool_id,
                    "-f", self.path, "-w"]
            runs = [finish_tool(process) for process in [start_tool(args, endpoint=peer.url) for _ in range(10)]]
            documents = {json.dumps(self.assertDocument(run, peer.issued), sort_keys=True) for run in runs}
            self.assertEqual(len(documents), 1)
            self.assertEqual(peer.operations, ["GetTokensFromRefreshToken", "GetId", "GetCredentialsForIdentity"])

    def test_past_the_limit_only_the_alarm_is_written_once_the_tokens_are_kept(self):
        # The hung identity call fails only after the limit: none of its lines
        # may follow, as the renewed tokens were already in the file.
        with IdentityPeer() as peer:
            peer.hang_identity = True
            self.renewable_file(peer)
            run = self.cogauth(peer, "-f", self.path, "-w")
        self.assertEqual(run.status, 255, run.describe())
        lines = run.stderr.split("\n")
        self.assertEqual(lines[-1], "caught SIGALRM, interrupt", run.describe())
        self.assertEqual(lines[-2], [line for line in lines if "GetId: attempt 1 of 3" in line][0], run.describe())

    def test_a_run_killed_during_the_identity_calls_has_kept_the_rotated_token(self):
        with IdentityPeer() as peer:
            peer.hang_identity = True
            sent = self.renewable_file(peer)
            process = start_tool(["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix,
                                  "-I", peer.identity_pool_id, "-f", self.path, "-w"], endpoint=peer.url)
            try:
                deadline = time.monotonic() + 30
                while "GetId" not in peer.operations and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertIn("GetId", peer.operations)
            finally:
                process.kill()
                process.communicate()
            self.assertRenewed(peer, sent)


class AgainstDeviceTrackingPool(CredentialsTest, unittest.TestCase):
    """A pool that remembers every device and rotates refresh tokens (the
    tests' own pool peer, which refuses a renewal of a device's refresh token
    that does not name the device, and signs its tokens with the pool key),
    and an identity peer whose identity pool trusts that pool's issuer, app
    client and key. User-pool calls go to the pool peer, identity-pool calls
    to the identity peer."""

    def cogauth(self, pool, identity, *args):
        argv = ["-r", pool.REGION, "-c", pool.CLIENT_ID, "-o", pool.POOL_NAME, *args]
        env = tool_env(endpoint=pool.url)
        if identity is not None:
            env["AWS_ENDPOINT_URL_COGNITO_IDENTITY"] = identity.url
        # The timeout only keeps a broken build from hanging the suite.
        done = subprocess.run(tool_command(argv), env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, errors="replace", timeout=60)
        run = Run(argv, done.returncode, done.stdout, done.stderr)
        self.assertNoSecrets(run, SrpPeer.PASSWORD)
        hidden = pool.sent_values() + list(pool.refresh_tokens) + (identity.issued_secrets if identity else [])
        for value in hidden:
            self.assertNotIn(value, run.stderr, "a secret value is on stderr")
        if os.path.exists(self.path) and "devicePassword:" in self.read():
            password = self.read().split("devicePassword:\n", 1)[1].split("\n", 1)[0]
            self.assertNotIn(password, run.stderr, "the device password is on stderr")
        return run

    def renewals(self, pool):
        return [body for operation, body in pool.requests if operation == "GetTokensFromRefreshToken"]

    def test_the_id_token_of_a_sign_in_logs_in_without_a_renewal(self):
        authenticator = os.path.join(self.directory, "authenticator")
        with open(authenticator, "w") as f:
            f.write(AUTHENTICATOR_SECRET + "\n")
        os.chmod(authenticator, 0o600)
        # -a, the pool peer's options, more arguments of -l
        cases = [("password", {"devices": "always"}, []),
                 ("srp", {}, []),
                 ("user", {"choices": ["PASSWORD_SRP"]}, []),
                 ("srp", {"mfa": True, "totp_secret": AUTHENTICATOR_SECRET}, ["-T", authenticator])]
        for flow, options, more in cases:
            with self.subTest(flow=flow, **options), SrpPeer(signing_key=PRIVATE_KEY, **options) as pool, \
                    IdentityPeer(region=pool.REGION, pool_suffix=pool.POOL_NAME, client_id=pool.CLIENT_ID) as identity:
                for path in (self.path, self.kept_path):
                    if os.path.exists(path):
                        os.remove(path)
                run = self.cogauth(pool, None, "-u", pool.ALIAS, "-p", pool.PASSWORD, "-a", flow, *more,
                                   "-f", self.path, "-l")
                self.assertEqual((run.status, run.stdout), (0, ""), run.describe())
                text = self.read()
                id_token = text.split("idToken:\n", 1)[1].split("\n", 1)[0]
                self.assertEqual((token_claims(id_token)["token_use"], token_claims(id_token)["iss"]),
                                 ("id", pool.ISSUER))
                self.assertNotIn(id_token, run.stderr)
                operations = pool.operations()

                run = self.cogauth(pool, identity, "-I", identity.identity_pool_id, "-f", self.path, "-w")
                self.assertDocument(run, identity.issued)
                self.assertNotIn(id_token, run.stderr)
                self.assertEqual((pool.operations(), identity.operations),
                                 (operations, ["GetId", "GetCredentialsForIdentity"]))
                # The sign-in's listing stays, with the identity learnt before the id token.
                labels = LISTING_LABELS + (DEVICE_LABELS if "devices" in options else ())
                values = parse_listing(text, labels + ("idToken:",))
                values[len(labels):len(labels)] = [identity.identity_pool_id, next(iter(identity.identities))]
                self.assertEqual(parse_listing(self.read(), labels + IDENTITY_PAIRS + ("idToken:",)), values)

    def test_a_remembered_device_renews_by_name_and_buys_credentials_twice(self):
        with SrpPeer(devices="always", rotation=0, signing_key=PRIVATE_KEY) as pool, \
                IdentityPeer(region=pool.REGION, pool_suffix=pool.POOL_NAME, client_id=pool.CLIENT_ID) as identity:
            self.assertEqual(identity.issuer, pool.ISSUER)
            run = self.cogauth(pool, None, "-u", pool.ALIAS, "-p", pool.PASSWORD, "-a", "password",
                               "-f", self.path, "-l")
            self.assertEqual((run.status, run.stdout), (0, ""), run.describe())
            signed_in = parse_listing(self.read(), LISTING_LABELS + DEVICE_LABELS)
            device = signed_in[6:]
            self.assertEqual(list(pool.devices), [device[0]])
            self.assertTrue(pool.devices[device[0]]["confirmed"])
            self.assertEqual(self.renewals(pool), [])

            held, documents = signed_in[1], []
            for session in (1, 2):
                if session == 2:
                    # Kept credentials about to expire: renewed and fetched anew.
                    self.keep_until(60)
                # The kept id token about to expire: the tokens are renewed first.
                self.keep_id_token_for(4 * 60)
                run = self.cogauth(pool, identity, "-I", identity.identity_pool_id, "-f", self.path, "-w")
                document = self.assertDocument(run, identity.issued)
                self.assertEqual((document["AccessKeyId"], document["SecretAccessKey"], document["SessionToken"]),
                                 identity.issued[-1], "session %d" % session)
                documents.append(document)
                # The renewal named the device and sent the refresh token held.
                renewal = self.renewals(pool)[-1]
                self.assertEqual((renewal["RefreshToken"], renewal.get("DeviceKey")), (held, device[0]))
                values = parse_listing(self.read(), RENEWAL_LABELS + DEVICE_LABELS + IDENTITY_PAIRS + ("idToken:",))
                self.assertIn(values[0], pool.access_tokens)
                self.assertEqual(values[2:5], device, "session %d" % session)
                self.assertEqual(list(identity.identities), [values[6]])
                self.assertEqual(values[5], identity.identity_pool_id)
                # Rotated: the token sent is spent, the one kept renews.
                self.assertNotEqual(values[1], held)
                self.assertFalse(pool.live(held))
                self.assertTrue(pool.live(values[1]))
                held = values[1]
            self.assertNotEqual(documents[0]["AccessKeyId"], documents[1]["AccessKeyId"])
            self.assertEqual(len(self.renewals(pool)), 2)
            self.assertEqual(pool.refusals, [])
            # The second run used the stored identity id, and the device it had.
            self.assertEqual(identity.operations, ["GetId", "GetCredentialsForIdentity", "GetCredentialsForIdentity"])
            self.assertEqual(pool.operations().count("ConfirmDevice"), 1)

            # The same refresh token without the device: the pool refuses it,
            # and no identity call is made.
            bare = render_listing(values[:2], RENEWAL_LABELS)
            self.write(bare)
            run = self.cogauth(pool, identity, "-I", identity.identity_pool_id, "-f", self.path, "-w")
            self.assertFailed(run, "NotAuthorizedException")
            self.assertEqual(pool.refusals, ["unknown refresh token"])
            self.assertEqual(len(identity.operations), 3)
            self.assertEqual(self.read(), bare)


class AgainstMoto(CredentialsTest, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.peer = MotoPeer().start()
        try:
            cls.account = MotoAccount(cls.peer)
            cls.identity_pool_id = cls.peer.ok("CreateIdentityPool", {
                "IdentityPoolName": "devices", "AllowUnauthenticatedIdentities": False,
                "CognitoIdentityProviders": [{"ProviderName": cls.account.issuer[len("https://"):],
                                              "ClientId": cls.account.client_id}]},
                "AWSCognitoIdentityService.")["IdentityPoolId"]
        except Exception:
            cls.peer.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.peer.stop()

    def args(self, *more):
        return ["-r", "us-east-1", "-c", self.account.client_id, "-o", self.account.pool_suffix, *more]

    def test_signin_then_credentials_for_an_sdk_twice(self):
        run = run_tool(self.args("-u", self.account.user_name, "-p", self.account.password, "-f", self.path,
                                 "-l"), endpoint=self.peer.url)
        self.assertEqual(run.status, 0, run.describe())
        run = run_tool(self.args("-I", self.identity_pool_id, "-f", self.path, "-w"), endpoint=self.peer.url)
        document = self.assertDocument(run)
        self.assertSecretsKept(run, [document["SecretAccessKey"], document["SessionToken"]])
        # The sign-in's id token logs in: nothing renewed.
        self.assertEqual(trace_operations(run), ["GetId", "GetCredentialsForIdentity"])
        values = parse_listing(self.read(), LISTING_LABELS + IDENTITY_PAIRS)
        self.assertEqual(values[6], self.identity_pool_id)
        self.assertTrue(values[7].startswith("us-east-1:"), values)

        with RecordingServer() as recorder:
            env = dict(tool_env(endpoint=self.peer.url))
            self.consumer(self.args("-I", self.identity_pool_id, "-f", self.path, "-w"), env, recorder,
                          "us-east-1")
            headers = recorder.headers[-1]
        # moto's keys are fixed: the request carries the ones it hands out.
        key_id = re.search(r"Credential=([^/]+)/", headers["Authorization"]).group(1)
        self.assertEqual(key_id, document["AccessKeyId"])
        self.assertEqual(headers["X-Amz-Security-Token"], document["SessionToken"])
        self.assertEqual(parse_listing(self.read(), LISTING_LABELS + IDENTITY_PAIRS)[6:8], values[6:8])
        self.assertEqual(self.kept()["AccessKeyId"], document["AccessKeyId"])


if __name__ == "__main__":
    unittest.main()
