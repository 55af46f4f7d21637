#!/usr/bin/env python3
"""Two commands timed in turn, as whole processes.

    bench/pairs.py RUNS [--remove FILE]... -- OURS... -- THEIRS...

Runs each command twice to warm the caches, then RUNS rounds of both, the
order swapped every round, so that a machine whose speed drifts during the
run (a busy neighbour, a CPU clocking down) weighs on both alike. hyperfine
runs all of one command, then all of the other, and such drift went into the
ratio. Each run's wall time is taken from spawn to exit.

Peak resident memory comes from rounds of its own under GNU time (%M): a
child spawned from this process would count Python's own pages, which it
shares until it executes its program, as its peak.

Prints one line: the median milliseconds and the median peak KiB of ours and
of theirs. --remove names a file deleted before every run (a log that would
otherwise grow). Output goes to /dev/null; a command that fails stops the run.
"""

import os
import statistics
import sys
import tempfile
import time

MEMORY_ROUNDS = 5


def parse(argv):
    runs = int(argv[0])
    rest = argv[1:]
    removed = []
    while rest and rest[0] == "--remove":
        removed.append(rest[1])
        rest = rest[2:]
    if not rest or rest[0] != "--" or rest[1:].count("--") != 1:
        raise SystemExit("usage: pairs.py RUNS [--remove FILE]... -- OURS... -- THEIRS...")
    split = rest.index("--", 1)
    return runs, removed, rest[1:split], rest[split + 1:]


def run_once(command, removed):
    """The wall time of one run in milliseconds."""
    for path in removed:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass
    null = os.open(os.devnull, os.O_RDWR)
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp(command[0], command, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, null, 1),
                                            (os.POSIX_SPAWN_DUP2, null, 2)])
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("pairs.py: %s exited with %d" %
                         (" ".join(command), os.waitstatus_to_exitcode(status)))
    return elapsed * 1000


def peak_kib(command, removed, report):
    """The peak resident memory of one run, as GNU time reports it."""
    run_once(["/usr/bin/time", "-f", "%M", "-o", report] + command, removed)
    with open(report) as lines:
        return int(lines.read().split()[-1])


def main():
    runs, removed, ours, theirs = parse(sys.argv[1:])
    for _ in range(2):
        run_once(ours, removed)
        run_once(theirs, removed)
    times = {"ours": [], "theirs": []}
    peaks = {"ours": [], "theirs": []}
    with tempfile.NamedTemporaryFile() as report:
        for round_number in range(runs + MEMORY_ROUNDS):
            order = [("ours", ours), ("theirs", theirs)]
            if round_number % 2:
                order.reverse()
            for name, command in order:
                if round_number < runs:
                    times[name].append(run_once(command, removed))
                else:
                    peaks[name].append(peak_kib(command, removed, report.name))
    print("%.2f %.2f %d %d" % (statistics.median(times["ours"]), statistics.median(times["theirs"]),
                               statistics.median_low(peaks["ours"]),
                               statistics.median_low(peaks["theirs"])))


if __name__ == "__main__":
    main()
