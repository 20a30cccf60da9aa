"""The program that a package installed (/usr/bin/cogauth, or COGAUTH_BIN)
through a device's day against cognito-local over HTTPS: sign-in into a token
file, renewal, verification with the pool's key and with another key, and
the owner id. Run by scripts/package-test.sh after `dpkg -i`:

    COGAUTH_BIN=/usr/bin/cogauth COGNITO_LOCAL=... python3 -m unittest -v installed_package

The installed program finds libcurl (opened at the first service call) and
its other libraries only through what the package's Depends brought in."""

import os
import unittest

os.environ.setdefault("COGAUTH_BIN", "/usr/bin/cogauth")

import test_renew  # noqa: E402 (COGAUTH_BIN is read when the tests start)
from harness import (  # noqa: E402
    RENEWAL_LABELS, VERIFY_NOT_VALID, VERIFY_VALID, ToolAssertions, cognito_local_public_pem,
    gmt_offset, parse_listing, token_claims)
from test_signin import ProvisionedPeer  # noqa: E402

OTHER_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                         "jwt_test_other_rsa_public.pem")


class InstalledProgram(ProvisionedPeer, ToolAssertions, unittest.TestCase):

    TRANSPORT = "https"

    # One run against the peer, as the renewal tests make it: status 0, no secret on stderr.
    cogauth = test_renew.RenewAgainstPeer.cogauth

    def verdict(self, path, key):
        with gmt_offset(None):
            run = self.cogauth("-k", key, "-f", path, "-v")
        return run.stdout.rstrip("\n").split("\n")[-1]

    def test_signin_renewal_verification_and_owner_id(self):
        user = self.account.user
        path = self.token_file()

        self.cogauth("-u", user.name, "-p", user.password, "-f", path, "-l")
        access, refresh, owner, phone, email, name = parse_listing(self.read(path))
        self.assertEqual((phone, email, name), (user.phone, user.email, user.name))
        self.assertEqual(token_claims(access)["sub"], owner)

        self.cogauth("-f", path, "-n")
        renewed, kept = parse_listing(self.read(path), RENEWAL_LABELS)
        self.assertEqual(kept, refresh)
        self.assertNotEqual(renewed, access)
        self.assertEqual(token_claims(renewed)["username"], user.name)

        pool_key = cognito_local_public_pem(os.environ.get("COGNITO_LOCAL"))
        with open(OTHER_KEY) as f:
            other_key = f.read()
        self.assertEqual(self.verdict(path, pool_key), VERIFY_VALID)
        self.assertEqual(self.verdict(path, other_key), VERIFY_NOT_VALID)

        run = self.cogauth("-f", path, "-i")
        self.assertEqual(run.stdout, "ownerid:\n%s\n\n" % owner)


if __name__ == "__main__":
    unittest.main()
