#!/usr/bin/env bash
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build-bench -DKESTREL_BENCH=ON -DKESTREL_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
[ -x build-bench/kestrel_bench ] && build-bench/kestrel_bench || echo "no benchmarks yet"
bench/watch_idle.sh build-bench
# Ten nodes recording calls at once for STORM_SECONDS (default 600): the lock's waits per node.
python3 bench/node_storm.py build-bench
