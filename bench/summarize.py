"""Figures and ratios of one bench/run.sh run, as Markdown on standard output.

    python3 summarize.py RESULTS_DIR

Reads what run.sh left in RESULTS_DIR: the hyperfine exports of each group,
one per round (verify.N.json, signin.N.json, aws.N.json, https.N.json,
actions.N.json; the rounds of a group are merged), the pair-by-pair groups
(floor.json, system_store.json, from pairs.py; kept_offline.json, kept_renew.json,
from kept.py), rss.tsv, rss_by_mapping.tsv,
sizes.tsv, verify_core.json (Google Benchmark) and conditions.txt. Times are
medians of whole-process wall time over all rounds; a ratio of a hyperfine
group is cogauth's median over the other command's median from the same group,
a ratio of a pair-by-pair group the median of the ratios taken round by round. Peak memory is GNU time's maximum
resident set size, in KiB (1 MiB = 1024 KiB). Nothing here passes or fails.
"""

import json
import os
import statistics
import sys

KIB_PER_MIB = 1024
RSS_LIMIT_KIB = 8 * KIB_PER_MIB
BINARY_LIMIT_BYTES = 1024 * 1024


def load_hyperfine(directory, name):
    """The rounds NAME.<n>.json of one group, merged per command (in the
    order of the first round's commands rotated back to the order given)."""
    rounds = sorted(f for f in os.listdir(directory)
                    if f.startswith(name + ".") and f.endswith(".json") and f[len(name) + 1:-5].isdigit())
    merged = {}
    order = []
    for index, file_name in enumerate(sorted(rounds, key=lambda f: int(f[len(name) + 1:-5]))):
        with open(os.path.join(directory, file_name)) as f:
            results = json.load(f)["results"]
        if index == 0:
            order = [r["command"] for r in results]
        for r in results:
            entry = merged.setdefault(r["command"], {"times": [], "user_sum": 0.0, "system_sum": 0.0})
            entry["times"] += r["times"]
            entry["user_sum"] += r["user"] * len(r["times"])
            entry["system_sum"] += r["system"] * len(r["times"])
    out = {}
    for command in order:
        entry = merged[command]
        times = entry["times"]
        out[command] = {
            "times": times,
            "median": statistics.median(times),
            "mean": statistics.mean(times),
            "stddev": statistics.stdev(times) if len(times) > 1 else 0.0,
            "min": min(times),
            "user": entry["user_sum"] / len(times),
            "system": entry["system_sum"] / len(times),
        }
    return out


