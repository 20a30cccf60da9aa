"""End-to-end harness for cogauth.

Pieces shared by the end-to-end tests and by scripts/demo.sh:

- TestCA: a throw-away certificate authority and a server certificate for
  127.0.0.1/localhost, made with the openssl command line in a directory.
- Peer: cognito-local (the local user-pool service) started in a temporary
  directory on a free loopback port, over HTTP or HTTPS, stopped by PID; the
  directory, if the peer made it, goes with it.
- provision(): a pool, an app client, a signed-up user with e-mail, phone
  number and a permanent password, and a second user who still has a
  temporary password (sign-in answers NEW_PASSWORD_REQUIRED).
- FaultServer: a tiny threaded HTTP(S) server on 127.0.0.1 that plays a
  broken service (see FaultServer.SCENARIOS) and records what it was sent.
- LoopbackServer: a threaded HTTP server on 127.0.0.1 that hands every POST
  to a function of a peer of the tests' own; PeerClock: such a peer's clock,
  this machine's moved by a number of seconds, and the Date it answers with.
- Renewal, verification and owner id: expected-line builders, RS256 tokens
  signed with a key the tests hold, cognito-local's public key as a PEM
  SubjectPublicKeyInfo, the JWK set a peer serves, and gmt_offset() for the
  clock offset file.
- run_tool() / start_tool(): the cogauth binary run with a clean environment
  that points it at a peer (AWS_ENDPOINT_URL, AWS_CA_BUNDLE); a binary built
  for another machine runs under the emulator named by COGAUTH_EMULATOR.

Used as a program it starts a provisioned peer for the demo:

    python3 harness.py start --cognito-local PATH   # prints shell assignments
    python3 harness.py stop PID DIR
    python3 harness.py public-key --cognito-local PATH   # its signing key, PEM
"""

import argparse
import base64
import calendar
import contextlib
import datetime
import email.utils
import http.server
import json
import os
import re
import shlex
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
from dataclasses import dataclass

REGION = "local"
# The issuer the tool expects for region "local"; the peer is told to use it.
ISSUER_DOMAIN = "https://cognito-idp.local.amazonaws.com"
PHONE = "+15555550100"
PASSWORD = "Pa55-word!q7Zr"
TEMPORARY_PASSWORD = "Temp0rary!Pw9"
TARGET_PREFIX = "AWSCognitoIdentityProviderService."

STARTUP_LINES = ["DEBUG - initializing AWS SDK", "DEBUG - AWS SDK initialized"]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_json(segment):
    """Decodes one base64url JWT segment into a JSON value (raises on junk)."""
    raw = base64.urlsafe_b64decode(segment + "=" * (-len(segment) % 4))
    return json.loads(raw)


def make_jwt(claims, signature=b"not-a-real-signature"):
    header = {"alg": "RS256", "typ": "JWT", "kid": "fault-key"}
    return ".".join([b64url(json.dumps(header).encode()),
                     b64url(json.dumps(claims).encode()),
                     b64url(signature)])


# --------------------------------------------------------------------------
# TLS material


