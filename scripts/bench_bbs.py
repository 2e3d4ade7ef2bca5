#!/usr/bin/env python3
"""Lays out the sample BBS of demo_bbs.py with a long day on node 1: CALLS calls today in
ACTIVITY.001 (callers of a few thousand names, in time order), for whole-process timings.
Usage: bench_bbs.py ROOT CALLS"""
import datetime
import os
import subprocess
import sys

if len(sys.argv) != 3 or sys.argv[1].startswith("-") or not sys.argv[2].isdigit():
    sys.exit("Usage: bench_bbs.py ROOT CALLS")
root, calls = sys.argv[1], int(sys.argv[2])
subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "demo_bbs.py"), root],
               check=True)
today = datetime.date.today().strftime("%m/%d/%y")
cities = ["Springfield, IL", "Portland, OR", "Dublin, OH", "Austin, TX", "Boise, ID"]
lines = []
for i in range(calls):
    minute = i * 1440 // max(calls, 1)
    at = "%02d:%02d" % (minute // 60, minute % 60)
    name = "CALLER %05d" % (i * 7919 % 5000)
    lines.append("%s %s [20] - %s at 9600 bps on %s" % (at, name, cities[i % 5], today))
    lines.append("%s downloaded from area 2" % at)
    lines.append("%s %s logged off.  Time Logged: %d with 20 left" % (at, name, 5 + i % 40))
with open(os.path.join(root, "WC30", "ACTIVITY.001"), "wb") as f:
    f.write(("\r\n".join(lines) + "\r\n").encode("cp437"))
