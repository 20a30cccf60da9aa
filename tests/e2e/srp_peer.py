"""A user-pool peer of the tests' own: SRP sign-in (USER_SRP_AUTH), renewal
with and without refresh-token rotation, and revocation.

SrpPeer is a small threaded HTTP server on 127.0.0.1 that plays the service's
side of USER_SRP_AUTH with the real math: it keeps, for its one user, a salt
and the verifier v = g^x mod N made from pool name, user id and password; to
InitiateAuth it answers a PASSWORD_VERIFIER challenge with B = k*v + g^b, and
to RespondToAuthChallenge it answers tokens only when the session, the secret
block it issued, the timestamp (within five minutes of now) and the signature
all check out, else NotAuthorizedException. With a client secret it checks
SECRET_HASH in both calls, and in renewal (REFRESH_TOKEN_AUTH) over the user's
own name. GetUser answers for the access tokens it issued.

The user signs in under an alias (USERNAME sent by the client) while the pool
knows the user by another name (USER_ID_FOR_SRP, the tokens' "username"), as
in pools where users sign in with their e-mail address.

Renewal: GetTokensFromRefreshToken (the client secret as it is) and
InitiateAuth REFRESH_TOKEN_AUTH (SECRET_HASH). With `rotation` set to a grace
period in seconds the app client rotates refresh tokens: every renewal hands
out a new one, the one used stays good for the grace period and is then
refused with RefreshTokenReuseException, and REFRESH_TOKEN_AUTH is refused
(InvalidParameterException) as the service does for such clients. With
`offers_refresh_operation` False the peer answers GetTokensFromRefreshToken
as an endpoint that does not know it (400 UnknownOperationException).
RevokeToken ends a refresh token and the access tokens issued from it.

Remembered devices, with `devices` "always" (the pool remembers every
confirmed device) or "on_request" (ConfirmDevice answers
UserConfirmationNecessary and UpdateDeviceStatus remembers it): a sign-in that
names no known device gets NewDeviceMetadata, and its refresh token belongs to
that device; ConfirmDevice stores the device's salt and verifier; a renewal
of such a token must name the device, confirmed, or it is refused "Invalid
Refresh Token"; a sign-in that names a remembered device must then answer
DEVICE_SRP_AUTH and DEVICE_PASSWORD_VERIFIER, checked with the same math as
the user's proof (device group key for pool name, device key for user id);
one that names a device the pool does not know is refused at its
PASSWORD_VERIFIER answer with ResourceNotFoundException (the session stays
usable); ForgetDevice removes a device and ends its refresh tokens. With
device tracking the peer also takes USER_PASSWORD_AUTH (the same rules for
devices follow the password).

With `signing_key` (a PEM private key file) the tokens are signed RS256 by
that key, so that a peer trusting the key can check them; without it their
signatures are random bytes.

`tamper` makes the challenge lie: "srp_b" sends a B that its b did not make,
"salt" another salt than the verifier's, "zero_b" sends N itself as B.

Choice-based sign-in (USER_AUTH), with `choices` the AvailableChallenges of
the app client (None: the client does not allow USER_AUTH): with
`takes_preference` a PREFERRED_CHALLENGE of PASSWORD_SRP that is among them
is answered at once with PASSWORD_VERIFIER, else SELECT_CHALLENGE lists them;
its answer PASSWORD_SRP (with SRP_A) goes on to PASSWORD_VERIFIER, PASSWORD
(with the password) to what follows the user's proof.

MFA required for the user (`mfa` True): after the user's proof (and unless a
remembered device answers DEVICE_SRP_AUTH, which stands for it) the sign-in
is asked for an authenticator code, SOFTWARE_TOKEN_MFA (first
SELECT_MFA_TYPE with `select_mfa`; `message_mfa` names a challenge of a code
sent to a person, SMS_MFA or EMAIL_OTP, asked instead), or, while the user has
no authenticator (`totp_secret` None), MFA_SETUP: AssociateSoftwareToken with
its Session makes a new secret, VerifySoftwareToken with a code of it enables
it, and the MFA_SETUP answer with VerifySoftwareToken's Session gets the
tokens; `setup_secret` is the SecretCode that AssociateSoftwareToken hands
out (None: a new one each time). A code (RFC 6238: HMAC-SHA1, 30-second
steps, 6 digits) is taken for the step of now or the one before or after, once: a code of a step at or
before the last step taken is refused with `reuse_error`, a wrong one with
CodeMismatchException. Codes received are kept with their time (`codes`).
`refuse_setup_answers` MFA_SETUP answers are refused after the authenticator
was enabled, as a lost answer would be.
Access tokens carry the sign-in's auth_time.

An administrator-created user (`temporary_password`: the user's password,
status FORCE_CHANGE_PASSWORD): the user's proof, in any flow, is followed by
NEW_PASSWORD_REQUIRED, whose parameters name `required_attributes` (a list of
"userAttributes.<name>") as requiredAttributes; its answer NEW_PASSWORD must
meet the pool's policy (`min_length` characters or more, at most 256, with
capital and small letters, digits and symbols), else InvalidPasswordException;
taken, it becomes the password (`password`, every one set kept in
`passwords_set`) and the sign-in goes on as after the proof. A user that
has one asked for an attribute too is refused the answer without it
(InvalidParameterException).

Custom authentication (InitiateAuth CUSTOM_AUTH), with `custom_key` the
device's public key (PEM) as the pool's triggers know it: with SRP_A and
CHALLENGE_NAME SRP_A, the user's SRP proof comes first; then `custom_rounds`
CUSTOM_CHALLENGEs, each with a fresh hex "nonce" among its parameters, whose
ANSWER must be the base64 DER ECDSA signature (SHA-256) of the nonce by the
device's key, checked with python's `cryptography` (or the openssl command
line without it), else NotAuthorizedException; every ANSWER received is kept
in `custom_answers`. After the last, the sign-in goes on as after the proof.

`hold` = (challenge name, "before" or "after", threading.Event) makes the
peer leave the answer to that challenge unanswered, setting the event
before it is taken (nothing changes) or after (its change made): the
client waits for an answer that never comes, until the test kills it.

Nothing here is taken from the client under test: the same server is proven
with amazon-cognito-identity-js (srp_js_client.js, device_js_client.js,
mfa_js_client.js) in test_srp.py, test_devices.py and test_mfa.py, with
oathtool making the codes.
"""