class TestCA:
    """A CA certificate plus a server certificate/key signed by it."""

    def __init__(self, directory, name="cogauth e2e test CA"):
        self.directory = directory
        self.ca_file = os.path.join(directory, "ca.pem")
        self.cert_file = os.path.join(directory, "server.pem")
        self.key_file = os.path.join(directory, "server.key")
        ca_key = os.path.join(directory, "ca.key")
        csr = os.path.join(directory, "server.csr")
        ext = os.path.join(directory, "server.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                    "basicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n")
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes",
                      "-keyout", ca_key, "-out", self.ca_file, "-days", "2",
                      "-subj", "/CN=" + name,
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self._openssl("req", "-newkey", "rsa:2048", "-nodes",
                      "-keyout", self.key_file, "-out", csr,
                      "-subj", "/CN=127.0.0.1")
        self._openssl("x509", "-req", "-in", csr, "-CA", self.ca_file,
                      "-CAkey", ca_key, "-set_serial", "2", "-days", "2",
                      "-out", self.cert_file, "-extfile", ext)

    @staticmethod
    def _openssl(*args):
        done = subprocess.run(["openssl", *args], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("openssl %s failed: %s" % (args[0], done.stderr))

    def server_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert_file, self.key_file)
        return ctx

    def client_context(self):
        return ssl.create_default_context(cafile=self.ca_file)


# --------------------------------------------------------------------------
# cognito-local


def _post(url, operation, body, context=None, timeout=10):
    """One JSON 1.1 call; returns (HTTP status, decoded body or raw text)."""
    request = urllib.request.Request(
        url + "/", data=json.dumps(body).encode(), method="POST",
        headers={"Content-Type": "application/x-amz-json-1.1",
                 "X-Amz-Target": TARGET_PREFIX + operation})
    try:
        with urllib.request.urlopen(request, timeout=timeout, context=context) as answer:
            status, raw = answer.status, answer.read()
    except urllib.error.HTTPError as refused:
        status, raw = refused.code, refused.read()
    try:
        return status, json.loads(raw)
    except ValueError:
        return status, raw.decode("utf-8", "replace")


class Peer:
    """cognito-local in its own temporary directory on a free loopback port."""

    def __init__(self, executable, tls=None, directory=None):
        if not executable or not os.access(executable, os.X_OK):
            raise RuntimeError(
                "cognito-local not found at %r: run scripts/deps.sh <build dir> "
                "(it installs the peer into <build dir>/peer)" % (executable,))
        self.executable = os.path.abspath(executable)  # it runs in its own directory
        self.tls = tls
        # A directory of its own goes with stop(); a caller's stays the caller's.
        self.owns_directory = directory is None
        self.directory = directory or tempfile.mkdtemp(prefix="cogauth-peer-")
        self.port = free_port()
        scheme = "https" if tls else "http"
        self.url = "%s://127.0.0.1:%d" % (scheme, self.port)
        self.log_file = os.path.join(self.directory, "cognito-local.log")
        self.process = None

    def start(self, ready_within=30.0):
        config = {
            "ServerConfig": {"hostname": "127.0.0.1", "port": self.port},
            "TokenConfig": {"IssuerDomain": ISSUER_DOMAIN},
            # Plain user names (device ids), not e-mail addresses.
            "UserPoolDefaults": {"UsernameAttributes": []},
        }
        if self.tls:
            config["ServerConfig"].update(
                https=True, cert=self.tls.cert_file, key=self.tls.key_file)
        os.makedirs(os.path.join(self.directory, ".cognito"), exist_ok=True)
        with open(os.path.join(self.directory, ".cognito", "config.json"), "w") as f:
            json.dump(config, f)
        env = dict(os.environ, PORT=str(self.port), HOST="127.0.0.1")
        env.pop("DEBUG", None)
        with open(self.log_file, "ab") as log:
            # Its chatter goes to a log file, never into the tests' streams.
            self.process = subprocess.Popen(
                [self.executable], cwd=self.directory, env=env,
                stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True)
        deadline = time.monotonic() + ready_within
        while True:
            if self.process.poll() is not None:
                message = "cognito-local exited with %s:\n%s" % (self.process.returncode, self.log())
                self.stop()
                raise RuntimeError(message)
            try:
                status, _ = self.call("ListUserPools", {"MaxResults": 1}, timeout=2)
                if status == 200:
                    return self
            except OSError:
                pass
            if time.monotonic() > deadline:
                message = "cognito-local did not answer on %s:\n%s" % (self.url, self.log())
                self.stop()
                raise RuntimeError(message)
            time.sleep(0.1)

    def log(self):
        try:
            with open(self.log_file, errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def call(self, operation, body, timeout=10):
        context = self.tls.client_context() if self.tls else None
        return _post(self.url, operation, body, context, timeout)

    def ok(self, operation, body):
        status, answer = self.call(operation, body)
        if status != 200:
            raise RuntimeError("%s failed with %s: %s" % (operation, status, answer))
        return answer

    def stop(self):
        if self.process is not None:
            # One that has exited and been reaped no longer owns its id.
            if self.process.poll() is None:
                stop_pid(self.process.pid, self.process)
            self.process = None
        if self.owns_directory:
            shutil.rmtree(self.directory, ignore_errors=True)


def stop_pid(pid, process=None, grace=5.0):
    """Stops one process by its id: SIGTERM, then SIGKILL after a grace time."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        if process is not None:
            if process.poll() is not None:
                return
        else:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return
    if process is not None:
        process.wait()


class LoopbackServer:
    """A threaded HTTP server on 127.0.0.1 for a peer of the tests' own.

    Every POST is handed to respond(headers, body bytes), which gives (status,
    payload bytes, content type), or None to leave the request unanswered until
    the server stops. With `tls` (a TestCA) it serves HTTPS. `date`, when
    given, makes the Date header of every answer. Used as a context manager: serving inside the block,
    stopped and closed after it."""

    def __init__(self, respond, tls=None, date=None):
        release = self._release = threading.Event()
        context = tls.server_context() if tls else None

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def date_time_string(self, timestamp=None):
                if date is None or timestamp is not None:
                    return super().date_time_string(timestamp)
                return date()

            def do_POST(self):
                raw = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                answer = respond(self.headers, raw)
                if answer is None:
                    release.wait(60)
                    self.close_connection = True
                    return
                status, payload, content_type = answer
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", content_type)
                    self.send_header("Content-Length", str(len(payload)))
                    self.end_headers()
                    self.wfile.write(payload)
                    self.wfile.flush()
                except OSError:
                    self.close_connection = True  # a client that its run limit ended

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            request_queue_size = 1024  # many clients at once (the fleet benchmark)

            def get_request(self):
                sock, address = super().get_request()
                if context is not None:
                    sock = context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
                return sock, address

            def handle_error(self, request, client_address):
                pass  # clients that hang up or refuse our certificate

        self._server = Server(("127.0.0.1", 0), Handler)
        self.url = "%s://127.0.0.1:%d" % ("https" if tls else "http", self._server.server_address[1])
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._release.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)


class PeerClock:
    """The clock of a peer of the tests' own: this machine's, `shift` seconds
    ahead (behind when negative). Its answers are dated by it (an HTTP-date),
    or carry `date_text` instead when that is set."""

    def __init__(self, shift=0):
        self.shift = shift
        self.date_text = None

    def now(self):
        return time.time() + self.shift

    def http_date(self):
        return self.date_text if self.date_text is not None else email.utils.formatdate(self.now(), usegmt=True)


@dataclass
class User:
    name: str
    password: str
    email: str = ""
    phone: str = ""


@dataclass
class Account:
    pool_id: str
    client_id: str
    user: User
    temporary_user: User

    @property
    def pool_suffix(self):
        """The part of the pool id after "<region>_", which the tool takes with -o."""
        return self.pool_id.split("_", 1)[1]

    @property
    def issuer(self):
        return ISSUER_DOMAIN + "/" + self.pool_id


def provision(peer, user_name="device-0001", password=PASSWORD):
    pool_id = peer.ok("CreateUserPool", {"PoolName": "devices"})["UserPool"]["Id"]
    client_id = peer.ok("CreateUserPoolClient", {
        "UserPoolId": pool_id, "ClientName": "device-agent",
        "ExplicitAuthFlows": ["ALLOW_USER_PASSWORD_AUTH", "ALLOW_REFRESH_TOKEN_AUTH"],
    })["UserPoolClient"]["ClientId"]
    user = User(user_name, password, user_name + "@devices.example.com", PHONE)
    peer.ok("AdminCreateUser", {
        "UserPoolId": pool_id, "Username": user.name, "MessageAction": "SUPPRESS",
        "UserAttributes": [{"Name": "email", "Value": user.email},
                           {"Name": "phone_number", "Value": user.phone}],
    })
    peer.ok("AdminSetUserPassword", {
        "UserPoolId": pool_id, "Username": user.name,
        "Password": user.password, "Permanent": True,
    })
    temporary = User(user_name + "-new", TEMPORARY_PASSWORD)
    peer.ok("AdminCreateUser", {
        "UserPoolId": pool_id, "Username": temporary.name, "MessageAction": "SUPPRESS",
        "TemporaryPassword": temporary.password,
    })
    return Account(pool_id, client_id, user, temporary)


# --------------------------------------------------------------------------
# A broken service


def fault_tokens(signature_tag, refresh_token):
    """An AuthenticationResult of the fault server: made-up tokens for
    "fault-user", their signatures named by `signature_tag`."""
    return {
        "AccessToken": make_jwt({"token_use": "access", "username": "fault-user",
                                 "sub": "0f0f0f0f-1111-2222-3333-444455556666"},
                                signature_tag + b"access-signature"),
        "IdToken": make_jwt({"token_use": "id", "cognito:username": "fault-user"},
                            signature_tag + b"id-token-signature"),
        "RefreshToken": refresh_token,
        "ExpiresIn": 3600,
        "TokenType": "Bearer",
    }


FIXED_TOKENS = fault_tokens(b"", "opaque.refresh-token-value.from-fault-server")

# What the "rotate" scenario answers to a renewal: a new refresh token too.
ROTATED_TOKENS = fault_tokens(b"renewed-", "rotated.refresh-token-value.from-fault-server")


class FaultServer:
    """A threaded HTTP(S) server on 127.0.0.1 that plays a broken service.

    Scenarios:
      getuser_refused  InitiateAuth gets FIXED_TOKENS; GetUser gets HTTP 400
      non_json         every call gets HTTP 200 with an HTML body
      challenge        InitiateAuth gets a NEW_PASSWORD_REQUIRED challenge
      hang             the request is read, then never answered
      rotate           InitiateAuth with REFRESH_TOKEN_AUTH gets ROTATED_TOKENS
                       (a new refresh token); anything else gets HTTP 400
    Outside "hang" and "non_json", GetTokensFromRefreshToken is answered as by
    an endpoint that does not offer it (400 UnknownOperationException), so
    that renewal goes on with InitiateAuth.
    `connections` counts accepted TCP connections; `requests` holds
    (operation, headers, decoded body) for every request read.
    """

    SCENARIOS = ("getuser_refused", "non_json", "challenge", "hang", "rotate")
    GETUSER_ERROR = {"__type": "NotAuthorizedException",
                     "message": "Access Token has been revoked"}

    def __init__(self, scenario, tls=None):
        if scenario not in self.SCENARIOS:
            raise ValueError(scenario)
        self.scenario = scenario
        self.connections = 0
        self.requests = []
        self.request_seen = threading.Event()
        self.release = threading.Event()
        self._lock = threading.Lock()
        owner = self
        context = tls.server_context() if tls else None

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length)
                try:
                    body = json.loads(raw)
                except ValueError:
                    body = raw
                target = self.headers.get("X-Amz-Target", "")
                operation = target[len(TARGET_PREFIX):] if target.startswith(TARGET_PREFIX) else target
                with owner._lock:
                    owner.requests.append((operation, dict(self.headers), body))
                owner.request_seen.set()
                owner._answer(self, operation, body)

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def get_request(self):
                sock, address = super().get_request()
                with owner._lock:
                    owner.connections += 1
                if context is not None:
                    sock = context.wrap_socket(sock, server_side=True,
                                               do_handshake_on_connect=False)
                return sock, address

            def handle_error(self, request, client_address):
                pass  # clients that hang up or refuse our certificate

        self._server = Server(("127.0.0.1", 0), Handler)
        self.url = "%s://127.0.0.1:%d" % ("https" if tls else "http",
                                          self._server.server_address[1])
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def _answer(self, handler, operation, body=None):
        if self.scenario == "hang":
            self.release.wait()
            handler.close_connection = True
            return
        if self.scenario == "non_json":
            self._send(handler, 200, b"<html><body>upstream gateway</body></html>", "text/html")
        elif operation == "GetTokensFromRefreshToken":
            self._send_json(handler, 400, {"__type": "UnknownOperationException"})
        elif self.scenario == "challenge" and operation == "InitiateAuth":
            self._send_json(handler, 200, {
                "ChallengeName": "NEW_PASSWORD_REQUIRED",
                "ChallengeParameters": {"USER_ID_FOR_SRP": "fault-user",
                                        "requiredAttributes": "[]"},
                "Session": "fault-session"})
        elif self.scenario == "getuser_refused" and operation == "InitiateAuth":
            self._send_json(handler, 200, {"AuthenticationResult": FIXED_TOKENS,
                                           "ChallengeParameters": {}})
        elif (self.scenario == "rotate" and operation == "InitiateAuth"
              and isinstance(body, dict) and body.get("AuthFlow") == "REFRESH_TOKEN_AUTH"):
            self._send_json(handler, 200, {"AuthenticationResult": ROTATED_TOKENS,
                                           "ChallengeParameters": {}})
        else:
            self._send_json(handler, 400, self.GETUSER_ERROR)

    @staticmethod
    def _send_json(handler, status, body):
        FaultServer._send(handler, status, json.dumps(body).encode(),
                          "application/x-amz-json-1.1")

    @staticmethod
    def _send(handler, status, payload, content_type):
        handler.send_response(status)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(payload)))
        handler.end_headers()
        handler.wfile.write(payload)

    def operations(self):
        with self._lock:
            return [operation for operation, _, _ in self.requests]

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.release.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)


# --------------------------------------------------------------------------
# What the tool writes


LISTING_LABELS = ("accessToken:", "refreshToken:", "ownerid:", "phonenum:", "email:", "username:")
TOKENS_BANNER = "=" * 29 + " TOKENS " + "=" * 29


def render_listing(values, labels=LISTING_LABELS):
    """The listing's bytes: each label, its value and an empty line."""
    return "".join("%s\n%s\n\n" % pair for pair in zip(labels, values))


# The id token that a token file keeps after every other pair; the tests that
# are about it name its label, the rest read past it.
ID_TOKEN_PAIR = re.compile(r"idToken:\n[^\n]*\n\n\Z")


def parse_listing(text, labels=LISTING_LABELS):
    """The values of a listing; AssertionError unless `text` is exactly one
    (with a last "idToken:" pair, unless `labels` names it, left aside)."""
    if "idToken:" not in labels:
        text = ID_TOKEN_PAIR.sub("", text)
    lines = text.split("\n")
    if len(lines) != 3 * len(labels) + 1:
        raise AssertionError("a listing has %d lines, got %d:\n%r"
                             % (3 * len(labels), len(lines) - 1, text))
    values = [lines[3 * i + 1] for i in range(len(labels))]
    if render_listing(values, labels) != text:
        raise AssertionError("not a listing of %s:\n%r" % (", ".join(labels), text))
    return values


def client_lines(region, client_id):
    return ["DEBUG - instantiating oauth::CognitoAuth with regionId: %s and clientId: %s"
            % (region, client_id),
            "DEBUG - oauth::CognitoAuth instance created, calling oauth::CognitoAuth::Authenticate"]


# Authenticate up to and including the outcome check.
SIGNIN_CALL_LINES = [
    "DEBUG - entering oauth::CognitoAuth::Authenticate",
    "DEBUG - instantiating Aws::CognitoIdentityProvider::CognitoIdentityProviderClient",
    "DEBUG - Aws::CognitoIdentityProvider::CognitoIdentityProviderClient instantiated successfully",
    "DEBUG - calling Aws::CognitoIdentityProvider::CognitoIdentityProviderClient::InitiateAuth ",
    "DEBUG - checking outcome",
]

ID_TOKEN_PREFIX = "DEBUG - id token is: "


def signin_lines(region, client_id, user_lines, id_token_line):
    """Every diagnostic line of a successful sign-in, in order.

    `user_lines` are the lines after a successful GetUser ([] when it failed);
    `id_token_line` is the exact "id token is: " line, or a predicate for it."""
    return (STARTUP_LINES + client_lines(region, client_id) + SIGNIN_CALL_LINES
            + ["DEBUG - outcome successful: 1", "DEBUG - getting result object"]
            + user_lines
            + [id_token_line, "DEBUG - oauth::CognitoAuth::Authenticate returned successfully",
               "", "", "", "", TOKENS_BANNER, "", ""])


def refused_lines(region, client_id, failure_line):
    """Every diagnostic line of a sign-in whose InitiateAuth failed."""
    return (STARTUP_LINES + client_lines(region, client_id) + SIGNIN_CALL_LINES
            + ["DEBUG - outcome successful: 0", failure_line])


def user_lines(user_name, attributes):
    return ["", "User name : " + user_name] + [
        "%s : %s" % (a["Name"], a["Value"]) for a in attributes]


def without_signature(token):
    return ".".join(token.split(".")[:2])


# --------------------------------------------------------------------------
# Renewal, verification and owner id

RENEWAL_LABELS = LISTING_LABELS[:2]
RENEW_BANNER = "=" * 13 + " Attempting Refresh Token operation " + "=" * 18
VERIFY_BANNER = "=" * 19 + " Verifying Access Token " + "=" * 23
NO_FILE_LINE = "no file input"
LOAD_FAILURE_LINES = ["token not found!!", "load token fail!!"]

# renewToken up to and including the outcome check.
RENEW_CALL_LINES = ["DEBUG - entering oauth::OAuthClient::renewToken"] + SIGNIN_CALL_LINES[1:]


def renew_lines(region, client_id, failure_line=None):
    """Every diagnostic line of a renewal that reached the service, in order:
    a success when `failure_line` is None, else a refusal ending with it."""
    outcome = (["DEBUG - outcome successful: 1", "DEBUG - getting result object",
                TOKENS_BANNER, "", ""] if failure_line is None
               else ["DEBUG - outcome successful: 0", failure_line])
    return (STARTUP_LINES + client_lines(region, client_id)
            + ["", "", RENEW_BANNER] + RENEW_CALL_LINES + outcome)


def trace_operations(run):
    """The service operations that a run's trace says it sent, in order, each
    once (its first attempt)."""
    names = []
    for line in run.stderr.split("\n"):
        if line.startswith("[TRACE] ") and ": attempt 1 of " in line:
            names.append(line.split(": attempt 1 of ")[0].rsplit(" ", 1)[-1])
    return names


def action_lines(region, client_id, lines):
    """Start-up and client creation, then what the action itself wrote."""
    return STARTUP_LINES + client_lines(region, client_id) + list(lines)


def expected_issuer(region, pool_suffix):
    """The issuer the tool builds from -r and -o (the host follows the region)."""
    domain = "amazonaws.com.cn" if region.startswith("cn-") else "amazonaws.com"
    return "https://cognito-idp.%s.%s/%s_%s" % (region, domain, region, pool_suffix)


def verify_lines(issuer, public_key, middle, error=None):
    """Every diagnostic line of a verification whose file loaded.

    `middle` stands between the "PUBLIC KEY: " lines and the failure (or the
    closing empty lines): the "Time (CLOCK) is: " line, exact or a predicate,
    when the signature was checked, else nothing; `error` is the text after
    "error: " of a failed verification."""
    lines = ([VERIFY_BANNER, "ISSUER: " + issuer]
             + ("PUBLIC KEY: " + public_key).split("\n") + list(middle))
    if error is not None:
        lines += ["JWT verification failed", "error: " + error]
    return lines + ["", ""]


VERIFY_VALID = "accessToken is  valid"
VERIFY_NOT_VALID = "accessToken is NOT valid"
CLOCK_LINE = re.compile(r"Time \(CLOCK\) is: (-?\d+)\Z")
TIME_POINT = re.compile(r"(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{9})\Z")


def format_time_point(seconds, nanoseconds=0):
    """A UTC time as the verification prints it: "YYYY-MM-DD HH:MM:SS.nnnnnnnnn"."""
    moment = datetime.datetime.fromtimestamp(seconds, tz=datetime.timezone.utc)
    return moment.strftime("%Y-%m-%d %H:%M:%S") + ".%09d" % nanoseconds


def parse_time_point(text):
    """(whole seconds since the epoch, nanoseconds) of a printed time point;
    ValueError unless `text` has exactly the printed form."""
    found = TIME_POINT.match(text)
    if not found:
        raise ValueError("not a time point: %r" % text)
    fields = [int(group) for group in found.groups()]
    return calendar.timegm(tuple(fields[:6])), fields[6]


def token_claims(token):
    """The payload of a JWT, read without any check."""
    return b64url_json(token.split(".")[1])


def _der(tag, body):
    if len(body) < 0x80:
        length = bytes([len(body)])
    else:
        size = (len(body).bit_length() + 7) // 8
        length = bytes([0x80 | size]) + len(body).to_bytes(size, "big")
    return bytes([tag]) + length + body


def _der_unsigned(value):
    body = value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")
    return _der(0x02, b"\0" + body if body[0] & 0x80 else body)


RSA_ENCRYPTION_OID = bytes.fromhex("06092a864886f70d010101")


def rsa_jwk_to_pem(jwk):
    """An RSA public key given as a JWK ("n", "e") as a PEM SubjectPublicKeyInfo."""
    def number(name):
        text = jwk[name]
        return int.from_bytes(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)), "big")

    rsa_key = _der(0x30, _der_unsigned(number("n")) + _der_unsigned(number("e")))
    algorithm = _der(0x30, RSA_ENCRYPTION_OID + b"\x05\x00")
    der = _der(0x30, algorithm + _der(0x03, b"\0" + rsa_key))
    text = base64.b64encode(der).decode("ascii")
    body = "\n".join(text[i:i + 64] for i in range(0, len(text), 64))
    return "-----BEGIN PUBLIC KEY-----\n%s\n-----END PUBLIC KEY-----" % body


