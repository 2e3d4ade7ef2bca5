#!/usr/bin/env bash
# make bench: the micro-benchmarks, the comparison with SQLite and LMDB (KESTREL_BENCH_1M=1
# adds N = 1M), the watcher's idle cost, and whole-process timings against an earlier commit
# (KESTREL_BASE, default 42daa78; SIDE_BY_SIDE=0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build-bench -DKESTREL_BENCH=ON -DKESTREL_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
[ -x build-bench/kestrel_bench ] && build-bench/kestrel_bench || echo "no benchmarks yet"
echo
echo "== build-bench/kestrel_compare"
build-bench/kestrel_compare
bench/watch_idle.sh build-bench
# Ten nodes recording calls at once for STORM_SECONDS (default 600): the lock's waits per node.
python3 bench/node_storm.py build-bench
# The file-system calls of one /L run (each a round trip on a network file system).
command -v strace >/dev/null && bench/round_trips.sh build-bench
if [ "${SIDE_BY_SIDE:-1}" != 0 ]; then
  echo
  echo "== scripts/side_by_side.sh"
  scripts/side_by_side.sh
fi
