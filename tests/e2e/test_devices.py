"""Remembered devices end to end, against the tests' own pool peer
(srp_peer.SrpPeer with device tracking), which amazon-cognito-identity-js
proves first: a sign-in confirms and records the device, renewals name it, a
later sign-in answers DEVICE_SRP_AUTH with the device's secret, a forgotten
device is replaced, and sign-out forgets it.

SRP sign-in reads /tmp/GMTOffset for its TIMESTAMP: CTest keeps these tests
apart from the other tests that set it (RESOURCE_LOCK gmtoffset)."""

import json
import os
import shutil
import subprocess
import unittest

from harness import ToolAssertions, gmt_offset
from srp_peer import SrpPeer
from test_signin import Transport
from test_srp import peer_modules


class DevicesAgainstThePoolPeer(Transport, ToolAssertions, unittest.TestCase):

    TRANSPORT = "http"

    def setUp(self):
        offset = gmt_offset(None)
        offset.__enter__()
        self.addCleanup(offset.__exit__, None, None, None)

    # -- the peer, proven by an independent client ----------------------------

    def test_independent_client_confirms_its_device_and_answers_the_device_challenge(self):
        node = shutil.which("node")
        modules = peer_modules()
        if not node or not os.path.isdir(os.path.join(modules, "amazon-cognito-identity-js")):
            self.fail("node and amazon-cognito-identity-js are needed (scripts/deps.sh <build dir>); "
                      "looked in %s" % modules)
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "device_js_client.js")
        with SrpPeer(devices="always") as peer:
            done = subprocess.run([node, script, peer.url, peer.POOL_ID, peer.CLIENT_ID, peer.ALIAS, peer.PASSWORD],
                                  env=dict(os.environ, NODE_PATH=modules), capture_output=True, text=True,
                                  timeout=60)
            results = json.loads(done.stdout.strip().splitlines()[-1])
            device = results["first"]["deviceKey"]
            self.assertEqual(results["first"], {"ok": True, "deviceKey": device, "userConfirmationNecessary": False})
            self.assertEqual(list(peer.devices), [device])
            self.assertTrue(peer.devices[device]["confirmed"])
            self.assertEqual(results["second"], {"ok": True, "deviceKey": device, "userConfirmationNecessary": False})
            self.assertEqual((results["wrong"]["ok"], results["wrong"]["code"]), (False, "NotAuthorizedException"))
            self.assertEqual(peer.refusals, ["device signature"])
            challenges = [body.get("ChallengeName") for operation, body in peer.requests
                          if operation == "RespondToAuthChallenge"]
            self.assertEqual(challenges, ["PASSWORD_VERIFIER"] + ["PASSWORD_VERIFIER", "DEVICE_SRP_AUTH",
                                                                  "DEVICE_PASSWORD_VERIFIER"] * 2)


if __name__ == "__main__":
    unittest.main()
