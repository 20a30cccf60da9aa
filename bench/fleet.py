"""A fleet of devices on a schedule against a stand-in of the user pool and
the identity pool that enforces the service's quotas, in scaled time.

    python3 bench/fleet.py --bin build/cogauth [--naive-bin OTHER] [--devices 100] [--duration 180] [--schedule both]
    python3 bench/fleet.py --bin build/cogauth --scenario power-up|power-restore [--duration 1200]

Each device has a user of its own, a token file in a directory of its own and
two loops, each starting the real cogauth binary as a process:
- a timer that fires every period after a random delay (OnCalendar= with
  RandomizedDelaySec=, as cogauth-renew@.timer) and runs `-n`, or `-n -m`;
- "AWS commands" at random (a Poisson stream), each running `-w` as the AWS
  CLI runs its credential_process: once per command.
Three scenarios (--scenario):
- steady: all devices sign in together before the schedule starts (quotas
  not enforced yet), so their tokens expire together; then the two loops;
- power-up: all devices sign in together under the quotas (a device's
  software tries a failed sign-in again after half --signin-retry to
  --signin-retry, doubling up to --signin-retry-cap: the tool keeps a
  back-off for -l only in a token file that is there, and a first sign-in
  has none), run a first AWS command within --first-command of it, then
  the two loops (the timer from its first slot after that);
- power-restore: every device has signed in and fetched credentials (quotas
  not enforced), then its token file is made that of a device that was off
  for --off token lifetimes: access and id tokens expired that long ago, as
  have the kept credentials (FILE.aws-credentials); the refresh token (which
  the stand-in still takes) and the identity pairs stay. The devices come
  back within --spread, each running a first AWS command within
  --first-command, then the two loops.
The last two run the new schedule only.

Two schedules at the same fleet and quotas:
- naive: `-n` every period, `-w` for every AWS command;
- new: `-n -m MINUTES` every period, `-w` answered from the token file
  while its credentials last. It runs only when the binary takes -m (an
  option error otherwise, which is reported).
A binary that keeps credentials answers -w from its token file in either
schedule; --naive-bin gives the naive schedule a binary of its own (one that
renews and fetches for every -w, as the tool did before it kept them), used
there for every run, sign-ins included.

The stand-in (one threaded HTTP server on 127.0.0.1, reached through
AWS_ENDPOINT_URL as in the end-to-end tests) keeps one token bucket per quota
category, at the service's default rate (the protocol notes, "Quotas") scaled
down to the share of the account that this fleet stands for, and times
scaled up: rate * devices * SCALE / FLEET requests per real second, with a
burst of one second's worth. Over the rate it answers HTTP 400
{"__type":"TooManyRequestsException","message":"Rate exceeded"}, as the
service does. It signs nothing (the tool does not verify what -n and -w
receive), rotates refresh tokens on every renewal (the one sent is refused
with RefreshTokenReuseException once the grace period is over), and answers
each call after a network latency drawn at random; a renewal whose answer
finds the tool gone (its run limit cut the call) leaves the device with a
refresh token that no longer works.

Scaled time: SCALE simulated seconds pass in one real second. Access
tokens last an hour of simulated time (3600 / SCALE real seconds; the tool
reads their `exp` on its own clock). The tool's own thresholds are real
minutes (-m MINUTES, the 20 minutes below which -w never prints kept
credentials, and the 5 below which it renews a kept id token before trading
it), so credentials are issued to expire 20 real minutes plus 40 / SCALE
minutes from now, and id tokens 5 real minutes plus 55 / SCALE: above the
mark their time runs SCALE times faster, and "less than 20 (5) minutes left"
means the same on either clock.
With the default SCALE 20, `-m 1` (renew when 1 to 1.5 real minutes are
left) is `-m 20` in simulated time, and the timer's 10 minutes and 5 of
random delay are 30 and 15 real seconds: the schedule packaged until the
timer fired every 2 minutes. The packaged schedule now (`-m 8`, a timer
every 2 minutes after up to 1 of random delay) is `--scale 8 --period 120
--delay 60`: at SCALE 8, `-m 1` is `-m 8` in simulated time.
The back-off a throttled run keeps in the token file for later runs (half a
minute to 15 minutes, on the tool's clock) cannot be scaled so: it is real
time, SCALE times longer in simulated time than on a device (a minute is 20
simulated minutes, the cap 5 simulated hours), so a held-back device waits
longer against quotas that serve the fleet SCALE times faster. The power
scenarios therefore run 1200 real seconds by default, long enough for every
device to be served once and for the longest back-off to run out.

Reported per quota category: requests (throttled ones included), the
requests the fleet needs (Fleet.needs), their peak per real second and mean
rate, the quota, how many were throttled, and the calls that came inside a
back-off kept for that service: at each call the stand-in reads the calling
device's token file (the calling run holds its lock, so it is what that run
read) and counts the call when the file's back-off time is still ahead; per
device, GetId calls and GetCredentialsForIdentity calls up to its first
answered one; per
schedule the tool runs, those ended by the run limit, AWS commands that got
no credentials, credentials printed with less than 20 minutes left, -w runs
answered with credentials kept from before, runs held back by a kept back-off
(the tool's "no call to it before" line), AWS commands with credentials once
every device could have been served once plus the back-off's cap (on the
tool's clock and in simulated time), renewals refused a refresh token rotated away,
and sessions lost (a device whose refresh token no longer works or whose
token file was lost; such a device signs in again with -l); then a timeline:
per window of --window real seconds, each used category's requests per second
and throttled calls, and the AWS commands started and those without credentials.

Python's standard library only. A benchmark: nothing here passes or fails,
and neither CI nor CTest runs it.
"""

