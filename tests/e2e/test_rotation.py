"""Renewal (-n) with GetTokensFromRefreshToken on app clients that rotate
refresh tokens and on ones that do not, and the fall-back to InitiateAuth
REFRESH_TOKEN_AUTH where the endpoint does not offer the operation; against
the tests' own pool peer (srp_peer.SrpPeer), signed in to with SRP.

SRP sign-in reads /tmp/GMTOffset for its TIMESTAMP: CTest keeps these tests
apart from the other tests that set it (RESOURCE_LOCK gmtoffset)."""

import unittest

from harness import RENEWAL_LABELS, parse_listing, renew_lines, trace_operations
from srp_peer import SrpPeer
from test_srp import PoolPeerCases

SECRET = "rotation-client-secret-0123456789abcdefghijklmnop"


class RenewalAgainstThePoolPeer(PoolPeerCases, unittest.TestCase):

    HIDDEN = (SECRET,)
    cogauth = PoolPeerCases.run_against

    def test_ten_renewals_in_a_row(self):
        # name, rotation (grace seconds or None), client secret
        cases = [("rotation, grace 0", 0, None), ("rotation, grace 0, secret", 0, SECRET),
                 ("no rotation", None, None)]
        for name, rotation, secret in cases:
            with self.subTest(name), SrpPeer(client_secret=secret, rotation=rotation) as peer:
                secret_args = ["-s", secret] if secret else []
                path = self.signed_in(peer, *secret_args)
                held = [parse_listing(self.read(path))[1]]
                for renewal in range(10):
                    run = self.cogauth(peer, *secret_args, "-f", path, "-n")
                    self.assertLines(run, renew_lines(peer.REGION, peer.CLIENT_ID))
                    access, refresh = parse_listing(self.read(path), RENEWAL_LABELS)
                    self.assertIn(access, peer.access_tokens)
                    held.append(refresh)
                renewals = [body for operation, body in peer.requests if operation == "GetTokensFromRefreshToken"]
                self.assertEqual(len(renewals), 10)
                self.assertEqual(peer.refusals, [])
                # The client secret goes as it is; no user name is needed.
                self.assertEqual(renewals[-1], dict({"ClientId": peer.CLIENT_ID, "RefreshToken": held[-2]},
                                                    **({"ClientSecret": secret} if secret else {})))
                if rotation is None:
                    # Answers without a refresh token keep the one in the file.
                    self.assertEqual(set(held), {held[0]})
                    self.assertTrue(peer.live(held[0]))
                else:
                    # A new one every time, and only the last one still renews.
                    self.assertEqual(len(set(held)), 11)
                    self.assertEqual([peer.live(token) for token in held], [False] * 10 + [True])

    def test_token_rotated_away_is_refused_by_name_after_the_grace_period(self):
        for grace, refusal in ((0, "RefreshTokenReuseException"), (60, None)):
            with self.subTest(grace=grace), SrpPeer(rotation=grace) as peer:
                path = self.signed_in(peer)
                before = self.read(path)
                self.cogauth(peer, "-f", path, "-n")
                # A copy of the file from before that renewal, as a run killed
                # before its rename would have left it.
                with open(path, "w") as f:
                    f.write(before)
                run = self.cogauth(peer, "-f", path, "-n")
                if refusal:
                    self.assertLines(run, renew_lines(
                        peer.REGION, peer.CLIENT_ID, "DEBUG - %s: Refresh token has already been used" % refusal))
                    self.assertEqual(self.read(path), before)
                else:
                    self.assertLines(run, renew_lines(peer.REGION, peer.CLIENT_ID))
                    self.assertTrue(peer.live(parse_listing(self.read(path), RENEWAL_LABELS)[1]))

    def test_falls_back_to_refresh_token_auth_where_the_operation_is_not_offered(self):
        # name, peer rotation, device tracking, the refusal of REFRESH_TOKEN_AUTH (None: renewed)
        cases = [("no rotation", None, None, None),
                 ("no rotation, remembered device", None, "always", None),
                 ("rotating client", 0, None, "InvalidParameterException")]
        for name, rotation, devices, refusal in cases:
            with self.subTest(name), SrpPeer(rotation=rotation, offers_refresh_operation=False,
                                             devices=devices) as peer:
                path = self.signed_in(peer)
                before = self.read(path)
                run = self.cogauth(peer, "-f", path, "-n")
                self.assertEqual(peer.operations()[-2:], ["GetTokensFromRefreshToken", "InitiateAuth"])
                # The device is named in the fall-back too.
                self.assertEqual(peer.requests[-1][1]["AuthParameters"].get("DEVICE_KEY"),
                                 list(peer.devices)[0] if devices else None)
                self.assertEqual(trace_operations(run), ["GetTokensFromRefreshToken", "InitiateAuth"])
                if refusal:
                    self.assertEqual(run.last_line().split(":")[0], "DEBUG - " + refusal)
                    self.assertEqual(self.read(path), before)
                else:
                    self.assertLines(run, renew_lines(peer.REGION, peer.CLIENT_ID))
                    self.assertEqual(self.read(path).split("\n")[4], before.split("\n")[4])
                    # The renewal's pairs, the device's and the answer's id token.
                    self.assertEqual(self.read(path).count("\n"), 3 * (2 + 3 * bool(devices) + 1))


if __name__ == "__main__":
    unittest.main()
