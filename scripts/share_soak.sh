#!/usr/bin/env bash
# Nodes on several machines, on real network file systems mounted twice on this machine (two
# mounts stand for two machines: each has its own client and its own caches):
#   1. sshfs: Kestrel refuses the share, and the probe finds that locks do not cross;
#   2. GlusterFS, one row per setup (the volume's default options, every setting the README
#      names, and the settings left out one at a time): on each the probe, then the six-node
#      storm; the probe's verdict must match what the storm does ("safe" only where nothing
#      is lost, no run fails and the database checks sound through both mounts). Ends with
#      the table: per row the verdict, runs, failed runs, the runs' "served old data"
#      messages in KESTREL.ERR, calls lost (and of them those lost before the first run that
#      ended with "served old data") and the database; a row that loses calls while the
#      guard never spoke fails.
# Needs root and /dev/fuse; installs glusterfs-server, glusterfs-client, sshfs and
# openssh-sftp-server from the distribution when missing, and skips with one line when it
# cannot. Everything it mounts and starts is stopped and removed at the end.
#   scripts/share_soak.sh [BUILD_DIR]
# Storm lengths in seconds: SHARE_SOAK_ROW_SECONDS (each GlusterFS row, default 60),
# SHARE_SOAK_LOCAL_SECONDS (local disk, 60).
# SHARE_SOAK_ROWS="3 6" runs only those GlusterFS rows (default: all six).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
ROW_STORM=${SHARE_SOAK_ROW_SECONDS:-60}
LOCAL_STORM=${SHARE_SOAK_LOCAL_SECONDS:-60}
CHECK="$BUILD/kestrel-check"

