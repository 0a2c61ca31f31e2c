#!/usr/bin/env python3
"""The live page of uiacq --http in a real headless Chromium, during a run.

Usage: http_page_browser.py UIACQ_EMULATE UIACQ [SCREENSHOT.png]

Runs uiacq against the emulator at the wire's pace, loads the page and
waits (bounded) until it shows a package number that /api/status also
knows, the count of packages written, "last package N s ago", and both
plots drawn (their canvases hold pixels of the series' colours). Every
request the browser made (its performance log) went to uiacq itself. The
page is saved as a screenshot (into the temporary folder, or SCREENSHOT).
Exit status 77 (a skip) where Chromium, its driver or selenium is missing,
unless CI is set.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

PATIENCE = 30  # seconds


def skip(text):
    print(f"http_page_browser: {text}", file=sys.stderr)
    sys.exit(1 if os.environ.get("CI") else 77)


def fail(text):
    print(f"http_page_browser: {text}", file=sys.stderr)
    sys.exit(1)


try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
except ImportError as error:
    skip(f"{error} (Debian: python3-selenium)")

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
if CHROMIUM is None or DRIVER is None:
    skip("no chromium or chromedriver (Debian: chromium chromium-driver)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def until(condition, what, limit=PATIENCE):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    fail(f"{what}: not within {limit} s")


def status(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/status", timeout=5) as r:
            return json.load(r)
    except OSError:
        return None


# Pixels of a canvas that are neither blank nor white, and of the first
# series' colour (#1f5fbf): the plot was drawn, its line too.
DRAWN = """
const counts = [];
for (const canvas of document.querySelectorAll('canvas')) {
  const c = canvas.getContext('2d');
  const d = c.getImageData(0, 0, canvas.width, canvas.height).data;
  let inked = 0, blue = 0;
  for (let k = 0; k < d.length; k += 4) {
    if (d[k + 3] > 0 && !(d[k] > 240 && d[k + 1] > 240 && d[k + 2] > 240)) ++inked;
    if (Math.abs(d[k] - 0x1f) < 40 && Math.abs(d[k + 1] - 0x5f) < 40 && Math.abs(d[k + 2] - 0xbf) < 40) ++blue;
  }
  counts.push([inked, blue]);
}
return counts;
"""


def main():
    emulate, uiacq = sys.argv[1:3]
    screenshot_to = sys.argv[3] if len(sys.argv) > 3 else None
    port = free_port()
    base = f"http://127.0.0.1:{port}"
    with tempfile.TemporaryDirectory() as work:
        run = subprocess.Popen(
            [emulate, "--packages", "0", "--end", "--run", "--", uiacq, "--data", "data", "--http", str(port)],
            cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            start_new_session=True)
        browser = None
        try:
            until(lambda: (status(port) or {}).get("packages_written", 0) > 0, "a first package")
            options = webdriver.ChromeOptions()
            options.binary_location = CHROMIUM
            for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                             "--window-size=1280,1000", "--no-first-run", "--disable-extensions",
                             "--disable-background-networking", "--disable-component-update",
                             "--disable-sync", "--disable-default-apps", "--no-default-browser-check",
                             f"--user-data-dir={os.path.join(work, 'profile')}"):
                options.add_argument(argument)
            options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
            browser = webdriver.Chrome(service=Service(DRIVER), options=options)
            browser.set_page_load_timeout(PATIENCE)
            browser.set_script_timeout(PATIENCE)
            browser.get(base + "/")

            def showing():
                number = browser.find_element("id", "package-number").text
                written = browser.find_element("id", "packages-written").text
                age = browser.find_element("id", "age").text
                plotted = browser.execute_script("return document.body.dataset.plotted || ''")
                return (number, written, age) if number.isdigit() and plotted and written.isdigit() and \
                    int(written) > 0 and age.startswith("last package") else None
            number, written, age = until(showing, "the page showing a package")
            # A package the run took in, and the stream keeps the page up to date.
            now = status(port)
            if now is None or int(number) > now["last_package"]["number"]:
                fail(f"the page shows package {number}, the run is at {now}")
            until(lambda: int(browser.find_element("id", "package-number").text) > int(number),
                  "the page showing the next package")
            if not age.endswith(" s ago"):
                fail(f"the age reads {age!r}")
            drawn = until(lambda: (lambda c: c if len(c) >= 2 and all(i > 1000 and b > 50 for i, b in c) else None)(
                browser.execute_script(DRAWN)), "both plots drawn")
            path = screenshot_to or os.path.join(work, "live-page.png")
            if not browser.save_screenshot(path):
                fail(f"no screenshot into {path}")

            # Every request that leaves the browser went to uiacq (chrome:// and
            # data: are the browser's own: its new tab page, inline images).
            urls = []
            for entry in browser.get_log("performance"):
                message = json.loads(entry["message"])["message"]
                if message["method"] == "Network.requestWillBeSent":
                    urls.append(message["params"]["request"]["url"])
            ours = [u for u in urls if u.startswith(base + "/")]
            others = [u for u in urls if not u.startswith((base + "/", "data:", "chrome:", "about:"))]
            if others or not ours:
                fail(f"requests to other hosts: {others} (ours: {ours})")
            wanted = {base + "/", base + "/uPlot.iife.min.js", base + "/uPlot.min.css", base + "/events"}
            if not wanted <= set(urls):
                fail(f"the page did not ask for {sorted(wanted - set(urls))}")
            print(f"http_page_browser: package {number}, {written} written, {age}; canvases {drawn}; "
                  f"{len(ours)} requests, all to uiacq")
        except WebDriverException as error:
            fail(f"the browser: {error.msg}")
        finally:
            if browser is not None:
                browser.quit()
            if run.poll() is None:
                os.kill(run.pid, signal.SIGTERM)
                try:
                    run.wait(PATIENCE)
                except subprocess.TimeoutExpired:
                    os.killpg(run.pid, signal.SIGKILL)
            err = run.stderr.read().decode(errors="replace")
            run.wait()
        # uiacq ends by the end package the emulator sends at SIGTERM; the
        # emulator itself may then tell of the signal (143).
        if run.returncode not in (0, 128 + signal.SIGTERM) or "1 rejected (wrong length)" not in err:
            fail(f"the run ended with {run.returncode}: {err}")


if __name__ == "__main__":
    main()
