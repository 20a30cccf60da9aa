"""The command line end to end: usage, option errors, which action runs."""

import os
import tempfile
import unittest

from harness import (
    STARTUP_LINES, FaultServer, ToolAssertions, client_lines, run_tool, tool_path)


def usage_lines(argv0):
    """The usage from its line 3; line 1 is argv0, a blank and a notice, line 2 empty."""
    return ["Usage: %s [-h]" % argv0, "[-r region id] ", "[-c client id]", "[-u username]",
            "[-p password]", "[-o user pool id]", "[-k public key]", "[-v verify token]",
            "[-l login]", "[-n renew token]", "[-f filename ]", "[-i get ownerid]",
            "[-s client secret]", "[-S client secret file]", "[-a password|srp|user|custom]", "[-P password file]",
            "[-C custom challenge program]", "[-x sign out]", "[-D device name]", "[-I identity pool id]", "[-w AWS credentials]",
            "[-W IoT endpoint (signed MQTT URL)]", "[-T authenticator secret file]",
            "[-m renew only within MINUTES of expiry]", "[-e exit status tells the outcome]"]


class Options(unittest.TestCase, ToolAssertions):

    @classmethod
    def setUpClass(cls):
        cls.argv0 = tool_path()

    def test_usage_is_printed_when_no_action_can_run(self):
        cases = [
            ([], None),
            (["-h"], "invalid option -- 'h'"),
            (["-l", "-r"], "option requires an argument -- 'r'"),
        ]
        for args, complaint in cases:
            with self.subTest(args=args):
                run = run_tool(args)
                self.assertEqual(run.status, 0, run.describe())
                self.assertTrue(run.stdout.endswith("\n"), run.describe())
                lines = run.stdout[:-1].split("\n")
                self.assertEqual(len(lines), 2 + len(usage_lines(self.argv0)), run.describe())
                self.assertTrue(lines[0].startswith(self.argv0 + " "), lines[0])
                self.assertTrue(lines[0][len(self.argv0) + 1:].strip(), "no notice on line 1")
                self.assertEqual(lines[1], "")
                self.assertEqual(lines[2:], usage_lines(self.argv0))
                complaints = ["%s: %s" % (self.argv0, complaint)] if complaint else []
                self.assertLines(run, STARTUP_LINES + complaints)

    def test_with_w_anywhere_every_option_error_is_status_1_with_nothing_on_stdout(self):
        # AWS tools read status 0 as "credentials on standard output".
        cases = [
            (["-Z", "-w"], "invalid option -- 'Z'"),
            (["-w", "-Z"], "invalid option -- 'Z'"),
            (["-f", "tokens", "-w", "-l", "-Z"], "invalid option -- 'Z'"),
            (["-w", "-r"], "option requires an argument -- 'r'"),
        ]
        for args, complaint in cases:
            with self.subTest(args=args):
                run = run_tool(args)
                self.assertEqual((run.status, run.stdout), (1, ""), run.describe())
                self.assertLines(run, STARTUP_LINES + ["%s: %s" % (self.argv0, complaint)])

    def signin_against(self, server, *args):
        return run_tool(["-r", "us-east-1", "-c", "client-1", "-p", "Opt-Pa55!", *args],
                        endpoint=server.url)

    def test_last_action_letter_wins(self):
        verify_lines = STARTUP_LINES + client_lines("us-east-1", "client-1") + ["no file input"]
        cases = [
            (["-l", "-v"], [], verify_lines),
            (["-v", "-l"], ["InitiateAuth", "GetUser"], None),
        ]
        for letters, operations, lines in cases:
            with self.subTest(letters=letters), FaultServer("getuser_refused") as server:
                run = self.signin_against(server, "-u", "device-1", *letters)
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(server.operations(), operations, run.describe())
                if lines is not None:
                    self.assertLines(run, lines)
                    self.assertEqual(run.stdout, "")

    def test_the_status_follows_the_action_that_runs(self):
        # -w before -l: the sign-in runs, and a sign-in ends with 0 whatever befell it.
        with tempfile.TemporaryDirectory(prefix="cogauth-options-") as directory:
            # letters, the server's scenario, the token file, status, the last line
            cases = [
                (["-w", "-l"], "non_json", None, 0, None),
                (["-w", "-l"], "getuser_refused", directory, 0,
                 "cannot lock token file %s: not a regular file" % directory),
                (["-l", "-I", "eu-west-1:00000000-1111-2222-3333-444444444444", "-o", "Pool1", "-w"], "non_json",
                 os.path.join(directory, "missing-tokens"), 1, "load token fail!!"),
            ]
            for letters, scenario, path, status, line in cases:
                with self.subTest(letters=letters, scenario=scenario), FaultServer(scenario) as server:
                    run = self.signin_against(server, "-u", "device-1", *(["-f", path] if path else []), *letters)
                    self.assertEqual((run.status, run.stdout), (status, ""), run.describe())
                    if line is not None:
                        self.assertEqual(run.last_line(), line)

    def test_a_token_path_whose_directory_is_missing_is_said_alike_by_every_action(self):
        path = "/nonexistent-cogauth-directory/tokens"
        identity = ["-I", "eu-west-1:00000000-1111-2222-3333-444444444444"]
        # the action's letters, status
        cases = [(["-v"], 0), (["-i"], 0), (["-n"], 0), (["-x"], 0), (identity + ["-w"], 1),
                 (identity + ["-W", "iot.example.com"], 1)]
        with FaultServer("rotate") as server:
            for letters, status in cases:
                with self.subTest(letters=letters):
                    run = run_tool(["-r", "eu-west-1", "-c", "client-7", "-o", "Pool1", "-f", path, *letters],
                                   endpoint=server.url)
                    self.assertEqual((run.status, run.stdout), (status, ""), run.describe())
                    self.assertLines(run, STARTUP_LINES + client_lines("eu-west-1", "client-7") +
                                     ["token not found!!", "load token fail!!"])
            self.assertEqual(server.connections, 0)

    def test_later_user_name_is_the_one_signed_in(self):
        with FaultServer("getuser_refused") as server:
            run = self.signin_against(server, "-u", "first-user", "-u", "second-user", "-l")
            operation, _, body = server.requests[0]
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(operation, "InitiateAuth")
        self.assertEqual(body["AuthParameters"]["USERNAME"], "second-user")

    def test_owner_id_action_without_file_says_so(self):
        with FaultServer("getuser_refused") as server:
            run = run_tool(["-i", "-r", "eu-west-1", "-c", "client-7"], endpoint=server.url)
            self.assertEqual(server.connections, 0)
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.stdout, "")
        self.assertLines(run, STARTUP_LINES + client_lines("eu-west-1", "client-7") + ["no file input"])


if __name__ == "__main__":
    unittest.main()
