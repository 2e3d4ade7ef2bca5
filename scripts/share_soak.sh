#!/usr/bin/env bash
# Nodes on several machines, on real network file systems mounted twice on this machine (two
# mounts stand for two machines: each has its own client and its own caches):
#   1. sshfs: Kestrel refuses the share, and the probe finds that locks do not cross;
#   2. GlusterFS with the volume's default options: the probe, then the six-node storm;
#   3. GlusterFS with the client caches that the locks do not govern turned off: the probe
#      and the storm again, which must lose nothing.
# Needs root and /dev/fuse; installs glusterfs-server, glusterfs-client, sshfs and
# openssh-sftp-server from the distribution when missing, and skips with one line when it
# cannot. Everything it mounts and starts is stopped and removed at the end.
#   scripts/share_soak.sh [BUILD_DIR]
# Storm lengths in seconds: SHARE_SOAK_SECONDS (the safe volume, default 300),
# SHARE_SOAK_DEFAULT_SECONDS (default options, 120), SHARE_SOAK_LOCAL_SECONDS (local disk, 60).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
STORM=${SHARE_SOAK_SECONDS:-300}
DEFAULT_STORM=${SHARE_SOAK_DEFAULT_SECONDS:-120}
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
for m in g1 g2; do
  mount -t glusterfs "$(hostname):/$VOLUME" "$WORK/$m" && MOUNTS+=("$WORK/$m") ||
    skip "the GlusterFS volume cannot be mounted"
done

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

echo "== GlusterFS, the volume's default options"
mkdir -p "$WORK/g1/probe1"
probe "$WORK/g1/probe1" "$WORK/g2/probe1"
cat "$WORK/holder.out" "$WORK/tester.out" >"$WORK/default-probe.out"
default_probe=$((PROBE_HOLDER == 1 || PROBE_TESTER == 1))
storm "$DEFAULT_STORM" default
default_storm=$?
# A storm that loses calls must have been foretold by the probe.
if [ "$default_storm" != 0 ] && [ "$default_probe" != 1 ]; then
  fail "the storm lost calls on a share the probe found safe"
fi

echo "== GlusterFS, with the volume options the probe named"
# The options come from the probe's own verdict: what it tells the sysop must be enough.
options=$(cat "$WORK/default-probe.out" | grep -o 'performance\.[a-z-]*' | sort -u)
[ -n "$options" ] || [ "$default_probe" = 0 ] || fail "the probe named no volume options"
mount_options=$(grep -o -m1 -- '-o [a-z0-9=,-]*' "$WORK/default-probe.out" | cut -c4-)
for option in $options; do
  gluster --mode=script volume set "$VOLUME" "$option" off >/dev/null || fail "cannot set $option"
  echo "   $option off"
done
if [ -n "$mount_options" ]; then
  echo "   mounted again with -o $mount_options"
  for m in g1 g2; do
    umount "$WORK/$m" && mount -t glusterfs -o "$mount_options" "$(hostname):/$VOLUME" "$WORK/$m" ||
      fail "cannot mount again with $mount_options"
  done
fi
sleep 2
mkdir -p "$WORK/g1/probe2"
probe "$WORK/g1/probe2" "$WORK/g2/probe2"
[ "$PROBE_HOLDER" = 0 ] && [ "$PROBE_TESTER" = 0 ] || fail "the probe does not find the share safe"
storm "$STORM" safe || fail "the storm lost calls or runs failed with the caches off"

[ "$status" = 0 ] && echo "== share soak passed" || echo "== share soak FAILED"
exit "$status"