import argparse
import base64
import datetime
import json
import os
import random
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import LoopbackServer, make_jwt, tool_env  # noqa: E402

IDP = "AWSCognitoIdentityProviderService."
IDENTITY = "AWSCognitoIdentityService."
REGION = "eu-west-1"
POOL_SUFFIX = "FleetPool1"
CLIENT_ID = "fleetclient0000000000000001"
ISSUER = "https://cognito-idp.%s.amazonaws.com/%s_%s" % (REGION, REGION, POOL_SUFFIX)

# (category, default requests/s, operations): the service's quotas.
CATEGORIES = [
    ("UserAuthentication", 120, ("InitiateAuth", "RespondToAuthChallenge", "GetTokensFromRefreshToken")),
    ("UserResourceUpdate", 25, ("ConfirmDevice", "UpdateDeviceStatus", "ForgetDevice")),
    ("UserResourceRead", 120, ("GetUser",)),
    ("UserToken", 120, ("RevokeToken",)),
    ("GetId", 25, ("GetId",)),
    ("GetCredentialsForIdentity", 200, ("GetCredentialsForIdentity",)),
]
CATEGORY_OF = {operation: name for name, _, operations in CATEGORIES for operation in operations}

TWENTY_MINUTES = 20 * 60
FIVE_MINUTES = 5 * 60
# The last line of a run that a service call ended: "DEBUG - NameException: message".
FAILURE_LINE = re.compile(r"DEBUG - \w+: ")
HOUR = 3600
# The tool's cap on a back-off kept between runs, real seconds on its clock.
MAX_RUN_BACKOFF = 15 * 60
IDENTITY_CATEGORIES = ("GetId", "GetCredentialsForIdentity")
# The kept credentials' file beside the token file, and its time format.
CREDENTIALS_SUFFIX = ".aws-credentials"
CREDENTIALS_TIME = "%Y-%m-%dT%H:%M:%SZ"
# The line of a run held back by a kept back-off: -w ends with it (status 1),
# -n says it (status 0 without -e).
HELD_BACK = re.compile(r"throttled an earlier run on token file .*; no call to it before ")


def listing_pairs(path):
    """The "label: value" pairs of a token file or of its kept credentials'
    file (label and value on lines of their own), {} when it cannot be read."""
    try:
        with open(path) as f:
            lines = f.read().split("\n")
    except OSError:
        return {}
    return {lines[i]: lines[i + 1] for i in range(len(lines) - 1) if lines[i].endswith(":")}


def rewrite(path, values):
    """Replaces the values of the given labels in a listing, in place."""
    with open(path) as f:
        lines = f.read().split("\n")
    for i in range(len(lines) - 1):
        if lines[i] in values:
            lines[i + 1] = values[lines[i]]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def kept_backoff(path, label):
    """UNTIL of the back-off the token file keeps under `label`, or None."""
    text = listing_pairs(path).get(label, "")
    until, _, streak = text.partition("/")
    if until.isdigit() and streak.isdigit() and int(streak) >= 1:
        return int(until)
    return None


class TokenBucket:
    """`rate` tokens a second, at most `capacity` kept."""

    def __init__(self, rate):
        self.rate = rate
        self.capacity = max(1.0, rate)
        self.level = self.capacity
        self.stamp = time.monotonic()
        self.lock = threading.Lock()

    def take(self):
        with self.lock:
            now = time.monotonic()
            self.level = min(self.capacity, self.level + (now - self.stamp) * self.rate)
            self.stamp = now
            if self.level >= 1.0:
                self.level -= 1.0
                return True
            return False


def exponent_form(seconds):
    """1797461674 -> "1.797461674E9", as the identity service writes its times."""
    digits = str(int(seconds))
    return "%s.%sE%d" % (digits[0], digits[1:] or "0", len(digits) - 1)


def claims_of(token):
    try:
        payload = token.split(".")[1]
        return json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
    except (AttributeError, IndexError, ValueError):
        return None


