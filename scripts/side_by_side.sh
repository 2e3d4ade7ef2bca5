#!/usr/bin/env bash
# Whole-process timings of this tree's kestrel against an earlier commit's, side by side in
# one hyperfine run: /A over a day of CALLS calls (default 100000), and /L adding one caller to
# the shared database that /A made. Both are built the same way (optimised, without tests).
#   scripts/side_by_side.sh [BASE_COMMIT]   (default: KESTREL_BASE or 42daa78)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
base=${1:-${KESTREL_BASE:-42daa78}}
calls=${CALLS:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-side-XXXXXX")
trap 'rm -rf "$work"' EXIT

# GCC 12 gives false -Wrestrict warnings at -O3 on some commits of the range; both trees are
# built with it off.
flags=(-G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF
  -DCMAKE_CXX_FLAGS=-Wno-restrict)
build() {  # build SOURCE_DIR BUILD_DIR
  [ -f "$2/build.ninja" ] || cmake -S "$1" -B "$2" "${flags[@]}" >/dev/null
  cmake --build "$2" --target kestrel >/dev/null
}
basesrc="${TMPDIR:-/tmp}/kestrel-base-$base"
if [ ! -d "$basesrc" ]; then
  mkdir -p "$basesrc"
  git archive "$base" | tar -x -C "$basesrc"
fi
build "$basesrc" "$basesrc/build"
build "$top" "$top/build-side"
old="$basesrc/build/kestrel"
new="$top/build-side/kestrel"

python3 scripts/bench_bbs.py "$work/bbs" "$calls"
log="$work/bbs/WC30/ACTIVITY.001"
db="$work/bbs/WC30/KESTREL"
# The day's database of all but the last call, kept aside; /L then records the last call.
head -n -3 "$log" >"$work/short.log"
tail -n 3 "$log" >"$work/last.log"
cp "$log" "$work/full.log"
cp "$work/short.log" "$log"
(cd "$work/bbs/KESTREL" && KESTREL_DRIVE_C="$work/bbs" WCNODEID=1 "$new" /A </dev/null >/dev/null)
cp -a "$db" "$work/db-before"
cp "$work/full.log" "$log"

export KESTREL_DRIVE_C="$work/bbs" WCNODEID=1
cd "$work/bbs/KESTREL"
restore="rm -rf '$db' && cp -a '$work/db-before' '$db'"
# Rounds of a few runs each, the two binaries taking turns, so that a change in the machine's
# load reaches both alike; the medians are over every run of every round.
for round in $(seq "${ROUNDS:-6}"); do
  hyperfine --warmup 1 --runs "${RUNS_L:-5}" --prepare "$restore" \
    --export-json "$work/l$round.json" -n "/L, base $base" "$old /L" -n "/L, this tree" "$new /L" \
    </dev/null >/dev/null
  hyperfine --runs "${RUNS_A:-2}" \
    --export-json "$work/a$round.json" -n "/A $calls calls, base $base" "$old /A" \
    -n "/A $calls calls, this tree" "$new /A" </dev/null >/dev/null
done
# Medians of the whole-process times, and this tree's against the base's.
python3 - "$work" <<'PY'
import glob, json, statistics, sys
print("| run | median [ms] | min [ms] | max [ms] | runs | this tree ÷ base |")
print("|---|---:|---:|---:|---:|---:|")
for kind in ("l", "a"):
    times = {}
    for path in sorted(glob.glob("%s/%s*.json" % (sys.argv[1], kind))):
        for r in json.load(open(path))["results"]:
            times.setdefault(r["command"], []).extend(r["times"])
    names = list(times)
    base = statistics.median(times[names[0]])
    for name in names:
        t = times[name]
        m = statistics.median(t)
        print("| %s | %.1f | %.1f | %.1f | %d | %.2f |" % (name, m * 1e3, min(t) * 1e3, max(t) * 1e3,
                                                          len(t), m / base))
PY
