"""The signed MQTT URL (-W) end to end: the tool gets credentials as -w does
from the tests' own identity peer and prints a wss URL; botocore recomputes
its signature from the URL's X-Amz-Date and the credentials the peer issued;
a real MQTT client (Eclipse Paho, over WebSockets and TLS with the tests' CA)
connects with it to a loopback stand-in of the IoT endpoint (iot_stand_in.py),
which checks the signature as IoT Core does and echoes a message back; URLs
that IoT Core refuses (tampered, dated more than 15 minutes off, signed with
the session token) are refused by the stand-in with HTTP 403. The URL is dated
by the services' clock, which their answers tell the tool: stand-ins on a
clock of their own take it."""

import base64
import http.client
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import re
import urllib.parse

from harness import TestCA, ToolAssertions, gmt_offset, render_listing, RENEWAL_LABELS, run_tool, stop_pid
from identity_peer import IdentityPeer
from moto_peer import python_with

try:
    from sigv4_reference import botocore_presigned_url, reference_signature, split_url
    WHY_NO_BOTOCORE = None
except ImportError as missing:
    WHY_NO_BOTOCORE = "botocore is needed for the reference signature (Debian: python3-botocore): %s" % missing

HERE = os.path.dirname(os.path.abspath(__file__))
URL_PARAMETERS = ["X-Amz-Algorithm", "X-Amz-Credential", "X-Amz-Date", "X-Amz-Expires", "X-Amz-SignedHeaders",
                  "X-Amz-Signature", "X-Amz-Security-Token"]

# Run by an interpreter that has paho-mqtt: connect over wss with the URL's
# path and query, subscribe, publish at QoS 1, and wait for the message to
# come back. Prints {"connack": rc, "received": [topic, payload]} or {"error": ...}.
CLIENT = r"""
import json, sys, threading
import paho.mqtt.client as mqtt
host, port, path, ca, topic, message = sys.argv[1:]
done, result = threading.Event(), {}
client = mqtt.Client(client_id="cogauth-e2e", transport="websockets")
client.ws_set_options(path=path)
client.tls_set(ca_certs=ca)
def on_connect(c, userdata, flags, rc):
    result["connack"] = rc
    c.subscribe(topic, qos=1)
def on_subscribe(c, userdata, mid, granted):
    c.publish(topic, message, qos=1)
def on_message(c, userdata, msg):
    result["received"] = [msg.topic, msg.payload.decode()]
    done.set()
client.on_connect, client.on_subscribe, client.on_message = on_connect, on_subscribe, on_message
try:
    client.connect(host, int(port), keepalive=30)
except Exception as error:
    print(json.dumps({"error": "%s: %s" % (type(error).__name__, error)}))
    sys.exit(0)
client.loop_start()
done.wait(20)
client.disconnect()
client.loop_stop()
print(json.dumps(result))
"""


def amz_date(seconds):
    return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(seconds))


def encoded(text):
    return urllib.parse.quote(text, safe="-_.~")


class IotStandIn:
    """iot_stand_in.py on a free loopback port, stopped by its PID."""

    def __init__(self, tls, region, directory, skew_minutes=15, clock_shift=0):
        python, tried = python_with("websockets, botocore")
        if python is None:
            raise unittest.SkipTest("no python3 of %s has websockets and botocore (Debian: python3-websockets, "
                                    "python3-botocore)" % ", ".join(tried))
        self.keys_file = os.path.join(directory, "iot-keys.json")
        self.log_file = os.path.join(directory, "iot-stand-in.log")
        self.allow([])
        self.process = subprocess.Popen(
            [python, os.path.join(HERE, "iot_stand_in.py"), "--cert", tls.cert_file, "--key", tls.key_file,
             "--keys", self.keys_file, "--region", region, "--log", self.log_file,
             "--skew-minutes", str(skew_minutes), "--clock-shift", str(clock_shift)],
            cwd=HERE, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            start_new_session=True)
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        line = self.process.stdout.readline() if ready else ""
        if not line.strip().isdigit():
            self.stop()
            raise RuntimeError("the IoT stand-in did not start (%r)" % line)
        self.port = int(line)
        self.host = "127.0.0.1:%d" % self.port

    def allow(self, issued):
        """The credentials it knows: (access key id, secret key, session token)..."""
        with open(self.keys_file, "w") as f:
            json.dump({key_id: [secret, token] for key_id, secret, token in issued}, f)

    def decisions(self):
        with open(self.log_file) as f:
            return [json.loads(line) for line in f]

    def stop(self):
        if self.process.poll() is None:
            stop_pid(self.process.pid, self.process)
        self.process.stdout.close()