def cognito_local_public_pem(executable):
    """The key cognito-local signs with, from the package that `executable`
    (<dir>/node_modules/.bin/cognito-local) belongs to."""
    modules = os.path.dirname(os.path.dirname(os.path.abspath(executable)))
    with open(os.path.join(modules, "cognito-local", "lib", "keys",
                           "cognitoLocal.public.json")) as f:
        return rsa_jwk_to_pem(json.load(f)["jwk"])


def served_jwks(peer, pool_id):
    """The JWK set as the peer serves it at {peer}/{pool id}/.well-known/jwks.json, as text."""
    context = peer.tls.client_context() if peer.tls else None
    url = "%s/%s/.well-known/jwks.json" % (peer.url, pool_id)
    with urllib.request.urlopen(url, timeout=10, context=context) as answer:
        return answer.read().decode()


def sign_rs256(claims, private_key_file, header=None):
    """A JWT over `claims`, signed RS256 by the openssl command line."""
    header = header or {"alg": "RS256", "typ": "JWT"}
    signing_input = ".".join([b64url(json.dumps(header).encode()),
                              b64url(json.dumps(claims).encode())])
    done = subprocess.run(["openssl", "dgst", "-sha256", "-sign", private_key_file],
                          input=signing_input.encode(), capture_output=True)
    if done.returncode != 0 or not done.stdout:
        raise RuntimeError("openssl dgst -sign failed: %s" % done.stderr.decode(errors="replace"))
    return signing_input + "." + b64url(done.stdout)


