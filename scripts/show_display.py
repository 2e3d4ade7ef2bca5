#!/usr/bin/env python3
"""Shows a display file on a terminal: code page 437 as UTF-8, the BBS's colour codes
("@0X@") as terminal colours, "@CLS@" left out and "@PAUSE@" shown as [pause]."""
import re
import sys

ANSI = [30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97]


def show(path):
    text = open(path, "rb").read().decode("cp437").replace("\r\n", "\n")
    text = text.replace("@CLS@", "")
    text = text.replace("@PAUSE@", "\x1b[0m[pause]")
    text = re.sub(r"@0([0-9A-Fa-f])@", lambda m: "\x1b[%dm" % ANSI[int(m.group(1), 16)], text)
    sys.stdout.write(text.replace("\n", "\x1b[0m\n"))


for p in sys.argv[1:]:
    show(p)
