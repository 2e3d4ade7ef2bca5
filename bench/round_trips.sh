#!/usr/bin/env bash
# The file-system calls of one `/L` run that add a caller: on a network file system each is a
# round trip to the server. The demo tree (scripts/demo_bbs.py), /A on node 1 and /A+ on node
# 2, a new caller appended to node 2's log, then `strace -f -c kestrel /L /H2` on node 2,
# counting the calls of the kinds stat (all variants), open, fcntl, access, directory read and
# readlink.  Usage: bench/round_trips.sh [BUILD_DIR]   (needs strace)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
command -v strace >/dev/null || { echo "round_trips: strace is not installed"; exit 2; }
TREE=$(mktemp -d /tmp/kestrel-round-trips.XXXXXX)
trap 'rm -rf "$TREE"' EXIT
python3 scripts/demo_bbs.py "$TREE" >/dev/null
cd "$TREE/KESTREL"
export KESTREL_DRIVE_C="$TREE"
WCNODEID=1 "$BUILD/kestrel" /A >/dev/null
WCNODEID=2 "$BUILD/kestrel" /A+ >/dev/null
day=$(date +%m/%d/%y)
printf '23:58 ROUND TRIPPER [20] - Boston, MA at 9600 bps on %s\r\n23:58 ROUND TRIPPER logged off.  Time Logged: 1 with 20 left\r\n' \
  "$day" >>"$TREE/WC30/ACTIVITY.002"
WCNODEID=2 strace -f -c -o "$TREE/strace.txt" "$BUILD/kestrel" /L /H2 >"$TREE/run.out"
grep -q "Adding ROUND TRIPPER" "$TREE/run.out" || { echo "round_trips: the run added no caller"; exit 1; }
# strace -c rows: % time, seconds, usecs/call, calls, [errors,] syscall.
awk '
  $NF ~ /^(stat|lstat|fstat|newfstatat|statx|fstatat64|stat64|lstat64|fstat64)$/ { k = "stat" }
  $NF ~ /^(open|openat|openat2|creat)$/ { k = "open" }
  $NF ~ /^(fcntl|fcntl64)$/ { k = "fcntl" }
  $NF ~ /^(access|faccessat|faccessat2)$/ { k = "access" }
  $NF ~ /^(getdents|getdents64)$/ { k = "directory read" }
  $NF ~ /^(readlink|readlinkat)$/ { k = "readlink" }
  k != "" && $4 ~ /^[0-9]+$/ { n[k] += $4; total += $4 }
  { k = "" }
  END {
    for (kind in n) printf "%-15s %4d\n", kind, n[kind]
    printf "%-15s %4d   (target: at most 40)\n", "all", total
  }' "$TREE/strace.txt"
