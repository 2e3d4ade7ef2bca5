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
trap '[ -n "${KEEP_TREE:-}" ] || rm -rf "$TREE"' EXIT  # KEEP_TREE=1 keeps the tree and the traces
BBS="$TREE/bbs"
python3 scripts/demo_bbs.py "$BBS" >/dev/null
cd "$BBS/KESTREL"
export KESTREL_DRIVE_C="$BBS"
WCNODEID=1 "$BUILD/kestrel" /A >/dev/null
WCNODEID=2 "$BUILD/kestrel" /A+ >/dev/null
day=$(date +%m/%d/%y)
printf '23:58 ROUND TRIPPER [20] - Boston, MA at 9600 bps on %s\r\n23:58 ROUND TRIPPER logged off.  Time Logged: 1 with 20 left\r\n' \
  "$day" >>"$BBS/WC30/ACTIVITY.002"
WCNODEID=2 strace -f -c -o "$TREE/strace.txt" "$BUILD/kestrel" /L /H2 >"$TREE/run.out"
grep -q "Adding ROUND TRIPPER" "$TREE/run.out" || { echo "round_trips: the run added no caller"; exit 1; }
# The same run again (another caller), every call written out with the paths of its
# descriptors: the calls that reach the BBS directory are the round trips on a shared folder
# (the loader's libraries, the time zone and /proc are on the machine itself).
printf '23:59 ROUND TRIPPER TWO [20] - Boston, MA at 9600 bps on %s\r\n23:59 ROUND TRIPPER TWO logged off.  Time Logged: 1 with 20 left\r\n' \
  "$day" >>"$BBS/WC30/ACTIVITY.002"
KINDS='stat,lstat,fstat,newfstatat,statx,open,openat,openat2,creat,fcntl,access,faccessat,faccessat2,getdents64,readlink,readlinkat,statfs,pread64,pwrite64,read,write,fsync,fdatasync,close,rename,renameat,renameat2,unlinkat,ftruncate,fchmod,utimensat'
WCNODEID=2 strace -f -y -e trace="$KINDS" -o "$TREE/strace.full" "$BUILD/kestrel" /L /H2 >"$TREE/run2.out"
grep -q "Adding ROUND TRIPPER TWO" "$TREE/run2.out" || { echo "round_trips: the second run added no caller"; exit 1; }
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
# Lines naming the tree, by call; strace writes "pid  call(" with -f.
echo "calls that reach the BBS directory (of any kind, a second /L run):"
grep -F "$BBS" "$TREE/strace.full" | sed -E 's/^[0-9]+ +//; s/\(.*//' | sort | uniq -c |
  awk '{ printf "  %-12s %4d\n", $2, $1; total += $1 } END { printf "  %-12s %4d\n", "all", total }'
