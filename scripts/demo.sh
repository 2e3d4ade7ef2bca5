#!/usr/bin/env bash
# Lays out a sample BBS for today under build/demo/ (three nodes sharing one database over DOS
# file sharing), runs Kestrel the way the BBS's events would, shows the display files and writes
# their previews (PNG pictures and HTML pages) beside them.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
kestrel="$top/build/kestrel"
demo="$top/build/demo"
rm -rf "$demo"
python3 scripts/demo_bbs.py "$demo"
export KESTREL_DRIVE_C="$demo"
cd "$demo/KESTREL"

run() {
  local node=$1
  shift
  echo "== node $node: kestrel $*"
  # Through a pipe Kestrel writes its transcript instead of drawing the console.
  WCNODEID=$node "$kestrel" "$@" | sed 's/^/   | /'
  echo "   exit code ${PIPESTATUS[0]}"
}

run 1 /A           # rebuilds the day's database from node 1's whole log
run 2 /L           # node 2's last caller joins it
run 3 /L /H3       # node 3's last caller; writes node 3's hello screen
run 2 /A /N- /B1   # node 2 alone, in its own database KESTREL2, as bulletin 1

preview="$top/build/kestrel-preview"
pictures=()
for f in "$demo/WC30/DISP/HELLO3.BBS" "$demo/WC30/BULL/BULL1.BBS"; do
  echo
  echo "== ${f#"$top"/}"
  "$preview" "$f"
  name=$(basename "$f" .BBS)
  "$preview" --png "$demo/$name.png" --html "$demo/$name.html" "$f"
  pictures+=("build/demo/$name.png" "build/demo/$name.html")
done
echo
echo "== previews as callers see them: ${pictures[*]}"