GMT_OFFSET_FILE = "/tmp/GMTOffset"


@contextlib.contextmanager
def gmt_offset(minutes):
    """/tmp/GMTOffset (which the tool always reads) holds `minutes`, or is
    absent for None, inside the block; afterwards it is as it was. Tests that
    verify must not run beside one another (CTest RESOURCE_LOCK gmtoffset)."""
    try:
        with open(GMT_OFFSET_FILE, "rb") as f:
            saved = f.read()
    except FileNotFoundError:
        saved = None
    try:
        if minutes is None:
            with contextlib.suppress(FileNotFoundError):
                os.remove(GMT_OFFSET_FILE)
        else:
            with open(GMT_OFFSET_FILE, "w") as f:
                f.write("%d\n" % minutes)
        yield
    finally:
        if saved is None:
            with contextlib.suppress(FileNotFoundError):
                os.remove(GMT_OFFSET_FILE)
        else:
            with open(GMT_OFFSET_FILE, "wb") as f:
                f.write(saved)


# --------------------------------------------------------------------------
# Running the tool


@dataclass
class Run:
    argv: list
    status: int
    stdout: str
    stderr: str

    def diagnostics(self):
        """stderr lines without the service layer's own log lines ("[...")."""
        lines = self.stderr.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        return [line for line in lines if not line.startswith("[")]

    def last_line(self):
        lines = self.diagnostics()
        return lines[-1] if lines else ""

    def describe(self):
        return "argv=%r status=%r\n--- stdout ---\n%s\n--- stderr ---\n%s" % (
            self.argv, self.status, self.stdout, self.stderr)


