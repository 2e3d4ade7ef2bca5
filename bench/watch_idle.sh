#!/usr/bin/env bash
# The watcher's cost while no call ends: CPU seconds (user + system) per hour of idling,
# following with inotify and polling every 2 s (the period used on network file systems),
# measured side by side over IDLE_SECONDS (default 60) after the start-up rebuild.
# Usage: bench/watch_idle.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
idle=${IDLE_SECONDS:-60}
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

cpu_ns() {  # time the process has spent on a CPU, in nanoseconds (finer than utime+stime)
  awk '{ print $1 }' "/proc/$1/schedstat"
}

declare -A polls=([inotify]=0 [polling-2s]=2)
for mode in inotify polling-2s; do
  root="$tmp/$mode"
  python3 scripts/demo_bbs.py "$root" >/dev/null
  cat >"$root/watch.toml" <<CONF
kestrel = "$PWD/$build/kestrel"
workdir = "$root/KESTREL"
poll_seconds = ${polls[$mode]}
[drives]
C = "$root"
[[node]]
number = 1
outputs = "/H1 /S-"
[[node]]
number = 2
outputs = "/H2 /S-"
[[node]]
number = 3
outputs = "/H3 /S-"
CONF
  "$build/kestrel-watch" --config "$root/watch.toml" >"$root/watch.log" 2>&1 &
  pids+=($!)
done
for mode in inotify polling-2s; do
  for _ in $(seq 100); do
    grep -q "the day is rebuilt" "$tmp/$mode/watch.log" && break
    sleep 0.2
  done
done
declare -A start
for i in 0 1; do start[$i]=$(cpu_ns "${pids[$i]}"); done
sleep "$idle"
i=0
for mode in inotify polling-2s; do
  used=$(( $(cpu_ns "${pids[$i]}") - ${start[$i]} ))
  awk -v ns="$used" -v s="$idle" -v m="$mode" \
    'BEGIN { printf "kestrel-watch idle, %-10s: %.4f CPU s per hour (%.2f ms in %d s)\n", m, ns / 1e9 * 3600 / s, ns / 1e6, s }'
  i=$((i + 1))
done
