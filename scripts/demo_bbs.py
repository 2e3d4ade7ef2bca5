#!/usr/bin/env python3
"""Lays out a sample BBS for today: MAKEWILD.DAT (network kind 2), KESTREL.CFG and the
activity logs of nodes 1 to 3.  Usage: demo_bbs.py ROOT"""
import datetime
import os
import sys

if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
    sys.exit("Usage: demo_bbs.py ROOT")
root = sys.argv[1]
today = datetime.date.today().strftime("%m/%d/%y")
yesterday = (datetime.date.today() - datetime.timedelta(days=1)).strftime("%m/%d/%y")

for d in ("WC30", "WC30/DISP", "WC30/BULL", "WC30/KESTREL", "KESTREL"):
    os.makedirs(os.path.join(root, d), exist_ok=True)

# MAKEWILD.DAT: 5379 bytes; the board's name at 64, the database directory at 163 and the
# network kind at 380 (2: DOS file sharing, the nodes share one database).
record = bytearray(5379)
name = b"The Kestrel's Nest BBS"
record[64] = len(name)
record[65:65 + len(name)] = name
dbdir = b"C:\\WC30\\KESTREL\\"
record[163] = len(dbdir)
record[164:164 + len(dbdir)] = dbdir
record[380] = 2
with open(os.path.join(root, "WC30", "MAKEWILD.DAT"), "wb") as f:
    f.write(record)

with open(os.path.join(root, "KESTREL", "KESTREL.CFG"), "wb") as f:
    f.write(b"C:\\WC30\\\r\nC:\\WC30\\DISP\\\r\nC:\\WC30\\BULL\\\r\n")


def call(at, name, level, city, speed, events, minutes, dropped=False, date=today, end=None):
    end = end or at
    where = " on locally on " if speed == "LOCAL" else " at %s bps on " % speed
    lines = ["%s %s [%s] - %s%s%s" % (at, name, level, city, where, date)]
    lines += ["%s %s" % (at, e) for e in events]
    if dropped:
        lines.append("%s DROPPING CARRIER  Time Logged: %d with 20 left" % (end, minutes))
    else:
        lines.append("%s %s logged off.  Time Logged: %d with 20 left" % (end, name, minutes))
    return lines


DL, UL = "downloaded from area 2", "UPLOADED in area 2"
MSG, COMMENT, NEW = "message left for ALL", "* Comment to Sysop", "* New user registered"
logs = {
    1: [call("23:40", "OLD TIMER", "20", "Nightowl, OR", "2400", [DL], 35, date=yesterday, end="00:15"),
        call("06:55", "JOHN SMITH", "20", "Springfield, IL", "9600", [DL, DL, MSG], 22),
        call("08:10", "ALICE WONG", "30", "Portland, OR", "14400", [UL], 18),
        call("09:30", "SYSOP", "SYSOP", "HOME", "LOCAL", [MSG, MSG], 9),
        call("11:02", "JOHN SMITH", "20", "Springfield, IL", "2400", [COMMENT], 15, dropped=True),
        call("12:47", "PAT O'BRIEN", "20", "Dublin, OH", "2400", [DL], 31)],
    2: [call("07:15", "MARY JONES", "20", "Lakeside, MI", "2400", [DL, MSG], 12),
        call("10:20", "KEVIN NGUYEN", "10", "Austin, TX", "9600", [NEW, MSG], 27),
        call("13:05", "RITA GOMEZ", "20", "Tucson, AZ", "14400", [DL, DL, DL, UL], 44)],
    3: [call("08:45", "DAVE MILLER", "20", "Des Moines, IA", "2400", [MSG], 16),
        call("11:50", "SUSAN LEE", "30", "Boise, ID", "9600", [DL, COMMENT], 25, dropped=True),
        call("14:12", "TOM BAKER", "20", "Bangor, ME", "2400", [UL, UL], 38)],
}
for node, calls in logs.items():
    lines = [line for c in calls for line in c]
    with open(os.path.join(root, "WC30", "ACTIVITY.%03d" % node), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp437"))