def tool_path():
    path = os.environ.get("COGAUTH_BIN", "")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("COGAUTH_BIN must name the built cogauth binary (got %r)" % path)
    return path


def emulator_prefix():
    """The words that run a binary built for another machine here, e.g.
    "env -u QEMU_LD_PREFIX /usr/bin/qemu-arm-static" (a cross build sets
    COGAUTH_EMULATOR from CMAKE_CROSSCOMPILING_EMULATOR); [] for a native build.
    The emulator execs in the process it is started as, so that process is
    the program's: its id, its signals and its exit status are the tool's."""
    return shlex.split(os.environ.get("COGAUTH_EMULATOR", ""))


def tool_env(endpoint=None, ca_bundle=None):
    """The caller's environment without AWS settings or proxies, plus ours."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("AWS_") and k.lower() not in
           ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    env["HOME"] = tempfile.gettempdir()
    if endpoint:
        env["AWS_ENDPOINT_URL"] = endpoint
    if ca_bundle:
        env["AWS_CA_BUNDLE"] = ca_bundle
    return env


def tool_command(args):
    """The words that run the tool with `args`: the binary, behind the
    emulator for a cross build. Tests that start the tool in a way of their
    own (inside another command, with other streams) start it with these."""
    return emulator_prefix() + [tool_path(), *args]


def start_tool(args, endpoint=None, ca_bundle=None, umask=None, cwd=None, env=None):
    """The tool started with `args`; `env`: variables added to its environment."""
    argv = [tool_path(), *args]
    preexec = (lambda: os.umask(umask)) if umask is not None else None
    process = subprocess.Popen(tool_command(args), env=dict(tool_env(endpoint, ca_bundle), **(env or {})), cwd=cwd,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=preexec)
    process.argv = argv
    return process


def finish_tool(process, guard=60):
    """Collects a started run; `guard` only keeps a broken build from hanging the suite."""
    try:
        out, err = process.communicate(timeout=guard)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        raise AssertionError("cogauth still running after %ss:\n%s" % (
            guard, err.decode("utf-8", "replace")))
    return Run(process.argv, process.returncode,
               out.decode("utf-8", "replace"), err.decode("utf-8", "replace"))


def run_tool(args, endpoint=None, ca_bundle=None, umask=None, cwd=None, env=None):
    return finish_tool(start_tool(args, endpoint, ca_bundle, umask, cwd, env))


# --------------------------------------------------------------------------
# Assertions shared by the end-to-end tests

JWT_IN_TEXT = re.compile(r"[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}")


class ToolAssertions:
    """Mixed into unittest.TestCase classes that run the tool."""

    def assertLines(self, run, expected):
        """The diagnostics equal `expected`; an entry may be a predicate."""
        actual = run.diagnostics()

        def matches(want, got):
            return want(got) if callable(want) else want == got

        if len(actual) == len(expected) and all(map(matches, expected, actual)):
            return
        rows = []
        for i in range(max(len(actual), len(expected))):
            want = expected[i] if i < len(expected) else "<nothing>"
            got = actual[i] if i < len(actual) else "<nothing>"
            mark = "  " if i < min(len(actual), len(expected)) and matches(want, got) else "!!"
            shown = "<%s>" % want.__name__ if callable(want) else repr(want)
            rows.append("%s expected %s\n   got      %r" % (mark, shown, got))
        self.fail("diagnostic lines differ:\n%s\n%s" % ("\n".join(rows), run.describe()))

    def assertNoSecrets(self, run, password):
        self.assertNotIn(password, run.stderr, "the password leaked to stderr")
        self.assertIsNone(JWT_IN_TEXT.search(run.stderr),
                          "a whole token (with its signature) is on stderr:\n" + run.stderr)

    def assertFailureLine(self, line, name=None):
        """A reported failure: "DEBUG - " + name + ": " + message."""
        self.assertTrue(is_failure_line(line, name), "not a failure line%s: %r" % (
            " for " + name if name else "", line))


def is_failure_line(line, name=None):
    """ "DEBUG - " + a name (`name` if given) + ": " + a message that is not blank."""
    if not line.startswith("DEBUG - "):
        return False
    found, sep, message = line[len("DEBUG - "):].partition(": ")
    return sep == ": " and bool(message.strip()) and (name is None or found == name)


# --------------------------------------------------------------------------
# Command line for the demo


def _cli_start(options):
    tls = None
    directory = tempfile.mkdtemp(prefix="cogauth-demo-peer-")
    peer = None
    try:
        if options.https:
            tls = TestCA(directory)
        peer = Peer(options.cognito_local, tls=tls, directory=directory)
        peer.start()
        account = provision(peer)
    except Exception:
        # Nothing is printed, so 'stop' will not be called for this one.
        if peer is not None:
            peer.stop()
        shutil.rmtree(directory, ignore_errors=True)
        raise
    values = {
        "PEER_PID": peer.process.pid, "PEER_DIR": directory, "PEER_URL": peer.url,
        "PEER_CA": tls.ca_file if tls else "",
        "REGION": REGION, "POOL_ID": account.pool_id, "POOL_SUFFIX": account.pool_suffix,
        "CLIENT_ID": account.client_id, "USER_NAME": account.user.name,
        "USER_PASSWORD": account.user.password,
    }
    for key, value in values.items():
        print("%s=%s" % (key, shlex.quote(str(value))))


def _cli_stop(options):
    stop_pid(options.pid)
    if os.path.basename(options.dir).startswith("cogauth-demo-peer-"):
        shutil.rmtree(options.dir, ignore_errors=True)


def _cli_public_key(options):
    print(cognito_local_public_pem(options.cognito_local))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local user-pool peer for cogauth")
    commands = parser.add_subparsers(dest="command", required=True)
    start = commands.add_parser("start", help="start and provision a peer; print shell assignments")
    start.add_argument("--cognito-local", required=True, help="path of the cognito-local program")
    start.add_argument("--https", action="store_true", help="serve HTTPS with a fresh test CA")
    start.set_defaults(run=_cli_start)
    stop = commands.add_parser("stop", help="stop a peer started by 'start'")
    stop.add_argument("pid", type=int)
    stop.add_argument("dir")
    stop.set_defaults(run=_cli_stop)
    key = commands.add_parser("public-key", help="print cognito-local's signing key as a PEM public key")
    key.add_argument("--cognito-local", required=True, help="path of the cognito-local program")
    key.set_defaults(run=_cli_public_key)
    options = parser.parse_args(argv)
    options.run(options)


if __name__ == "__main__":
    sys.exit(main())
