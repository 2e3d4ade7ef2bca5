#!/usr/bin/env bash
# Installs the packages the build and the tests need, when any is missing.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
command -v python3 >/dev/null || need+=(python3)
# The install test renders the man pages.
command -v man >/dev/null || need+=(man-db)
# Libraries of the companion programs: configuration, JSON, pictures of display files.
[ -f /usr/include/toml++/toml.h ] || need+=(libtomlplusplus-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/ansilove.h ] || need+=(libansilove-dev)
[ -f /usr/include/png.h ] || need+=(libpng-dev)
# The benchmark's comparison with other embedded stores (never linked into the programs).
[ -f /usr/include/sqlite3.h ] || need+=(libsqlite3-dev)
[ -f /usr/include/lmdb.h ] || need+=(liblmdb-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
# The whole-process timings of `make bench` (scripts/side_by_side.sh).
command -v hyperfine >/dev/null || need+=(hyperfine)
# The fuzz targets: Clang and its libFuzzer runtime.
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  need+=(libclang-rt-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}"
fi
