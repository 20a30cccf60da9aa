"""The tests' own identity-pool peer, with the user pool it trusts.

One threaded HTTP (or, with a TestCA, HTTPS) server on 127.0.0.1 plays both
services:

- the user pool (AWSCognitoIdentityProviderService): GetTokensFromRefreshToken
  answers with an access token and an id token signed RS256 by the pool's key
  (tests/data/jwt_test_rsa_private.pem). Refresh tokens rotate, as on an app
  client with rotation on: every renewal hands out a new one and the one sent
  stops working, and InitiateAuth with REFRESH_TOKEN_AUTH is refused.
- the identity pool (AWSCognitoIdentityService): GetId and
  GetCredentialsForIdentity check what the real service checks: the Logins
  key names this user pool (the issuer without its scheme), the id token is
  signed by the pool's key (checked with the openssl command line), it is an
  id token of this issuer, its "aud" is an app client the identity pool
  trusts, and it has not expired. An identity id belongs to the user (sub) it
  was made for. Credentials expire an hour after they are issued; Expiration
  is written in the exponent form the real service uses (1.797461674E9).

`operations` lists the calls in order; `issued` every (access key id, secret
key, session token) handed out, and `issued_secrets` the secrets among them;
`id_tokens` every id token a renewal handed out.
"""

import base64
import json
import os
import secrets
import shutil
import subprocess
import tempfile
import threading
import time
import uuid

from harness import LoopbackServer, PeerClock, b64url_json, sign_rs256

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
PRIVATE_KEY = os.path.join(DATA, "jwt_test_rsa_private.pem")
PUBLIC_KEY = os.path.join(DATA, "jwt_test_rsa_public.pem")
IDP_PREFIX = "AWSCognitoIdentityProviderService."
IDENTITY_PREFIX = "AWSCognitoIdentityService."


def exponent_form(seconds):
    """1797461674 -> "1.797461674E9", as the service writes its times."""
    digits = str(int(seconds))
    return "%s.%sE%d" % (digits[0], digits[1:] or "0", len(digits) - 1)