import base64
import datetime
import hashlib
import hmac
import json
import os
import secrets
import subprocess
import tempfile
import threading
import time
import uuid

from harness import TARGET_PREFIX, LoopbackServer, PeerClock, make_jwt, sign_rs256

# RFC 3526, 3072-bit MODP group (group 15).
N = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF05"
    "98DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB"
    "9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF695581718"
    "3995497CEA956AE515D2261898FA051015728E5A8AAAC42DAD33170D04507A33"
    "A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864"
    "D87602733EC86A64521F2B18177B200CBBE117577A615D6C770988C0BAD946E2"
    "08E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF", 16)
G = 2


def pad(value):
    """Hex of a non-negative integer: even length, "00" in front of 8..f."""
    text = "%x" % value
    if len(text) % 2:
        text = "0" + text
    if text[0] in "89abcdef":
        text = "00" + text
    return text


def hash_hex(hex_text):
    return hashlib.sha256(bytes.fromhex(hex_text)).digest()


def to_int(digest):
    return int.from_bytes(digest, "big")


K = to_int(hash_hex(pad(N) + pad(G)))


def private_x(pool_name, user_id, password, salt):
    identity = hashlib.sha256(("%s%s:%s" % (pool_name, user_id, password)).encode()).digest()
    return to_int(hashlib.sha256(bytes.fromhex(pad(salt)) + identity).digest())


def derived_key(s_value, u_value):
    """HKDF-SHA256 (RFC 5869) over pad(S) with salt pad(u), 16 bytes."""
    prk = hmac.new(bytes.fromhex(pad(u_value)), bytes.fromhex(pad(s_value)), hashlib.sha256).digest()
    return hmac.new(prk, b"Caldera Derived Key\x01", hashlib.sha256).digest()[:16]


def secret_hash(client_secret, user_name, client_id):
    digest = hmac.new(client_secret.encode(), (user_name + client_id).encode(), hashlib.sha256).digest()
    return base64.b64encode(digest).decode()


def parse_timestamp(text):
    """The UTC time of "EEE MMM d HH:mm:ss UTC yyyy", or None."""
    try:
        moment = datetime.datetime.strptime(text, "%a %b %d %H:%M:%S UTC %Y")
    except ValueError:
        return None
    # The day has no leading zero; strptime would also take one.
    if text.split(" ")[2].startswith("0"):
        return None
    return moment.replace(tzinfo=datetime.timezone.utc).timestamp()


