"""The program that a package installed (/usr/bin/cogauth, or COGAUTH_BIN)
through a device's day against cognito-local over HTTPS: sign-in into a token
file, renewal, verification with the pool's key and with another key, and
the owner id; then the scheduled renewal's unit (cogauth-renew@.service) run
as systemd would run it, as the unprivileged user its instance names, and
rated by systemd-analyze security. Run by scripts/package-test.sh after
`dpkg -i`, as root (it creates that user):

    COGAUTH_BIN=/usr/bin/cogauth COGNITO_LOCAL=... python3 -m unittest -v installed_package

The installed program finds libcurl (opened at the first service call) and
its other libraries only through what the package's Depends brought in."""

import os
import pwd
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

os.environ.setdefault("COGAUTH_BIN", "/usr/bin/cogauth")

import test_renew  # noqa: E402 (COGAUTH_BIN is read when the tests start)
from harness import (  # noqa: E402
    REGION, RENEWAL_LABELS, VERIFY_NOT_VALID, VERIFY_VALID, ToolAssertions, cognito_local_public_pem,
    emulator_prefix, finish_tool, gmt_offset, parse_listing, token_claims, trace_operations)
from test_shared_device import as_user, local_user  # noqa: E402
from test_signin import ProvisionedPeer  # noqa: E402

OTHER_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                         "jwt_test_other_rsa_public.pem")
UNIT_DIR = os.environ.get("COGAUTH_UNIT_DIR", "/lib/systemd/system")
EXAMPLE_CONF = os.environ.get("COGAUTH_EXAMPLE_CONF", "/etc/cogauth/example.conf")
# The environment systemd's service manager gives every service before its own settings.
MANAGER_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# What `systemd-analyze security` may rate the service at most (0 is the best, 10 the worst).
MAX_EXPOSURE = 2.0


def unit_settings(path, section):
    """(key, value) of every setting in one section of a unit file, in order,
    with continuation lines joined and comments dropped."""
    settings, current = [], None
    with open(path) as f:
        text = re.sub(r"\\\n", " ", f.read())
    for line in text.split("\n"):
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            current = line
        elif current == "[%s]" % section:
            key, _, value = line.partition("=")
            settings.append((key.strip(), value.strip()))
    return settings


def environment_file(text):
    """The assignments of an EnvironmentFile as systemd reads them: NAME=value
    a line, comments (# or ;), blanks around both, a value in single quotes
    taken as it is, one in double quotes with backslash escapes."""
    values = {}
    for line in re.sub(r"\\\n", "", text).split("\n"):
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        name, sep, value = line.partition("=")
        if not sep:
            raise ValueError("not an assignment: %r" % line)
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] == "'":
            value = value[1:-1]
        elif len(value) >= 2 and value[0] == value[-1] == '"':
            value = re.sub(r'\\(["\\`$])', r"\1", value[1:-1])
        values[name.strip()] = value
    return values


def command_line(line, instance, environment):
    """ExecStart= as the service manager turns it into arguments: specifiers
    first, then words (with quotes), then ${NAME} replaced by exactly one
    argument's worth of text, and a word that is $NAME alone by the value's
    words."""
    line = re.sub(r"%(.)", lambda m: {"i": instance, "%": "%"}[m.group(1)], line)
    argv = []
    for word in shlex.split(line):
        whole = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if whole:
            argv.extend(environment.get(whole.group(1), "").split())
        else:
            argv.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}",
                               lambda m: environment.get(m.group(1), ""), word))
    return argv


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


