"""What an AWS command's credentials cost when the token file keeps them, and
what a timer's -n -m costs when no renewal is due, pair by pair.

    python3 bench/kept.py --bin build/cogauth [--baseline OTHER] [--runs 500] [--renew-runs 100] [--out DIR]

Two groups, each timed as bench/pairs.py times one (whole processes started
with no shell, standard streams on /dev/null, one round after another with the
order moving by one each round, a ratio the median of the ratios taken round
by round):

- kept_offline: on one token file that holds a fresh access token (an hour
  left) and kept credentials (an hour left),
    cogauth -w             answered from the file,
    cogauth -i             the listing of the same file,
    cogauth -n -m 10       no renewal due (60 minutes left, threshold 10 to 15);
  with AWS_ENDPOINT_URL on a closed loopback port, so that a run that went to
  the network would fail and be counted. The file must keep its bytes and
  inode throughout; the script checks that.
- kept_renew: the same `-w` from the file against `-w` runs that renew and
  fetch over HTTPS on loopback: the tests' identity peer
  (tests/e2e/identity_peer.py: the user pool's GetTokensFromRefreshToken with
  rotation, GetId and GetCredentialsForIdentity, which checks the id token's
  RS256 signature with the openssl command) served over TLS with a fresh test
  CA (harness.TestCA), trusted through AWS_CA_BUNDLE as the system's bundle
  plus that CA, so that the TLS set-up loads as many certificates as a device
  does for the real service. Before each such run, outside the timed span,
  the kept credentials of its file are set to expire in 19 minutes and its
  kept id token is dropped, so that this binary renews and fetches as it does
  when both run out (the identity id stays kept: no GetId). With --baseline, that binary's -w runs in the
  same rounds on a file of its own (a binary that keeps no credentials
  renews and fetches on every run anyway).

Prints the conditions, each command's median, minimum, user and system times,
and the ratios; with --out, keeps kept_offline.json and kept_renew.json there
(pairs.py's format, read by summarize.py) and the printed text as kept.md.
A benchmark: nothing here passes or fails.
"""

import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(BENCH, "..", "tests", "e2e"))
from harness import RENEWAL_LABELS, TestCA, render_listing, tool_env  # noqa: E402
from identity_peer import IdentityPeer  # noqa: E402
from pairs import run_once  # noqa: E402
from summarize import kept_rows, pair_rows  # noqa: E402

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
KEPT = "cogauth -w (kept)"
OWNER = "cogauth -i"
NOT_DUE = "cogauth -n -m 10 (not due)"
RENEWS = "cogauth -w (renews and fetches, https)"
BASELINE = "baseline -w (https)"


class TimedPeer(IdentityPeer):
    """The identity peer, keeping how long it took to answer each call."""

    def __init__(self, **kwargs):
        self.handling = []
        super().__init__(**kwargs)

    def _respond(self, headers, raw):
        started = time.perf_counter()
        try:
            return super()._respond(headers, raw)
        finally:
            self.handling.append(time.perf_counter() - started)


def expiring_in(path, seconds):
    """The credentials kept beside the token file at `path` set to expire
    `seconds` from now, and the id token that the file keeps dropped: the next
    -w renews before it fetches."""
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(re.sub(r"idToken:\n[^\n]*\n\n", "", text))
    path += ".aws-credentials"
    with open(path) as f:
        text = f.read()
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + seconds))
    with open(path, "w") as f:
        f.write(re.sub(r"expiration:\n[^\n]*\n", "expiration:\n%s\n" % stamp, text))


def once(argv, env):
    return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)


def rounds(commands, runs, warmup):
    """commands: [(label, argv, env, prepare or None)]; pairs.py's rotation."""
    results = {label: [] for label, _, _, _ in commands}
    n = len(commands)
    for index in range(warmup + runs):
        for k in range(n):
            label, argv, env, prepare = commands[(index + k) % n]
            if prepare:
                prepare()
            figures = run_once(argv, env)
            if index >= warmup:
                results[label].append(figures)
    return results


def conditions(binary, baseline):
    root = os.path.join(BENCH, "..")
    commit = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip() or "unknown"
    dirty = subprocess.run(["git", "-C", root, "diff", "--quiet", "HEAD", "--"]).returncode != 0
    cpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    model = next((line.split(":", 1)[1].strip() for line in cpu.splitlines() if line.startswith("Model name")), "?")
    lines = ["date: %s" % time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()),
             "commit: %s%s" % (commit, " (work tree has changes)" if dirty else ""),
             "binary: %s" % binary,
             "cpu: %s, %d cores" % (model, os.cpu_count())]
    if baseline:
        lines.append("baseline: %s" % baseline)
    return lines


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def gmt_offset():
    try:
        with open("/tmp/GMTOffset") as f:
            return f.read().strip()
    except OSError:
        return "absent"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the cogauth binary")
    parser.add_argument("--baseline", help="another cogauth binary whose -w runs in the renewing group")
    parser.add_argument("--runs", type=int, default=500, help="rounds of the offline group (500)")
    parser.add_argument("--renew-runs", type=int, default=100, help="rounds of the renewing group (100)")
    parser.add_argument("--warmup", type=int, default=10, help="rounds not kept, first (10)")
    parser.add_argument("--out", help="directory for kept_offline.json, kept_renew.json and kept.md")
    options = parser.parse_args(argv)
    binary = os.path.abspath(options.bin)
    baseline = os.path.abspath(options.baseline) if options.baseline else None

    work = tempfile.mkdtemp(prefix="cogauth-bench-kept-")
    closed = socket.socket()
    try:
        closed.bind(("127.0.0.1", 0))   # bound, never listening: a connection is refused
        ca = TestCA(work)
        bundle = os.path.join(work, "bundle.pem")
        with open(bundle, "w") as out, open(SYSTEM_BUNDLE) as system, open(ca.ca_file) as test_ca:
            out.write(system.read() + test_ca.read())
        with TimedPeer(tls=ca) as peer:
            text = run(options, binary, baseline, peer, work, bundle, closed.getsockname()[1])
    finally:
        closed.close()
        shutil.rmtree(work, ignore_errors=True)
    print(text)
    if options.out:
        with open(os.path.join(options.out, "kept.md"), "w") as f:
            f.write(text + "\n")
    return 0


