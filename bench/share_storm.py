#!/usr/bin/env python3
"""Nodes on two machines, stood in for by two mounts of one shared directory: STORM_NODES
nodes (default 6) run `kestrel /L` in a loop for STORM_SECONDS (default 300), the odd ones
through the first mount and the even ones through the second, each with a new caller in its
activity log before every run; between its runs, node 1 refreshes its display file without a
scan (`kestrel /H1`) once a second, as the watcher does after midnight (a node's runs never
overlap: two programs with one station number would take each other's change notices).  Every caller's name is new,
so after the storm the day's database must hold exactly the callers of the runs that exited 0.

Prints per node the runs, the failed runs and the run times (p50, p90, p99, longest), then the
calls lost (a run exited 0 but its caller is not in the database) and how many of them were lost
before the first run that ended with "served old data" (the consistency guard's refusal: until
then the sysop was told nothing), the "Repaired" entries of
KESTREL.ERR (no run was interrupted, so each is a false repair), the failures' first lines and
the database check.  Exit code 0 when nothing was lost, no run failed and nothing was repaired.

Usage: bench/share_storm.py BUILD_DIR MOUNT1_DIR MOUNT2_DIR
(the two directories are the same directory seen through the two mounts; it is laid out here)"""
import collections
import csv
import datetime
import io
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from node_storm import percentile  # noqa: E402

NODES = int(os.environ.get("STORM_NODES", "6"))
SECONDS = float(os.environ.get("STORM_SECONDS", "300"))


def letters(n, width=4):
    """n in base 26 as capital letters: callers' keys drop digits, so names hold none."""
    out = ""
    for _ in range(width):
        out = chr(ord("A") + n % 26) + out
        n //= 26
    return out


def caller_name(node, n):
    return "CALLER %s %s" % (letters(node, 1), letters(n))


def write_log(root, node, n):
    today = datetime.date.today().strftime("%m/%d/%y")
    minute = n % (24 * 60)
    at = "%02d:%02d" % (minute // 60, minute % 60)
    name = caller_name(node, n)
    lines = ["%s %s [20] - Springfield, IL at 9600 bps on %s" % (at, name, today),
             "%s %s logged off.  Time Logged: 5 with 20 left" % (at, name)]
    path = os.path.join(root, "WC30", "ACTIVITY.%03d" % node)
    with open(path + ".new", "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp437"))
    os.replace(path + ".new", path)


