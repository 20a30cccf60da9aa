"""moto (the Python mock of AWS services) as a second user-pool peer.

moto's user pools have the real service's error names, pool ids
("us-east-1_" + 32 hex digits) and issuers; it checks SECRET_HASH for
USER_SRP_AUTH and REFRESH_TOKEN_AUTH (not for USER_PASSWORD_AUTH), accepts any
SRP proof, and signs every pool's tokens with one key of its own, published as
a JWKS under each pool.

MotoPeer starts `python3 -m moto.server` on a free loopback port with the first
interpreter found that has moto (COGAUTH_MOTO_PYTHON, this one, python3 on the
PATH, /usr/bin/python3) and provisions it through the service's JSON API
(moto takes the region from the credential scope of the Authorization header,
and checks no signature). Without moto, start() raises unittest.SkipTest and
says why.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from harness import PHONE, _post, free_port, stop_pid

REGION = "us-east-1"
PASSWORD = "Pa55-word!q7Zr"
# Unsigned: moto reads only the region of the credential scope.
AUTHORIZATION = ("AWS4-HMAC-SHA256 Credential=testing/20260101/%s/{service}/aws4_request, "
                 "SignedHeaders=host, Signature=0" % REGION)
# The service that moto routes a request to, by its target prefix.
SERVICES = {"AWSCognitoIdentityProviderService.": "cognito-idp", "AWSCognitoIdentityService.": "cognito-identity"}


def moto_python():
    """An interpreter that can run moto's server, and the ones tried."""
    return python_with("moto.server")


def python_with(module):
    """The first interpreter that can import `module`, and the ones tried."""
    candidates = [os.environ.get("COGAUTH_MOTO_PYTHON"), sys.executable,
                  shutil.which("python3"), "/usr/bin/python3"]
    tried = []
    for candidate in candidates:
        if not candidate or candidate in tried:
            continue
        tried.append(candidate)
        try:
            done = subprocess.run([candidate, "-c", "import " + module], capture_output=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if done.returncode == 0:
            return candidate, tried
    return None, tried


class MotoPeer:

    def __init__(self):
        self.port = free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        self.process = None
        self.log_file = None

    def start(self, ready_within=60.0):
        python, tried = moto_python()
        if python is None:
            raise unittest.SkipTest(
                "moto is not installed for any of %s: the cases against moto need its server "
                "(pip install 'moto[server]'; PyPI is the only source, Debian 12 has no python3-moto)"
                % ", ".join(tried))
        self.log_file = tempfile.NamedTemporaryFile(prefix="cogauth-moto-", suffix=".log", delete=False)
        env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
        env.update(AWS_ACCESS_KEY_ID="testing", AWS_SECRET_ACCESS_KEY="testing", AWS_DEFAULT_REGION=REGION)
        self.process = subprocess.Popen(
            [python, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(self.port)],
            env=env, stdin=subprocess.DEVNULL, stdout=self.log_file, stderr=self.log_file,
            start_new_session=True)
        deadline = time.monotonic() + ready_within
        while True:
            if self.process.poll() is not None:
                message = "moto exited with %s:\n%s" % (self.process.returncode, self.log())
                self.stop()
                raise RuntimeError(message)
            try:
                with urllib.request.urlopen(self.url + "/moto-api/", timeout=2):
                    return self
            except OSError:
                pass
            if time.monotonic() > deadline:
                message = "moto did not answer on %s:\n%s" % (self.url, self.log())
                self.stop()
                raise RuntimeError(message)
            time.sleep(0.1)

    def log(self):
        try:
            with open(self.log_file.name, errors="replace") as f:
                return f.read()[-4000:]
        except (OSError, AttributeError):
            return ""

    def call(self, operation, body, target_prefix="AWSCognitoIdentityProviderService."):
        request = urllib.request.Request(
            self.url + "/", data=json.dumps(body).encode(), method="POST",
            headers={"Content-Type": "application/x-amz-json-1.1",
                     "X-Amz-Target": target_prefix + operation,
                     "Authorization": AUTHORIZATION.format(service=SERVICES[target_prefix])})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                status, raw = answer.status, answer.read()
        except urllib.error.HTTPError as refused:
            status, raw = refused.code, refused.read()
        return status, json.loads(raw) if raw else {}

    def ok(self, operation, body, target_prefix="AWSCognitoIdentityProviderService."):
        status, answer = self.call(operation, body, target_prefix)
        if status != 200:
            raise RuntimeError("%s failed with %s: %s" % (operation, status, answer))
        return answer

    def served_jwks(self, pool_id):
        """The pool's JWK set as moto serves it, as text (what -k takes)."""
        with urllib.request.urlopen("%s/%s/.well-known/jwks.json" % (self.url, pool_id), timeout=10) as f:
            return f.read().decode()

    def stop(self):
        if self.process is not None:
            # One that has exited and been reaped no longer owns its id.
            if self.process.poll() is None:
                stop_pid(self.process.pid, self.process)
            self.process = None
        if self.log_file is not None:
            self.log_file.close()
            os.unlink(self.log_file.name)
            self.log_file = None


class MotoAccount:
    """A pool with two app clients (one with a secret), a confirmed user and
    one with a temporary password."""

    def __init__(self, peer, user_name="device-0001"):
        self.pool_id = peer.ok("CreateUserPool", {"PoolName": "devices"})["UserPool"]["Id"]
        flows = ["ALLOW_USER_PASSWORD_AUTH", "ALLOW_USER_SRP_AUTH", "ALLOW_REFRESH_TOKEN_AUTH"]
        self.client_id = peer.ok("CreateUserPoolClient", {
            "UserPoolId": self.pool_id, "ClientName": "device-agent", "ExplicitAuthFlows": flows,
        })["UserPoolClient"]["ClientId"]
        with_secret = peer.ok("CreateUserPoolClient", {
            "UserPoolId": self.pool_id, "ClientName": "device-agent-with-secret",
            "GenerateSecret": True, "ExplicitAuthFlows": flows,
        })["UserPoolClient"]
        self.secret_client_id = with_secret["ClientId"]
        self.client_secret = with_secret["ClientSecret"]
        self.user_name = user_name
        self.password = PASSWORD
        self.email = user_name + "@devices.example.com"
        peer.ok("AdminCreateUser", {
            "UserPoolId": self.pool_id, "Username": user_name, "MessageAction": "SUPPRESS",
            "UserAttributes": [{"Name": "email", "Value": self.email},
                               {"Name": "phone_number", "Value": PHONE}]})
        peer.ok("AdminSetUserPassword", {"UserPoolId": self.pool_id, "Username": user_name,
                                         "Password": PASSWORD, "Permanent": True})
        # A user who still has a temporary password: sign-in ends in a
        # NEW_PASSWORD_REQUIRED challenge.
        self.temporary_user_name = user_name + "-new"
        peer.ok("AdminCreateUser", {"UserPoolId": self.pool_id, "Username": self.temporary_user_name,
                                    "MessageAction": "SUPPRESS", "TemporaryPassword": PASSWORD})

    @property
    def pool_suffix(self):
        return self.pool_id.split("_", 1)[1]

    @property
    def issuer(self):
        return "https://cognito-idp.%s.amazonaws.com/%s" % (REGION, self.pool_id)