class StandIn:
    """The user pool and the identity pool on one loopback server."""

    def __init__(self, options, rates):
        self.options = options
        self.buckets = {name: TokenBucket(rate) for name, rate in rates.items()}
        self.enforce = False
        self.lock = threading.Lock()
        self.users = {}            # name -> password
        self.refresh = {}          # refresh token -> {"user", "rotated_at"}
        self.current = {}          # user -> the refresh token handed out last
        self.identities = {}       # sub -> identity id
        self.issued_keys = {}      # access key id -> real time issued
        self.files = {}            # user -> token file, read at each call for the kept back-offs
        self.subs = {}             # sub -> user
        self.reset_counts()
        self.http = LoopbackServer(self.respond)
        self.url = self.http.url
        self.http.__enter__()
        self.identity_pool_id = "%s:%s" % (REGION, uuid.uuid4())

    def close(self):
        self.http.__exit__(None, None, None)

    def respond(self, headers, raw):
        status, answer = self.answer(headers.get("X-Amz-Target", ""), raw)
        payload = answer if isinstance(answer, bytes) else json.dumps(answer).encode()
        time.sleep(random.uniform(*self.options.latency))
        return status, payload, "application/x-amz-json-1.1"

    def reset_counts(self):
        with self.lock:
            self.calls = []          # (monotonic time, category, outcome, operation, user, inside a back-off)
            self.reuse_refusals = 0

    # -- answers

    def answer(self, target, raw):
        """(HTTP status, answer)."""
        operation = target.rsplit(".", 1)[-1]
        category = CATEGORY_OF.get(operation)
        try:
            body = json.loads(raw)
        except ValueError:
            body = {}
        if category is None or not isinstance(body, dict):
            return 400, {"__type": "UnknownOperationException"}
        user = self.caller(operation, body)
        inside = self.inside_backoff(user, category)
        if self.enforce and not self.buckets[category].take():
            self.count(category, "throttled", operation, user, inside)
            return 400, {"__type": "TooManyRequestsException", "message": "Rate exceeded"}
        status, answer = getattr(self, "_" + operation, self._unknown)(body)
        self.count(category, "ok" if status == 200 else "refused", operation, user, inside)
        return status, answer

    def count(self, category, outcome, operation=None, user=None, inside=None):
        with self.lock:
            self.calls.append((time.monotonic(), category, outcome, operation, user, inside))

    def caller(self, operation, body):
        """The device's user a call comes from, when the stand-in can tell."""
        if operation == "InitiateAuth":
            return (body.get("AuthParameters") or {}).get("USERNAME")
        if operation == "GetUser":
            return (claims_of(body.get("AccessToken", "")) or {}).get("username")
        with self.lock:
            if operation == "GetTokensFromRefreshToken":
                return (self.refresh.get(body.get("RefreshToken", "")) or {}).get("user")
            if operation in ("GetId", "GetCredentialsForIdentity"):
                claims = claims_of(((body.get("Logins") or {}).get(ISSUER[len("https://"):], "")))
                return self.subs.get((claims or {}).get("sub"))
        return None

    def inside_backoff(self, user, category):
        """The kept time, when the device's token file, as it is when the call arrives,
        keeps a back-off of the called service whose time is still ahead (a
        run holds the file's lock while it calls, so this is what the run
        read, with no writes of its own since but a renewal's, which clears
        the user pool's). A kept time further ahead than the tool's cap
        counts as none, as the tool reads it."""
        with self.lock:
            path = self.files.get(user)
        if path is None:
            return None
        label = "identityPoolBackoff:" if category in IDENTITY_CATEGORIES else "userPoolBackoff:"
        until = kept_backoff(path, label)
        now = int(time.time())
        return until if until is not None and now < until <= now + MAX_RUN_BACKOFF else None

    @staticmethod
    def _unknown(body):
        return 400, {"__type": "UnknownOperationException"}

    def tokens(self, user, refresh=True):
        now = int(time.time())
        life = int(HOUR / self.options.scale)
        sub = str(uuid.uuid5(uuid.NAMESPACE_URL, user))
        common = {"sub": sub, "iss": ISSUER, "iat": now, "auth_time": now, "exp": now + life,
                  "jti": secrets.token_hex(8)}
        result = {
            "AccessToken": make_jwt(dict(common, token_use="access", client_id=CLIENT_ID, username=user),
                                    secrets.token_bytes(32)),
            "IdToken": make_jwt(dict(common, token_use="id", aud=CLIENT_ID, **{"cognito:username": user},
                                     exp=now + FIVE_MINUTES + int((HOUR - FIVE_MINUTES) / self.options.scale)),
                                secrets.token_bytes(32)),
            "ExpiresIn": life, "TokenType": "Bearer"}
        if refresh:
            token = "fleet-refresh." + secrets.token_urlsafe(32)
            with self.lock:
                self.refresh[token] = {"user": user, "rotated_at": None}
                self.current[user] = token
            result["RefreshToken"] = token
        return result

    def _InitiateAuth(self, body):
        parameters = body.get("AuthParameters") or {}
        if body.get("AuthFlow") != "USER_PASSWORD_AUTH":
            return 400, {"__type": "InvalidParameterException",
                         "message": "REFRESH_TOKEN_AUTH is not allowed for app clients with refresh token rotation"}
        user = parameters.get("USERNAME")
        with self.lock:
            known = self.users.get(user)
        if known is None or known != parameters.get("PASSWORD"):
            return 400, {"__type": "NotAuthorizedException", "message": "Incorrect username or password."}
        return 200, {"AuthenticationResult": self.tokens(user), "ChallengeParameters": {}}

    def _GetUser(self, body):
        claims = claims_of(body.get("AccessToken", ""))
        if not claims or claims.get("exp", 0) <= time.time():
            return 400, {"__type": "NotAuthorizedException", "message": "Invalid Access Token"}
        user = claims.get("username")
        return 200, {"Username": user, "UserAttributes": [
            {"Name": "sub", "Value": claims["sub"]}, {"Name": "email", "Value": user + "@fleet.invalid"},
            {"Name": "phone_number", "Value": "+15555550100"}]}

    def _GetTokensFromRefreshToken(self, body):
        sent = body.get("RefreshToken", "")
        with self.lock:
            state = self.refresh.get(sent)
            if state is None:
                return 400, {"__type": "NotAuthorizedException", "message": "Invalid Refresh Token"}
            now = time.time()
            if state["rotated_at"] is not None and now > state["rotated_at"] + self.options.grace:
                self.reuse_refusals += 1
                return 400, {"__type": "RefreshTokenReuseException", "message": "Refresh token has already been used"}
            if state["rotated_at"] is None:
                state["rotated_at"] = now
        return 200, {"AuthenticationResult": self.tokens(state["user"]), "ChallengeParameters": {}}

    def _login(self, body):
        logins = body.get("Logins") or {}
        claims = claims_of(logins.get(ISSUER[len("https://"):], ""))
        if not claims or claims.get("token_use") != "id" or claims.get("exp", 0) <= time.time():
            return None
        return claims["sub"]

    def _GetId(self, body):
        sub = self._login(body)
        if sub is None:
            return 400, {"__type": "NotAuthorizedException", "message": "Invalid login token."}
        with self.lock:
            identity = self.identities.setdefault(sub, "%s:%s" % (REGION, uuid.uuid4()))
        return 200, {"IdentityId": identity}

    def _GetCredentialsForIdentity(self, body):
        sub = self._login(body)
        identity = body.get("IdentityId")
        with self.lock:
            if sub is None or self.identities.get(sub) != identity:
                return 400, {"__type": "NotAuthorizedException", "message": "Invalid login token."}
            key_id = "ASIA" + secrets.token_hex(8).upper()
            self.issued_keys[key_id] = time.time()
        life = TWENTY_MINUTES + (HOUR - TWENTY_MINUTES) / self.options.scale
        text = ('{"IdentityId":%s,"Credentials":{"AccessKeyId":%s,"SecretKey":%s,"SessionToken":%s,'
                '"Expiration":%s}}' % (json.dumps(identity), json.dumps(key_id),
                                       json.dumps(secrets.token_urlsafe(30)),
                                       json.dumps("IQoJ" + secrets.token_urlsafe(90)),
                                       exponent_form(time.time() + life)))
        return 200, text.encode()

    def live(self, user, refresh_token):
        """Whether this refresh token of the user still renews."""
        with self.lock:
            state = self.refresh.get(refresh_token)
            return (state is not None and state["user"] == user
                    and (state["rotated_at"] is None or time.time() <= state["rotated_at"] + self.options.grace))