def main():
    if len(sys.argv) != 4 or sys.argv[1].startswith("-"):
        sys.exit("Usage: bench/share_storm.py BUILD_DIR MOUNT1_DIR MOUNT2_DIR")
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(sys.argv[1])
    kestrel = os.path.join(build, "kestrel")
    roots = [os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])]
    subprocess.run([sys.executable, os.path.join(top, "scripts", "demo_bbs.py"), roots[0]],
                   check=True, stdout=subprocess.DEVNULL)
    for node in range(1, NODES + 1):
        # Node n's log goes through its own mount, as the BBS on that machine writes it.
        write_log(roots[(node - 1) % 2], node, 0)
    for name in ("KESTREL.DAT", "KESTREL.IX", "KESTREL.DIA"):
        try:
            os.unlink(os.path.join(roots[0], "WC30", "KESTREL", name))
        except FileNotFoundError:
            pass
    try:
        os.unlink(os.path.join(roots[0], "WC30", "KESTREL.ERR"))
    except FileNotFoundError:
        pass

    times = collections.defaultdict(list)
    failures = collections.defaultdict(list)
    recorded = collections.defaultdict(list)  # node -> caller names of runs that exited 0
    ended_at = {}  # caller name of a run that exited 0 -> seconds into the storm at its end
    guard_times = []  # seconds into the storm at which runs ended with the guard's refusal
    began = time.monotonic()
    end = began + SECONDS

    def env_for(root, node):
        return dict(os.environ, KESTREL_DRIVE_C=root, WCNODEID=str(node))

    def loop(node):
        root = roots[(node - 1) % 2]
        env = env_for(root, node)
        n = 0
        refreshed = time.monotonic()
        while time.monotonic() < end:
            if node == 1 and time.monotonic() - refreshed >= 1.0:
                refresh(root, env)
                refreshed = time.monotonic()
            n += 1
            write_log(root, node, n)
            start = time.monotonic()
            run = subprocess.run([kestrel, "/L", "/H%d" % node], cwd=os.path.join(root, "KESTREL"),
                                 env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
            finished = time.monotonic()
            times[node].append(finished - start)
            if run.returncode == 0:
                recorded[node].append(caller_name(node, n))
                ended_at[caller_name(node, n)] = finished - began
            else:
                text = run.stdout.decode("utf-8", "replace")
                if "served old data" in text:
                    guard_times.append(finished - began)
                first = [l for l in text.splitlines() if "ERROR" in l or "kestrel:" in l]
                failures[node].append(first[0].strip() if first else text[-200:])

    def refresh(root, env):
        start = time.monotonic()
        run = subprocess.run([kestrel, "/H1"], cwd=os.path.join(root, "KESTREL"), env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        times["refresh"].append(time.monotonic() - start)
        if run.returncode != 0:
            text = run.stdout.decode("utf-8", "replace")
            first = [l for l in text.splitlines() if "ERROR" in l or "kestrel:" in l]
            failures["refresh"].append(first[0].strip() if first else text[-200:])

    threads = [threading.Thread(target=loop, args=(node,)) for node in range(1, NODES + 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    check_env = dict(os.environ, KESTREL_DRIVE_C=roots[0])
    db = "C:\\WC30\\KESTREL\\KESTREL"
    check = subprocess.run([os.path.join(build, "kestrel-check"), "--network", "2", db],
                           env=check_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    dump = subprocess.run([os.path.join(build, "kestrel-check"), "--dump", "--format", "csv",
                           "--network", "2", db], env=check_env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    in_db = set()
    if dump.returncode == 0:
        for row in csv.DictReader(io.StringIO(dump.stdout.decode("utf-8", "replace"))):
            in_db.add(row.get("name", "").strip())
    err_path = os.path.join(roots[0], "WC30", "KESTREL.ERR")
    err_log = open(err_path, "rb").read().decode("cp437") if os.path.exists(err_path) else ""
    repairs = err_log.count("Repaired KESTREL files")

    print("share_storm: %d nodes on two mounts (odd nodes %s, even nodes %s), %.0f s"
          % (NODES, roots[0], roots[1], SECONDS))
    print("%-8s %6s %6s %6s %8s %8s %8s %8s" % ("node", "runs", "failed", "lost", "p50 s",
                                                "p90 s", "p99 s", "max s"))
    every, failed, lost = [], 0, 0
    for node in list(range(1, NODES + 1)) + ["refresh"]:
        t = sorted(times[node])
        # Without a dump (a database that does not check sound) the loss cannot be counted.
        node_lost = sum(1 for name in recorded.get(node, []) if name not in in_db) \
            if node != "refresh" and dump.returncode == 0 else 0
        if node != "refresh":
            every += t
        failed += len(failures[node])
        lost += node_lost
        print("%-8s %6d %6d %6d %8.3f %8.3f %8.3f %8.3f" % (
            node, len(t), len(failures[node]), node_lost, percentile(t, 50), percentile(t, 90),
            percentile(t, 99), t[-1] if t else 0.0))
    every.sort()
    print("%-8s %6d %6d %6d %8.3f %8.3f %8.3f %8.3f" % (
        "all /L", len(every), failed, lost, percentile(every, 50), percentile(every, 90),
        percentile(every, 99), every[-1] if every else 0.0))
    print("calls recorded by runs that exited 0: %d; in the database: %s; lost: %s"
          % (sum(len(v) for v in recorded.values()),
             len(in_db) if dump.returncode == 0 else "? (no dump)",
             lost if dump.returncode == 0 else "? (no dump)"))
    if dump.returncode == 0 and lost:
        first_guard = min(guard_times) if guard_times else None
        before = sum(1 for v in recorded.values() for name in v if name not in in_db and
                     (first_guard is None or ended_at[name] < first_guard))
        if first_guard is None:
            print("calls lost before the guard's first message: %d (the guard never spoke)" % before)
        else:
            print("calls lost before the guard's first message: %d (its first message %.1f s "
                  "into the storm)" % (before, first_guard))
    elif dump.returncode == 0:
        print("calls lost before the guard's first message: 0")
        print("false repairs (\"Repaired KESTREL files\" in KESTREL.ERR): %d" % repairs)
    kinds = collections.Counter(text for v in failures.values() for text in v)
    for text, count in kinds.most_common(6):
        print("failed %4d x %s" % (count, text))
    print("kestrel-check: %s" % check.stdout.decode("utf-8", "replace").strip())
    if dump.returncode != 0:
        print("dump failed: %s" % dump.stderr.decode("utf-8", "replace").strip())
    ok = failed == 0 and lost == 0 and repairs == 0 and dump.returncode == 0
    print("storm: %s" % ("nothing lost" if ok else "LOSSES OR FAILURES"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
