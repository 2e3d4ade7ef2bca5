#!/usr/bin/env bash
# The web page in a real browser: a small BBS tree records a day and keeps the one before (a
# caller named <script> among them), kestrel-web writes the directory, and the distribution's
# headless Chromium, driven through its DevTools protocol by scripts/web_browser_check.py,
# measures the page at a phone's and a desk's width, leaves it open while today.json changes
# and opens it from a file. SHOTS=DIR keeps the two screenshots there (docs/ for the README).
set -euo pipefail
cd "$(dirname "$0")/.."
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq chromium
  browser=$(command -v chromium)
fi
if ! /usr/bin/python3 -c 'import websocket' 2>/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd=sudo
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq python3-websocket
fi
bin=$PWD/build
tree=$(mktemp -d)
profile=$(mktemp -d)
trap 'rm -rf "$tree" "$profile"' EXIT
mkdir -p "$tree/WC30/KESTREL" "$tree/WC30/DISP" "$tree/WC30/BULL" "$tree/KESTREL" "$tree/www"
python3 - "$tree" <<'PY'
import datetime, sys
root = sys.argv[1]
b = bytearray(5379)
name = b"THE SAMPLE BOARD"; b[64] = len(name); b[65:65 + len(name)] = name
d = b"C:\\WC30\\KESTREL\\"; b[163] = len(d); b[164:164 + len(d)] = d
b[380] = 2
open(root + "/WC30/MAKEWILD.DAT", "wb").write(b)
open(root + "/KESTREL/KESTREL.CFG", "w").write("C:\\WC30\\\r\nC:\\WC30\\DISP\\\r\nC:\\WC30\\BULL\\\r\n")
t = datetime.date.today().strftime("%m/%d/%y")
def call(at, who, city="Springfield, IL", drop=False):
    end = "DROPPING CARRIER  " if drop else who + " logged off.  "
    return f"{at} {who} [20] - {city} at 2400 bps on {t}\r\n{at} {end}Time Logged: 7 with 10 left\r\n"
def log(calls):
    return "".join(call(a, w, c, d).replace("[20]", "[SYSOP]" if w == "SYSOP" else "[20]")
                   for a, w, c, d in calls)
days = {
    "before": [[("01:10", "JOHN SMITH", "Springfield, IL", False), ("03:02", "ELIZABETH MONTGOMERY", "Fort Lauderdale, FL", False)],
               [("01:42", "MARY JONES", "Lakeside, MI", True), ("02:20", "ANN LEE", "Portland, OR", False)],
               [("02:05", "BOB BROWN", "Old Town, ME", False)]],
    "today": [[("06:10", "JOHN SMITH", "Springfield, IL", False), ("09:30", "<script>x</script>", "A & B", False),
               ("09:31", "SYSOP", "Home", False), ("13:45", "WALTER KOWALCZYK", "Milwaukee, WI", True)],
              [("07:42", "MARY JONES", "Lakeside, MI", True), ("10:15", "PATRICIA DELACROIX", "Baton Rouge, LA", False),
               ("15:20", "JOHN SMITH", "Springfield, IL", False)],
              [("08:05", "CAROL WHITE", "Austin, TX", False), ("16:40", "DAVID OKONKWO", "Columbus, OH", False)]],
}
import os
os.makedirs(root + "/logs", exist_ok=True)
for day, nodes in days.items():
    for n, calls in enumerate(nodes, 1):
        open(root + "/logs/%s.%03d" % (day, n), "w").write(log(calls))
open(root + "/WC30/ACTIVITY.004", "w").write("")
PY
export KESTREL_DRIVE_C=$tree
db=$tree/WC30/KESTREL
# The day before on nodes 1 to 3, kept by the first run of today (its database dated
# yesterday); then today's calls.
for n in 1 2 3; do cp "$tree/logs/before.00$n" "$tree/WC30/ACTIVITY.00$n"; done
(cd "$tree/KESTREL" && for n in 1 2 3; do WCNODEID=$n "$bin/kestrel" /A+ /S- /H$n >/dev/null; done)
touch -d yesterday "$db/KESTREL.DAT" "$db/KESTREL.IX"
# The guard's side file names the day the files were written on: gone, as yesterday's runs
# would have left no later day in it.
rm -f "$db/KESTREL.GEN"
for n in 1 2 3; do cp "$tree/logs/today.00$n" "$tree/WC30/ACTIVITY.00$n"; done
(cd "$tree/KESTREL" && WCNODEID=1 "$bin/kestrel" /A /S- /H1 >/dev/null &&
  WCNODEID=2 "$bin/kestrel" /A+ /S- /H2 /ESYSOP >/dev/null &&
  WCNODEID=3 "$bin/kestrel" /A+ /S- /H3 >/dev/null && WCNODEID=2 "$bin/kestrel" /S- /H2 /ESYSOP >/dev/null)
ls "$db"/K*.DAT >/dev/null
(cd "$tree/KESTREL" && "$bin/kestrel-web" --database 'C:\WC30\KESTREL\KESTREL' --network 2 \
  --logs 'C:\WC30\' --display 'C:\WC30\DISP\HELLO2.BBS' --exclude SYSOP "$tree/www")
ls "$tree/www"/day-*.html >/dev/null
shots=()
[ -n "${SHOTS:-}" ] && shots=(--shots "$SHOTS")
/usr/bin/python3 scripts/web_browser_check.py "$tree/www" "${shots[@]}"
