#!/usr/bin/env bash
# scripts/fresh_debian_install.sh [DIR]: a sysop's first hour on a bare Debian 12, end to end.
# In a fresh minimal Debian 12 (debootstrap --variant=minbase into DIR, default
# build-fresh/root) it runs the README's install commands (make first, then make deps,
# make release and make install PREFIX=/usr), lays out a BBS tree with scripts/demo_bbs.py at
# the directory the example configuration's [drives] names, copies the installed example
# configuration, changes only its workdir and [drives], and runs kestrel-watch --check-config
# on it. It prints what each package set would install on the bare system (packages, download
# and disk size) and what the install took (packages, MB, seconds).
#
# Needs root and debootstrap, and a Debian mirror (MIRROR, default http://deb.debian.org/debian);
# without them it says so in one line and exits 0, so that make soak goes on. KEEP=1 keeps DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
root=${1:-$top/build-fresh/root}
mirror=${MIRROR:-http://deb.debian.org/debian}
suite=bookworm

skip() {
  echo "== fresh Debian 12 install: skipped ($*)"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "needs root for debootstrap and chroot"
command -v debootstrap >/dev/null || skip "debootstrap is not installed: apt-get install debootstrap"
python3 - "$mirror/dists/$suite/Release" <<'EOF' || skip "the mirror $mirror cannot be reached"
import sys, urllib.request
urllib.request.urlopen(sys.argv[1], timeout=20).read(1)
EOF

mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount "$m" || true; done
  if [ "${KEEP:-0}" != 1 ]; then rm -rf "$root"; fi
}
trap cleanup EXIT
in_root() { chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }

rm -rf "$root"
mkdir -p "$root"
start=$(date +%s)
echo "== debootstrap --variant=minbase $suite (a bare Debian 12)"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
  tail -20 "$root.debootstrap.log"
  skip "debootstrap failed (log above)"
}
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mount -t proc proc "$root/proc"
mounted=("$root/proc")
mkdir -p "$root/dev/pts"
mount -t devpts devpts "$root/dev/pts"
mounted=("$root/dev/pts" "${mounted[@]}")
in_root apt-get update -qq
# Packages and their installed size as dpkg counts them.
installed_kb() { in_root dpkg-query -W -f='${Installed-Size}\n' | awk '{ s += $1 } END { print s }'; }
base_packages=$(in_root dpkg-query -W -f='.\n' | wc -l)
base_kb=$(installed_kb)
echo "   $base_packages packages, $((base_kb / 1024)) MB installed, $(($(date +%s) - start)) s"

# What each set would add to the bare system, as apt-get reports it before it asks.
measure() {
  local set=$1
  local packages
  packages=$(scripts/install-deps.sh --list "$set" | tr '\n' ' ')
  local report
  report=$(in_root apt-get install --no-install-recommends --assume-no $packages 2>&1 || true)
  local count download disk
  count=$(sed -n 's/.* \([0-9][0-9]*\) newly installed.*/\1/p' <<<"$report")
  download=$(sed -n 's/^Need to get \([^ ]* [kMG]*B\).*/\1/p' <<<"$report")
  disk=$(sed -n 's/^After this operation, \([^ ]* [kMG]*B\) of additional.*/\1/p' <<<"$report")
  printf '   %-9s %4s packages, %9s to download, %9s on disk\n' "$set" "$count" "$download" "$disk"
}
echo "== what each set of scripts/install-deps.sh adds to it"
for set in programs test bench all; do measure "$set"; done

# The source tree as a sysop has it (a clone or an unpacked copy): the tracked files.
mkdir -p "$root/root/kestrel"
git ls-files -z | tar --null -T - -cf - | tar -C "$root/root/kestrel" -xf -

echo "== the README's install commands"
install_start=$(date +%s)
in_root apt-get install -y -qq --no-install-recommends make >/dev/null
log=$root.install.log
if ! in_root sh -c 'cd /root/kestrel && make deps && make release && make install PREFIX=/usr' \
  >"$log" 2>&1; then
  tail -30 "$log"
  echo "   the install failed (log above, whole in $log)"
  exit 1
fi
install_seconds=$(($(date +%s) - install_start))
packages=$(in_root dpkg-query -W -f='.\n' | wc -l)
kb=$(installed_kb)
echo "   installed: $((packages - base_packages)) packages, $(((kb - base_kb) / 1024)) MB more," \
  "$install_seconds s (make, make deps, make release, make install PREFIX=/usr)"
for program in kestrel kestrel-check kestrel-preview kestrel-watch kestrel-web; do
  [ -x "$root/usr/bin/$program" ] || { echo "   /usr/bin/$program is missing"; exit 1; }
done
for extra in console_showcase screen_demo; do
  if [ -e "$root/root/kestrel/build-release/$extra" ]; then
    echo "   make release built $extra, which is no program"
    exit 1
  fi
done

echo "== a BBS tree at the [drives] directory, the installed example with workdir and [drives] set"
example="$root/usr/share/doc/kestrel/kestrel-watch.toml"
grep -q '^C = "' "$example" || { echo "   the example has no [drives] C line"; exit 1; }
drive=/srv/wildcat
python3 scripts/demo_bbs.py "$root$drive" >/dev/null
# demo_bbs.py puts KESTREL.CFG in KESTREL/ below the tree: that is Kestrel's workdir.
workdir="$drive/KESTREL"
sed -e "s|^workdir = .*|workdir = \"$workdir\"|" -e "s|^C = .*|C = \"$drive\"|" "$example" \
  >"$root/etc/kestrel-watch.toml"
{ diff "$example" "$root/etc/kestrel-watch.toml" || true; } | sed -n 's/^[<>]/   &/p'
in_root kestrel-watch --config /etc/kestrel-watch.toml --check-config | sed 's/^/   | /'
echo "== fresh Debian 12 install passed in $(($(date +%s) - start)) s"