def run(options, binary, baseline, peer, work, bundle, closed_port):
    online = tool_env(peer.url, bundle)
    offline = tool_env("http://127.0.0.1:%d" % closed_port)
    common = ["-r", peer.region, "-c", peer.client_id]
    credentials = common + ["-o", peer.pool_suffix, "-I", peer.identity_pool_id]

    def prepared_file(name, tool):
        """A token file in the renewal form, then one -w of `tool` over HTTPS."""
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(render_listing(("not-yet-renewed", peer.new_refresh_token("device-%s" % name)),
                                   RENEWAL_LABELS))
        done = once([tool, *credentials, "-f", path, "-w"], online)
        if done.returncode != 0:
            raise SystemExit("kept.py: the first -w of %s failed:\n%s" % (tool, done.stderr))
        return path

    tokens = prepared_file("tokens", binary)
    renewing = prepared_file("renewing", binary)
    kept_cmd = [binary, *credentials, "-f", tokens, "-w"]
    owner_cmd = [binary, "-f", tokens, "-i"]
    not_due_cmd = [binary, *common, "-f", tokens, "-n", "-m", "10"]
    renew_cmd = [binary, *credentials, "-f", renewing, "-w"]

    # Every compared command does its job before it is timed.
    with open(tokens) as f:
        kept_text = f.read()
    before = os.stat(tokens)
    checks = [(KEPT, once(kept_cmd, offline), "AWS credentials kept in token file"),
              (OWNER, once(owner_cmd, offline), None),
              (NOT_DUE, once(not_due_cmd, offline), "no renewal was due")]
    for label, done, line in checks:
        if done.returncode != 0 or (line and line not in done.stderr):
            raise SystemExit("kept.py: %s does not do its job:\n%s" % (label, done.stderr))
    if "ownerid:" not in checks[1][1].stdout:
        raise SystemExit("kept.py: %s printed no owner id" % OWNER)
    first_document = checks[0][1].stdout

    commands = [(KEPT, kept_cmd, offline, None), (OWNER, owner_cmd, offline, None),
                (NOT_DUE, not_due_cmd, offline, None)]
    load_before = load()
    offset_before = gmt_offset()
    offline_runs = rounds(commands, options.runs, options.warmup)

    renew_group = [(KEPT, kept_cmd, offline, None),
                   (RENEWS, renew_cmd, online, lambda: expiring_in(renewing, 19 * 60))]
    if baseline:
        base_file = prepared_file("baseline", baseline)
        renew_group.append((BASELINE, [baseline, *credentials, "-f", base_file, "-w"], online,
                            lambda: expiring_in(base_file, 19 * 60)))
    calls_before = len(peer.operations)
    handled_before = len(peer.handling)
    renew_runs = rounds(renew_group, options.renew_runs, options.warmup)
    operations = peer.operations[calls_before:]
    handling = peer.handling[handled_before:]
    load_after = load()

    with open(tokens) as f:
        unchanged = f.read() == kept_text and os.stat(tokens).st_ino == before.st_ino
    last_document = once(kept_cmd, offline).stdout
    renewing_runs = (options.warmup + options.renew_runs) * (len(renew_group) - 1)

    out = ["## Conditions", ""] + ["- " + line for line in conditions(binary, baseline)] + [
        "- load (1, 5, 15 min) before: %s; after: %s" % (load_before, load_after),
        "- /tmp/GMTOffset before: %s; after: %s" % (offset_before, gmt_offset()),
        "- the shared token file kept its bytes and inode through every run: %s" % ("yes" if unchanged else "NO"),
        "- -w from the file printed the same document before and after: %s"
        % ("yes" if first_document == last_document else "NO"),
        "- calls the peer answered in the renewing group: %d for %d renewing runs (%s)" % (
            len(operations), renewing_runs,
            ", ".join("%s %d" % (name, operations.count(name)) for name in sorted(set(operations)))),
        "- the peer's time to answer one call (its handler, not the network or TLS): median %.2f ms" % (
            statistics.median(handling) * 1000.0 if handling else 0.0),
        ""]
    for title, group, runs in (("Offline, on one token file", offline_runs, options.runs),
                               ("Kept against renewed and fetched over HTTPS", renew_runs, options.renew_runs)):
        out += ["## %s (%d rounds)" % (title, runs), ""] + pair_rows(group) + [""]
    out += ["## Ratios and targets", "", "| comparison | ratio | target | |", "|---|---:|---|---|"]
    out += kept_rows(offline_runs, renew_runs)
    if options.out:
        for name, group in (("kept_offline", offline_runs), ("kept_renew", renew_runs)):
            with open(os.path.join(options.out, name + ".json"), "w") as f:
                json.dump({"labels": list(group), "runs": group}, f)
    return "\n".join(out)


if __name__ == "__main__":
    sys.exit(main())
