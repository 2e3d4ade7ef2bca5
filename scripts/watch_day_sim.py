#!/usr/bin/env python3
"""A busy day beside kestrel-watch: ten nodes write calls as a BBS does (lines in several
writes, callers repeating on a node and across nodes, a GUEST account shared by every node,
dropped carriers and redials within the minute), while runs of Kestrel are killed at random.
At the end every caller's tallies in the database must equal the logs', a fresh /R must give
the same, and every node's display file must count the whole day.

Usage: watch_day_sim.py BUILD_DIR [--seconds N] [--nodes N] [--seed N] [--no-same-minute]
(--no-same-minute leaves out calls of one caller in one minute, on one node or several.)"""
import argparse
import datetime
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = ["JOHN SMITH", "MARY JONES", "ALICE WONG", "KEVIN NGUYEN", "RITA GOMEZ", "DAVE MILLER",
         "SUSAN LEE", "TOM BAKER", "PAT O'BRIEN", "ANN LEE", "BOB BROWN", "ZED QUINN",
         "CAROL KING", "ERIN WEST", "FRANK HALL", "GRACE YOUNG", "HANK MOSS", "IVY CHEN"]
EVENTS = ["downloaded from area 2", "UPLOADED in area 2", "message left for ALL"]


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--seconds", type=int, default=240)
    p.add_argument("--nodes", type=int, default=10)
    p.add_argument("--seed", type=int, default=int(time.time()))
    p.add_argument("--no-same-minute", action="store_true")
    return p.parse_args()


def lay_out(root, nodes):
    subprocess.run([sys.executable, os.path.join(HERE, "demo_bbs.py"), root], check=True,
                   stdout=subprocess.DEVNULL)
    for node in range(0, 11):
        path = log_path(root, node)
        if os.path.exists(path):
            os.remove(path)
    for node in range(1, nodes + 1):
        open(log_path(root, node), "wb").close()


def log_path(root, node):
    return os.path.join(root, "WC30", "ACTIVITY.%03d" % node)


class Node:
    def __init__(self, number, root, rng, same_minute, last_minute):
        self.number, self.root, self.rng, self.same_minute = number, root, rng, same_minute
        self.last_minute = last_minute  # name -> the "hh:mm" of its last call on any node
        self.calls_in_minute = {}  # "hh:mm" -> calls begun on this node in that minute

    def append(self, text):
        with open(log_path(self.root, self.number), "ab") as f:
            f.write(text.encode("cp437"))

    def call(self, expected, redial_of=None):
        now = datetime.datetime.now()
        at = now.strftime("%H:%M")
        name = redial_of or self.rng.choice(NAMES + ["GUEST"] * 4)
        if not self.same_minute and self.last_minute.get(name) == at:
            return None
        # A node takes at most five calls in one minute (more than a modem line carries, and
        # as many as the callers database tells apart in a minute); this simulation writes
        # calls far faster than a BBS, so the busiest minutes wait.
        if self.calls_in_minute.get(at, 0) >= 5:
            return None
        self.calls_in_minute[at] = self.calls_in_minute.get(at, 0) + 1
        self.last_minute[name] = at
        minutes = self.rng.randint(1, 60)
        dropped = self.rng.random() < 0.15
        logon = "%s %s [20] - Anytown, ST at 2400 bps on %s\r\n" % (at, name, now.strftime("%m/%d/%y"))
        # The BBS writes a line at a time, sometimes a line in two writes.
        cut = self.rng.randint(1, len(logon) - 1)
        self.append(logon[:cut])
        time.sleep(self.rng.random() * 0.05)
        self.append(logon[cut:])
        for _ in range(self.rng.randint(0, 3)):
            self.append("%s %s\r\n" % (at, self.rng.choice(EVENTS)))
        end = ("%s DROPPING CARRIER  " % at if dropped else "%s %s logged off.  " % (at, name)) + \
            "Time Logged: %d with 10 left\r\n" % minutes
        cut = self.rng.randint(1, len(end) - 1)
        self.append(end[:cut])
        time.sleep(self.rng.random() * 0.05)
        self.append(end[cut:])
        key = "%s@%d" % (name, self.number)
        calls, total = expected.get(key, (0, 0))
        expected[key] = (calls + 1, total + minutes)
        return name if dropped else None


