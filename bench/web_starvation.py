#!/usr/bin/python3
"""The web console held by an attacker, on the real binaries, in one run:

    bench/web_starvation.py [--rounds 20] [--idle 1000] [--slow 1000]
                            [--console build/yarrow-console] [--also OTHER_CONSOLE,...]

A door runs on node 1 (a remote caller at its reason prompt) and each
console (yarrow-console --web on loopback) serves it in turn. The sysop, a
round at a time: the sign-in with the token (POST /session), the WebSocket
of the signed-in page (its upgrade answered), and the attach to node 1 (its
first screen frame); each timed, and the three together. First with
nobody else there (the baseline), then while an attacker holds --idle
connections that never send a byte and --slow connections that send their
headers a byte a second, from 250 addresses of 127.0.0.0/8, opening again
every connection the console ends. Per console and condition the median
and p99 of each step; a step that takes over 20 s counts as 20 s and a
failure. Goal: every step within 1 s under attack, median and p99.
"""

import argparse
import http.client
import multiprocessing
import os
import resource
import selectors
import socket
import statistics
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
import test_web_console  # noqa: E402

LIMIT_S = 20.0


def door():
    root = remote_bbs()
    bbs, door_end = socket.socketpair()
    proc = start(root, stdin=door_end, stdout=door_end)
    door_end.close()
    caller = Caller(bbs)
    assert caller.wait(PROMPT)
    assert wait_for(lambda: os.path.exists(os.path.join(SOCKET_DIR, "node1.sock")))
    return proc, bbs, caller


def attacker(port, idle, slow, ready, stop):
    """Holds idle and slow-header connections until stop is set."""
    resource.setrlimit(resource.RLIMIT_NOFILE, (20000, 20000))
    sel = selectors.DefaultSelector()
    conns = {}  # socket -> kind
    n = [0]

    def opened(kind):
        n[0] += 1
        s = socket.socket()
        s.setblocking(False)
        s.bind(("127.0.1.%d" % (1 + n[0] % 250), 0))
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        conns[s] = [kind, 0]
        sel.register(s, selectors.EVENT_READ)

    for _ in range(idle):
        opened("idle")
    for _ in range(slow):
        opened("slow")
    ready.set()
    header = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 4000
    next_drip = time.monotonic()
    while not stop.is_set():
        for key, _ in sel.select(0.1):
            s = key.fileobj
            try:
                gone = not s.recv(4096)
            except BlockingIOError:
                gone = False
            except OSError:
                gone = True
            if gone:  # the console ended it: another takes its place
                kind = conns.pop(s)[0]
                sel.unregister(s)
                s.close()
                opened(kind)
        if time.monotonic() >= next_drip:
            next_drip += 1.0
            for s, state in list(conns.items()):
                if state[0] == "slow" and state[1] < len(header):
                    try:
                        s.send(header[state[1]:state[1] + 1])
                        state[1] += 1
                    except OSError:
                        pass
    for s in conns:
        s.close()


def ws_upgrade(port, cookie, key, timeout):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    proto = "yarrow, key." + key if key else "yarrow"
    s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://127.0.0.1:%d\r\n"
               "Cookie: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Protocol: %s\r\n\r\n" % (port, port, cookie, proto)).encode())
    got = b""
    while b"\r\n\r\n" not in got:
        chunk = s.recv(4096)
        if not chunk:
            raise OSError("closed")
        got += chunk
    if b" 101 " not in got.split(b"\r\n")[0]:
        raise OSError(got.split(b"\r\n")[0].decode())
    return s, got.split(b"\r\n\r\n", 1)[1]


def frames(s, rest):
    """Server frames (unmasked): (opcode, payload) as they come."""
    buf = rest
    while True:
        while len(buf) < 2 or len(buf) < header_len(buf) + payload_len(buf):
            chunk = s.recv(65536)
            if not chunk:
                return
            buf += chunk
        h, n = header_len(buf), payload_len(buf)
        yield buf[0] & 15, buf[h:h + n]
        buf = buf[h + n:]


