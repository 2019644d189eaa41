#!/usr/bin/python3
"""The web console (yarrow-console --web) in Debian's headless chromium,
beside the terminal console (yarrow-console in a pty), on the real
binaries, in one run:

    bench/web_console.py [--keys 100] [--rounds 5] [--pages 5] [--idle-seconds 60]

echo:   a key typed in the browser (a key event on the page) and its echo
        shown in the browser's screen (the page's own clock), beside a key
        typed in the attached terminal console's pty and the first byte of
        its echo there; interleaved key by key, on the same door at its
        reason prompt, the keys in rounds (a ratio of medians per round
        and its spread). Goal: the browser within 2 times.
page:   the caller's Enter after a reason to the page event in the browser
        (the browser's clock, the same as this program's), beside the
        terminal watcher's page line (yarrow-console --watch), each page on
        a door of its own. Goal: within 100 ms.
idle:   the web console's wakeups over a quiet span with one browser
        attached (the browser's pings and the door's clock on its status
        bar come in too), and those of its own: polls that end by their
        timeout (strace); beside the terminal console attached to the
        same door. Goal: at most 2 a minute of its own.
bytes:  the WebSocket frame (on the wire) for a one-cell change: the
        caller typing one character at the prompt. Goal: at most 32.
"""

import argparse
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.join(here, "..", "build")
os.environ.setdefault("YARROW_SOURCE_DIR", os.path.join(here, ".."))
os.environ.setdefault("YARROW_BINARY", os.path.join(build, "yarrow"))
os.environ.setdefault("YARROW_CONSOLE_BINARY", os.path.join(build, "yarrow-console"))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import yarrow_e2e as e2e  # noqa: E402
from test_attach import SOCKET_DIR, Caller, wait_for  # noqa: E402
from test_remote import PROMPT, remote_bbs, start  # noqa: E402
from test_web_console import WebConsole, browser  # noqa: E402

import pexpect  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

# Before the page's own script: every frame's size and arrival, and the
# arrival of each page event, on the page's clock.
RECORDER = """
window.__frames = [];
const Real = window.WebSocket;
window.WebSocket = function (url, proto) {
  const ws = new Real(url, proto);
  window.__ws = ws;
  ws.addEventListener('message', (e) => {
    const size = typeof e.data === 'string' ? new TextEncoder().encode(e.data).length : e.data.byteLength;
    window.__frames.push({ at: Date.now(), size: size, binary: typeof e.data !== 'string',
                           page: typeof e.data === 'string' && e.data.indexOf('"t":"page"') >= 0 });
  });
  return ws;
};
window.WebSocket.prototype = Real.prototype;
"""

# The page's own WebSocket round trip, a ping to its pong: the floor under
# any echo in the browser.
PING = """
const done = arguments[arguments.length - 1];
const ws = window.__ws;
ws.addEventListener('message', function got() {
  ws.removeEventListener('message', got);
  done(performance.now() - t0);
});
const t0 = performance.now();
ws.send('ping');
"""

# A key typed on the page, and the time until the screen shows it.
TYPE_AND_WAIT = """
const key = arguments[0], done = arguments[arguments.length - 1];
const screen = document.getElementById('screen');
const t0 = performance.now();
const seen = new MutationObserver(() => { seen.disconnect(); done(performance.now() - t0); });
seen.observe(screen, { childList: true, subtree: true, characterData: true });
document.dispatchEvent(new KeyboardEvent('keydown', { key: key, bubbles: true }));
setTimeout(() => { seen.disconnect(); done(-1); }, 2000);
"""


def spread(xs):
    xs = sorted(xs)
    pick = lambda q: xs[min(len(xs) - 1, int(q * len(xs)))]
    return statistics.median(xs), pick(0.9), pick(0.99), xs[-1]


def line(name, xs, unit="ms"):
    m, p90, p99, mx = spread(xs)
    print("  %-34s median %7.3f  p90 %7.3f  p99 %7.3f  max %7.3f %s (n=%d)"
          % (name, m, p90, p99, mx, unit, len(xs)))
    return m


def drain(fd, seconds):
    got = b""
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return got
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return got
        if not chunk:
            return got
        got += chunk


def door():
    root = remote_bbs()
    bbs, door_end = socket.socketpair()
    proc = start(root, stdin=door_end, stdout=door_end)
    door_end.close()
    caller = Caller(bbs)
    assert caller.wait(PROMPT)
    assert wait_for(lambda: os.path.exists(os.path.join(SOCKET_DIR, "node1.sock")))
    return proc, bbs, caller