def kestrel_children(watcher_pid):
    """The Kestrel runs the watcher started (found by their parent's id)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == watcher_pid:
                pids.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return pids


def dump(build, root, env):
    out = subprocess.run([os.path.join(build, "kestrel-check"), "--network", "2", "--dump",
                          "C:\\WC30\\KESTREL\\KESTREL"], env=env, cwd=os.path.join(root, "KESTREL"),
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("kestrel-check --dump failed: " + out.stderr)
    got = {}
    for rec in json.loads(out.stdout):
        key = "%s@%d" % (rec["name"], rec["node"])
        calls, total = got.get(key, (0, 0))
        got[key] = (calls + rec["calls"], total + rec["minutes"])
    return got


def compare(what, got, expected):
    if got == expected:
        return True
    print("== %s differs from the logs:" % what)
    for key in sorted(set(got) | set(expected)):
        if got.get(key) != expected.get(key):
            print("   %-22s database %-10s logs %s" % (key, got.get(key), expected.get(key)))
    return False


def main():
    args = parse()
    args.build = os.path.abspath(args.build)
    rng = random.Random(args.seed)
    seconds_left = 24 * 3600 - (datetime.datetime.now() - datetime.datetime.now().replace(
        hour=0, minute=0, second=0, microsecond=0)).seconds
    if seconds_left < args.seconds + 120:
        print("== the day simulation needs %d s before midnight; skipped" % (args.seconds + 120))
        return 0
    root = tempfile.mkdtemp(prefix="kestrel-day-")
    lay_out(root, args.nodes)
    env = dict(os.environ, KESTREL_DRIVE_C=root)
    env.pop("WCNODEID", None)
    config = os.path.join(root, "watch.toml")
    with open(config, "w") as f:
        f.write('kestrel = "%s"\nworkdir = "%s"\n[drives]\nC = "%s"\n' %
                (os.path.join(args.build, "kestrel"), os.path.join(root, "KESTREL"), root))
        for node in range(1, args.nodes + 1):
            f.write('[[node]]\nnumber = %d\noutputs = "/H%d /S-"\n' % (node, node))
    journal = open(os.path.join(root, "watch.log"), "wb")
    watcher = subprocess.Popen([os.path.join(args.build, "kestrel-watch"), "--config", config],
                               stdout=journal, stderr=subprocess.STDOUT)
    print("== day simulation in %s: %d nodes, %d s, seed %d" % (root, args.nodes, args.seconds,
                                                                args.seed))
    last_minute = {}
    nodes = [Node(n, root, rng, not args.no_same_minute, last_minute)
             for n in range(1, args.nodes + 1)]
    expected = {}
    redials = {}
    kills = [0]
    end = time.time() + args.seconds

    def killer():
        # Every few seconds the next run that shows up is killed, at a random moment of it.
        killer_rng = random.Random(args.seed + 1)
        while time.time() < end:
            time.sleep(killer_rng.uniform(2, 8))
            while time.time() < end:
                runs = kestrel_children(watcher.pid)
                if runs:
                    time.sleep(killer_rng.uniform(0, 0.02))
                    try:
                        os.kill(killer_rng.choice(runs), signal.SIGKILL)
                        kills[0] += 1
                    except ProcessLookupError:
                        pass
                    break
                time.sleep(0.002)

    thread = threading.Thread(target=killer)
    thread.start()
    while time.time() < end:
        node = rng.choice(nodes)
        name = node.call(expected, redials.pop(node.number, None))
        if name and rng.random() < 0.5:
            redials[node.number] = name  # the caller dials the same node again at once
        time.sleep(rng.uniform(0.05, 0.6))
    thread.join()
    kills = kills[0]
    calls = sum(c for c, _ in expected.values())
    print("== %d calls written, %d runs killed; waiting for the watcher to settle" % (calls, kills))
    # Settled: no run for 10 s.
    quiet_since = time.time()
    deadline = time.time() + 600
    while time.time() - quiet_since < 10 and time.time() < deadline:
        if kestrel_children(watcher.pid):
            quiet_since = time.time()
        time.sleep(0.2)
    ok = compare("the database", dump(args.build, root, env), expected)
    for node in range(1, args.nodes + 1):
        with open(os.path.join(root, "WC30", "DISP", "HELLO%d.BBS" % node), "rb") as f:
            text = f.read().decode("cp437")
        m = re.search(r"includes (\d+) call\(s\)", text)
        shown = int(m.group(1)) if m else -1
        if shown != calls:
            print("== HELLO%d.BBS counts %d calls, the logs %d" % (node, shown, calls))
            ok = False
    watcher.send_signal(signal.SIGTERM)
    if watcher.wait(timeout=400) != 0:
        print("== the watcher ended with %d" % watcher.returncode)
        ok = False
    rebuild = subprocess.run([os.path.join(args.build, "kestrel"), "/R", "/H1", "/S-"],
                             env=dict(env, WCNODEID="1"), cwd=os.path.join(root, "KESTREL"),
                             capture_output=True)
    if rebuild.returncode != 0:
        print("== the fresh rebuild failed: %s" % rebuild.stdout.decode(errors="replace"))
        ok = False
    ok = compare("the freshly rebuilt database", dump(args.build, root, env), expected) and ok
    if not ok:
        print("== day simulation FAILED; the tree and the journal are kept in %s" % root)
        return 1
    subprocess.run(["rm", "-rf", root])
    print("== day simulation passed: %d calls on %d nodes, %d runs killed" % (calls, args.nodes, kills))
    return 0


if __name__ == "__main__":
    sys.exit(main())