def ecdsa_signature_ok(public_key_pem, message, answer):
    """Whether `answer` is the base64 of a DER ECDSA signature (SHA-256) of
    `message` by the key of `public_key_pem`."""
    try:
        signature = base64.b64decode(answer, validate=True)
    except (TypeError, ValueError):
        return False
    try:
        from cryptography.exceptions import InvalidSignature
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec
    except ImportError:
        return _openssl_verifies(public_key_pem, message, signature)
    key = serialization.load_pem_public_key(public_key_pem)
    try:
        key.verify(signature, message, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def _openssl_verifies(public_key_pem, message, signature):
    with tempfile.TemporaryDirectory(prefix="cogauth-peer-verify-") as directory:
        paths = {}
        for name, data in (("key.pem", public_key_pem), ("signature", signature)):
            paths[name] = os.path.join(directory, name)
            with open(paths[name], "wb") as f:
                f.write(data)
        done = subprocess.run(["openssl", "dgst", "-sha256", "-verify", paths["key.pem"], "-signature",
                               paths["signature"]], input=message, capture_output=True)
        return done.returncode == 0


# The symbols of the pool's password policy.
POLICY_SYMBOLS = "^$*.[]{}()?\"!@#%&/\\,><':;|_~`=+- "

REFUSED = {"__type": "NotAuthorizedException", "message": "Incorrect username or password."}
MISMATCH = {"__type": "CodeMismatchException", "message": "Invalid code received for user"}
TOTP_STEP = 30


def totp(secret, step):
    """The 6-digit RFC 6238 code of a base32 secret for a 30-second step."""
    text = secret.replace(" ", "").upper()
    key = base64.b32decode(text + "=" * (-len(text) % 8))
    digest = hmac.new(key, step.to_bytes(8, "big"), hashlib.sha1).digest()
    offset = digest[-1] & 0x0F
    return "%06d" % ((int.from_bytes(digest[offset:offset + 4], "big") & 0x7FFFFFFF) % 1000000)


class SrpPeer:
    REGION = "us-east-1"
    POOL_NAME = "SrpPool0042"
    POOL_ID = REGION + "_" + POOL_NAME
    CLIENT_ID = "srp-client-0001"
    ALIAS = "device@devices.example.com"
    USER_ID = "7d3c9e2a-0b1f-4c5d-9e8f-1a2b3c4d5e6f"
    SUB = "5b6c7d8e-0000-4111-8222-933344445555"
    PASSWORD = "Srp-Pa55!word"
    ISSUER = "https://cognito-idp.us-east-1.amazonaws.com/" + POOL_ID

    def __init__(self, client_secret=None, tamper=None, attributes=None, rotation=None,
                 offers_refresh_operation=True, devices=None, signing_key=None, choices=None,
                 takes_preference=True, mfa=False, totp_secret=None, select_mfa=False, message_mfa=None,
                 reuse_error="CodeMismatchException", refuse_setup_answers=0, setup_secret=None, clock_shift=0,
                 temporary_password=None, required_attributes=(), min_length=12, custom_key=None,
                 custom_rounds=1, hold=None):
        self.client_secret = client_secret
        self.signing_key = signing_key
        self.tamper = tamper
        self.rotation = rotation
        self.offers_refresh_operation = offers_refresh_operation
        self.device_tracking = devices
        self.choices = choices
        self.takes_preference = takes_preference
        self.mfa = mfa
        self.totp_secret = totp_secret
        self.totp_name = None
        self.select_mfa = select_mfa
        self.message_mfa = message_mfa
        self.reuse_error = reuse_error
        # How many MFA_SETUP answers to refuse (the authenticator stays enabled).
        self.refuse_setup_answers = refuse_setup_answers
        self.setup_secret = setup_secret
        # The last step whose code was taken; (time received, code) of every code.
        self.last_step = None
        self.codes = []
        self.group_key = "-" + secrets.token_urlsafe(6)
        # device key -> {"salt", "verifier", "confirmed", "remembered", "name"}
        self.devices = {}
        # What GetUser answers; by default the user's "sub" and "email".
        self.attributes = attributes or [{"Name": "sub", "Value": self.SUB},
                                         {"Name": "email", "Value": self.ALIAS}]
        self.force_change = temporary_password is not None
        self.required_attributes = list(required_attributes)
        self.min_length = min_length
        self.passwords_set = []
        self._set_password(temporary_password or self.PASSWORD)
        self.custom_key = custom_key
        self.custom_rounds = custom_rounds
        self.custom_answers = []
        self.hold = hold
        self.sessions = {}
        self.requests = []
        self.refusals = []
        # access token -> the refresh token it came from (None: sign-in's own
        # refresh token is made with it); refresh token -> its state.
        self.access_tokens = {}
        self.refresh_tokens = {}
        self.before_answer = {}  # operation -> a function called before it is answered
        self._lock = threading.Lock()
        # Its checks, its tokens and the Date of its answers follow its own clock.
        self.clock = PeerClock(clock_shift)
        self._http = LoopbackServer(self._respond, date=self.clock.http_date)
        self.url = self._http.url

    def _respond(self, headers, raw):
        target = headers.get("X-Amz-Target", "")
        operation = target[len(TARGET_PREFIX):] if target.startswith(TARGET_PREFIX) else target
        try:
            body = json.loads(raw)
        except ValueError:
            body = None
        # A test's hook may hold an operation's answer (outside the lock, so
        # that other calls are answered meanwhile).
        hook = self.before_answer.get(operation)
        if hook is not None:
            hook()
        hold = self.hold
        held = (hold is not None and operation == "RespondToAuthChallenge" and isinstance(body, dict)
                and body.get("ChallengeName") == hold[0])
        if held and hold[1] == "before":
            hold[2].set()
            return None
        with self._lock:
            self.requests.append((operation, body))
            status, answer = self._answer(operation, body if isinstance(body, dict) else {})
        if held:
            hold[2].set()
            return None
        return status, json.dumps(answer).encode(), "application/x-amz-json-1.1"

    def _set_password(self, password):
        self.password = password
        self.salt = to_int(secrets.token_bytes(16))
        self.verifier = pow(G, private_x(self.POOL_NAME, self.USER_ID, password, self.salt), N)

    # -- the service's side -------------------------------------------------

    def _refuse(self, why, answer=REFUSED):
        self.refusals.append(why)
        return 400, answer

    def _hash_ok(self, parameters, user_name):
        if self.client_secret is None:
            return True
        return hmac.compare_digest(parameters.get("SECRET_HASH", ""),
                                   secret_hash(self.client_secret, user_name, self.CLIENT_ID))

    def _answer(self, operation, body):
        if body.get("ClientId") not in (None, self.CLIENT_ID):
            return self._refuse("unknown client", {"__type": "ResourceNotFoundException",
                                                   "message": "User pool client does not exist."})
        if operation == "InitiateAuth":
            flow = body.get("AuthFlow")
            parameters = body.get("AuthParameters") or {}
            if flow == "USER_SRP_AUTH":
                return self._start_srp(parameters)
            if flow == "CUSTOM_AUTH" and self.custom_key is not None:
                return self._start_custom(parameters)
            if flow == "USER_AUTH" and self.choices is not None:
                return self._start_choice(parameters)
            if flow == "USER_PASSWORD_AUTH" and self.device_tracking:
                return self._sign_in_with_password(parameters)
            if flow == "REFRESH_TOKEN_AUTH":
                return self._renew_by_flow(parameters)
            return self._refuse("flow %s" % flow, {"__type": "InvalidParameterException",
                                                   "message": "Auth flow not enabled for this client"})
        if operation == "RespondToAuthChallenge":
            return self._verify(body)
        if operation == "GetUser":
            if not self._access_ok(body.get("AccessToken")):
                return self._refuse("unknown access token", {"__type": "NotAuthorizedException",
                                                             "message": "Invalid Access Token"})
            return 200, {"Username": self.USER_ID, "UserAttributes": self.attributes}
        if operation == "GetTokensFromRefreshToken":
            if not self.offers_refresh_operation:
                return self._refuse("operation %s" % operation, {"__type": "UnknownOperationException"})
            return self._renew_by_operation(body)
        if operation == "RevokeToken":
            return self._revoke(body)
        if operation in ("AssociateSoftwareToken", "VerifySoftwareToken"):
            stage = "ASSOCIATE" if operation == "AssociateSoftwareToken" else "VERIFY"
            state = self.sessions.pop(body.get("Session"), None)
            if state is None or state["stage"] != stage:
                return self._refuse("session of %s" % operation, {"__type": "NotAuthorizedException",
                                                                  "message": "Invalid session for the user."})
            return getattr(self, "_" + operation)(body, state)
        if operation in ("ConfirmDevice", "UpdateDeviceStatus", "ForgetDevice"):
            if not self._access_ok(body.get("AccessToken")):
                return self._refuse("access token of %s" % operation, {"__type": "NotAuthorizedException",
                                                                       "message": "Invalid Access Token"})
            device = self.devices.get(body.get("DeviceKey"))
            if device is None:
                return self._refuse("device of %s" % operation, {"__type": "ResourceNotFoundException",
                                                                 "message": "Device does not exist."})
            return getattr(self, "_" + operation)(body, device)
        return self._refuse("operation %s" % operation, {"__type": "UnknownOperationException"})

    def _start_srp(self, parameters):
        if parameters.get("USERNAME") not in (self.ALIAS, self.USER_ID):
            return self._refuse("unknown user", {"__type": "UserNotFoundException",
                                                 "message": "User does not exist."})
        if not self._hash_ok(parameters, parameters["USERNAME"]):
            return self._refuse("SECRET_HASH of InitiateAuth", {
                "__type": "NotAuthorizedException",
                "message": "Client %s is configured with secret but SECRET_HASH was not received"
                           % self.CLIENT_ID})
        try:
            big_a = int(parameters.get("SRP_A", ""), 16)
        except ValueError:
            return self._refuse("SRP_A is not hex", {"__type": "InvalidParameterException",
                                                     "message": "SRP_A is not valid"})
        if big_a % N == 0:
            return self._refuse("SRP_A is 0 mod N", {"__type": "InvalidParameterException",
                                                     "message": "SRP_A is not valid"})
        b = to_int(secrets.token_bytes(128))
        big_b = (K * self.verifier + pow(G, b, N)) % N
        block = base64.b64encode(secrets.token_bytes(64)).decode()
        session = secrets.token_urlsafe(24)
        self.sessions[session] = {"stage": "PASSWORD_VERIFIER", "A": big_a, "b": b, "B": big_b, "block": block}
        sent_b, sent_salt = big_b, self.salt
        if self.tamper == "srp_b":
            sent_b = (big_b + 1) % N
        elif self.tamper == "salt":
            sent_salt = self.salt ^ 1
        elif self.tamper == "zero_b":
            sent_b = N
        return 200, {"ChallengeName": "PASSWORD_VERIFIER", "Session": session, "ChallengeParameters": {
            "SALT": "%x" % sent_salt, "SRP_B": "%x" % sent_b, "SECRET_BLOCK": block,
            "USER_ID_FOR_SRP": self.USER_ID, "USERNAME": self.USER_ID}}

    def _proof_refusal(self, state, responses, verifier, name, identity):
        """None when the answer proves the secret behind `verifier`, signed
        over `name` + `identity` (pool name and user id, or device group key
        and device key), else why not."""
        if responses.get("PASSWORD_CLAIM_SECRET_BLOCK") != state["block"]:
            return "secret block"
        stamp = responses.get("TIMESTAMP", "")
        moment = parse_timestamp(stamp)
        if moment is None or abs(moment - self.clock.now()) > 300:
            return "timestamp %r" % stamp
        big_a, big_b = state["A"], state["B"]
        u = to_int(hash_hex(pad(big_a) + pad(big_b)))
        s_value = pow(big_a * pow(verifier, u, N), state["b"], N)
        key = derived_key(s_value, u)
        message = (name + identity).encode() + base64.b64decode(state["block"]) + stamp.encode()
        expected = base64.b64encode(hmac.new(key, message, hashlib.sha256).digest()).decode()
        if not hmac.compare_digest(responses.get("PASSWORD_CLAIM_SIGNATURE", ""), expected):
            return "signature" if name == self.POOL_NAME else "device signature"
        return None

    def _verify(self, body):
        responses = body.get("ChallengeResponses") or {}
        name = body.get("ChallengeName")
        state = self.sessions.get(body.get("Session"))
        if state is None or state["stage"] != name:
            return self._refuse("no such session")
        device = responses.get("DEVICE_KEY")
        if name == "PASSWORD_VERIFIER" and device and self.device_tracking and device not in self.devices:
            # The session stays: the client may answer again without the device.
            return self._refuse("unknown device", {"__type": "ResourceNotFoundException",
                                                   "message": "Device does not exist."})
        del self.sessions[body.get("Session")]
        if name in ("SELECT_CHALLENGE", "SELECT_MFA_TYPE", "SOFTWARE_TOKEN_MFA", "MFA_SETUP",
                    "NEW_PASSWORD_REQUIRED", "CUSTOM_CHALLENGE"):
            # Answered under the name the user signed in with, or the pool's own.
            user = responses.get("USERNAME")
            if user not in (self.ALIAS, self.USER_ID):
                return self._refuse("USERNAME of the %s answer" % name)
            if not self._hash_ok(responses, user):
                return self._refuse("SECRET_HASH of the %s answer" % name)
            return getattr(self, "_answer_" + name)(state, responses)
        if responses.get("USERNAME") != self.USER_ID:
            return self._refuse("USERNAME of the answer")
        if not self._hash_ok(responses, self.USER_ID):
            return self._refuse("SECRET_HASH of the answer")
        if name == "DEVICE_SRP_AUTH":
            return self._device_challenge(state, responses)
        if name == "DEVICE_PASSWORD_VERIFIER":
            record = self.devices.get(state["device"])
            if record is None or responses.get("DEVICE_KEY") != state["device"]:
                return self._refuse("device of the device answer")
            why = self._proof_refusal(state, responses, record["verifier"], self.group_key, state["device"])
            if why:
                return self._refuse(why)
            return self._signed_in(state["device"], new_device=False)
        why = self._proof_refusal(state, responses, self.verifier, self.POOL_NAME, self.USER_ID)
        if why:
            return self._refuse(why)
        if state.get("custom"):
            return self._custom_challenge(device, 0)
        return self._user_proven(device)

    def _sign_in_with_password(self, parameters):
        """USER_PASSWORD_AUTH, with the same rules for devices as SRP."""
        if parameters.get("USERNAME") not in (self.ALIAS, self.USER_ID):
            return self._refuse("unknown user", {"__type": "UserNotFoundException",
                                                 "message": "User does not exist."})
        if not self._hash_ok(parameters, parameters["USERNAME"]):
            return self._refuse("SECRET_HASH of InitiateAuth")
        device = parameters.get("DEVICE_KEY")
        if device and self.device_tracking and device not in self.devices:
            return self._refuse("unknown device", {"__type": "ResourceNotFoundException",
                                                   "message": "Device does not exist."})
        if not hmac.compare_digest(parameters.get("PASSWORD", ""), self.password):
            return self._refuse("password")
        return self._user_proven(device)

    def _user_proven(self, device):
        """What follows the user's own proof: the device challenge for a
        remembered device, else the second factor when the user needs one,
        else tokens (for a new device too)."""
        if self.force_change:
            session = secrets.token_urlsafe(24)
            self.sessions[session] = {"stage": "NEW_PASSWORD_REQUIRED", "device": device}
            return 200, {"ChallengeName": "NEW_PASSWORD_REQUIRED", "Session": session, "ChallengeParameters": {
                "USER_ID_FOR_SRP": self.USER_ID, "requiredAttributes": json.dumps(self.required_attributes),
                "userAttributes": json.dumps({"email": self.ALIAS})}}
        record = self.devices.get(device) if device and self.device_tracking else None
        if record is not None and record["confirmed"] and record["remembered"]:
            session = secrets.token_urlsafe(24)
            self.sessions[session] = {"stage": "DEVICE_SRP_AUTH", "device": device}
            return 200, {"ChallengeName": "DEVICE_SRP_AUTH", "Session": session,
                         "ChallengeParameters": {"USERNAME": self.USER_ID}}
        if self.mfa:
            return self._second_factor(device)
        return self._factors_done(device)

    def _factors_done(self, device):
        """Tokens once every factor is proven, and a new device for a pool
        that tracks them."""
        if not self.device_tracking:
            return self._signed_in(None, new_device=False)
        record = self.devices.get(device) if device else None
        if record is not None and record["confirmed"]:
            return self._signed_in(device, new_device=False)
        device = "%s_%s" % (self.REGION, uuid.uuid4())
        self.devices[device] = {"salt": None, "verifier": None, "confirmed": False, "remembered": False,
                                "name": None}
        return self._signed_in(device, new_device=True)

    # -- a new password, and the pool's own challenges -------------------------

    def _answer_NEW_PASSWORD_REQUIRED(self, state, responses):
        if self.required_attributes:
            return self._refuse("NEW_PASSWORD_REQUIRED without attributes", {
                "__type": "InvalidParameterException",
                "message": "Missing required attributes: %s" % ", ".join(self.required_attributes)})
        password = responses.get("NEW_PASSWORD", "")
        kinds = (str.isupper, str.islower, str.isdigit, lambda c: c in POLICY_SYMBOLS)
        if (not isinstance(password, str) or not self.min_length <= len(password) <= 256
                or not all(any(kind(c) for c in password) for kind in kinds)
                or any(not c.isascii() or not (c.isalnum() or c in POLICY_SYMBOLS) for c in password)):
            return self._refuse("password policy", {"__type": "InvalidPasswordException",
                                                    "message": "Password does not conform to policy"})
        self._set_password(password)
        self.passwords_set.append(password)
        self.force_change = False
        return self._user_proven(responses.get("DEVICE_KEY") or state["device"])

    def _user_refusal(self, parameters):
        """The refusal of an InitiateAuth that names no user of the pool or
        carries a wrong SECRET_HASH; None when it is good."""
        user = parameters.get("USERNAME")
        if user not in (self.ALIAS, self.USER_ID):
            return self._refuse("unknown user", {"__type": "UserNotFoundException",
                                                 "message": "User does not exist."})
        if not self._hash_ok(parameters, user):
            return self._refuse("SECRET_HASH of InitiateAuth")
        return None

    def _start_custom(self, parameters):
        refusal = self._user_refusal(parameters)
        if refusal:
            return refusal
        if parameters.get("CHALLENGE_NAME") == "SRP_A":
            status, answer = self._start_srp(parameters)
            session = answer.get("Session")
            if session in self.sessions:
                self.sessions[session]["custom"] = True
            return status, answer
        return self._custom_challenge(parameters.get("DEVICE_KEY"), 0)

    def _custom_challenge(self, device, answered):
        session = secrets.token_urlsafe(24)
        nonce = secrets.token_hex(16)
        self.sessions[session] = {"stage": "CUSTOM_CHALLENGE", "device": device, "nonce": nonce,
                                  "answered": answered}
        return 200, {"ChallengeName": "CUSTOM_CHALLENGE", "Session": session,
                     "ChallengeParameters": {"USERNAME": self.USER_ID, "nonce": nonce}}

    def _answer_CUSTOM_CHALLENGE(self, state, responses):
        answer = responses.get("ANSWER", "")
        self.custom_answers.append(answer)
        if not ecdsa_signature_ok(self.custom_key, state["nonce"].encode(), answer):
            return self._refuse("custom answer")
        device = responses.get("DEVICE_KEY") or state["device"]
        if state["answered"] + 1 < self.custom_rounds:
            return self._custom_challenge(device, state["answered"] + 1)
        return self._user_proven(device)

    # -- choice-based sign-in and the second factor ---------------------------

    def _start_choice(self, parameters):
        refusal = self._user_refusal(parameters)
        if refusal:
            return refusal
        if (self.takes_preference and parameters.get("PREFERRED_CHALLENGE") == "PASSWORD_SRP"
                and "PASSWORD_SRP" in self.choices):
            return self._start_srp(parameters)
        session = secrets.token_urlsafe(24)
        self.sessions[session] = {"stage": "SELECT_CHALLENGE", "device": parameters.get("DEVICE_KEY")}
        return 200, {"ChallengeName": "SELECT_CHALLENGE", "Session": session, "ChallengeParameters": {},
                     "AvailableChallenges": list(self.choices)}

    def _answer_SELECT_CHALLENGE(self, state, responses):
        answer = responses.get("ANSWER")
        if answer not in self.choices:
            return self._refuse("ANSWER %r" % answer, {"__type": "InvalidParameterException",
                                                       "message": "The challenge %s is not available" % answer})
        if answer == "PASSWORD_SRP":
            return self._start_srp(responses)
        if answer == "PASSWORD":
            device = responses.get("DEVICE_KEY") or state["device"]
            if device and self.device_tracking and device not in self.devices:
                return self._refuse("unknown device", {"__type": "ResourceNotFoundException",
                                                       "message": "Device does not exist."})
            if not hmac.compare_digest(responses.get("PASSWORD", ""), self.password):
                return self._refuse("password")
            return self._user_proven(device)
        return self._refuse("ANSWER %s that this peer does not play" % answer)

    def _second_factor(self, device):
        session = secrets.token_urlsafe(24)
        if self.message_mfa:
            self.sessions[session] = {"stage": self.message_mfa, "device": device}
            return 200, {"ChallengeName": self.message_mfa, "Session": session, "ChallengeParameters": {
                "CODE_DELIVERY_DELIVERY_MEDIUM": "SMS" if "SMS" in self.message_mfa else "EMAIL",
                "CODE_DELIVERY_DESTINATION": "+*******0100"}}
        if self.totp_secret is None:
            self.sessions[session] = {"stage": "ASSOCIATE", "device": device}
            return 200, {"ChallengeName": "MFA_SETUP", "Session": session,
                         "ChallengeParameters": {"MFAS_CAN_SETUP": '["SOFTWARE_TOKEN_MFA"]'}}
        if self.select_mfa:
            self.sessions[session] = {"stage": "SELECT_MFA_TYPE", "device": device}
            return 200, {"ChallengeName": "SELECT_MFA_TYPE", "Session": session,
                         "ChallengeParameters": {"MFAS_CAN_CHOOSE": '["SMS_MFA","SOFTWARE_TOKEN_MFA"]'}}
        return self._code_challenge(device)

    def _code_challenge(self, device):
        session = secrets.token_urlsafe(24)
        self.sessions[session] = {"stage": "SOFTWARE_TOKEN_MFA", "device": device}
        return 200, {"ChallengeName": "SOFTWARE_TOKEN_MFA", "Session": session, "ChallengeParameters": {
            "USER_ID_FOR_SRP": self.USER_ID, "FRIENDLY_DEVICE_NAME": self.totp_name or "authenticator"}}

    def _answer_SELECT_MFA_TYPE(self, state, responses):
        if responses.get("ANSWER") != "SOFTWARE_TOKEN_MFA":
            return self._refuse("ANSWER of SELECT_MFA_TYPE", {"__type": "InvalidParameterException",
                                                              "message": "Invalid MFA type"})
        return self._code_challenge(state["device"])

    def _code_refusal(self, secret, code):
        """None when `code` is a code of `secret` for a step near now that
        was not taken yet (and takes that step), else the refusal."""
        self.codes.append((self.clock.now(), code))
        now = int(self.clock.now()) // TOTP_STEP
        for step in (now, now - 1, now + 1):
            if isinstance(code, str) and hmac.compare_digest(totp(secret, step), code):
                if self.last_step is not None and step <= self.last_step:
                    return "code of a step already taken", {"__type": self.reuse_error,
                                                            "message": "Your software token has already been used once."}
                self.last_step = step
                return None
        return "code", MISMATCH

    def _answer_SOFTWARE_TOKEN_MFA(self, state, responses):
        refusal = self._code_refusal(self.totp_secret, responses.get("SOFTWARE_TOKEN_MFA_CODE"))
        if refusal:
            return self._refuse(*refusal)
        return self._factors_done(responses.get("DEVICE_KEY") or state["device"])

    def _AssociateSoftwareToken(self, body, state):
        pending = self.setup_secret or base64.b32encode(secrets.token_bytes(32)).decode().rstrip("=")
        session = secrets.token_urlsafe(24)
        self.sessions[session] = {"stage": "VERIFY", "device": state["device"], "secret": pending}
        return 200, {"SecretCode": pending, "Session": session}

    def _VerifySoftwareToken(self, body, state):
        refusal = self._code_refusal(state["secret"], body.get("UserCode"))
        if refusal:
            return self._refuse(*refusal)
        self.totp_secret = state["secret"]
        self.totp_name = body.get("FriendlyDeviceName")
        session = secrets.token_urlsafe(24)
        self.sessions[session] = {"stage": "MFA_SETUP", "device": state["device"]}
        return 200, {"Status": "SUCCESS", "Session": session}

    def _answer_MFA_SETUP(self, state, responses):
        if self.refuse_setup_answers:
            self.refuse_setup_answers -= 1
            return self._refuse("MFA_SETUP answer", {"__type": "NotAuthorizedException",
                                                     "message": "Invalid session for the user, session is expired."})
        return self._factors_done(responses.get("DEVICE_KEY") or state["device"])

    def _device_challenge(self, state, responses):
        record = self.devices.get(state["device"])
        if record is None or responses.get("DEVICE_KEY") != state["device"]:
            return self._refuse("device of DEVICE_SRP_AUTH")
        try:
            big_a = int(responses.get("SRP_A", ""), 16)
        except ValueError:
            big_a = 0
        if big_a % N == 0:
            return self._refuse("SRP_A of DEVICE_SRP_AUTH", {"__type": "InvalidParameterException",
                                                              "message": "SRP_A is not valid"})
        b = to_int(secrets.token_bytes(128))
        big_b = (K * record["verifier"] + pow(G, b, N)) % N
        block = base64.b64encode(secrets.token_bytes(64)).decode()
        session = secrets.token_urlsafe(24)
        self.sessions[session] = {"stage": "DEVICE_PASSWORD_VERIFIER", "A": big_a, "b": b, "B": big_b,
                                  "block": block, "device": state["device"]}
        return 200, {"ChallengeName": "DEVICE_PASSWORD_VERIFIER", "Session": session, "ChallengeParameters": {
            "SALT": "%x" % record["salt"], "SRP_B": "%x" % big_b, "SECRET_BLOCK": block,
            "DEVICE_KEY": state["device"], "USERNAME": self.USER_ID}}

    def _signed_in(self, device, new_device):
        result = self._tokens(with_refresh=True, device=device)
        if new_device:
            result["NewDeviceMetadata"] = {"DeviceKey": device, "DeviceGroupKey": self.group_key}
        return 200, {"AuthenticationResult": result, "ChallengeParameters": {}}

    def _ConfirmDevice(self, body, device):
        config = body.get("DeviceSecretVerifierConfig") or {}
        try:
            salt = int.from_bytes(base64.b64decode(config["Salt"], validate=True), "big")
            verifier = int.from_bytes(base64.b64decode(config["PasswordVerifier"], validate=True), "big")
        except (KeyError, TypeError, ValueError):
            return self._refuse("verifier of ConfirmDevice", {"__type": "InvalidParameterException",
                                                              "message": "Invalid DeviceSecretVerifierConfig"})
        name = body.get("DeviceName")
        if not isinstance(name, str) or not 1 <= len(name) <= 1024:
            return self._refuse("name of ConfirmDevice", {"__type": "InvalidParameterException",
                                                          "message": "Invalid DeviceName"})
        device.update(salt=salt, verifier=verifier, confirmed=True, name=name,
                      remembered=self.device_tracking == "always")
        return 200, {"UserConfirmationNecessary": self.device_tracking == "on_request"}

    def _UpdateDeviceStatus(self, body, device):
        device["remembered"] = body.get("DeviceRememberedStatus") == "remembered"
        return 200, {}

    def _ForgetDevice(self, body, device):
        del self.devices[body["DeviceKey"]]
        return 200, {}

    def _access_ok(self, token):
        if token not in self.access_tokens:
            return False
        origin = self.refresh_tokens.get(self.access_tokens[token])
        return origin is None or not origin["revoked"]

    def live(self, refresh_token):
        """Whether a renewal with this refresh token (naming its own device)
        would get tokens now."""
        with self._lock:
            state = self.refresh_tokens.get(refresh_token)
            return self._refresh_refusal(refresh_token, state and state["device"]) is None

    def _refresh_refusal(self, token, device=None):
        """None for a refresh token that renews (named with `device`), else
        the refusal."""
        state = self.refresh_tokens.get(token)
        owner = state and state["device"]
        if (state is None or state["revoked"]
                or owner and (device != owner or not self.devices.get(owner, {}).get("confirmed"))):
            return "unknown refresh token", {"__type": "NotAuthorizedException",
                                             "message": "Invalid Refresh Token"}
        if state["rotated_at"] is not None and self.clock.now() > state["rotated_at"] + self.rotation:
            return "rotated refresh token", {"__type": "RefreshTokenReuseException",
                                             "message": "Refresh token has already been used"}
        return None

    def _renewed(self, token):
        """Tokens for a renewal with `token`: a new refresh token too when
        the client rotates them, and the one used starts its grace period."""
        if self.rotation is None:
            return 200, {"AuthenticationResult": self._tokens(with_refresh=False, origin=token)}
        state = self.refresh_tokens[token]
        if state["rotated_at"] is None:
            state["rotated_at"] = self.clock.now()
        return 200, {"AuthenticationResult": self._tokens(with_refresh=True, device=state["device"])}

    def _renew_by_flow(self, parameters):
        if self.rotation is not None:
            return self._refuse("REFRESH_TOKEN_AUTH on a rotating client", {
                "__type": "InvalidParameterException",
                "message": "REFRESH_TOKEN_AUTH is not allowed for app clients with refresh token rotation"})
        refusal = self._refresh_refusal(parameters.get("REFRESH_TOKEN"), parameters.get("DEVICE_KEY"))
        if refusal:
            return self._refuse(*refusal)
        if not self._hash_ok(parameters, self.USER_ID):
            return self._refuse("SECRET_HASH of the renewal")
        return self._renewed(parameters["REFRESH_TOKEN"])

    def _secret_ok(self, body):
        return self.client_secret is None or hmac.compare_digest(body.get("ClientSecret", ""),
                                                                 self.client_secret)

    def _renew_by_operation(self, body):
        if not self._secret_ok(body):
            return self._refuse("ClientSecret of the renewal", {
                "__type": "NotAuthorizedException",
                "message": "Client %s is configured with secret but ClientSecret was not received"
                           % self.CLIENT_ID})
        refusal = self._refresh_refusal(body.get("RefreshToken"), body.get("DeviceKey"))
        if refusal:
            return self._refuse(*refusal)
        return self._renewed(body["RefreshToken"])

    def _revoke(self, body):
        if not self._secret_ok(body):
            return self._refuse("ClientSecret of the revocation")
        state = self.refresh_tokens.get(body.get("Token"))
        if state is not None:
            state["revoked"] = True
        return 200, {}

    def _jwt(self, claims):
        if self.signing_key is None:
            return make_jwt(claims, secrets.token_bytes(32))
        return sign_rs256(claims, self.signing_key, {"alg": "RS256", "kid": "pool-key"})

    def _tokens(self, with_refresh, origin=None, device=None):
        now = int(self.clock.now())
        # A renewal keeps the time of the sign-in that the refresh token came from.
        auth_time = self.refresh_tokens.get(origin, {}).get("auth_time", now) if origin else now
        common = {"sub": self.SUB, "iss": self.ISSUER, "iat": now, "exp": now + 3600, "auth_time": auth_time,
                  "jti": secrets.token_hex(8)}
        access = self._jwt(dict(common, token_use="access", username=self.USER_ID, client_id=self.CLIENT_ID))
        identity = self._jwt(dict(common, token_use="id", aud=self.CLIENT_ID,
                                  **{"cognito:username": self.USER_ID}))
        result = {"AccessToken": access, "IdToken": identity, "ExpiresIn": 3600, "TokenType": "Bearer"}
        if with_refresh:
            origin = "srp-refresh." + secrets.token_urlsafe(32)
            self.refresh_tokens[origin] = {"rotated_at": None, "revoked": False, "device": device,
                                           "auth_time": auth_time}
            result["RefreshToken"] = origin
        self.access_tokens[access] = origin
        return result

    # -- what the tests read --------------------------------------------------

    def sent_values(self):
        """Every value a client sent that must never be shown: SRP_A, the
        signatures, SECRET_HASHes, and the secret blocks and sessions echoed."""
        values = []
        with self._lock:
            for _, body in self.requests:
                if not isinstance(body, dict):
                    continue
                for group in ("AuthParameters", "ChallengeResponses"):
                    for key, value in (body.get(group) or {}).items():
                        # Codes are 6 digits, looked for as words by the tests that send them.
                        if key not in ("USERNAME", "TIMESTAMP", "ANSWER", "PREFERRED_CHALLENGE",
                                       "SOFTWARE_TOKEN_MFA_CODE") and value:
                            values.append(value)
                for key in ("RefreshToken", "ClientSecret", "Token", "AccessToken", "Session"):
                    if body.get(key):
                        values.append(body[key])
        return values

    def operations(self):
        with self._lock:
            return [operation for operation, _ in self.requests]

    def __enter__(self):
        self._http.__enter__()
        return self

    def __exit__(self, *exc):
        self._http.__exit__(*exc)