def end_door(proc, bbs):
    bbs.close()
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def wakeups(pid, seconds):
    """(all wakeups, those that ended by the poll's timeout) of a process over
    the span, from strace of its polls."""
    out = tempfile.mktemp(prefix="yarrow-strace-")
    s = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=poll,ppoll,epoll_wait,epoll_pwait",
                          "-o", out, "-p", str(pid)], stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    s.send_signal(signal.SIGINT)
    s.wait()
    with open(out) as f:
        calls = [ln for ln in f if re.search(r"= \d+", ln)]
    os.unlink(out)
    timeouts = sum(1 for ln in calls if re.search(r"= 0( |$)", ln.strip()))
    return len(calls), timeouts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keys", type=int, default=100)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--pages", type=int, default=5)
    ap.add_argument("--idle-seconds", type=int, default=60)
    a = ap.parse_args()

    web = WebConsole()
    d = browser()
    d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORDER})
    d.set_script_timeout(10)
    results = {}
    try:
        proc, bbs, caller = door()
        d.get(web.url + "#token=" + web.token)
        assert wait_for(lambda: d.find_elements(By.CSS_SELECTOR, "#doors tr[data-node='1']"))
        d.find_element(By.CSS_SELECTOR, "#doors tr[data-node='1']").click()
        assert wait_for(lambda: d.find_element(By.ID, "door").is_displayed())
        term = pexpect.spawn(e2e.CONSOLE, ["1"], env=dict(os.environ, TERM="xterm-256color"),
                             dimensions=(25, 80), timeout=20)
        drain(term.child_fd, 1.0)

        # ---- bytes for a one-cell change: the caller types one character
        time.sleep(0.5)
        d.execute_script("window.__frames = []")
        bbs.sendall(b"x")
        time.sleep(0.5)
        frames = d.execute_script("return window.__frames.filter(f => f.binary).map(f => f.size)")
        wire = [s + 2 for s in frames]  # unmasked, short: two bytes of WebSocket header
        bbs.sendall(b"\b")
        time.sleep(0.3)

        # ---- key echo, browser and terminal interleaved, in rounds
        web_ms, term_ms = [], []
        round_of_web, round_of_term = [], []
        for i in range(a.keys):
            r = i * a.rounds // a.keys
            for key in ("x", "Backspace"):
                ms = d.execute_async_script(TYPE_AND_WAIT, key)
                if ms >= 0:
                    web_ms.append(ms)
                    round_of_web.append(r)
                drain(term.child_fd, 0.03)
                caller.read(limit_s=0.01)
                t0 = time.perf_counter()
                os.write(term.child_fd, b"x" if key == "x" else b"\x7f")
                if select.select([term.child_fd], [], [], 2)[0]:
                    term_ms.append((time.perf_counter() - t0) * 1000)
                    round_of_term.append(r)
                drain(term.child_fd, 0.03)
                caller.read(limit_s=0.01)

        rtt = [d.execute_async_script(PING) for _ in range(a.keys)]

        # ---- idle: the web console with the browser attached, then the terminal console
        drain(term.child_fd, 0.5)
        web_all, web_own = wakeups(web.proc.pid, a.idle_seconds)
        term_all, term_own = wakeups(term.pid, a.idle_seconds)
        term.terminate(force=True)
        d.find_element(By.ID, "detach").click()
        end_door(proc, bbs)

        # ---- page events: the browser beside the terminal watcher
        watch = pexpect.spawn(e2e.CONSOLE, ["--watch"], env=dict(os.environ, TERM="xterm-256color"),
                              dimensions=(25, 80), timeout=20)
        watch.expect("Watching for pages")
        page_web, page_term = [], []
        for i in range(a.pages):
            proc, bbs, caller = door()
            assert wait_for(lambda: d.find_elements(By.CSS_SELECTOR, "#doors tr[data-node='1']"))
            time.sleep(1.2)  # the watcher looks at the folder once a second
            bbs.sendall(b"help")
            caller.wait(b"help")
            d.execute_script("window.__frames = []")
            drain(watch.child_fd, 0.05)
            t0 = time.time() * 1000
            bbs.sendall(b"\r")
            seen = b""
            while b"pages:" not in seen and time.time() * 1000 - t0 < 5000:
                if select.select([watch.child_fd], [], [], 0.5)[0]:
                    seen += os.read(watch.child_fd, 4096)
            if b"pages:" in seen:
                page_term.append(time.time() * 1000 - t0)
            assert wait_for(lambda: d.execute_script("return window.__frames.some(f => f.page)"), 5)
            at = d.execute_script("return window.__frames.find(f => f.page).at")
            page_web.append(at - t0)
            bbs.sendall(b" ")  # any key ends the page
            end_door(proc, bbs)
            assert wait_for(lambda: not d.find_elements(By.CSS_SELECTOR, "#doors tr"))
        watch.terminate(force=True)
    finally:
        d.quit()
        shutil.rmtree(d.profile_dir, True)
        web.stop()

    print("Web console beside the terminal console, one run")
    print("key echo (key typed to its echo shown):")
    mt = line("terminal yarrow-console", term_ms)
    mw = line("browser", web_ms)
    print("  browser / terminal, median: %.2f times (goal: within 2)" % (mw / mt))
    ratios = []
    for r in range(a.rounds):
        w = [x for x, k in zip(web_ms, round_of_web) if k == r]
        t = [x for x, k in zip(term_ms, round_of_term) if k == r]
        if w and t:
            ratios.append(statistics.median(w) / statistics.median(t))
    if ratios:
        ratios.sort()
        print("  browser / terminal, per round (%d rounds): median %.2f (p10-p90 %.2f-%.2f)" % (
            len(ratios), statistics.median(ratios), ratios[int(0.1 * (len(ratios) - 1) + 0.5)],
            ratios[int(0.9 * (len(ratios) - 1) + 0.5)]))
    line("browser's WebSocket ping to pong", rtt)
    print("page event (caller's Enter to the page shown):")
    line("terminal yarrow-console --watch", page_term)
    mp = line("browser", page_web)
    print("  browser, median: %.1f ms (goal: within 100 ms)" % mp)
    per_min = 60.0 / a.idle_seconds
    print("idle, one console attached to a door at its prompt, %d s:" % a.idle_seconds)
    print("  %-34s %5.1f wakeups a minute, %4.1f of its own" %
          ("terminal yarrow-console", term_all * per_min, term_own * per_min))
    print("  %-34s %5.1f wakeups a minute, %4.1f of its own (goal: at most 2)" %
          ("web console, browser attached", web_all * per_min, web_own * per_min))
    print("one-cell change: WebSocket frames of %s bytes on the wire (goal: at most 32)" %
          ", ".join(str(w) for w in wire))


if __name__ == "__main__":
    main()