def header_len(b):
    if len(b) < 2:
        return 2
    n = b[1] & 127
    return 2 if n < 126 else 4 if n == 126 else 10


def payload_len(b):
    if len(b) < header_len(b):
        return 1 << 30
    n = b[1] & 127
    if n == 126:
        return int.from_bytes(b[2:4], "big")
    if n == 127:
        return int.from_bytes(b[2:10], "big")
    return n


def sysop_round(port, token):
    """(sign-in, WebSocket, attach) in seconds; None for a step that failed."""
    times = [None, None, None]
    t = time.monotonic()
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=LIMIT_S)
        c.request("POST", "/session", body=token, headers={"Origin": "http://127.0.0.1:%d" % port})
        r = c.getresponse()
        r.read()
        c.close()
        if r.status != 204:
            return times
        cookie, key = r.getheader("Set-Cookie").split(";")[0], r.getheader("Yarrow-Key")
        times[0] = time.monotonic() - t
        t = time.monotonic()
        s, rest = ws_upgrade(port, cookie, key, LIMIT_S)
        times[1] = time.monotonic() - t
        t = time.monotonic()
        s.sendall(b"\x81\x88\0\0\0\0attach 1")
        for op, payload in frames(s, rest):
            if op == 2:  # the first screen
                times[2] = time.monotonic() - t
                break
        s.close()
    except OSError:
        pass
    return times


def spread(xs):
    xs = sorted(xs)
    return statistics.median(xs), xs[min(len(xs) - 1, int(0.99 * len(xs)))]


def run(console, rounds, idle, slow):
    folder = tempfile.mkdtemp(prefix="yarrow-starve-")
    os.environ["YARROW_CONSOLE_BINARY"] = console
    test_web_console.e2e.CONSOLE = console
    web = test_web_console.WebConsole(folder=folder)
    results = {}
    try:
        for condition in ("alone", "attacked"):
            stop = ready = proc = None
            if condition == "attacked":
                stop, ready = multiprocessing.Event(), multiprocessing.Event()
                proc = multiprocessing.Process(target=attacker, args=(web.port, idle, slow, ready, stop))
                proc.start()
                ready.wait(60)
                time.sleep(3)  # the connections are in
            got = [sysop_round(web.port, web.token) for _ in range(rounds)]
            results[condition] = got
            if proc:
                stop.set()
                proc.join(30)
            time.sleep(1)
    finally:
        web.stop()
    return results


def report(name, results):
    print(name)
    for condition, got in results.items():
        cells = []
        for i, step in enumerate(("sign-in", "WebSocket", "attach", "all three")):
            xs = [sum(r) if i == 3 and None not in r else (r[i] if i < 3 else None) for r in got]
            failed = sum(1 for x in xs if x is None)
            ms = [1000 * (LIMIT_S if x is None else x) for x in xs]
            m, p99 = spread(ms)
            cells.append("%s %.1f/%.1f%s" % (step, m, p99, " (%d failed)" % failed if failed else ""))
        print("  %-9s median/p99 ms: %s" % (condition, "; ".join(cells)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("--idle", type=int, default=1000)
    ap.add_argument("--slow", type=int, default=1000)
    ap.add_argument("--console", default=os.environ["YARROW_CONSOLE_BINARY"])
    ap.add_argument("--also", default="")
    a = ap.parse_args()
    resource.setrlimit(resource.RLIMIT_NOFILE, (20000, 20000))
    proc, bbs, caller = door()
    try:
        consoles = [a.console] + [c for c in a.also.split(",") if c]
        print("web console under %d idle and %d slow-header connections, %d rounds"
              % (a.idle, a.slow, a.rounds))
        for c in consoles:
            report(c, run(os.path.abspath(c), a.rounds, a.idle, a.slow))
    finally:
        bbs.close()
        if proc.poll() is None:
            proc.kill()
        proc.wait()


if __name__ == "__main__":
    main()