@unittest.skipIf(WHY_NO_BOTOCORE, WHY_NO_BOTOCORE)
class MqttUrl(ToolAssertions, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tls_directory = tempfile.mkdtemp(prefix="cogauth-mqtt-ca-")
        cls.tls = TestCA(cls.tls_directory)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tls_directory, ignore_errors=True)

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="cogauth-mqtt-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.path = os.path.join(self.directory, "tokens")
        self.peer = IdentityPeer()
        self.peer.__enter__()
        self.addCleanup(self.peer.__exit__, None, None, None)
        with open(self.path, "w") as f:
            f.write(render_listing(("old-access-token", self.peer.new_refresh_token()), RENEWAL_LABELS))

    def stand_in(self, **clock):
        stand_in = IotStandIn(self.tls, self.peer.region, self.directory, **clock)
        self.addCleanup(stand_in.stop)
        return stand_in

    def cogauth(self, *args, pool=None):
        peer = self.peer
        run = run_tool(["-r", peer.region, "-c", peer.client_id, "-o", peer.pool_suffix,
                        "-I", pool or peer.identity_pool_id, "-f", self.path, *args], endpoint=peer.url)
        for secret in peer.issued_secrets:
            self.assertNotIn(secret, run.stderr, "a secret key or session token on stderr")
        self.assertNoSecrets(run, "no password in these runs")
        for line in run.stdout.splitlines():
            # Neither the URL nor its signature on stderr or in the token file.
            signature = dict(split_url(line)[2]).get("X-Amz-Signature", line)
            self.assertNotIn(signature, run.stderr)
            with open(self.path) as f:
                self.assertNotIn(signature, f.read())
        return run

    def assertUrl(self, run, authority, region):
        """Status 0 and one wss URL alone on stdout, in IoT Core's form, signed
        by the last credentials the peer issued exactly as botocore signs it."""
        self.assertEqual(run.status, 0, run.describe())
        self.assertTrue(run.stdout.endswith("\n") and run.stdout.count("\n") == 1, run.describe())
        url = run.stdout[:-1]
        host, path, parameters = split_url(url)
        self.assertEqual((url[:6], host, path), ("wss://", authority, "/mqtt"))
        self.assertEqual([name for name, _ in parameters], URL_PARAMETERS)
        values = dict(parameters)
        key_id, secret_key, session_token = self.peer.issued[-1]
        date = values["X-Amz-Date"]
        self.assertEqual(values["X-Amz-Credential"], "%s/%s/%s/iotdevicegateway/aws4_request" % (key_id, date[:8],
                                                                                                region))
        self.assertEqual((values["X-Amz-Algorithm"], values["X-Amz-Expires"], values["X-Amz-SignedHeaders"]),
                         ("AWS4-HMAC-SHA256", "86400", "host"))
        self.assertTrue(url.endswith("&X-Amz-Security-Token=" + encoded(session_token)), url)
        self.assertEqual(values["X-Amz-Signature"], reference_signature(host, path, parameters, secret_key))
        return url, values

    def probe(self, stand_in, path, host=None):
        """The status of a WebSocket handshake for `path` (the stand-in's answer)."""
        connection = http.client.HTTPSConnection("127.0.0.1", stand_in.port, timeout=30,
                                                 context=self.tls.client_context())
        try:
            connection.request("GET", path, headers={
                "Host": host or stand_in.host, "Upgrade": "websocket", "Connection": "Upgrade",
                "Sec-WebSocket-Key": base64.b64encode(os.urandom(16)).decode(), "Sec-WebSocket-Version": "13",
                "Sec-WebSocket-Protocol": "mqtt"})
            return connection.getresponse().status
        finally:
            connection.close()

    def test_signature_equal_to_botocores_for_each_kind_of_endpoint(self):
        cases = [
            ("IoT endpoint", "abc123-ats.iot.eu-central-1.amazonaws.com", "eu-central-1"),
            ("IoT endpoint with port", "abc123-ats.iot.us-east-2.amazonaws.com:443", "us-east-2"),
            ("China", "a1b2c3.ats.iot.cn-north-1.amazonaws.com.cn", "cn-north-1"),
            # Any other host: the identity pool's region.
            ("other host with port", "127.0.0.1:8443", self.peer.region),
            ("other host", "mqtt.example.com", self.peer.region),
        ]
        for label, endpoint, region in cases:
            with self.subTest(label), gmt_offset(None):
                before = time.time()
                run = self.cogauth("-W", endpoint)
                _, values = self.assertUrl(run, endpoint, region)
                signed_at = time.mktime(time.strptime(values["X-Amz-Date"], "%Y%m%dT%H%M%SZ")) - time.timezone
                self.assertTrue(before - 1 <= signed_at <= time.time() + 1, values["X-Amz-Date"])
        # The first run renewed and fetched credentials; the others signed
        # with those it kept, as -w answers with them.
        self.assertEqual(self.peer.operations, ["GetTokensFromRefreshToken", "GetId", "GetCredentialsForIdentity"])
        self.assertTrue(all(c in self.peer.issued[-1][2] for c in "+/="))

    def test_paho_publishes_and_receives_its_message(self):
        python, tried = python_with("paho.mqtt.client")
        if python is None:
            self.skipTest("paho-mqtt is not installed for any of %s (Debian: python3-paho-mqtt)" % ", ".join(tried))
        stand_in = self.stand_in()
        with gmt_offset(None):
            run = self.cogauth("-W", stand_in.host)
        url, _ = self.assertUrl(run, stand_in.host, self.peer.region)
        stand_in.allow(self.peer.issued)
        path = url[len("wss://" + stand_in.host):]
        done = subprocess.run([python, "-c", CLIENT, "127.0.0.1", str(stand_in.port), path, self.tls.ca_file,
                               "devices/device-0001/hello", "from cogauth"],
                              capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout),
                         {"connack": 0, "received": ["devices/device-0001/hello", "from cogauth"]})
        self.assertEqual(stand_in.decisions(), [{"status": 101, "reason": ""}])

    def test_the_stand_in_refuses_what_iot_core_refuses(self):
        stand_in = self.stand_in()
        with gmt_offset(None):
            run = self.cogauth("-W", stand_in.host)
        url, values = self.assertUrl(run, stand_in.host, self.peer.region)
        stand_in.allow(self.peer.issued)
        key_id, secret_key, session_token = self.peer.issued[-1]
        path = url[len("wss://" + stand_in.host):]
        signature = values["X-Amz-Signature"]
        flipped = signature[:-1] + ("0" if signature[-1] != "0" else "1")

        def signed_at(seconds, token_signed=False):
            """botocore's URL of the same request, signed at `seconds`."""
            signed = botocore_presigned_url(stand_in.host, key_id, secret_key, session_token if token_signed
                                            else None, self.peer.region, amz_date(seconds))
            if not token_signed:
                signed += "&X-Amz-Security-Token=" + encoded(session_token)
            return signed[len("wss://" + stand_in.host):]

        now = time.time()
        cases = [
            ("as printed", path, None, 101),
            ("botocore's, 14 minutes old", signed_at(now - 14 * 60), None, 101),
            ("signature tampered with", path.replace(signature, flipped), None, 403),
            ("16 minutes old", signed_at(now - 16 * 60), None, 403),
            ("16 minutes ahead", signed_at(now + 16 * 60), None, 403),
            ("signed with the session token", signed_at(now, token_signed=True), None, 403),
            ("another session token", path.replace(encoded(session_token), "IQoJb3JpZ2luX2Vj"), None, 403),
            ("another host", path, "localhost:%d" % stand_in.port, 403),
        ]
        for label, request_path, host, status in cases:
            with self.subTest(label):
                self.assertEqual(self.probe(stand_in, request_path, host), status)
        reasons = [decision["reason"] for decision in stand_in.decisions()]
        self.assertEqual(reasons, ["", "", "signature does not match", "X-Amz-Date more than 15 minutes off",
                                   "X-Amz-Date more than 15 minutes off", "signature does not match",
                                   "session token is not the access key's", "signature does not match"])

    def test_the_time_signed_is_the_offset_corrected_clock(self):
        # The system clock an hour ahead of UTC, where the services are: the
        # URL is dated an hour back, which the stand-in, on UTC, takes; the
        # services' answers agree with the corrected clock, so nothing is kept.
        self.peer.clock.shift = -3600
        stand_in = self.stand_in(clock_shift=-3600)
        with gmt_offset(60):
            before = time.time()
            run = self.cogauth("-W", stand_in.host)
        url, values = self.assertUrl(run, stand_in.host, self.peer.region)
        signed_at = time.mktime(time.strptime(values["X-Amz-Date"], "%Y%m%dT%H%M%SZ")) - time.timezone
        self.assertTrue(before - 3601 <= signed_at <= time.time() - 3599, values["X-Amz-Date"])
        stand_in.allow(self.peer.issued)
        self.assertEqual(self.probe(stand_in, url[len("wss://" + stand_in.host):]), 101)
        self.assertNotIn("the service's clock", run.stderr)
        with open(self.path) as f:
            self.assertNotIn("serviceClockAhead:", f.read())

    def test_the_time_signed_is_the_services_clock(self):
        # The identity pool and the IoT endpoint half an hour ahead of this
        # machine, then half an hour behind; the endpoint takes no URL dated
        # more than 5 minutes off its own clock.
        for shift, word in ((1800, "ahead of"), (-1800, "behind")):
            with self.subTest(shift=shift), gmt_offset(None):
                with open(self.path, "w") as f:
                    f.write(render_listing(("old-access-token", self.peer.new_refresh_token()), RENEWAL_LABELS))
                self.peer.clock.shift = shift
                stand_in = self.stand_in(skew_minutes=5, clock_shift=shift)
                before = time.time()
                run = self.cogauth("-W", stand_in.host)
                url, values = self.assertUrl(run, stand_in.host, self.peer.region)
                signed_at = time.mktime(time.strptime(values["X-Amz-Date"], "%Y%m%dT%H%M%SZ")) - time.timezone
                self.assertTrue(before + shift - 3 <= signed_at <= time.time() + shift + 3, values["X-Amz-Date"])
                stand_in.allow(self.peer.issued)
                self.assertEqual(self.probe(stand_in, url[len("wss://" + stand_in.host):]), 101)
                said = re.findall(r"^the service's clock is (\d+) s %s this device's$" % word, run.stderr, re.M)
                self.assertEqual(len(said), 1, run.describe())
                self.assertLessEqual(abs(int(said[0]) - abs(shift)), 2, said)
                with open(self.path) as f:
                    kept = re.fullmatch(r"(?s).*\nserviceClockAhead:\n(-?\d+)\n\n", f.read())
                self.assertIsNotNone(kept)
                self.assertLessEqual(abs(int(kept.group(1)) - shift), 2, kept.group(1))
                stand_in.stop()

    def test_refusals_exit_1_with_nothing_on_stdout(self):
        no_refresh = os.path.join(self.directory, "access-only")
        with open(no_refresh, "w") as f:
            f.write(render_listing(("access-token",), RENEWAL_LABELS[:1]))
        endpoint = "abc123-ats.iot.eu-west-1.amazonaws.com"
        region = ["-r", self.peer.region, "-c", self.peer.client_id]
        pool = ["-o", self.peer.pool_suffix, "-I", self.peer.identity_pool_id]
        cases = [
            ("no endpoint after -W", region + pool + ["-f", self.path, "-W"], None),
            ("an unknown option beside -W", ["-h"] + region + pool + ["-f", self.path, "-W", endpoint], None),
            ("endpoint with a scheme", region + pool + ["-f", self.path, "-W", "wss://" + endpoint], "InvalidOption"),
            ("endpoint with a bad port", region + pool + ["-f", self.path, "-W", endpoint + ":65536"],
             "InvalidOption"),
            ("no -I", region + ["-o", self.peer.pool_suffix, "-f", self.path, "-W", endpoint], "InvalidOption"),
            ("-I not REGION:GUID", region + ["-o", self.peer.pool_suffix, "-I", "eu-west-1_Pool", "-f", self.path,
                                              "-W", endpoint], "InvalidOption"),
            ("no -o", region + ["-I", self.peer.identity_pool_id, "-f", self.path, "-W", endpoint], "InvalidOption"),
            ("no -f", region + pool + ["-W", endpoint], None),
            ("no refresh token", region + pool + ["-f", no_refresh, "-W", endpoint], None),
        ]
        for label, args, name in cases:
            with self.subTest(label):
                run = run_tool(args, endpoint=self.peer.url)
                self.assertEqual((run.status, run.stdout), (1, ""), run.describe())
                if name:
                    self.assertFailureLine(run.last_line(), name)
        self.assertEqual(self.peer.operations, [])
        # The identity pool's refusal: named, nothing printed, the renewal kept.
        self.peer.trusted_clients = []
        run = self.cogauth("-W", endpoint)
        self.assertEqual((run.status, run.stdout), (1, ""), run.describe())
        self.assertFailureLine(run.last_line(), "NotAuthorizedException")
        self.assertEqual(self.peer.operations, ["GetTokensFromRefreshToken", "GetId"])

    # The credentials of the first run are kept in the token file and answer
    # the second while they last, as for -w.
    def test_a_second_url_within_the_credentials_life_makes_no_service_call(self):
        first = self.cogauth("-W", "abc123-ats.iot.eu-west-1.amazonaws.com")
        self.assertEqual(first.status, 0, first.describe())
        calls = list(self.peer.operations)
        second = self.cogauth("-W", "abc123-ats.iot.eu-west-1.amazonaws.com")
        self.assertEqual(second.status, 0, second.describe())
        self.assertEqual(self.peer.operations, calls)
        self.assertUrl(second, "abc123-ats.iot.eu-west-1.amazonaws.com", "eu-west-1")


if __name__ == "__main__":
    unittest.main()