skip() { echo "== share soak skipped: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "it mounts file systems and needs root"
[ -c /dev/fuse ] || skip "/dev/fuse is missing"
if ! command -v glusterd >/dev/null || ! command -v sshfs >/dev/null ||
   [ ! -x /usr/lib/openssh/sftp-server ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends glusterfs-server \
    glusterfs-client sshfs openssh-sftp-server >/dev/null 2>&1 ||
    skip "glusterfs-server, glusterfs-client, sshfs or openssh-sftp-server cannot be installed"
fi

WORK=$(mktemp -d /tmp/kestrel-share-soak.XXXXXX)
VOLUME=kestrel-soak-$$
MOUNTS=()
GLUSTERD_PID=""
VOLUME_MADE=""
cleanup() {
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
  if [ -n "$VOLUME_MADE" ]; then
    gluster --mode=script volume stop "$VOLUME" force >/dev/null 2>&1
    gluster --mode=script volume delete "$VOLUME" >/dev/null 2>&1
  fi
  # Only the glusterd this script started is ended, and the daemons it started for the volume.
  if [ -n "$GLUSTERD_PID" ]; then
    kill "$GLUSTERD_PID" 2>/dev/null
    for p in $(pgrep -f "glusterfs.*$VOLUME" 2>/dev/null); do kill "$p" 2>/dev/null; done
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

scripts/build.sh "$BUILD" >/dev/null || { echo "== share soak: build failed"; exit 1; }
status=0
fail() { echo "   FAILED: $*"; status=1; }

# Holder on the first directory, tester on the second, at once; prints both verdicts and
# sets PROBE_HOLDER and PROBE_TESTER to their exit codes.
probe() {
  "$CHECK" --probe-share "$1" --hold >"$WORK/holder.out" 2>&1 &
  local holder=$!
  "$CHECK" --probe-share "$2" >"$WORK/tester.out" 2>&1
  PROBE_TESTER=$?
  wait "$holder"
  PROBE_HOLDER=$?
  sed 's/^/   holder: /' "$WORK/holder.out"
  sed 's/^/   tester: /' "$WORK/tester.out"
}

echo "== sshfs: two mounts of one directory"
mkdir -p "$WORK/ssh-src" "$WORK/ssh1" "$WORK/ssh2"
# No ssh daemon needed: the transport runs the SFTP server directly.
printf '#!/bin/sh\nexec /usr/lib/openssh/sftp-server\n' >"$WORK/sftp-direct"
chmod 700 "$WORK/sftp-direct"
for m in ssh1 ssh2; do
  sshfs -o ssh_command="$WORK/sftp-direct" "soak:$WORK/ssh-src" "$WORK/$m" &&
    MOUNTS+=("$WORK/$m") || fail "sshfs cannot mount"
done
if [ ${#MOUNTS[@]} = 2 ]; then
  python3 scripts/demo_bbs.py "$WORK/ssh1" >/dev/null
  out=$(cd "$WORK/ssh1/KESTREL" && KESTREL_DRIVE_C="$WORK/ssh1" WCNODEID=1 \
    "$BUILD/kestrel" /L /H1 </dev/null 2>&1)
  rc=$?
  echo "$out" | grep -m2 -E "ERROR|kestrel:" | sed 's/^/   /'
  [ "$rc" = 1 ] && echo "$out" | grep -q "fuse.sshfs" || fail "kestrel did not refuse sshfs"
  probe "$WORK/ssh1/WC30/KESTREL" "$WORK/ssh2/WC30/KESTREL"
  [ "$PROBE_TESTER" = 1 ] || fail "the probe did not find that locks stay on each mount"
fi

echo "== the same storm on this machine's own disk, for the run times"
mkdir -p "$WORK/local"
STORM_SECONDS=$LOCAL_STORM python3 bench/share_storm.py "$BUILD" "$WORK/local" "$WORK/local" |
  tee "$WORK/local.out" | sed 's/^/   /'

echo "== GlusterFS: volume $VOLUME on this machine, two client mounts"
if ! pgrep -x glusterd >/dev/null; then
  glusterd -p "$WORK/glusterd.pid" --log-file="$WORK/glusterd.log" || skip "glusterd does not start"
  sleep 2
  GLUSTERD_PID=$(cat "$WORK/glusterd.pid")
fi
mkdir -p "$WORK/brick" "$WORK/g1" "$WORK/g2"
gluster --mode=script volume create "$VOLUME" "$(hostname):$WORK/brick" force >/dev/null &&
  VOLUME_MADE=1 && gluster --mode=script volume start "$VOLUME" >/dev/null ||
  skip "the GlusterFS volume cannot be made"
MOUNTS+=("$WORK/g1" "$WORK/g2")

storm() {  # $1 seconds, $2 subdirectory
  mkdir -p "$WORK/g1/$2"
  STORM_SECONDS=$1 python3 bench/share_storm.py "$BUILD" "$WORK/g1/$2" "$WORK/g2/$2" \
    >"$WORK/$2.out"
  local rc=$?
  sed 's/^/   /' "$WORK/$2.out"
  # A run's median over the share divided by the median on the local disk.
  awk '/^all \/L/ { print $6 }' "$WORK/local.out" "$WORK/$2.out" | paste -sd' ' |
    awk '$1 > 0 { printf "   median run time: %.3f s, %.1f times the local disk'"'"'s %.3f s\n", $2, $2 / $1, $1 }'
  return "$rc"
}

# The volume's caching translators: "off" turns each off, "default" puts them back.
volume_options() {
  if [ "$1" = default ]; then
    gluster --mode=script volume reset "$VOLUME" all >/dev/null || fail "cannot reset $VOLUME"
    return
  fi
  for o in stat-prefetch quick-read open-behind write-behind io-cache read-ahead readdir-ahead; do
    gluster --mode=script volume set "$VOLUME" "performance.$o" off >/dev/null ||
      fail "cannot set performance.$o"
  done
}

remount() {  # $1 mount options ("" for none)
  for m in g1 g2; do
    umount "$WORK/$m" 2>/dev/null
    if [ -n "$1" ]; then
      mount -t glusterfs -o "$1" "$(hostname):/$VOLUME" "$WORK/$m"
    else
      mount -t glusterfs "$(hostname):/$VOLUME" "$WORK/$m"
    fi || { fail "cannot mount with '$1'"; return 1; }
  done
  sleep 2
}

# The probe's verdict as one word, from the two sides' exit codes.
verdict_word() {
  if [ "$PROBE_HOLDER" = 1 ] || [ "$PROBE_TESTER" = 1 ]; then echo UNSAFE
  elif [ "$PROBE_HOLDER" = 0 ] && [ "$PROBE_TESTER" = 0 ]; then echo safe
  else echo "no verdict"; fi
}

TIMEOUTS=attribute-timeout=0,entry-timeout=0,negative-timeout=0
# Each row: name | volume options | mount options. The probe's verdict must match what the
# storm on that setup does: "safe" only where nothing is lost, no run fails and the database
# stays sound through both mounts.
ROWS=(
  "defaults|default|"
  "every setting the README names|off|$TIMEOUTS,direct-io-mode=enable"
  "options off, three timeouts 0, without direct-io-mode|off|$TIMEOUTS"
  "default options, the four mount options|default|$TIMEOUTS,direct-io-mode=enable"
  "options off, plain mounts|off|"
  "options off, direct I/O only|off|direct-io-mode=enable"
)
SUMMARY=("| GlusterFS setup | probe | runs | failed | guard's messages | calls lost | lost before the guard spoke | database | verdict matches |"
         "|---|---|---:|---:|---:|---:|---:|---|---|")
row_number=0
for row in "${ROWS[@]}"; do
  row_number=$((row_number + 1))
  IFS='|' read -r name volume mount_options <<<"$row"
  if [ -n "${SHARE_SOAK_ROWS:-}" ] && [[ " $SHARE_SOAK_ROWS " != *" $row_number "* ]]; then
    continue
  fi
  echo "== GlusterFS row $row_number: $name (volume options $volume, mount -o '${mount_options}'), ${ROW_STORM} s"
  volume_options "$volume"
  remount "$mount_options" || continue
  mkdir -p "$WORK/g1/probe$row_number"
  probe "$WORK/g1/probe$row_number" "$WORK/g2/probe$row_number"
  word=$(verdict_word)
  storm "$ROW_STORM" "row$row_number"
  out="$WORK/row$row_number.out"
  read -r runs failed lost <<<"$(awk '/^all \/L/ { print $3, $4, $5 }' "$out")"
  lost_line=$(grep -o 'lost: [^;]*$' "$out" | cut -c7-)
  before=$(grep -o "lost before the guard's first message: [0-9]*" "$out" | grep -o '[0-9]*$')
  root="$WORK/g1/row$row_number"
  guard=$(cat "$root/WC30/KESTREL.ERR" 2>/dev/null | grep -c "served old data")
  # The database through both mounts: the two clients may serve different contents.
  sound=sound
  for m in g1 g2; do
    KESTREL_DRIVE_C="$WORK/$m/row$row_number" "$CHECK" --network 2 'C:\WC30\KESTREL\KESTREL' \
      >"$WORK/check-$m.out" 2>&1 || sound=broken
    echo "   kestrel-check through $m: $(head -c 300 "$WORK/check-$m.out" | tr '\n' ' ')"
  done
  clean=$([ "${failed:-1}" = 0 ] && [ "$lost_line" = 0 ] && [ "$sound" = sound ] && echo yes || echo no)
  matches=no
  if [ "$word" = safe ] && [ "$clean" = yes ]; then matches=yes; fi
  if [ "$word" = UNSAFE ] && [ "$clean" = no ]; then matches=yes; fi
  [ "$matches" = yes ] || fail "row $row_number: the probe says $word, the storm was $([ "$clean" = yes ] && echo clean || echo not clean)"
  [ "$word" = safe ] && [ "${lost_line:-x}" != 0 ] && fail "row $row_number: calls lost on a share the probe called safe"
  # Calls lost and nothing said: the runs' guard must have named the share.
  [ "${lost_line:-x}" != 0 ] && [ "$guard" = 0 ] && fail "row $row_number: calls lost and the guard never spoke"
  SUMMARY+=("| $name | $word | ${runs:-?} | ${failed:-?} | $guard | ${lost_line:-?} | ${before:-?} | $sound | $matches |")
done

echo "== the rows"
printf '%s\n' "${SUMMARY[@]}"
[ "$status" = 0 ] && echo "== share soak passed" || echo "== share soak FAILED"
exit "$status"
