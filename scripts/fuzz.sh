#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS]: builds the libFuzzer targets with Clang under ASan + UBSan and runs
# each for SECONDS (default 60). With "--short", each runs a bounded number of inputs instead,
# and for 20 seconds at most, as part of make test (a loaded machine runs fewer inputs, never
# longer).
set -euo pipefail
cd "$(dirname "$0")/.."
short=0
if [ "${1:-}" = "--short" ]; then
  short=1
else
  limit=(-max_total_time="${1:-60}")
fi
dir=build-fuzz
if [ ! -f "$dir/build.ninja" ]; then
  CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTREL_FUZZ=ON -DKESTREL_SANITIZE=ON -DKESTREL_TESTS=OFF >/dev/null
fi
targets=()
for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  if [ "$short" = 1 ]; then
    # The engine target opens a database per input: fewer inputs keep the short run short.
    case "$t" in
      engine_files_fuzz) limit=(-runs=10000) ;;
      *) limit=(-runs=20000) ;;
    esac
    limit+=(-max_total_time=20)
  fi
  # New inputs go to a scratch folder; the seeds in fuzz/corpus/ stay as they are.
  scratch=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/${t%_fuzz}" ] && seeds+=("fuzz/corpus/${t%_fuzz}")
  dict=()
  [ -f "fuzz/$t.dict" ] && dict+=(-dict="fuzz/$t.dict")
  echo "== fuzzing $t (${limit[*]})"
  if ! "$dir/$t" "${limit[@]}" "${dict[@]}" -timeout=30 -max_len=4096 -artifact_prefix="$dir/" "$scratch" "${seeds[@]}" \
      >"$dir/$t.out" 2>&1; then
    tail -40 "$dir/$t.out"
    rm -rf "$scratch"
    echo "== $t failed; the input that failed is in $dir/"
    exit 1
  fi
  tail -2 "$dir/$t.out"
  rm -rf "$scratch"
done
