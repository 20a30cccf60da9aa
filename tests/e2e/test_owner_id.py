"""The owner-id action (-i) end to end: the "ownerid:" pair of the token file,
or, in a renewed file, the "sub" claim of its access token."""

import unittest

from harness import (
    LISTING_LABELS, NO_FILE_LINE, RENEWAL_LABELS, REGION, FaultServer, ToolAssertions,
    action_lines, make_jwt, parse_listing, render_listing, run_tool)
from test_signin import ProvisionedPeer


def owner_id_output(owner_id):
    """What -i writes on standard output: the "ownerid:" pair of a listing."""
    return render_listing([owner_id], LISTING_LABELS[2:3])


def says_no_owner_id(line):
    """One plain line (no "DEBUG - ") about the missing owner id."""
    return not line.startswith("DEBUG - ") and "owner id" in line


class OwnerIdCases(ProvisionedPeer, ToolAssertions, unittest.TestCase):

    TRANSPORT = "http"


    def cogauth(self, *args, endpoint=None):
        run = run_tool(["-r", REGION, "-c", self.account.client_id, "-o", self.account.pool_suffix,
                        *args], endpoint=endpoint)
        self.assertEqual(run.status, 0, run.describe())
        return run

    def test_owner_id_after_signin_and_after_renewal(self):
        path = self.token_file()
        user = self.account.user
        self.cogauth("-u", user.name, "-p", user.password, "-f", path, "-l", endpoint=self.peer.url)
        status, found = self.peer.call("GetUser", {"AccessToken": parse_listing(self.read(path))[0]})
        self.assertEqual(status, 200, found)
        sub = {a["Name"]: a["Value"] for a in found["UserAttributes"]}["sub"]

        run = self.cogauth("-f", path, "-i")
        self.assertEqual(run.stdout, owner_id_output(sub))
        self.assertLines(run, action_lines(REGION, self.account.client_id, []))

        self.cogauth("-f", path, "-n", endpoint=self.peer.url)
        parse_listing(self.read(path), RENEWAL_LABELS)  # no "ownerid:" pair any more
        run = self.cogauth("-f", path, "-i")
        self.assertEqual(run.stdout, owner_id_output(sub))
        self.assertLines(run, action_lines(REGION, self.account.client_id, []))

    def test_owner_id_from_token_files(self):
        token = make_jwt({"token_use": "access", "sub": "owner-from-token"})
        cases = [
            # name, file content (None: no -f), owner id written (None: none)
            ("stored owner id comes first",
             render_listing([token, "r", "owner-from-file", "+15555550100", "e@example.com", "dev"]),
             "owner-from-file"),
            ("renewed file: the access token's sub",
             render_listing([token, "r"], RENEWAL_LABELS), "owner-from-token"),
            ("empty ownerid pair: the access token's sub",
             render_listing([token, "r", "", "", "", "dev"]), "owner-from-token"),
            ("token without sub",
             render_listing([make_jwt({"token_use": "access"}), "r"], RENEWAL_LABELS), None),
            ("access token that is not a token",
             render_listing(["not-a-token", "r"], RENEWAL_LABELS), None),
            ("refresh token only", "refreshToken:\nr\n\n", None),
            ("no -f", None, None),
        ]
        with FaultServer("getuser_refused") as server:
            for name, content, owner_id in cases:
                with self.subTest(name):
                    args = ["-f", self.token_file(content)] if content is not None else []
                    run = self.cogauth(*args, "-i", endpoint=server.url)
                    if owner_id is not None:
                        self.assertEqual(run.stdout, owner_id_output(owner_id))
                        last = []
                    else:
                        self.assertEqual(run.stdout, "")
                        last = [NO_FILE_LINE if content is None else says_no_owner_id]
                    self.assertLines(run, action_lines(REGION, self.account.client_id, last))
            self.assertEqual(server.connections, 0)


if __name__ == "__main__":
    unittest.main()
