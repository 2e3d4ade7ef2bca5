#!/usr/bin/env bash
# Long runs that `make test` leaves out: the crash sweep at every file change of every case
# (/L adding and modifying, /A+; shared and single-node databases; exit and power loss) and
# real kill -9 runs at random moments; and the web page seen in a real browser.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build
KESTREL_FULL_SWEEP=1 build/test_e2e --gtest_filter='*CrashSweep*:KillNine.*'
# The web page in the distribution's headless Chromium (installed here when missing).
scripts/soak_web.sh
echo "== soak passed"
