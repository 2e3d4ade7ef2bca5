#!/usr/bin/env bash
# The cost of keeping the finished day at the first run of a new day, and of refreshing the
# web directory after a call: a day of CALLERS callers (default 300) on 10 nodes recorded with
# /A and /A+, then, with hyperfine,
#   - the new day's first run (display only) with the day kept, and with KEPTDAYS.CFG at 0
#     (nothing kept): the difference is the keep;
#   - kestrel-web writing the directory from that day (its logs read for the per-hour figures).
# Usage: bench/kept_day_web.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
callers=${CALLERS:-300}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The demo's board (MAKEWILD.DAT, KESTREL.CFG), its logs replaced by the bench's day.
python3 scripts/demo_bbs.py "$tmp" >/dev/null
mkdir -p "$tmp/www"
python3 - "$tmp" "$callers" <<'PY'
import datetime, sys
root, callers = sys.argv[1], int(sys.argv[2])
t = datetime.date.today().strftime("%m/%d/%y")
logs = {n: "" for n in range(1, 11)}
for i in range(callers):
    node = i % 10 + 1
    minute = 5 + i * (23 * 60) // callers
    at = "%02d:%02d" % (minute // 60, minute % 60)
    who = "CALLER %04d" % i
    logs[node] += f"{at} {who} [20] - Anytown, ST at 2400 bps on {t}\r\n{at} downloaded from area 1\r\n{at} {who} logged off.  Time Logged: 9 with 10 left\r\n"
for n, text in logs.items():
    open(root + "/WC30/ACTIVITY.%03d" % n, "w").write(text)
PY
export KESTREL_DRIVE_C=$tmp
cd "$tmp/KESTREL"
WCNODEID=1 "$build/kestrel" /A /S- >/dev/null
for n in 2 3 4 5 6 7 8 9 10; do WCNODEID=$n "$build/kestrel" /A+ /S- >/dev/null; done
cp -a "$tmp/WC30/KESTREL" "$tmp/saved"
# Each run starts from the day before's database again.
prepare="rm -rf $tmp/WC30/KESTREL && cp -a $tmp/saved $tmp/WC30/KESTREL && touch -d yesterday $tmp/WC30/KESTREL/KESTREL.DAT && rm -f $tmp/WC30/KESTREL/KESTREL.GEN"
hyperfine --warmup 2 --runs ${RUNS:-20} --export-markdown "$tmp/keep.md" \
  --prepare "$prepare" -n "new day, day kept" "env WCNODEID=1 $build/kestrel /S-" \
  --prepare "$prepare && echo 0 > $tmp/WC30/KESTREL/KEPTDAYS.CFG" -n "new day, nothing kept" \
  "env WCNODEID=1 $build/kestrel /S-"
rm -rf "$tmp/WC30/KESTREL" && cp -a "$tmp/saved" "$tmp/WC30/KESTREL"
hyperfine --warmup 2 --runs ${RUNS:-20} --export-markdown "$tmp/web.md" \
  -n "kestrel-web, $callers callers, 10 logs" \
  "$build/kestrel-web --database 'C:\\WC30\\KESTREL\\KESTREL' --network 2 --logs 'C:\\WC30\\' --title BENCH $tmp/www"
cat "$tmp/keep.md" "$tmp/web.md"