class Tally:
    """What the devices saw, over the whole fleet."""

    def __init__(self):
        self.lock = threading.Lock()
        self.runs = {}             # action -> [runs, ended by the limit, ended on a service error]
        self.no_credentials = 0
        self.short_credentials = 0
        self.kept_credentials = 0
        self.printed = 0
        self.losses = 0
        self.lost_devices = set()
        self.signins_again = 0
        self.commands = []         # (monotonic start, credentials printed) of each AWS command

    def run(self, action, done):
        lines = [line for line in done.stderr.split("\n") if line and not line.startswith("[")]
        refused = bool(lines) and FAILURE_LINE.match(lines[-1]) is not None
        held = HELD_BACK.search(done.stdout + done.stderr) is not None
        with self.lock:
            counts = self.runs.setdefault(action, [0, 0, 0, 0])
            counts[0] += 1
            counts[1] += done.returncode == 255
            counts[2] += done.returncode != 255 and refused and not held
            counts[3] += held


class Device:

    def __init__(self, fleet, index):
        self.fleet = fleet
        self.name = "device-%04d" % index
        self.password = "Fleet-" + secrets.token_urlsafe(12)
        self.directory = os.path.join(fleet.root, self.name)
        os.mkdir(self.directory, 0o700)
        self.path = os.path.join(self.directory, "tokens")
        self.password_file = os.path.join(self.directory, "password")
        self.lock = threading.Lock()
        with open(self.password_file, "w") as f:
            f.write(self.password + "\n")
        os.chmod(self.password_file, 0o600)

    def tool(self, *args):
        started = time.time()
        argv = [self.fleet.binary, "-r", REGION, "-c", CLIENT_ID, *args]
        try:
            done = subprocess.run(argv, env=self.fleet.env, stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, errors="replace", timeout=60)
        except subprocess.TimeoutExpired as late:
            # Only a machine far too loaded gets here (the tool ends itself
            # after ten seconds): counted as a run its limit ended.
            text = [part.decode(errors="replace") if isinstance(part, bytes) else part or ""
                    for part in (late.stdout, late.stderr)]
            done = subprocess.CompletedProcess(argv, 255, *text)
        return started, done

    def sign_in(self):
        _, done = self.tool("-u", self.name, "-P", self.password_file, "-o", POOL_SUFFIX, "-f", self.path, "-l")
        self.fleet.tally.run("-l", done)
        return done.returncode == 0 and os.path.exists(self.path)

    def refresh_token(self):
        try:
            with open(self.path) as f:
                lines = f.read().split("\n")
        except OSError:
            return None
        for i, line in enumerate(lines[:-1]):
            if line == "refreshToken:":
                return lines[i + 1]
        return None

    def session_lost(self):
        """Whether the token file is gone or holds a refresh token that the
        pool no longer renews."""
        token = self.refresh_token()
        return token is None or not self.fleet.stand_in.live(self.name, token)

    def check_session(self, done):
        """After a run that was refused its renewal: a session that is gone is
        counted, and the device signs in again, as its software would."""
        if done.returncode != 255 and (os.path.exists(self.path) or done.returncode == 0):
            if "RefreshTokenReuseException" not in done.stderr and "Invalid Refresh Token" not in done.stderr:
                return
        tally = self.fleet.tally
        with self.lock:
            if not self.session_lost():
                return
            with tally.lock:
                tally.losses += 1
                tally.lost_devices.add(self.name)
            while not self.fleet.stopping.is_set():
                ok = self.sign_in()
                with tally.lock:
                    tally.signins_again += 1
                if ok:
                    return
                self.fleet.stopping.wait(self.fleet.real(60))

    def renewals(self):
        """The timer: it fires at the fleet's slots (OnCalendar=), from the
        first one after the device came up."""
        fleet = self.fleet
        period, delay = fleet.real(fleet.options.period), fleet.real(fleet.options.delay)
        args = ["-o", POOL_SUFFIX, "-f", self.path, "-n"]
        if fleet.schedule == "new":
            args += ["-m", str(fleet.options.minutes)]
        slot = int((time.monotonic() - fleet.start) // period) + 1
        while True:
            due = fleet.start + slot * period + random.uniform(0, delay)
            if fleet.stopping.wait(max(0.0, due - time.monotonic())):
                return
            _, done = self.tool(*args)
            fleet.tally.run("-n", done)
            self.check_session(done)
            # A timer that elapses while its service still runs starts nothing.
            slot = max(slot + 1, int((time.monotonic() - fleet.start) // period) + 1)

    def aws_commands(self):
        fleet = self.fleet
        while not fleet.stopping.wait(random.expovariate(1.0 / fleet.real(fleet.options.aws_every))):
            self.aws_command()

    def aws_command(self):
        fleet = self.fleet
        begun = time.monotonic()
        started, done = self.tool("-o", POOL_SUFFIX, "-I", fleet.stand_in.identity_pool_id, "-f", self.path, "-w")
        fleet.tally.run("-w", done)
        printed = self.credentials(started, done)
        with fleet.tally.lock:
            fleet.tally.commands.append((begun, printed))
        self.check_session(done)

    def power_up(self):
        """Signs in, as its software does at power-up (a failed sign-in tried
        again after a back-off of its own), then runs its first AWS command
        within seconds, then its timer and its AWS commands."""
        fleet, options = self.fleet, self.fleet.options
        step = fleet.real(options.signin_retry)
        while not self.sign_in():
            if fleet.stopping.wait(random.uniform(step / 2, step)):
                return
            step = min(2 * step, fleet.real(options.signin_retry_cap))
        self.come_up()

    def power_restore(self):
        """Comes back within a minute of the others, with the token file of
        a device that was off for longer than its tokens last."""
        if not self.fleet.stopping.wait(random.uniform(0, self.fleet.real(self.fleet.options.spread))):
            self.come_up()

    def come_up(self):
        fleet = self.fleet
        with fleet.tally.lock:
            fleet.up_times[self.name] = time.monotonic()
        if fleet.stopping.wait(random.uniform(0, fleet.real(fleet.options.first_command))):
            return
        self.aws_command()
        timer = threading.Thread(target=self.renewals, daemon=True)
        timer.start()
        self.aws_commands()
        timer.join(70)

    def credentials(self, started, done):
        """Whether the run printed credentials, counted."""
        tally = self.fleet.tally
        try:
            document = json.loads(done.stdout) if done.returncode == 0 else None
            expiration = datetime.datetime.strptime(document["Expiration"], "%Y-%m-%dT%H:%M:%SZ")
        except (ValueError, KeyError, TypeError):
            with tally.lock:
                tally.no_credentials += 1
            return False
        left = expiration.replace(tzinfo=datetime.timezone.utc).timestamp() - time.time()
        with self.fleet.stand_in.lock:
            issued = self.fleet.stand_in.issued_keys.get(document.get("AccessKeyId"))
        with tally.lock:
            tally.printed += 1
            tally.short_credentials += left < TWENTY_MINUTES
            tally.kept_credentials += issued is not None and issued < started
        return True


class Fleet:

    def __init__(self, options, schedule, rates, scenario="steady"):
        self.options = options
        self.schedule = schedule
        self.scenario = scenario
        self.up_times = {}         # device -> monotonic time it came up
        self.binary = options.naive_bin if schedule == "naive" and options.naive_bin else options.bin
        self.rates = rates
        self.root = tempfile.mkdtemp(prefix="cogauth-fleet-")
        self.stand_in = StandIn(options, rates)
        self.env = tool_env(endpoint=self.stand_in.url)
        self.tally = Tally()
        self.stopping = threading.Event()
        self.start = None
        self.devices = []

    def real(self, simulated_seconds):
        return simulated_seconds / self.options.scale

    def run(self):
        try:
            return self._run()
        finally:
            self.stopping.set()
            self.stand_in.close()
            shutil.rmtree(self.root, ignore_errors=True)

    def _run(self):
        options = self.options
        self.devices = [Device(self, i) for i in range(options.devices)]
        with self.stand_in.lock:
            self.stand_in.users.update((d.name, d.password) for d in self.devices)
            self.stand_in.files.update((d.name, d.path) for d in self.devices)
            self.stand_in.subs.update((str(uuid.uuid5(uuid.NAMESPACE_URL, d.name)), d.name) for d in self.devices)
        if self.scenario != "power-up":
            # Every device signs in at once (quotas not enforced yet).
            self.on_devices(lambda d: d.sign_in(), "could not sign in")
        if self.scenario == "power-restore":
            # Each had its identity id and credentials, then was switched off.
            self.on_devices(lambda d: d.aws_command() or self.switched_off(d), "could not be switched off")
        self.tally = Tally()
        self.stand_in.reset_counts()
        self.stand_in.enforce = True
        self.start = time.monotonic()
        loops = {"steady": (Device.renewals, Device.aws_commands), "power-up": (Device.power_up,),
                 "power-restore": (Device.power_restore,)}[self.scenario]
        threads = []
        for device in self.devices:
            if self.scenario == "steady":
                self.up_times[device.name] = self.start
            for loop in loops:
                thread = threading.Thread(target=loop, args=(device,), daemon=True)
                thread.start()
                threads.append(thread)
        self.stopping.wait(options.duration)
        self.stopping.set()
        # Runs under way finish, and are counted, as are their calls.
        for thread in threads:
            thread.join(70)
        ended = time.monotonic()
        # A device whose file still holds a refresh token that no longer
        # renews has lost its session too (counted once).
        for device in self.devices:
            if device.session_lost():
                with self.tally.lock:
                    if device.name not in self.tally.lost_devices:
                        self.tally.losses += 1
                        self.tally.lost_devices.add(device.name)
        return self.report(ended)

    def on_devices(self, action, failure):
        """`action` on every device, four at a time; stops the run when it
        fails on any."""
        failed = []
        workers = []
        for chunk in range(4):
            part = self.devices[chunk::4]
            worker = threading.Thread(target=lambda part=part: failed.extend(d.name for d in part if not action(d)))
            worker.start()
            workers.append(worker)
        for worker in workers:
            worker.join()
        if failed:
            raise SystemExit("fleet: %d devices %s (first: %s)" % (len(failed), failure, failed[0]))

    def switched_off(self, device):
        """The token file of a device that was off for `--off` token
        lifetimes: its access and id tokens expired that long ago, as have its
        kept credentials; the refresh token and the identity pairs stay."""
        pairs = listing_pairs(device.path)
        credentials_path = device.path + CREDENTIALS_SUFFIX
        kept = listing_pairs(credentials_path)
        if not pairs.get("identityId:") or not kept.get("expiration:"):
            return False
        back = self.options.off * HOUR / self.options.scale
        replaced = {}
        for label in ("accessToken:", "idToken:"):
            claims = claims_of(pairs.get(label, ""))
            if not claims:
                return False
            claims.update(iat=int(claims["iat"] - back), auth_time=int(claims["auth_time"] - back),
                          exp=int(claims["exp"] - back))
            replaced[label] = make_jwt(claims, secrets.token_bytes(32))
        rewrite(device.path, replaced)
        expiration = datetime.datetime.fromtimestamp(time.time() - back, datetime.timezone.utc)
        rewrite(credentials_path, {"expiration:": expiration.strftime(CREDENTIALS_TIME)})
        return True

    def needs(self):
        """Per category, the requests the fleet needs over the run: one
        sign-in per device signing in under the quotas (and its GetUser), one renewal per
        device and token lifetime elapsed (and one at once for tokens that
        expired while the device was off), one GetId per device without an
        identity id, one GetCredentialsForIdentity per device and span of
        credentials in use (the hour less the 20 minutes in which they are
        never printed)."""
        options, devices = self.options, len(self.devices)
        lifetimes = int(options.duration // (HOUR / options.scale))
        spans = -int(-options.duration // ((HOUR - TWENTY_MINUTES) / options.scale))
        first = {"steady": 0, "power-up": devices, "power-restore": devices}[self.scenario]
        return {"UserAuthentication": first + devices * lifetimes,
                # A sign-in reads the user's attributes once it has its tokens.
                "UserResourceRead": devices if self.scenario == "power-up" else 0,
                "GetId": 0 if self.scenario == "power-restore" else devices,
                "GetCredentialsForIdentity": devices * spans}

    def served_once(self):
        """Real seconds the quotas take to serve every device once, the steps
        of a device one after the other, and the spread of the devices' coming
        back."""
        devices, rates = len(self.devices), self.rates
        steps = {"steady": ("GetId", "GetCredentialsForIdentity"),
                 "power-up": ("UserAuthentication", "GetId", "GetCredentialsForIdentity"),
                 "power-restore": ("UserAuthentication", "GetCredentialsForIdentity")}[self.scenario]
        spread = self.real(self.options.spread) if self.scenario == "power-restore" else 0.0
        return spread + sum(devices / rates[name] for name in steps)

    def report(self, ended):
        stand_in, tally = self.stand_in, self.tally
        duration = ended - self.start
        needs = self.needs()
        lines = ["| category | quota (req/s) | requests | need | requests / need | throttled | throttled share"
                 " | peak req/s | mean req/s | calls inside a kept back-off |",
                 "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
        with stand_in.lock:
            calls = list(stand_in.calls)
            reuse = stand_in.reuse_refusals
        for name, _, _ in CATEGORIES:
            mine = [call for call in calls if call[1] == name]
            throttled = sum(1 for call in mine if call[2] == "throttled")
            bins = {}
            for call in mine:
                second = int(call[0] - self.start)
                bins[second] = bins.get(second, 0) + 1
            need = needs.get(name, 0)
            lines.append("| %s | %.2f | %d | %d | %s | %d | %s | %d | %.2f | %d |" % (
                name, self.rates[name], len(mine), need, "%.2f" % (len(mine) / need) if need else "-", throttled,
                "%.0f %%" % (100.0 * throttled / len(mine)) if mine else "-", max(bins.values(), default=0),
                len(mine) / duration, sum(1 for call in mine if call[5] is not None)))
        runs = ", ".join("`%s` %d (%d ended by the run limit, %d on a service error, %d held back by a kept"
                         " back-off)" % (action, *counts) for action, counts in sorted(tally.runs.items()))
        inside = [call for call in calls if call[5] is not None]
        lines += [
            "",
            "- tool runs: %s" % (runs or "none"),
            "- calls inside a kept back-off: %d (%d devices, %d kept times; operations: %s)" % (
                len(inside), len({call[4] for call in inside}), len({(call[4], call[5]) for call in inside}),
                ", ".join("%s %d" % (op, sum(1 for call in inside if call[3] == op))
                          for op in sorted({call[3] for call in inside})) or "none"),
            "- per device: %s" % self.per_device(calls),
            "- AWS commands without credentials: %d; credentials printed: %d, of them with less than 20"
            " minutes left: %d, kept from an earlier run: %d" % (
                tally.no_credentials, tally.printed, tally.short_credentials, tally.kept_credentials),
        ]
        served = self.served_once()
        for cap, clock in ((MAX_RUN_BACKOFF, "the tool's clock"), (self.real(MAX_RUN_BACKOFF), "simulated time")):
            mark = served + cap
            later = [printed for begun, printed in tally.commands if begun - self.start >= mark]
            lines.append("- AWS commands from %.0f s on (every device served once: %.0f s, plus the back-off's"
                         " cap of 15 minutes on %s: %.0f s): %d, %s with credentials" % (
                             mark, served, clock, cap, len(later),
                             "%.2f %%" % (100.0 * sum(later) / len(later)) if later else "-"))
        lines.append("- sessions lost: %d devices of %d (%d times; signed in again %d times); renewals refused"
                     " a refresh token rotated away: %d" % (
                         len(tally.lost_devices), len(self.devices), tally.losses, tally.signins_again, reuse))
        if self.up_times:
            ups = sorted(t - self.start for t in self.up_times.values())
            lines.append("- devices up: %d, the first at %.1f s, the last at %.1f s" % (len(ups), ups[0], ups[-1]))
        if self.options.window:
            lines += [""] + self.timeline(calls, duration)
        return "\n".join(lines)

    def per_device(self, calls):
        """GetId per device, and GetCredentialsForIdentity up to and including
        each device's first one answered."""
        get_id = {d.name: 0 for d in self.devices}
        to_first = {d.name: 0 for d in self.devices}
        answered = set()
        for _, category, outcome, operation, user, _ in sorted(calls, key=lambda call: call[0]):
            if user not in get_id:
                continue
            if operation == "GetId":
                get_id[user] += 1
            elif operation == "GetCredentialsForIdentity" and user not in answered:
                to_first[user] += 1
                if outcome == "ok":
                    answered.add(user)
        def spread(counts):
            values = sorted(counts.values())
            return "mean %.2f, median %d, max %d" % (sum(values) / len(values), values[len(values) // 2], values[-1])
        return ("GetId %s; GetCredentialsForIdentity up to the first answered %s (%d devices answered)"
                % (spread(get_id), spread(to_first), len(answered)))

    def timeline(self, calls, duration):
        """Per window of real time: each used category's requests/s and throttled calls."""
        used = [name for name, _, _ in CATEGORIES if any(call[1] == name for call in calls)]
        window = self.options.window
        head = "| real seconds | " + " | ".join("%s req/s (quota %.2f), throttled" % (name, self.rates[name])
                                                for name in used) + " | AWS commands, without credentials |"
        lines = [head, "|---|" + "---:|" * (len(used) + 1)]
        start = 0.0
        while start < duration:
            end = min(duration, start + window)
            if end - start < 0.05:
                break
            cells = []
            for name in used:
                inside = [call[2] for call in calls if call[1] == name and start <= call[0] - self.start < end]
                cells.append("%.2f, %d" % (len(inside) / (end - start), inside.count("throttled")))
            commands = [printed for begun, printed in self.tally.commands if start <= begun - self.start < end]
            cells.append("%d, %d" % (len(commands), commands.count(False)))
            lines.append("| %d-%d | %s |" % (start, end, " | ".join(cells)))
            start = end
        return lines


def takes_minutes_option(binary):
    """Whether the binary knows -m: an unknown option prints the usage."""
    with tempfile.TemporaryDirectory(prefix="cogauth-fleet-probe-") as directory:
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            env = tool_env(endpoint="http://127.0.0.1:%d" % closed.getsockname()[1])
            done = subprocess.run([binary, "-r", REGION, "-c", CLIENT_ID, "-f", os.path.join(directory, "tokens"),
                                   "-n", "-m", "10"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, errors="replace", timeout=30)
    return "Usage:" not in done.stdout and "invalid option" not in done.stderr


SCENARIOS = {
    "steady": "Steady: every device signs in at once (quotas not enforced), then runs its timer and its AWS commands.",
    "power-up": "Power-up: every device signs in at once under the quotas (its software tries a failed sign-in"
                " again after a back-off of its own), runs its first AWS command within seconds of it, then its"
                " timer and its AWS commands.",
    "power-restore": "Power restore: devices off for longer than their tokens last (access and id tokens and"
                     " kept credentials expired, refresh token and identity id kept) come back within a"
                     " minute, each running its first AWS command within seconds, then its timer and its"
                     " AWS commands.",
}

SCHEDULES = {
    "naive": "`-n` every period, `-w` for every AWS command",
    "new": "`-n -m MINUTES` every period, `-w` from the token file while its credentials last",
}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the cogauth binary")
    parser.add_argument("--naive-bin",
                        help="the cogauth binary of the naive schedule (--bin by default): one that renews and"
                             " fetches for every -w")
    parser.add_argument("--devices", type=int, default=100, help="devices in the fleet (100)")
    parser.add_argument("--duration", type=float, default=None,
                        help="real seconds each schedule runs (180; 1200 for power-up and power-restore)")
    parser.add_argument("--schedule", choices=("naive", "new", "both"), default="both",
                        help="the schedules of the steady scenario (both); the others run the new one")
    parser.add_argument("--scenario", choices=tuple(SCENARIOS), default="steady")
    parser.add_argument("--signin-retry", type=float, default=60,
                        help="power-up: a device's software tries a failed sign-in again after half this to this,"
                             " doubling, simulated seconds (60)")
    parser.add_argument("--signin-retry-cap", type=float, default=900,
                        help="power-up: the longest wait between sign-in attempts, simulated seconds (900)")
    parser.add_argument("--first-command", type=float, default=5,
                        help="power-up, power-restore: the first AWS command comes within this after the"
                             " device is up, simulated seconds (5)")
    parser.add_argument("--spread", type=float, default=60,
                        help="power-restore: devices come back within this, simulated seconds (60)")
    parser.add_argument("--off", type=float, default=2,
                        help="power-restore: token lifetimes the devices were off for (2)")
    parser.add_argument("--scale", type=float, default=20, help="simulated seconds per real second (20)")
    parser.add_argument("--fleet", type=int, default=50000,
                        help="devices of the account the quotas are shared by (50000): each quota is its"
                             " default rate * devices * scale / fleet")
    parser.add_argument("--period", type=float, default=600, help="the timer's period, simulated seconds (600)")
    parser.add_argument("--delay", type=float, default=300,
                        help="the timer's RandomizedDelaySec, simulated seconds (300)")
    parser.add_argument("--aws-every", type=float, default=120,
                        help="mean time between a device's AWS commands, simulated seconds (120)")
    parser.add_argument("--minutes", type=int, default=1, help="-m of the new schedule, real minutes (1)")
    parser.add_argument("--grace", type=float, default=2.0,
                        help="real seconds a rotated refresh token still renews (2)")
    parser.add_argument("--latency", type=float, nargs=2, default=(0.1, 0.4), metavar=("MIN", "MAX"),
                        help="the time from a request to its answer (network and service), real seconds (0.1 0.4)")
    parser.add_argument("--window", type=float, default=30,
                        help="real seconds per row of the report's timeline, 0 for none (30)")
    parser.add_argument("--seed", type=int, default=None,
                        help="seed of the random draws (the runs' timing still varies)")
    options = parser.parse_args(argv)
    if not os.access(options.bin, os.X_OK):
        parser.error("--bin %s is not an executable" % options.bin)
    options.bin = os.path.abspath(options.bin)
    if options.naive_bin is not None:
        if not os.access(options.naive_bin, os.X_OK):
            parser.error("--naive-bin %s is not an executable" % options.naive_bin)
        options.naive_bin = os.path.abspath(options.naive_bin)
    if options.seed is not None:
        random.seed(options.seed)
    if options.duration is None:
        options.duration = 180 if options.scenario == "steady" else 1200
    rates = {name: rate * options.devices * options.scale / options.fleet for name, rate, _ in CATEGORIES}

    print("# Fleet simulation, %s: %d devices, %g s per schedule, %gx time, quotas of a %d-device account"
          % (options.scenario, options.devices, options.duration, options.scale, options.fleet))
    print()
    print(SCENARIOS[options.scenario])
    print()
    print("%s; timer every %g s + up to %g s (simulated), an AWS command every %g s on average,"
          " tokens for %g real s, id tokens for 5 min + %g real s, credentials for 20 min + %g real s,"
          " grace %g s, latency %g-%g s."
          % (os.path.basename(options.bin), options.period, options.delay, options.aws_every,
             HOUR / options.scale, (HOUR - FIVE_MINUTES) / options.scale, (HOUR - TWENTY_MINUTES) / options.scale,
             options.grace, *options.latency))
    schedules = ["naive", "new"] if options.schedule == "both" else [options.schedule]
    if options.scenario != "steady":
        schedules = ["new"]
    for schedule in schedules:
        print()
        print("## %s: %s" % (schedule, SCHEDULES[schedule]))
        print()
        binary = options.naive_bin if schedule == "naive" and options.naive_bin else options.bin
        print("binary: %s" % binary)
        print()
        if schedule == "new" and not takes_minutes_option(options.bin):
            print("Not run: %s does not take -m (an option error)." % options.bin)
            continue
        sys.stdout.flush()
        print(Fleet(options, schedule, rates, options.scenario).run())
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
