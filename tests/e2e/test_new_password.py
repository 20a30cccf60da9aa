"""The first sign-in of an administrator-created user (NEW_PASSWORD_REQUIRED)
end to end, against the tests' own pool peer (srp_peer.SrpPeer with a
temporary password and its password policy): the new password set and kept
in the -P file, its pending file beside it while the service may hold it,
runs killed at each step, and what ends the sign-in instead.

SRP sign-in reads /tmp/GMTOffset: CTest keeps these tests apart from the
other tests that set it (RESOURCE_LOCK gmtoffset)."""

import fcntl
import os
import signal
import stat
import tempfile
import threading
import unittest

from harness import LISTING_LABELS, finish_tool, parse_listing, start_tool
from srp_peer import SrpPeer
from test_srp import PoolPeerCases

TEMPORARY = "Temp-0rary!pw"
SECRET = "new-password-client-secret-0123456789abcdef"


class NewPasswordAgainstThePoolPeer(PoolPeerCases, unittest.TestCase):

    HIDDEN = (TEMPORARY,)

    def password_file(self, text=TEMPORARY, mode=0o600):
        """A password file in a fresh directory of the user's own."""
        path = os.path.join(tempfile.mkdtemp(dir=self.tmp), "password")
        with open(path, "w") as f:
            f.write(text + "\n")
        os.chmod(path, mode)
        return path

    def args(self, peer, password_file, path, *extra):
        return ["-r", peer.REGION, "-c", peer.CLIENT_ID, "-o", peer.POOL_NAME, "-u", SrpPeer.ALIAS,
                "-P", password_file, "-a", "srp", *extra, "-f", path, "-l"]

    def first_sign_in(self, peer, password_file, path, *extra):
        run = self.run_against(peer, "-u", SrpPeer.ALIAS, "-P", password_file, "-a", "srp", *extra,
                               "-f", path, "-l")
        for password in peer.passwords_set:
            self.assertNotIn(password, run.stderr + run.stdout, "a new password is shown")
        return run

    def answers(self, peer):
        return [body["ChallengeName"] for operation, body in peer.requests if operation == "RespondToAuthChallenge"]

    def assertSignedIn(self, peer, path):
        values = parse_listing(self.read(path), LISTING_LABELS)
        self.assertIn(values[0], peer.access_tokens)
        self.assertEqual(values[5], peer.USER_ID)

    def assertKeptThePoolsPassword(self, peer, password_file):
        """The file holds the password the pool holds, and no pending file is left."""
        self.assertEqual(self.read(password_file), peer.password + "\n")
        self.assertFalse(os.path.exists(password_file + ".new"))

    def test_first_sign_in_sets_a_password_the_policy_takes_and_the_next_one_uses_it(self):
        for secret in (None, SECRET):
            with self.subTest(client_secret=bool(secret)), \
                    SrpPeer(temporary_password=TEMPORARY, min_length=64, client_secret=secret) as peer:
                extra = ["-s", secret] if secret else []
                password_file = self.password_file(mode=0o640)
                path = self.token_file()
                self.first_sign_in(peer, password_file, path, *extra)
                self.assertEqual(self.answers(peer), ["PASSWORD_VERIFIER", "NEW_PASSWORD_REQUIRED"], peer.refusals)
                self.assertSignedIn(peer, path)
                self.assertEqual(len(peer.passwords_set), 1)
                self.assertEqual(len(peer.password), 64)
                self.assertKeptThePoolsPassword(peer, password_file)
                # Its owner and mode kept.
                self.assertEqual(stat.S_IMODE(os.stat(password_file).st_mode), 0o640)
                self.assertEqual(os.stat(password_file).st_uid, os.geteuid())

                peer.requests.clear()
                self.first_sign_in(peer, password_file, path, *extra)
                self.assertEqual(self.answers(peer), ["PASSWORD_VERIFIER"], peer.refusals)
                self.assertSignedIn(peer, path)
                self.assertEqual(len(peer.passwords_set), 1)

    def test_what_ends_the_first_sign_in_with_its_line_and_nothing_sent(self):
        # name, peer's requiredAttributes, password option, the failure line
        cases = [
            ("attributes required", ["userAttributes.email", "userAttributes.phone_number"], "-P",
             "DEBUG - NEW_PASSWORD_REQUIRED: the service asks for a new password and for the attributes "
             "email, phone_number, which this tool cannot give; nothing was sent"),
            ("password on the command line", [], "-p",
             "DEBUG - NEW_PASSWORD_REQUIRED: the service asks for a new password, which this tool sets only "
             "with a password file (-P) to keep it in; nothing was sent"),
        ]
        for name, required, option, line in cases:
            with self.subTest(name), SrpPeer(temporary_password=TEMPORARY, required_attributes=required) as peer:
                password_file = self.password_file()
                path = self.token_file()
                secret = password_file if option == "-P" else TEMPORARY
                run = self.run_against(peer, "-u", SrpPeer.ALIAS, option, secret, "-a", "srp", "-f", path, "-l")
                self.assertEqual(run.last_line(), line)
                self.assertEqual(self.answers(peer), ["PASSWORD_VERIFIER"])
                self.assertEqual(self.read(password_file), TEMPORARY + "\n")
                self.assertEqual(os.listdir(os.path.dirname(password_file)), ["password"])
                self.assertFalse(os.path.exists(path))

    def test_a_refused_new_password_leaves_the_file_and_no_pending_one(self):
        # A policy no password of 64 characters meets.
        with SrpPeer(temporary_password=TEMPORARY, min_length=65) as peer:
            password_file = self.password_file()
            run = self.first_sign_in(peer, password_file, self.token_file())
            self.assertEqual(run.last_line(), "DEBUG - InvalidPasswordException: Password does not conform to policy")
            self.assertEqual(self.answers(peer), ["PASSWORD_VERIFIER", "NEW_PASSWORD_REQUIRED"])
            self.assertEqual(peer.password, TEMPORARY)
            self.assertEqual(self.read(password_file), TEMPORARY + "\n")
            self.assertEqual(os.listdir(os.path.dirname(password_file)), ["password"])

    def killed_sign_in(self, peer, password_file, path, reached):
        """A first sign-in, killed (SIGKILL) once `reached` is set."""
        process = start_tool(self.args(peer, password_file, path), endpoint=peer.url)
        try:
            self.assertTrue(reached.wait(30), "the run never came to the step")
            # The run is at the step (or waits in it); nothing of it goes on.
            process.send_signal(signal.SIGKILL)
        finally:
            run = finish_tool(process)
        self.assertEqual(run.status, -signal.SIGKILL, run.describe())
        for password in peer.passwords_set + [TEMPORARY]:
            self.assertNotIn(password, run.stderr)

    def test_killed_at_each_step_of_setting_the_password_the_next_sign_in_succeeds(self):
        for step in ("before the answer", "after the answer", "during the write"):
            with self.subTest(step), SrpPeer(temporary_password=TEMPORARY) as peer:
                password_file = self.password_file()
                path = self.token_file()
                reached = threading.Event()
                if step == "during the write":
                    # The file's lock held: the run waits for it after the service took the password.
                    holder = open(password_file, "rb")
                    self.addCleanup(holder.close)
                    fcntl.flock(holder.fileno(), fcntl.LOCK_EX)
                    peer.hold = None
                    watched = threading.Thread(target=lambda: (self._wait_for(lambda: peer.passwords_set),
                                                               reached.set()), daemon=True)
                    watched.start()
                else:
                    peer.hold = ("NEW_PASSWORD_REQUIRED", step.split()[0], reached)
                self.killed_sign_in(peer, password_file, path, reached)
                # Killed in the middle: the file still holds the temporary password, its pending file the new one.
                self.assertEqual(self.read(password_file), TEMPORARY + "\n")
                self.assertTrue(os.path.exists(password_file + ".new"))
                self.assertEqual(peer.password, TEMPORARY if step == "before the answer" else peer.passwords_set[0])
                if step == "during the write":
                    fcntl.flock(holder.fileno(), fcntl.LOCK_UN)

                peer.hold = None
                peer.requests.clear()
                self.first_sign_in(peer, password_file, path)
                self.assertSignedIn(peer, path)
                self.assertKeptThePoolsPassword(peer, password_file)
                self.assertEqual(self.answers(peer), {
                    # The pending password first, refused; the file's, then a new password.
                    "before the answer": ["PASSWORD_VERIFIER", "PASSWORD_VERIFIER", "NEW_PASSWORD_REQUIRED"],
                    "after the answer": ["PASSWORD_VERIFIER"],
                    "during the write": ["PASSWORD_VERIFIER"],
                }[step], peer.refusals)

    def test_what_a_run_killed_while_replacing_the_file_leaves_is_sorted_out(self):
        # What is in the folder when the pool already holds the new password.
        cases = [
            ("killed before the rename", False, True),
            ("killed after the rename", True, False),
        ]
        for name, renamed, temporary_left in cases:
            with self.subTest(name), SrpPeer() as peer:
                password_file = self.password_file(SrpPeer.PASSWORD if renamed else TEMPORARY)
                with open(password_file + ".new", "w") as f:
                    f.write(SrpPeer.PASSWORD + "\n")
                os.chmod(password_file + ".new", 0o600)
                if temporary_left:
                    stale = os.path.join(os.path.dirname(password_file), ".password.cogauth-new.Ab12Cd")
                    with open(stale, "w") as f:
                        f.write(SrpPeer.PASSWORD + "\n")
                path = self.token_file()
                self.first_sign_in(peer, password_file, path)
                self.assertSignedIn(peer, path)
                self.assertKeptThePoolsPassword(peer, password_file)
                self.assertEqual(sorted(os.listdir(os.path.dirname(password_file))), ["password"])

    @staticmethod
    def _wait_for(condition, within=30):
        done = threading.Event()
        for _ in range(int(within / 0.05)):
            if condition():
                return True
            done.wait(0.05)
        return False


if __name__ == "__main__":
    unittest.main()
