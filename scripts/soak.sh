#!/usr/bin/env bash
# Long runs that `make test` leaves out: the crash sweep at every file change of every case
# (/L adding and modifying, /A+; shared and single-node databases; exit and power loss) and
# real kill -9 runs at random moments; then the nodes on shared file systems
# (scripts/share_soak.sh: sshfs refused, GlusterFS probed and stormed through two mounts).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build
KESTREL_FULL_SWEEP=1 build/test_e2e --gtest_filter='*CrashSweep*:KillNine.*'
# Nodes on two mounts of real network file systems (skips itself without root or /dev/fuse).
scripts/share_soak.sh build
echo "== soak passed"
