#!/usr/bin/env bash
# Long runs that `make test` leaves out: the crash sweep at every file change of every case
# (/L adding and modifying, /A+; shared and single-node databases; exit and power loss) and
# real kill -9 runs at random moments; the I/O-error sweep at every file call of every kind of
# run (EIO, and ESTALE); a busy day of ten nodes beside kestrel-watch with runs
# killed at random, whose database and display files must hold every call of the logs; the web
# page seen in a real browser; the nodes on shared file systems (scripts/share_soak.sh: sshfs
# refused, GlusterFS probed and stormed through two mounts); then the install on a fresh
# Debian 12 (skipped in one line without root, debootstrap or a mirror).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build
KESTREL_FULL_SWEEP=1 build/test_e2e --gtest_filter='*CrashSweep*:KillNine.*:*IoErrorSweep*'
python3 scripts/watch_day_sim.py build --seconds 300 --nodes 10
# The web page in the distribution's headless Chromium (installed here when missing).
scripts/soak_web.sh
# Nodes on two mounts of real network file systems (skips itself without root or /dev/fuse).
scripts/share_soak.sh build
scripts/fresh_debian_install.sh
echo "== soak passed"
