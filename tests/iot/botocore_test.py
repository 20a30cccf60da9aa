"""The signed MQTT URL against botocore's SigV4 query signer: for each case the
built program signs, botocore signs the same request (same credentials, same
X-Amz-Date, the session token left out of the signed query) and the
signatures must be equal, the rest of the URL as IoT Core expects it."""

import os
import shlex
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

try:
    import sigv4_reference
    WHY = ""
except ImportError as missing:  # botocore
    sigv4_reference = None
    WHY = "botocore is needed for the reference (Debian: python3-botocore): %s" % missing

KEY_ID = "ASIAQEXAMPLE7KEYID12"
# (name, endpoint as given, region, secret key, session token, seconds since the epoch)
CASES = [
    ("without port", "abc123-ats.iot.eu-west-1.amazonaws.com", "eu-west-1",
     "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "IQoJb3JpZ2luX2VjEH+/a/b==", 1700000000),
    ("with port", "abc123-ats.iot.eu-west-1.amazonaws.com:8443", "eu-west-1",
     "s3cr3t+/=", "FwoGZXIvYXdzE+Pf/Xy0=", 1700000000),
    ("china region", "a1b2c3.ats.iot.cn-north-1.amazonaws.com.cn", "cn-north-1",
     "k+e/y=", "token/with+plus=and=equals==", 1234567890),
    ("loopback with port", "127.0.0.1:50443", "us-east-1", "secret", "++//==", 1700000059),
    ("upper-case host", "ABC123-ATS.iot.us-west-2.amazonaws.com", "us-west-2", "x", "t", 1700003599),
    ("a day in 2040", "abc123-ats.iot.ap-southeast-2.amazonaws.com", "ap-southeast-2", "s/+", "=+/", 2210000000),
]


@unittest.skipIf(sigv4_reference is None, WHY)
class AgainstBotocore(unittest.TestCase):

    def presign(self, endpoint, region, secret, token, seconds):
        command = shlex.split(os.environ.get("COGAUTH_EMULATOR", "")) + [
            os.environ["COGAUTH_IOT_PRESIGN"], endpoint, region, KEY_ID, secret, token, str(seconds)]
        done = subprocess.run(command, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.endswith("\n") and done.stdout.count("\n") == 1, done.stdout)
        return done.stdout[:-1]

    def test_signatures_equal_botocores(self):
        for name, endpoint, region, secret, token, seconds in CASES:
            with self.subTest(name):
                url = self.presign(endpoint, region, secret, token, seconds)
                host, path, parameters = sigv4_reference.split_url(url)
                self.assertEqual((url[:6], host, path), ("wss://", endpoint.lower(), "/mqtt"))
                values = dict(parameters)
                date = values["X-Amz-Date"]
                self.assertEqual(date, self.amz_date(seconds))
                self.assertEqual(values["X-Amz-Credential"],
                                 "%s/%s/%s/iotdevicegateway/aws4_request" % (KEY_ID, date[:8], region))
                self.assertEqual(values["X-Amz-Expires"], "86400")
                self.assertEqual(values["X-Amz-Security-Token"], token)
                # The token last, after the signature, encoded as SigV4 encodes.
                self.assertEqual([name for name, _ in parameters][-2:], ["X-Amz-Signature", "X-Amz-Security-Token"])
                self.assertTrue(url.endswith("&X-Amz-Security-Token=" + urllib.parse.quote(token, safe="-_.~")))
                self.assertEqual(values["X-Amz-Signature"],
                                 sigv4_reference.reference_signature(host, path, parameters, secret))
                # The signed part is the query botocore writes, in its order.
                reference = sigv4_reference.botocore_presigned_url(host, KEY_ID, secret, None, region, date)
                self.assertEqual(url, reference + "&X-Amz-Security-Token=" +
                                 urllib.parse.quote(token, safe="-_.~"))

    def test_a_signature_that_takes_the_token_in_is_another(self):
        _, endpoint, region, secret, token, seconds = CASES[0]
        url = self.presign(endpoint, region, secret, token, seconds)
        with_token = sigv4_reference.botocore_presigned_url(endpoint, KEY_ID, secret, token, region,
                                                             self.amz_date(seconds))
        signature = lambda u: dict(sigv4_reference.split_url(u)[2])["X-Amz-Signature"]
        self.assertNotEqual(signature(url), signature(with_token))

    @staticmethod
    def amz_date(seconds):
        return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(seconds))


if __name__ == "__main__":
    unittest.main()
