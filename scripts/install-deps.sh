#!/usr/bin/env bash
# scripts/install-deps.sh [SET...]: installs the Debian packages a set needs, when any is
# missing (apt-get, as root or through sudo). Needs neither make nor git.
#   programs  the programs alone (make release, make install): compiler, CMake, Ninja and
#             the three libraries the companions use (the default)
#   test      make test: the programs, GoogleTest, libpng, python3, man-db, and the fuzz set
#   soak      make soak: the test build without the fuzz set, and Chromium with the DevTools
#             protocol's Python client for the web page's check
#   demo      make demo: the test build (the demo runs build/) and python3
#   fuzz      make fuzz: the programs, Clang and its libFuzzer runtime
#   bench     make bench: the programs, Google Benchmark, SQLite, LMDB, hyperfine, git
#   all       every set
# --list prints the packages of the sets (all of them, missing or not) and installs nothing.
set -euo pipefail

want=()
list=0

programs() {
  want+=(make cmake ninja-build g++ libtomlplusplus-dev nlohmann-json3-dev libansilove-dev)
}
testbuild() {
  programs
  # The tests' libraries; the install test renders the man pages; the e2e tests and the demo
  # lay out BBS trees with python3.
  want+=(libgtest-dev libgmock-dev libpng-dev python3 man-db)
}
fuzz() {
  programs
  want+=(clang libclang-rt-dev)
}
bench() {
  programs
  # The comparison with other embedded stores (never linked into the programs), the
  # whole-process timings against an earlier commit.
  want+=(libbenchmark-dev libsqlite3-dev liblmdb-dev pkg-config hyperfine python3 git)
}

[ $# -eq 0 ] && set -- programs
for set in "$@"; do
  case "$set" in
    --list) list=1 ;;
    programs) programs ;;
    test) testbuild; fuzz ;;
    soak) testbuild; want+=(chromium python3-websocket) ;;
    demo) testbuild ;;
    fuzz) fuzz ;;
    bench) bench ;;
    all) testbuild; fuzz; bench ;;
    *)
      echo "install-deps.sh: unknown set $set (programs, test, soak, demo, fuzz, bench, all)" >&2
      exit 2
      ;;
  esac
done
mapfile -t want < <(printf '%s\n' "${want[@]}" | sort -u)

if [ "$list" = 1 ]; then
  printf '%s\n' "${want[@]}"
  exit 0
fi

# What is missing: dpkg's own answer, so that a package is judged the same way on every machine.
need=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${need[@]}"
fi
