"""Where a process's resident memory is when it ends, by mapping.

    python3 rss_by_mapping.py OUTPUT.tsv -- COMMAND [ARGS...]

Runs COMMAND under gdb, stops it at its exit_group system call (when its
resident set is at its largest: nothing has been unmapped yet), reads
/proc/PID/smaps and writes one line per mapped file (or [heap], [stack],
[anon]) with its resident KiB, largest first, the total on the first line.
Standard output and standard error of COMMAND are discarded. Needs gdb.
"""

import os
import subprocess
import sys
import tempfile

GDB_SCRIPT = r"""
set pagination off
set confirm off
catch syscall exit_group
run
python
import collections, re
pid = gdb.selected_inferior().pid
sizes = collections.Counter()
current = None
with open("/proc/%d/smaps" % pid) as smaps:
    for line in smaps:
        header = re.match(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$", line)
        if header:
            current = header.group(1) or "[anon]"
        elif line.startswith("Rss:"):
            sizes[current] += int(line.split()[1])
with open(OUTPUT, "w") as out:
    out.write("total\t%d\n" % sum(sizes.values()))
    for name, kib in sizes.most_common():
        if kib:
            out.write("%s\t%d\n" % (name, kib))
end
kill
"""


def main(argv):
    if len(argv) < 4 or argv[2] != "--":
        sys.exit(__doc__)
    output = os.path.abspath(argv[1])
    command = argv[3:]
    with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as script:
        script.write(GDB_SCRIPT.replace("OUTPUT", repr(output)))
    try:
        subprocess.run(["gdb", "-q", "-batch", "-x", script.name, "--args"] + command,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False, timeout=120)
    finally:
        os.unlink(script.name)
    if not os.path.exists(output):
        sys.exit("rss_by_mapping: gdb did not stop %s at its end" % command[0])


if __name__ == "__main__":
    main(sys.argv)