def load_pairs(directory, name):
    """A pairs.py group: per label, its runs' figures; empty if absent."""
    path = os.path.join(directory, name + ".json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    return {label: data["runs"][label] for label in data["labels"]}


def pair_ratio(group, a, b):
    """Median of A's wall time over B's, round by round."""
    return statistics.median(x["wall"] / y["wall"] for x, y in zip(group[a], group[b]))


def pair_rows(group):
    rows = ["| command | median ms | min ms | user ms | system ms | runs | failed runs |",
            "|---|---:|---:|---:|---:|---:|---:|"]
    for name, runs in group.items():
        walls = [r["wall"] for r in runs]
        rows.append("| %s | %s | %s | %s | %s | %d | %d |" % (
            name, ms(statistics.median(walls)), ms(min(walls)),
            ms(statistics.mean(r["user"] for r in runs)), ms(statistics.mean(r["system"] for r in runs)),
            len(runs), sum(1 for r in runs if r["status"] != 0)))
    return rows


def kept_rows(offline, renew):
    """The ratios of bench/kept.py's two groups, as rows of a ratio table."""
    kept, owner = "cogauth -w (kept)", "cogauth -i"
    not_due, renews = "cogauth -n -m 10 (not due)", "cogauth -w (renews and fetches, https)"
    rows = []
    if offline:
        for label, text in ((kept, "`-w` from the token file / `-i`, same file, no network"),
                            (not_due, "`-n -m 10`, not due / `-i`, same file, no network")):
            r = pair_ratio(offline, label, owner)
            rows.append("| %s (median of %d pair ratios) | %.2f | at most 1.2 | %s |"
                        % (text, len(offline[owner]), r, verdict(r <= 1.2)))
    if renew:
        r = pair_ratio(renew, renews, kept)
        rows.append("| `-w` renewing and fetching over HTTPS / `-w` from the token file (median of %d pair "
                    "ratios) | %.1f | at least 20 | %s |" % (len(renew[kept]), r, verdict(r >= 20)))
        cpu = lambda runs: statistics.median(x["user"] + x["system"] for x in runs)
        rows.append("| the same, CPU time of the tool (user + system, medians) | %.1f | (no target) | |"
                    % (cpu(renew[renews]) / cpu(renew[kept])))
        if "baseline -w (https)" in renew:
            r = pair_ratio(renew, "baseline -w (https)", kept)
            rows.append("| baseline `-w` over HTTPS / `-w` from the token file (pair ratios) | %.1f | (no target) | |"
                        % r)
    return rows


def ms(seconds):
    return "%.2f" % (seconds * 1000.0)


def time_rows(results):
    rows = ["| command | median ms | mean ± σ ms | min ms | user ms | system ms | runs |",
            "|---|---:|---:|---:|---:|---:|---:|"]
    for name, r in results.items():
        rows.append("| %s | %s | %s ± %s | %s | %s | %s | %d |" % (
            name, ms(r["median"]), ms(r["mean"]), ms(r["stddev"] or 0.0), ms(r["min"]),
            ms(r["user"]), ms(r["system"]), len(r["times"])))
    return rows


def verdict(ok):
    return "met" if ok else "**missed**"


def main(directory):
    out = []
    with open(os.path.join(directory, "conditions.txt")) as f:
        conditions = f.read().strip().splitlines()
    out += ["## Conditions", ""] + ["- " + line for line in conditions] + [""]

    verify = load_hyperfine(directory, "verify")
    signin = load_hyperfine(directory, "signin")
    aws = load_hyperfine(directory, "aws")
    https = load_hyperfine(directory, "https")
    actions = load_hyperfine(directory, "actions")
    floor = load_pairs(directory, "floor")
    system = load_pairs(directory, "system_store")
    kept_offline = load_pairs(directory, "kept_offline")
    kept_renew = load_pairs(directory, "kept_renew")
    rss = {}
    with open(os.path.join(directory, "rss.tsv")) as f:
        for line in f:
            name, kib = line.rstrip("\n").split("\t")
            rss.setdefault(name, []).append(int(kib))

    out += ["## Ratios and targets (whole processes, side by side in the same rounds)", "",
            "| comparison | ratio | target | |", "|---|---:|---|---|"]
    if floor:
        r = pair_ratio(floor, "cogauth -v", "floor_verify")
        out.append("| cogauth -v / floor_verify (median of %d pair ratios) | %.2f | at most 1.15 | %s |"
                   % (len(floor["cogauth -v"]), r, verdict(r <= 1.15)))
        if "baseline -v" in floor:
            r = pair_ratio(floor, "baseline -v", "floor_verify")
            out.append("| baseline -v / floor_verify (pair ratios) | %.2f | (at most 1.15) | %s |"
                       % (r, verdict(r <= 1.15)))
    if system:
        https_label = "cogauth -l (https, system store)"
        r = pair_ratio(system, https_label, "cogauth -l (http)")
        out.append("| cogauth -l over HTTPS with the system store / over HTTP (pair ratios) | %.2f | at most 1.6 | %s |"
                   % (r, verdict(r <= 1.6)))
        r = pair_ratio(system, https_label, "curl_signin.sh (https, system store)")
        out.append("| cogauth -l / curl_signin.sh, both over HTTPS with the system store (pair ratios) | %.2f "
                   "| at most 0.5 | %s |" % (r, verdict(r <= 0.5)))
    out += kept_rows(kept_offline, kept_renew)
    for mine, theirs in (("cogauth -l", "curl InitiateAuth"), ("cogauth -v", "openssl pkeyutl -verify"),
                         ("cogauth -l (https, system store)", "curl InitiateAuth (https, system store)"),
                         ("baseline -l", "curl InitiateAuth"), ("baseline -v", "openssl pkeyutl -verify")):
        if mine in rss and theirs in rss:
            r = statistics.median(rss[mine]) / statistics.median(rss[theirs])
            out.append("| peak RSS: %s / %s (medians) | %.2f | at most 1 | %s |" % (mine, theirs, r, verdict(r <= 1)))
    if verify:
        r = verify["cogauth -v"]["median"] / verify["openssl pkeyutl -verify"]["median"]
        out.append("| cogauth -v / openssl pkeyutl -verify | %.2f | at most 1.5 | %s |" % (r, verdict(r <= 1.5)))
    if signin:
        c = signin["cogauth -l"]["median"]
        r = c / signin["curl_signin.sh"]["median"]
        out.append("| cogauth -l / curl_signin.sh (two curl calls from sh) | %.2f | at most 1.3 | %s |"
                   % (r, verdict(r <= 1.3)))
        pair = signin["curl InitiateAuth"]["median"] + signin["curl GetUser"]["median"]
        r = c / pair
        out.append("| cogauth -l / (curl InitiateAuth + curl GetUser, no shell) | %.2f | at most 1.3 | %s |"
                   % (r, verdict(r <= 1.3)))
    if aws:
        r = aws["aws_signin.sh"]["median"] / aws["cogauth -l"]["median"]
        out.append("| aws_signin.sh / cogauth -l (times faster than the AWS CLI) | %.1f | at least 20 | %s |"
                   % (r, verdict(r >= 20)))
    if https:
        r = https["cogauth -l (https)"]["median"] / https["curl_signin.sh (https)"]["median"]
        out.append("| cogauth -l / curl_signin.sh, over HTTPS | %.2f | (no target) | |" % r)
    out.append("")

    pairs = [(group, "baseline " + action, "cogauth " + action)
             for group, action in ((verify, "-v"), (signin, "-l"), (https, "-l (https)"))
             if "baseline " + action in group]
    if pairs:
        out += ["## Against the baseline binary (BASELINE), same runs", "",
                "| action | baseline median ms | this build median ms | this build / baseline |",
                "|---|---:|---:|---:|"]
        for group, before, after in pairs:
            out.append("| %s | %s | %s | %.2f |" % (after[len("cogauth "):], ms(group[before]["median"]),
                                                   ms(group[after]["median"]),
                                                   group[after]["median"] / group[before]["median"]))
        out.append("")

    for title, group in (("Verification against the floor, pair by pair", floor),
                         ("Sign-in with the system store, pair by pair (in a mount namespace)", system),
                         ("Kept credentials and -n -m, offline, pair by pair (bench/kept.py)", kept_offline),
                         ("Kept credentials against -w over HTTPS, pair by pair (bench/kept.py)", kept_renew)):
        if group:
            out += ["### " + title, ""] + pair_rows(group) + [""]
    for title, results in (("Verification", verify), ("Sign-in against a local pool", signin),
                           ("Sign-in against the AWS CLI", aws), ("Sign-in over HTTPS", https),
                           ("Other actions", actions)):
        if results:
            out += ["### " + title, ""] + time_rows(results) + [""]

    out += ["## Peak resident memory (GNU time, maximum RSS)", "",
            "| command | median KiB | median MiB | max KiB | runs | at most 8 MiB |",
            "|---|---:|---:|---:|---:|---|"]
    for name, values in rss.items():
        median = statistics.median(values)
        mark = verdict(median <= RSS_LIMIT_KIB) if name.startswith(("cogauth", "baseline")) else ""
        out.append("| %s | %d | %.2f | %d | %d | %s |" % (
            name, median, median / KIB_PER_MIB, max(values), len(values), mark))
    out.append("")

    startup, service = [], []
    with open(os.path.join(directory, "sizes.tsv")) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "binary":
                unstripped, stripped = int(fields[1]), int(fields[2])
            elif fields[0] == "startup":
                startup.append((fields[1], fields[2], int(fields[3])))
            elif fields[0] == "service":
                service.append((fields[1], fields[2], int(fields[3])))
    out += ["## Sizes", "",
            "- cogauth: %d bytes, stripped %d bytes (%.0f KiB): %s (target at most 1 MiB)" % (
                unstripped, stripped, stripped / 1024.0, verdict(stripped <= BINARY_LIMIT_BYTES)),
            "- shared libraries loaded at start by every run: %d, %.1f MiB on disk" % (
                len(startup), sum(s for _, _, s in startup) / 1048576.0),
            "- loaded only by the first service call (sign-in, renewal): libcurl and its dependencies "
            "not already loaded: %d, %.1f MiB on disk" % (
                len([x for x in service if x[0] not in {n for n, _, _ in startup}]),
                sum(s for n, _, s in service if n not in {m for m, _, _ in startup}) / 1048576.0),
            "", "| library | file | bytes | loaded |", "|---|---|---:|---|"]
    seen = set()
    for name, path, size in startup:
        out.append("| %s | %s | %d | at start |" % (name, path, size))
        seen.add(name)
    for name, path, size in service:
        if name not in seen:
            out.append("| %s | %s | %d | first service call |" % (name, path, size))
            seen.add(name)
    out.append("")

    mapping_path = os.path.join(directory, "rss_by_mapping.tsv")
    groups = {}
    if os.path.exists(mapping_path):
        curl_tree = {path for name, path, _ in service if name not in {n for n, _, _ in startup}}
        for line in open(mapping_path):
            command, mapping, kib = line.rstrip("\n").split("\t")
            kib = int(kib)
            entry = groups.setdefault(command, {"total": 0, "libcurl and its dependencies": 0, "libcrypto": 0,
                                                "libssl": 0, "libstdc++": 0, "libc, libm, ld.so, libgcc_s": 0,
                                                "the program's own file": 0, "heap, stack, anonymous": 0})
            base = os.path.basename(mapping)
            if mapping == "total":
                entry["total"] = kib
            elif mapping in curl_tree and not base.startswith("libssl"):
                entry["libcurl and its dependencies"] += kib
            elif base.startswith("libcrypto"):
                entry["libcrypto"] += kib
            elif base.startswith("libssl"):
                entry["libssl"] += kib
            elif base.startswith("libstdc++"):
                entry["libstdc++"] += kib
            elif base.startswith(("libc.", "libm.", "ld-linux", "libgcc_s", "libc-")):
                entry["libc, libm, ld.so, libgcc_s"] += kib
            elif mapping.startswith("["):
                entry["heap, stack, anonymous"] += kib
            else:
                entry["the program's own file"] += kib
        columns = list(next(iter(groups.values())).keys())
        out += ["## Where the resident memory is at the end of one run (KiB, from /proc/PID/smaps)", "",
                "| command | " + " | ".join(columns) + " |", "|---|" + "---:|" * len(columns)]
        for command, entry in groups.items():
            out.append("| %s | %s |" % (command, " | ".join(str(entry[c]) for c in columns)))
        out.append("")
        own = [(command, entry["the program's own file"] + entry["heap, stack, anonymous"])
               for command, entry in groups.items() if command.startswith("cogauth")]
        if own:
            out += ["The program's own memory (its file's pages, heap, stack, anonymous; target at most 1024 KiB): "
                    + "; ".join("%s %d KiB, %s" % (c, k, verdict(k <= 1024)) for c, k in own), ""]

    core_path = os.path.join(directory, "verify_core.json")
    if os.path.exists(core_path):
        with open(core_path) as f:
            core = json.load(f)
        out += ["## Verification core (Google Benchmark, per token)", "",
                "| benchmark | median real µs | median CPU µs | cv real |", "|---|---:|---:|---:|"]
        by_name = {}
        for b in core["benchmarks"]:
            if b.get("run_type") == "aggregate":
                by_name.setdefault(b["run_name"], {})[b["aggregate_name"]] = b
        for name, aggregates in by_name.items():
            median = aggregates.get("median")
            cv = aggregates.get("cv")
            if median is None:
                continue
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[median.get("time_unit", "ns")]
            out.append("| %s | %.1f | %.1f | %s |" % (
                name, median["real_time"] * scale, median["cpu_time"] * scale,
                "%.1f%%" % (cv["real_time"] * 100) if cv else ""))
        out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
