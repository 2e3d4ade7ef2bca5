#!/usr/bin/python3
"""The web directory in the distribution's headless Chromium, driven through its DevTools
protocol (python3-websocket), at a phone's width (390 px) and a desk's (1280 px).

    web_browser_check.py WEBDIR [--shots DIR]

Served over HTTP from WEBDIR, the index must: not scroll sideways (scroll width = viewport),
show no visible text under 12 CSS px (SVG text and CSS transforms scaled to the screen), keep
every table cell inside the viewport and its scrolling box, and give a screenshot that is not
blank. Then, left open, it must follow a new today.json (a caller named as an HTML element
among them, put in as text: no element made, nothing run), and opened from file:// it must
raise no script error. Exit 0 when all holds; each problem is printed.
"""
import base64
import functools
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import websocket  # python3-websocket

MEASURE = r"""
(() => {
  const doc = document.documentElement;
  const vw = doc.clientWidth;
  let smallest = 1e9, where = "";
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    const t = walker.currentNode;
    if (!t.textContent.trim()) continue;
    const el = t.parentElement;
    if (!el || el.closest("thead")) continue;  // the cards' hidden column names
    const range = document.createRange();
    range.selectNodeContents(t);
    const rects = Array.from(range.getClientRects()).filter(r => r.width > 0 && r.height > 0);
    if (!rects.length) continue;
    const cs = getComputedStyle(el);
    if (cs.visibility === "hidden" || cs.display === "none") continue;
    let size = parseFloat(cs.fontSize);
    if (el instanceof SVGElement && el.getScreenCTM) {
      const m = el.getScreenCTM();
      size *= Math.hypot(m.a, m.b);
    } else {
      // A CSS transform: the box on the screen against its layout width (rounding aside).
      const block = el.closest("div,section,main,table,figure,pre,p") || el;
      const ratio = block.offsetWidth > 0 ? block.getBoundingClientRect().width / block.offsetWidth : 1;
      if (Math.abs(ratio - 1) > 0.02) size *= ratio;
    }
    if (size < smallest) { smallest = size; where = el.tagName + " '" + t.textContent.trim().slice(0, 30) + "'"; }
  }
  let cells = 0, outside = 0;
  document.querySelectorAll("table tbody td, table tbody th").forEach(c => {
    const r = c.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) return;
    cells++;
    const box = c.closest(".tablewrap");
    const b = box ? box.getBoundingClientRect() : { left: 0, right: vw };
    if (r.left < Math.max(0, b.left) - 0.5 || r.right > Math.min(vw, b.right) + 0.5) outside++;
  });
  return { vw, sw: doc.scrollWidth, smallest, where, cells, outside,
           rows: document.querySelectorAll("#today-rows tr").length };
})()
"""


class Browser:
    def __init__(self, binary, profile):
        self.proc = subprocess.Popen(
            [binary, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--disable-background-networking", "--no-first-run", "--user-data-dir=" + profile,
             "--remote-debugging-port=0", "--allow-file-access-from-files", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(profile, "DevToolsActivePort")
        for _ in range(300):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.1)
        port = int(open(port_file).read().split()[0])
        targets = []
        for _ in range(100):
            import urllib.request
            targets = [t for t in json.load(urllib.request.urlopen(
                "http://127.0.0.1:%d/json/list" % port)) if t.get("type") == "page"]
            if targets:
                break
            time.sleep(0.1)
        self.ws = websocket.create_connection(targets[0]["webSocketDebuggerUrl"], timeout=60)
        self.next_id = 0
        self.events = []
        self.call("Page.enable")
        self.call("Runtime.enable")

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == self.next_id:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"]))
                return msg.get("result", {})
            if "method" in msg:
                self.events.append(msg)

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in r:
            raise RuntimeError("script: %s" % r["exceptionDetails"])
        return r["result"].get("value")

    def load(self, url, width, height):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=width < 500)
        self.events.clear()
        self.call("Page.navigate", url=url)
        for _ in range(200):
            if self.evaluate("document.readyState") == "complete":
                return
            time.sleep(0.05)
        raise RuntimeError("%s did not load" % url)

    def close(self):
        try:
            self.ws.close()
        finally:
            self.proc.terminate()
            self.proc.wait(10)