class ScheduledRenewal(ProvisionedPeer, ToolAssertions, unittest.TestCase):
    """cogauth-renew@.service and its timer as installed, and the service's
    command run with an instance's settings as the service manager would
    run it: as the user that the instance names, created for the test."""

    TRANSPORT = "https"
    SERVICE = os.path.join(UNIT_DIR, "cogauth-renew@.service")
    TIMER = os.path.join(UNIT_DIR, "cogauth-renew@.timer")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.user = local_user(cls)
        cls.instance = cls.user.name

    def test_units_pass_systemd_analyze_verify(self):
        # The template by its path, and an instance by its name, as
        # systemctl would load them: no service manager needs to run.
        for units in ([self.SERVICE, self.TIMER],
                      ["cogauth-renew@%s.service" % self.instance, "cogauth-renew@%s.timer" % self.instance]):
            with self.subTest(units=units):
                done = subprocess.run(["systemd-analyze", "verify", "--man=no", *units],
                                      capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        service = unit_settings(self.SERVICE, "Service")
        self.assertIn(("User", "%i"), service)
        self.assertIn(("StateDirectory", "cogauth/%i"), service)
        timer = dict(unit_settings(self.TIMER, "Timer"))
        self.assertIn("OnCalendar", timer)
        self.assertIn("RandomizedDelaySec", timer)
        self.assertEqual(timer.get("Persistent"), "true")

    def test_service_exposure_is_low(self):
        # The installed instance by its name; --offline reads the unit files
        # without a service manager.
        unit = "cogauth-renew@%s.service" % self.instance
        done = subprocess.run(["systemd-analyze", "security", "--offline=true", "--no-pager", unit],
                              capture_output=True, text=True)
        report = done.stdout + done.stderr
        self.assertEqual(done.returncode, 0, report)
        level = re.search(r"Overall exposure level for %s: ([0-9.]+) " % re.escape(unit), report)
        self.assertIsNotNone(level, report)
        self.assertLess(float(level.group(1)), MAX_EXPOSURE, report)
        self.assertNotIn("Service runs as root user", report)

    def run_as_user(self, argv, environment):
        """`argv` run as the instance's user, as the service manager runs
        User= services (that user's uid, primary group, no other group, and
        its USER, LOGNAME, HOME and SHELL); the Run, status 0."""
        entry = pwd.getpwnam(self.user.name)
        environment = dict(environment, USER=entry.pw_name, LOGNAME=entry.pw_name, HOME=entry.pw_dir,
                           SHELL=entry.pw_shell)
        process = subprocess.Popen(emulator_prefix() + argv, env=environment, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=as_user(self.user.uid, self.user.gid))
        process.argv = argv
        run = finish_tool(process)
        self.assertEqual(run.status, 0, run.describe())
        self.assertNoSecrets(run, self.account.user.password)
        return run

    def service_run(self, conf):
        """The service's command and environment with `conf` as
        /etc/cogauth/INSTANCE.conf, run as the instance's user; the Run."""
        settings = unit_settings(self.SERVICE, "Service")
        # Environment= first; what EnvironmentFile= sets overrides it.
        environment = {"PATH": MANAGER_PATH}
        for value in (value for key, value in settings if key == "Environment"):
            environment.update(word.split("=", 1) for word in shlex.split(value))
        self.assertEqual([value for key, value in settings if key == "EnvironmentFile"], ["/etc/cogauth/%i.conf"])
        environment.update(environment_file(conf))
        starts = [value for key, value in settings if key == "ExecStart"]
        self.assertEqual(len(starts), 1, starts)
        argv = command_line(starts[0], self.instance, environment)
        self.assertEqual(argv[0], os.environ["COGAUTH_BIN"])
        return self.run_as_user(argv, environment)

    def instance_conf(self, path, ca_bundle, minutes):
        """The installed example with this peer's values, the endpoint and CA
        given as any other variable of the file would be."""
        values = {"REGION": REGION, "CLIENT_ID": self.account.client_id,
                  "POOL": self.account.pool_suffix, "TOKEN_FILE": path, "MINUTES": str(minutes)}
        with open(EXAMPLE_CONF) as f:
            example = f.read()
        self.assertEqual(set(values) - set(environment_file(example)), set(),
                         "the example names every setting the service reads")
        lines = ['%s="%s"' % (name, values[name]) if name in values else line
                 for line in example.split("\n")
                 for name in [line.partition("=")[0].strip()]]
        return "\n".join(lines + ["AWS_ENDPOINT_URL=" + self.peer.url, "AWS_CA_BUNDLE=" + ca_bundle, ""])

    def instance_layout(self):
        """A directory of root's that the user can pass, with the test CA
        in it and, as the state directory would be, the user's own
        directory for the token file (a space in its name: a value stays
        one argument); the token file's path and the CA's."""
        base = tempfile.mkdtemp(prefix="cogauth-instance-")
        self.addCleanup(shutil.rmtree, base, True)
        os.chmod(base, 0o755)
        ca_bundle = os.path.join(base, "ca.pem")
        shutil.copyfile(self.ca_bundle, ca_bundle)
        os.chmod(ca_bundle, 0o644)
        state = os.path.join(base, "renewal instance")
        os.mkdir(state, 0o700)
        os.chown(state, self.user.uid, self.user.gid)
        return os.path.join(state, "tokens"), ca_bundle

    def assertUsersFile(self, path):
        status = os.stat(path)
        self.assertEqual((status.st_uid, status.st_mode & 0o777), (self.user.uid, 0o600))

    def test_service_renews_when_due_and_not_before(self):
        user = self.account.user
        path, ca_bundle = self.instance_layout()
        # The user's own software signs in once.
        self.run_as_user(
            [os.environ["COGAUTH_BIN"], "-r", REGION, "-c", self.account.client_id, "-o", self.account.pool_suffix,
             "-u", user.name, "-p", user.password, "-f", path, "-l"],
            {"PATH": MANAGER_PATH, "AWS_ENDPOINT_URL": self.peer.url, "AWS_CA_BUNDLE": ca_bundle})
        signed_in = parse_listing(self.read(path))
        self.assertUsersFile(path)

        # 1440 minutes is more than the token's hour: due.
        run = self.service_run(self.instance_conf(path, ca_bundle, 1440))
        self.assertIn(trace_operations(run)[:1], (["GetTokensFromRefreshToken"], ["InitiateAuth"]), run.describe())
        access, refresh = parse_listing(self.read(path), RENEWAL_LABELS)
        self.assertNotEqual(access, signed_in[0])
        self.assertEqual(refresh, signed_in[1])
        self.assertUsersFile(path)

        # One minute before an hour's token: not due. No call, the file untouched.
        before = os.stat(path)
        with open(path, "rb") as f:
            content = f.read()
        run = self.service_run(self.instance_conf(path, ca_bundle, 1))
        self.assertEqual(trace_operations(run), [], run.describe())
        after = os.stat(path)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), content)


if __name__ == "__main__":
    unittest.main()
