"""Remembered devices end to end, against the tests' own pool peer
(srp_peer.SrpPeer with device tracking), which amazon-cognito-identity-js
proves first: a sign-in confirms and records the device, renewals name it, a
later sign-in answers DEVICE_SRP_AUTH with the device's secret, a forgotten
device is replaced, and sign-out forgets it.

SRP sign-in reads /tmp/GMTOffset for its TIMESTAMP: CTest keeps these tests
apart from the other tests that set it (RESOURCE_LOCK gmtoffset)."""

import os
import socket
import threading
import time
import unittest

from harness import (
    LISTING_LABELS, RENEWAL_LABELS, finish_tool, gmt_offset, parse_listing, render_listing, start_tool)
from srp_peer import SrpPeer
from test_srp import PoolPeerCases

DEVICE_LABELS = ("deviceKey:", "deviceGroupKey:", "devicePassword:")
FULL_WITH_DEVICE = LISTING_LABELS + DEVICE_LABELS
RENEWAL_WITH_DEVICE = RENEWAL_LABELS + DEVICE_LABELS


class DevicesAgainstThePoolPeer(PoolPeerCases, unittest.TestCase):

    # -- the peer, proven by an independent client ----------------------------

    def test_independent_client_confirms_its_device_and_answers_the_device_challenge(self):
        with SrpPeer(devices="always") as peer:
            results = self.independent_client("device_js_client.js", peer, peer.PASSWORD)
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

    # -- cogauth against the same peer ----------------------------------------

    def run_against(self, peer, *args):
        run = super().run_against(peer, *args)
        # Nor the device secret that the token file records.
        path = args[args.index("-f") + 1] if "-f" in args else None
        if path and os.path.exists(path) and "devicePassword:" in self.read(path):
            self.assertNotIn(self.read(path).split("\n")[-3], run.stderr, "the device secret is on stderr")
        return run

    cogauth = run_against

    def bodies(self, peer, operation):
        return [body for name, body in peer.requests if name == operation]

    def test_sign_in_confirms_and_records_the_device_and_renewals_name_it(self):
        # name, what the pool remembers, sign-in flow, -D
        cases = [("always, SRP", "always", "srp", []),
                 ("on request, password, -D", "on_request", "password", ["-D", "meter-17 hall"])]
        for name, remembers, flow, extra in cases:
            with self.subTest(name), SrpPeer(devices=remembers, rotation=0) as peer:
                path = self.token_file()
                run = self.sign_in(peer, path, *extra, flow=flow)
                values = parse_listing(self.read(path), FULL_WITH_DEVICE)
                device, group, password = values[6:]
                self.assertEqual(values[5], peer.USER_ID)
                self.assertEqual(list(peer.devices), [device])
                record = peer.devices[device]
                self.assertEqual((record["confirmed"], record["remembered"], group), (True, True, peer.group_key))
                self.assertEqual(record["name"], extra[1] if extra else socket.gethostname())
                self.assertNotIn(password, run.stderr)
                self.assertEqual(len(self.bodies(peer, "UpdateDeviceStatus")), remembers == "on_request")
                # Renewals name the device and keep its pairs.
                for renewal in range(2):
                    run = self.cogauth(peer, "-f", path, "-n")
                    renewed = parse_listing(self.read(path), RENEWAL_WITH_DEVICE)
                    self.assertEqual(renewed[2:], [device, group, password])
                    self.assertTrue(peer.live(renewed[1]))
                    self.assertNotIn(password, run.stderr)
                self.assertEqual(self.bodies(peer, "GetTokensFromRefreshToken")[-1]["DeviceKey"], device)
                # Without the device the same token is refused: the peer checks.
                bare = self.token_file(render_listing(renewed[:2], RENEWAL_LABELS))
                run = self.cogauth(peer, "-f", bare, "-n")
                self.assertEqual(run.last_line(), "DEBUG - NotAuthorizedException: Invalid Refresh Token")
                self.assertEqual(peer.refusals, ["unknown refresh token"])

    def test_second_sign_in_answers_the_device_challenge_and_a_wrong_secret_is_refused(self):
        with SrpPeer(devices="always") as peer:
            path = self.token_file()
            self.sign_in(peer, path)
            first = parse_listing(self.read(path), FULL_WITH_DEVICE)
            before = len(peer.requests)
            run = self.sign_in(peer, path)
            second = parse_listing(self.read(path), FULL_WITH_DEVICE)
            self.assertEqual(second[6:], first[6:])
            self.assertNotEqual(second[1], first[1])
            self.assertEqual([(name, body.get("ChallengeName")) for name, body in peer.requests[before:]],
                             [("InitiateAuth", None), ("RespondToAuthChallenge", "PASSWORD_VERIFIER"),
                              ("RespondToAuthChallenge", "DEVICE_SRP_AUTH"),
                              ("RespondToAuthChallenge", "DEVICE_PASSWORD_VERIFIER"), ("GetUser", None)])
            self.assertEqual(self.bodies(peer, "InitiateAuth")[-1]["AuthParameters"]["DEVICE_KEY"], first[6])
            self.assertEqual(len(peer.devices), 1)
            self.assertNotIn(first[8], run.stderr)
            # The same file with another device secret: refused, the file kept.
            wrong = render_listing(second[:8] + [second[8][:-2] + "AA"], FULL_WITH_DEVICE)
            with open(path, "w") as f:
                f.write(wrong)
            run = self.sign_in(peer, path)
            self.assertEqual(peer.refusals, ["device signature"])
            self.assertEqual(run.last_line().split(":")[0], "DEBUG - NotAuthorizedException")
            self.assertEqual(self.read(path), wrong)

    def test_a_forgotten_device_is_replaced(self):
        with SrpPeer(devices="always") as peer:
            path = self.token_file()
            self.sign_in(peer, path)
            old = parse_listing(self.read(path), FULL_WITH_DEVICE)[6]
            del peer.devices[old]
            run = self.sign_in(peer, path)
            self.assertIn("the device recorded in the token file is unknown to the service "
                          "(ResourceNotFoundException: Device does not exist.); signing in without it",
                          run.diagnostics())
            new = parse_listing(self.read(path), FULL_WITH_DEVICE)[6]
            self.assertNotEqual(new, old)
            self.assertEqual(list(peer.devices), [new])
            self.assertTrue(peer.devices[new]["confirmed"])

    def test_sign_out_forgets_the_device_renewing_an_expired_access_token_first(self):
        # The corrected clock set two hours ahead makes the access token expired.
        for name, minutes, renewed_first in (("fresh access token", None, False),
                                             ("expired access token", -120, True)):
            with self.subTest(name), SrpPeer(devices="always", rotation=0) as peer:
                path = self.token_file()
                self.sign_in(peer, path)
                access, refresh = parse_listing(self.read(path), FULL_WITH_DEVICE)[:2]
                before = len(peer.requests)
                with gmt_offset(minutes):
                    run = self.cogauth(peer, "-f", path, "-x")
                self.assertEqual(run.last_line(), "signed out; token file %s removed" % path, run.describe())
                self.assertEqual(peer.operations()[before:], ["GetTokensFromRefreshToken"] * renewed_first +
                                 ["ForgetDevice", "RevokeToken"])
                forget, revoke = self.bodies(peer, "ForgetDevice")[0], self.bodies(peer, "RevokeToken")[0]
                self.assertEqual(forget["AccessToken"] == access, not renewed_first)
                self.assertEqual(revoke["Token"] == refresh, not renewed_first)
                self.assertEqual(peer.devices, {})
                self.assertFalse(peer.live(revoke["Token"]))
                self.assertEqual(os.listdir(os.path.dirname(path)), [])

    def test_sign_out_holds_the_token_file_from_start_to_removal(self):
        # -x renews the expired access token for ForgetDevice; a renewal started
        # meanwhile waits for the token file, and then finds it gone.
        with SrpPeer(devices="always", rotation=0) as peer:
            path = self.token_file()
            self.sign_in(peer, path)
            arrived, release = threading.Event(), threading.Event()

            def hold():
                arrived.set()
                release.wait(30)

            peer.before_answer["ForgetDevice"] = hold
            common = ["-r", peer.REGION, "-c", peer.CLIENT_ID, "-o", peer.POOL_NAME, "-f", path]
            with gmt_offset(-120):
                signing_out = start_tool(common + ["-x"], endpoint=peer.url)
                try:
                    self.assertTrue(arrived.wait(30), "ForgetDevice never arrived")
                    renewing = start_tool(common + ["-n"], endpoint=peer.url)
                    time.sleep(2)
                    renewals_meanwhile = peer.operations().count("GetTokensFromRefreshToken")
                finally:
                    release.set()
                signed_out, renewed = finish_tool(signing_out), finish_tool(renewing)
            self.assertEqual(renewals_meanwhile, 1, "only the sign-out's own renewal")
            self.assertEqual(signed_out.last_line(), "signed out; token file %s removed" % path, signed_out.describe())
            self.assertEqual(renewed.diagnostics()[-2:], ["token not found!!", "load token fail!!"], renewed.describe())
            self.assertEqual(peer.operations().count("GetTokensFromRefreshToken"), 1)
            self.assertFalse(os.path.exists(path))
            # No session is left behind.
            self.assertEqual([token for token in peer.refresh_tokens if peer.live(token)], [])

    def test_failed_confirmation_writes_the_tokens_without_the_device(self):
        with SrpPeer(devices="always") as peer:
            path = self.token_file()
            # The service takes device names of 1 to 1024 characters.
            run = self.sign_in(peer, path, "-D", "x" * 1025)
            self.assertIn("cannot remember this device: InvalidParameterException: Invalid DeviceName",
                          run.diagnostics())
            self.assertEqual(len(parse_listing(self.read(path))), 6)


if __name__ == "__main__":
    unittest.main()