class IdentityPeer:

    def __init__(self, region="eu-west-1", pool_suffix="TestPool1", client_id="device-client-1",
                 trusted_clients=None, tls=None, clock_shift=0):
        self.region = region
        self.pool_id = "%s_%s" % (region, pool_suffix)
        self.pool_suffix = pool_suffix
        self.client_id = client_id
        self.issuer = "https://cognito-idp.%s.amazonaws.com/%s" % (region, self.pool_id)
        self.provider = self.issuer[len("https://"):]
        self.identity_pool_id = "%s:%s" % (region, uuid.uuid4())
        self.trusted_clients = [client_id] if trusted_clients is None else trusted_clients
        self.refresh_tokens = {}   # live refresh token -> user name
        self.identities = {}       # identity id -> sub
        self.operations = []
        self.issued = []
        self.id_tokens = []
        self.hang_identity = False
        # operation -> how many of its next calls are answered TooManyRequestsException
        self.throttle = {}
        self.credentials_last = 3600  # seconds from the answer to the Expiration of the credentials it hands out
        self._lock = threading.Lock()
        self._scratch = tempfile.mkdtemp(prefix="cogauth-identity-peer-")
        # Its checks, its tokens and credentials and the Date of its answers
        # follow its own clock.
        self.clock = PeerClock(clock_shift)
        self.expirations = []  # the Expiration of every credentials handed out
        self._http = LoopbackServer(self._respond, tls, date=self.clock.http_date)
        self.url = self._http.url

    def __enter__(self):
        self._http.__enter__()
        return self

    def __exit__(self, *exc):
        self._http.__exit__(*exc)
        shutil.rmtree(self._scratch, ignore_errors=True)

    @property
    def issued_secrets(self):
        with self._lock:
            return [secret for _, key, token in self.issued for secret in (key, token)]

    def _respond(self, headers, raw):
        target = headers.get("X-Amz-Target", "")
        try:
            body = json.loads(raw)
        except ValueError:
            body = {}
        with self._lock:
            self.operations.append(target.rsplit(".", 1)[-1])
        status, answer = self._answer(target, body if isinstance(body, dict) else {})
        if status is None:
            return None
        payload = answer if isinstance(answer, bytes) else json.dumps(answer).encode()
        return status, payload, "application/x-amz-json-1.1"

    # -- the user pool

    def new_refresh_token(self, user_name="device-0001"):
        token = "refresh." + secrets.token_urlsafe(24)
        with self._lock:
            self.refresh_tokens[token] = user_name
        return token

    def id_token(self, user_name="device-0001", lasts=3600):
        """A fresh id token of the user, as a renewal hands it out, that
        expires `lasts` seconds from now."""
        return self._tokens(user_name, lasts)[1]

    def _tokens(self, user_name, lasts=3600):
        now = int(self.clock.now())
        sub = str(uuid.uuid5(uuid.NAMESPACE_URL, user_name))
        common = {"sub": sub, "iss": self.issuer, "iat": now, "auth_time": now, "exp": now + lasts}
        access = sign_rs256(dict(common, token_use="access", client_id=self.client_id, username=user_name),
                            PRIVATE_KEY, {"alg": "RS256", "kid": "pool-key"})
        id_token = sign_rs256(dict(common, token_use="id", aud=self.client_id,
                                   **{"cognito:username": user_name}),
                              PRIVATE_KEY, {"alg": "RS256", "kid": "pool-key"})
        return access, id_token

    def _renew(self, body):
        sent = body.get("RefreshToken", "")
        if body.get("ClientId") != self.client_id:
            return 400, {"__type": "InvalidParameterException", "message": "unknown app client"}
        with self._lock:
            user_name = self.refresh_tokens.pop(sent, None)
        if user_name is None:
            return 400, {"__type": "NotAuthorizedException", "message": "Invalid Refresh Token"}
        access, id_token = self._tokens(user_name)
        with self._lock:
            self.id_tokens.append(id_token)
        return 200, {"AuthenticationResult": {
            "AccessToken": access, "IdToken": id_token, "RefreshToken": self.new_refresh_token(user_name),
            "ExpiresIn": 3600, "TokenType": "Bearer"}, "ChallengeParameters": {}}

    # -- the identity pool

    def _signed_by_pool(self, token):
        signing_input, _, signature = token.rpartition(".")
        path = os.path.join(self._scratch, "signature-%s" % uuid.uuid4())
        with open(path, "wb") as f:
            f.write(base64.urlsafe_b64decode(signature + "=" * (-len(signature) % 4)))
        try:
            done = subprocess.run(["openssl", "dgst", "-sha256", "-verify", PUBLIC_KEY, "-signature", path],
                                  input=signing_input.encode(), capture_output=True)
        finally:
            os.unlink(path)
        return done.returncode == 0

    def _login(self, body):
        """The sub of a login the identity pool accepts, else an error answer."""
        logins = body.get("Logins")
        refused = lambda message: (None, (400, {"__type": "NotAuthorizedException", "message": message}))
        if not isinstance(logins, dict) or list(logins) != [self.provider]:
            return refused("Invalid login token. Logins name no provider of this identity pool.")
        token = logins[self.provider]
        try:
            claims = b64url_json(token.split(".")[1])
        except (ValueError, IndexError):
            return refused("Invalid login token. Not a valid OpenId Connect identity token.")
        if not self._signed_by_pool(token):
            return refused("Invalid login token. Couldn't verify signed token.")
        if claims.get("iss") != self.issuer or claims.get("token_use") != "id":
            return refused("Invalid login token. Issuer doesn't match providerName")
        if claims.get("aud") not in self.trusted_clients:
            return refused("Invalid login token. Incorrect token audience.")
        if not isinstance(claims.get("exp"), int) or claims["exp"] <= self.clock.now():
            return refused("Invalid login token. Token expired.")
        return claims["sub"], None

    def _get_id(self, body):
        if body.get("IdentityPoolId") != self.identity_pool_id:
            return 400, {"__type": "ResourceNotFoundException", "message": "IdentityPool not found"}
        sub, error = self._login(body)
        if error:
            return error
        with self._lock:
            for identity_id, owner in self.identities.items():
                if owner == sub:
                    return 200, {"IdentityId": identity_id}
            identity_id = "%s:%s" % (self.region, uuid.uuid4())
            self.identities[identity_id] = sub
        return 200, {"IdentityId": identity_id}

    def _get_credentials(self, body):
        sub, error = self._login(body)
        if error:
            return error
        identity_id = body.get("IdentityId")
        with self._lock:
            owner = self.identities.get(identity_id)
        if owner is None:
            return 400, {"__type": "ResourceNotFoundException",
                         "message": "Identity '%s' not found." % identity_id}
        if owner != sub:
            return 400, {"__type": "NotAuthorizedException", "message": "Logins don't match."}
        key_id = "ASIA" + secrets.token_hex(8).upper()
        secret_key = secrets.token_urlsafe(30)
        # Standard base64, as the service's are: "+", "/" and "=" in every one.
        session_token = "IQoJb3+/" + base64.b64encode(secrets.token_bytes(64)).decode()
        expiration = int(self.clock.now()) + self.credentials_last
        with self._lock:
            self.issued.append((key_id, secret_key, session_token))
            self.expirations.append(expiration)
        text = ('{"IdentityId":%s,"Credentials":{"AccessKeyId":%s,"SecretKey":%s,"SessionToken":%s,'
                '"Expiration":%s}}' % (json.dumps(identity_id), json.dumps(key_id), json.dumps(secret_key),
                                       json.dumps(session_token), exponent_form(expiration)))
        return 200, text.encode()

    def _answer(self, target, body):
        operation = target.rsplit(".", 1)[-1]
        with self._lock:
            throttled = self.throttle.get(operation, 0) > 0
            if throttled:
                self.throttle[operation] -= 1
        if throttled:
            return 400, {"__type": "TooManyRequestsException", "message": "Rate exceeded"}
        if target == IDP_PREFIX + "GetTokensFromRefreshToken":
            return self._renew(body)
        if target == IDP_PREFIX + "RevokeToken":
            with self._lock:
                self.refresh_tokens.pop(body.get("Token", ""), None)
            return 200, {}
        if target == IDP_PREFIX + "InitiateAuth":
            return 400, {"__type": "InvalidParameterException",
                         "message": "this app client rotates refresh tokens: use GetTokensFromRefreshToken"}
        if target.startswith(IDENTITY_PREFIX) and self.hang_identity:
            return None, None
        if target == IDENTITY_PREFIX + "GetId":
            return self._get_id(body)
        if target == IDENTITY_PREFIX + "GetCredentialsForIdentity":
            return self._get_credentials(body)
        return 400, {"__type": "UnknownOperationException", "message": target}


