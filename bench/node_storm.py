#!/usr/bin/env python3
"""Ten nodes recording calls at once: each node runs `kestrel /L` in a loop on one shared
database (DOS file sharing) for STORM_SECONDS (default 600), a new call in its activity log
before every run.  Prints, per node and for all, the runs, the failed runs (exit code other
than 0) and the distribution of a run's wall time, which bounds the time it waited for the
lock; then the targets: no failed run, 99th percentile at most 2 s, longest at most 10 s.
Usage: bench/node_storm.py BUILD_DIR   (exit code 1 when a target is missed)"""
import datetime
import os
import subprocess
import sys
import tempfile
import threading
import time

NODES = int(os.environ.get("STORM_NODES", "10"))
SECONDS = float(os.environ.get("STORM_SECONDS", "600"))


def lay_out(root, kestrel_dir):
    subprocess.run([sys.executable, os.path.join(kestrel_dir, "scripts", "demo_bbs.py"), root],
                   check=True, stdout=subprocess.DEVNULL)
    for node in range(1, NODES + 1):
        write_log(root, node, 0)


def write_log(root, node, n):
    """One call of today in node's activity log: caller n % 40 of that node at a time that
    moves on with n, so most runs merge into a known caller and some add a new one."""
    today = datetime.date.today().strftime("%m/%d/%y")
    minute = n % (24 * 60)
    at = "%02d:%02d" % (minute // 60, minute % 60)
    name = "CALLER %d-%d" % (node, n % 40)
    lines = ["%s %s [20] - Springfield, IL at 9600 bps on %s" % (at, name, today),
             "%s downloaded from area 2" % at,
             "%s %s logged off.  Time Logged: 5 with 20 left" % (at, name)]
    path = os.path.join(root, "WC30", "ACTIVITY.%03d" % node)
    with open(path + ".new", "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp437"))
    os.replace(path + ".new", path)


def percentile(sorted_values, p):
    if not sorted_values:
        return 0.0
    k = min(len(sorted_values) - 1, max(0, int(round(p / 100.0 * len(sorted_values) + 0.5)) - 1))
    return sorted_values[k]


def main():
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.exit("Usage: bench/node_storm.py BUILD_DIR")
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    kestrel = os.path.abspath(os.path.join(sys.argv[1], "kestrel"))
    results = {node: [] for node in range(1, NODES + 1)}
    failures = {node: [] for node in range(1, NODES + 1)}
    with tempfile.TemporaryDirectory() as root:
        lay_out(root, top)
        env_base = dict(os.environ, KESTREL_DRIVE_C=root)
        workdir = os.path.join(root, "KESTREL")
        end = time.monotonic() + SECONDS

        def loop(node):
            env = dict(env_base, WCNODEID=str(node))
            n = 0
            while time.monotonic() < end:
                n += 1
                write_log(root, node, n)
                start = time.monotonic()
                run = subprocess.run([kestrel, "/L"], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                took = time.monotonic() - start
                results[node].append(took)
                if run.returncode != 0:
                    failures[node].append(run.stdout.decode("utf-8", "replace")[-300:])

        threads = [threading.Thread(target=loop, args=(node,)) for node in results]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    print("node_storm: %d nodes running kestrel /L in a loop for %.0f s" % (NODES, SECONDS))
    print("%-5s %7s %6s %8s %8s %8s %8s" % ("node", "runs", "failed", "p50 s", "p90 s", "p99 s",
                                            "max s"))
    every = []
    failed = 0
    for node in sorted(results):
        times = sorted(results[node])
        every += times
        failed += len(failures[node])
        print("%-5d %7d %6d %8.3f %8.3f %8.3f %8.3f" % (
            node, len(times), len(failures[node]), percentile(times, 50), percentile(times, 90),
            percentile(times, 99), times[-1] if times else 0.0))
    every.sort()
    p99 = percentile(every, 99)
    longest = every[-1] if every else 0.0
    print("%-5s %7d %6d %8.3f %8.3f %8.3f %8.3f" % ("all", len(every), failed,
                                                    percentile(every, 50), percentile(every, 90),
                                                    p99, longest))
    for node in sorted(failures):
        for text in failures[node][:2]:
            print("node %d failed run, transcript ends:\n%s" % (node, text))
    ok = failed == 0 and p99 <= 2.0 and longest <= 10.0
    print("targets (0 failed, p99 <= 2 s, max <= 10 s): %s" % ("met" if ok else "MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
