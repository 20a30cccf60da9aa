"""Times whole processes pair by pair: the first command against each other.

    python3 pairs.py OUT.json RUNS WARMUP LABEL COMMAND [LABEL COMMAND]...

Each COMMAND is one string of shell words (as run.sh's quoted() writes them);
it is started with no shell in between, standard input from /dev/null and
its output thrown away. One round runs every command once, in an order that
moves by one each round (A B C, B C A, C A B, ...), so that a drift of the
machine's load falls on all of them alike. WARMUP rounds come first and are
not kept. For every run the wall time (from just before the start to the
reaping), the user and system time and the exit status are kept; a run whose
status is not 0 is kept too and counted in the output. Peak memory is not
taken here: the child starts as a copy of this Python process, whose size its
maxrss would report; run.sh takes it with GNU time. The ratio of the first
command to each other one is taken round by round, so that both runs of a
ratio met the same load. Nothing here passes or fails: summarize.py reads
OUT.json.
"""

import json
import os
import shlex
import sys
import time


def run_once(argv, env=None):
    """One run of argv (no shell); env: its environment (this process's by default)."""
    null = os.open(os.devnull, os.O_RDWR)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
        started = time.perf_counter_ns()
        pid = os.posix_spawnp(argv[0], argv, os.environ if env is None else env, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = (time.perf_counter_ns() - started) / 1e9
    finally:
        os.close(null)
    return {"wall": wall, "user": usage.ru_utime, "system": usage.ru_stime,
            "status": os.waitstatus_to_exitcode(status)}


def main(argv):
    out_path, runs, warmup = argv[1], int(argv[2]), int(argv[3])
    rest = argv[4:]
    if len(rest) < 4 or len(rest) % 2:
        sys.exit("usage: pairs.py OUT.json RUNS WARMUP LABEL COMMAND LABEL COMMAND [LABEL COMMAND]...")
    labels = rest[0::2]
    commands = [shlex.split(c) for c in rest[1::2]]
    n = len(labels)
    results = {label: [] for label in labels}
    for round_index in range(warmup + runs):
        for k in range(n):
            i = (round_index + k) % n
            figures = run_once(commands[i])
            if round_index >= warmup:
                results[labels[i]].append(figures)
    with open(out_path, "w") as f:
        json.dump({"labels": labels, "runs": results}, f)


if __name__ == "__main__":
    main(sys.argv)