def png_colours(data):
    """The number of colours among sampled pixels of a PNG (8-bit RGB or RGBA)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return 0
    idat, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    return len(set(raw[i:i + 3] for i in range(1, len(raw) - 3, 97)))


def serve(directory):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass
    handler = functools.partial(Quiet, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    args = sys.argv[1:]
    shots = None
    if "--shots" in args:
        i = args.index("--shots")
        shots = args[i + 1]
        del args[i:i + 2]
    webdir = os.path.abspath(args[0])
    binary = shutil.which("chromium") or shutil.which("chromium-browser")
    if not binary:
        print("web page: no chromium")
        return 1
    problems = []
    profile = tempfile.mkdtemp()
    server = serve(webdir)
    base = "http://127.0.0.1:%d/" % server.server_address[1]
    browser = Browser(binary, profile)
    try:
        for width, height, name in ((390, 844, "phone"), (1280, 900, "desk")):
            browser.load(base + "index.html", width, height)
            m = browser.evaluate(MEASURE)
            print("web page at %d px: scroll width %d, smallest text %.1f px (%s), %d of %d "
                  "table cells outside their box" % (width, m["sw"], m["smallest"], m["where"],
                                                      m["outside"], m["cells"]))
            if m["sw"] > m["vw"]:
                problems.append("%d px: the page scrolls sideways (%d > %d)" % (width, m["sw"], m["vw"]))
            if m["smallest"] < 12:
                problems.append("%d px: text of %.1f px: %s" % (width, m["smallest"], m["where"]))
            if m["outside"]:
                problems.append("%d px: %d table cells outside their box" % (width, m["outside"]))
            if m["cells"] == 0:
                problems.append("%d px: no table cell" % width)
            shot = base64.b64decode(browser.call(
                "Page.captureScreenshot", format="png", captureBeyondViewport=True)["data"])
            colours = png_colours(shot)
            if colours < 5:
                problems.append("%d px: the screenshot is blank (%d colours)" % (width, colours))
            if shots:
                # What the reader sees first: the window's height.
                open(os.path.join(shots, "web-page-%s.png" % name), "wb").write(base64.b64decode(
                    browser.call("Page.captureScreenshot", format="png")["data"]))

        # Left open: a new today.json (and the time of the writing) shows in the table, the
        # hostile name as text.
        browser.evaluate("window.__ran = 0; window.alert = function () { window.__ran++; }; 0")
        before = browser.evaluate("document.querySelectorAll('#today-rows tr').length")
        hostile = "<img src=x onerror=alert(1)>"
        today = json.load(open(os.path.join(webdir, "today.json")))
        late = dict(today[0]) if today else {"city": "", "level": "20", "speed": "2400",
                                             "node": 1, "date": "", "time": "23:59"}
        late.update(name=hostile, calls=1, minutes=3, downloads=0, uploads=0, messages=0,
                    new_user=False, dropped_carrier=False)
        today.append(late)
        stats = json.load(open(os.path.join(webdir, "stats.json")))
        stats["updated_at"] = stats["updated_at"][:17] + "59" + stats["updated_at"][19:]
        for name, value in (("today.json", today), ("stats.json", stats)):
            tmp = os.path.join(webdir, "." + name + ".check")
            json.dump(value, open(tmp, "w"))
            os.replace(tmp, os.path.join(webdir, name))
        browser.evaluate("document.dispatchEvent(new Event('visibilitychange')); 0")
        seen = None
        for _ in range(80):
            seen = browser.evaluate(
                "Array.from(document.querySelectorAll('#today-rows th')).map(e => e.textContent)")
            if hostile in seen:
                break
            time.sleep(0.25)
        after = browser.evaluate("document.querySelectorAll('#today-rows tr').length")
        made = browser.evaluate("document.querySelectorAll('main img').length + window.__ran")
        print("web page left open: %d rows before, %d after; elements made or run by the new "
              "name: %d" % (before, after, made))
        if hostile not in (seen or []):
            problems.append("the open page did not follow today.json: %r" % seen)
        if after != before + 1:
            problems.append("the open page has %d rows, not %d" % (after, before + 1))
        if made:
            problems.append("the new caller's name was taken as HTML")

        # From a file: no fetch, no script error.
        browser.load("file://" + os.path.join(webdir, "index.html"), 1280, 900)
        time.sleep(1)
        browser.evaluate("0")
        errors = [e for e in browser.events if e["method"] == "Runtime.exceptionThrown"]
        if errors:
            problems.append("script errors on file://: %s" % errors)
    finally:
        browser.close()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    for p in problems:
        print("web page: " + p)
    if not problems:
        print("== web page seen in Chromium: phone and desk, left open, from a file")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
