"""The local user pool for the whole-process benchmarks.

Uses the end-to-end harness (tests/e2e/harness.py) to start cognito-local on
loopback and to provision it, with one pool per label: every compared command
signs in to a pool of its own, because cognito-local stores each refresh token
it hands out in the pool's data file and rewrites that file on each sign-in,
so that a command measured later would otherwise meet a bigger file than the
one before it.

    python3 peer.py start --cognito-local PATH [--https] LABEL...   # prints shell assignments
    python3 peer.py stop PID DIR
    python3 peer.py warm URL CLIENT_ID USER PASSWORD COUNT [--ca-file FILE]
    python3 peer.py public-key --cognito-local PATH                  # PEM on standard output

`start` prints PEER_PID, PEER_DIR, PEER_URL and PEER_CA, then for each LABEL
LABEL_POOL_ID, LABEL_POOL_SUFFIX, LABEL_CLIENT_ID, LABEL_USER and
LABEL_PASSWORD. `warm` signs in COUNT times (InitiateAuth, then GetUser)
as the user given, so that the peer's JavaScript is compiled and its
caches are filled before anything is timed. `public-key` turns the JWK that cognito-local signs its tokens
with into a PEM public key (SubjectPublicKeyInfo), the form cogauth -k and
openssl take.
"""

import argparse
import os
import shlex
import shutil
import ssl
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

DIRECTORY_PREFIX = "cogauth-bench-peer-"


def _start(options):
    directory = tempfile.mkdtemp(prefix=DIRECTORY_PREFIX)
    tls = harness.TestCA(directory) if options.https else None
    peer = harness.Peer(options.cognito_local, tls=tls, directory=directory).start()
    try:
        accounts = [(label, harness.provision(peer)) for label in options.labels]
    except Exception:
        peer.stop()
        shutil.rmtree(directory, ignore_errors=True)
        raise
    values = [("PEER_PID", peer.process.pid), ("PEER_DIR", directory), ("PEER_URL", peer.url),
              ("PEER_CA", tls.ca_file if tls else "")]
    for label, account in accounts:
        values += [(label + "_POOL_ID", account.pool_id), (label + "_POOL_SUFFIX", account.pool_suffix),
                   (label + "_CLIENT_ID", account.client_id), (label + "_USER", account.user.name),
                   (label + "_PASSWORD", account.user.password)]
    for key, value in values:
        print("%s=%s" % (key, shlex.quote(str(value))))


def _stop(options):
    harness.stop_pid(options.pid)
    if os.path.basename(os.path.normpath(options.dir)).startswith(DIRECTORY_PREFIX):
        shutil.rmtree(options.dir, ignore_errors=True)


def _warm(options):
    context = ssl.create_default_context(cafile=options.ca_file) if options.ca_file else None
    body = {"AuthFlow": "USER_PASSWORD_AUTH", "ClientId": options.client_id,
            "AuthParameters": {"USERNAME": options.user, "PASSWORD": options.password}}
    for _ in range(options.count):
        status, answer = harness._post(options.url, "InitiateAuth", body, context)
        if status != 200:
            raise RuntimeError("InitiateAuth failed with %s: %s" % (status, answer))
        token = answer["AuthenticationResult"]["AccessToken"]
        status, answer = harness._post(options.url, "GetUser", {"AccessToken": token}, context)
        if status != 200:
            raise RuntimeError("GetUser failed with %s: %s" % (status, answer))


def _public_key(options):
    sys.stdout.write(harness.cognito_local_public_pem(options.cognito_local) + "\n")



def main(argv=None):
    parser = argparse.ArgumentParser(description="Local user pool for the cogauth benchmarks")
    commands = parser.add_subparsers(dest="command", required=True)
    start = commands.add_parser("start", help="start a peer with one provisioned pool per label")
    start.add_argument("--cognito-local", required=True)
    start.add_argument("--https", action="store_true", help="serve HTTPS with a fresh test CA")
    start.add_argument("labels", nargs="+", help="shell-variable prefixes, one pool each")
    start.set_defaults(run=_start)
    stop = commands.add_parser("stop", help="stop a peer started by 'start'")
    stop.add_argument("pid", type=int)
    stop.add_argument("dir")
    stop.set_defaults(run=_stop)
    warm = commands.add_parser("warm", help="sign in COUNT times to warm the peer up")
    warm.add_argument("url")
    warm.add_argument("client_id")
    warm.add_argument("user")
    warm.add_argument("password")
    warm.add_argument("count", type=int)
    warm.add_argument("--ca-file", default="")
    warm.set_defaults(run=_warm)
    key = commands.add_parser("public-key", help="cognito-local's token-signing key as PEM")
    key.add_argument("--cognito-local", required=True)
    key.set_defaults(run=_public_key)
    options = parser.parse_args(argv)
    options.run(options)


if __name__ == "__main__":
    sys.exit(main())
