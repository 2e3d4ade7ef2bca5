#!/usr/bin/env bash
# The web page in a real browser: a small BBS tree records a day (a caller named <script> among
# them), kestrel-web writes the directory, and the distribution's headless Chromium loads
# index.html at a phone's and a desktop's width. The DOM it builds must hold the callers as
# text in the table and no script element; each screenshot must show more than one colour.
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
open(root + "/WC30/ACTIVITY.001", "w").write(call("06:10", "JOHN SMITH") + call("09:30", "<script>x</script>", "A & B"))
open(root + "/WC30/ACTIVITY.002", "w").write(call("07:42", "MARY JONES", "Lakeside, MI", True))
PY
export KESTREL_DRIVE_C=$tree
(cd "$tree/KESTREL" && WCNODEID=1 "$bin/kestrel" /A /S- >/dev/null && WCNODEID=2 "$bin/kestrel" /A+ /S- /H2 >/dev/null)
(cd "$tree/KESTREL" && "$bin/kestrel-web" --database 'C:\WC30\KESTREL\KESTREL' --network 2 \
  --logs 'C:\WC30\' --display 'C:\WC30\DISP\HELLO2.BBS' --title "THE SAMPLE BOARD" "$tree/www")
page="file://$tree/www/index.html"
fail=0
for size in 390,844 1280,900; do
  flags=(--headless --no-sandbox --disable-gpu --disable-background-networking
         --user-data-dir="$profile" --hide-scrollbars --window-size="$size")
  dom="$tree/dom-${size/,/x}.html"
  timeout 120 "$browser" "${flags[@]}" --dump-dom "$page" >"$dom" 2>/dev/null
  shot="$tree/shot-${size/,/x}.png"
  timeout 120 "$browser" "${flags[@]}" --screenshot="$shot" "$page" >/dev/null 2>&1
  python3 - "$shot" "$size" "$dom" <<'PY' || fail=1
import re, struct, sys, zlib
dom = open(sys.argv[3], encoding="utf-8").read()
shot, size = sys.argv[1], sys.argv[2]
problems = []
rows = re.findall(r'<th scope="row">(.*?)</th>', dom)
if "&lt;script&gt;x&lt;/script&gt;" not in rows: problems.append("the <script> caller is not a row's text: %r" % rows)
if "JOHN SMITH" not in rows or "MARY JONES" not in rows: problems.append("callers missing: %r" % rows)
if re.search(r"<script\b", dom): problems.append("a script element in the DOM")
if dom.count("<svg") != 4: problems.append("%d charts, not 4" % dom.count("<svg"))
# The screenshot: a PNG whose pixels are not all one colour.
data = open(shot, "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n": problems.append("no PNG")
else:
    w, h, depth, ctype = struct.unpack(">IIBB", data[16:26])
    idat = b"".join(data[p + 8:p + 8 + struct.unpack(">I", data[p:p + 4])[0]]
                    for p in [m.start() - 4 for m in re.finditer(b"IDAT", data)])
    raw = zlib.decompress(idat)
    colours = len(set(raw[i:i + 3] for i in range(1, min(len(raw), 400000), 97)))
    if colours < 5: problems.append("the screenshot is blank (%d colours)" % colours)
for p in problems: print("web page at %s: %s" % (size, p))
print("web page at %s: %d rows, DOM %d bytes, screenshot %s" % (size, len(rows), len(dom), "ok" if not problems else "bad"))
sys.exit(1 if problems else 0)
PY
done
[ "$fail" -eq 0 ] && echo "== web page seen in Chromium"
exit "$fail"
