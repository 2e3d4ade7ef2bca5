#!/usr/bin/env bash
# Runs every test twice: in the normal build and under ASan + UBSan; then checks that the
# sysop build (make release, -O3, its own warnings) builds, and runs the short fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
echo "== normal build"
scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
scripts/build.sh build-asan -DKESTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs")
echo "== the sysop build (make release: optimised, without tests or test hooks; warnings are errors here)"
make --no-print-directory release WERROR=ON
# Everything `make install` installs must come out of that build.
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
make --no-print-directory install DESTDIR="$staging" >/dev/null
echo "== short fuzzing run (Clang, ASan + UBSan)"
scripts/fuzz.sh --short
echo "== all tests passed"
