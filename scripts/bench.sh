#!/usr/bin/env bash
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build-bench -DKESTREL_BENCH=ON -DKESTREL_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
[ -x build-bench/kestrel_bench ] && build-bench/kestrel_bench || echo "no benchmarks yet"
bench/watch_idle.sh build-bench
