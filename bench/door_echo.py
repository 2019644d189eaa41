#!/usr/bin/python3
"""The real door's key echo and its alarm's first text, beside their
references in the same rounds (docs/performance.md, "The real door").

    bench/door_echo.py [echo] [alarm] [--rounds 5] [--keys 200] [--runs 20]
                       [--build build] [--also OTHER_BUILD,...]

echo:  the door (build/yarrow) on a copy of the sample BBS at its reason
       prompt, a key typed and the first byte of its echo timed, the keys
       alternately a letter and a backspace:
         local:    a local session, the key typed on the door's terminal (a
                   pty of 80x25) and its echo read there;
         remote:   a caller on a TCP connection over loopback (both ends
                   TCP_NODELAY), the door's terminal a pty of 80x25 drained
                   by a program of its own (cat), as a terminal emulator
                   drains it;
         headless: the same caller, the door with --console=none;
       beside c_echo (build/bench/c_echo) on a pty (for local) and on a TCP
       connection (for remote and headless). Every door and echo runs at
       once and the keys go to them in turn, one round trip at a time, so
       all see the same machine. Per round the median and p99 of each; the
       table gives the median and p10-p90 over the rounds of those, and of
       the per-round ratios to the C echo.
alarm: a remote caller types a reason and Enter; the time until the
       alarm's first text ("Paging") reaches the caller's socket, with
       --notify-mqtt (a broker on this machine that takes the connection and
       says nothing) and without it, the two taken in turn, --runs each.
--also puts other builds' doors in the same rounds.
"""

import argparse
import os
import select
import socket
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
os.environ.setdefault("YARROW_SOURCE_DIR", os.path.join(here, ".."))
import yarrow_e2e as e2e  # noqa: E402

KEY_GAP_S = 0.003


def quantile(values, q):
    v = sorted(values)
    return v[int(q * (len(v) - 1) + 0.5)]


def spread(values, fmt="%.3f"):
    return (fmt + " (" + fmt + "-" + fmt + ")") % (
        statistics.median(values), quantile(values, 0.1), quantile(values, 0.9))


def tcp_pair():
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(1)
    ours = socket.create_connection(ls.getsockname())
    theirs, _ = ls.accept()
    ls.close()
    for s in (ours, theirs):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return ours, theirs


def read_some(fd, limit_s):
    if not select.select([fd], [], [], limit_s)[0]:
        return b""
    try:
        return os.read(fd, 65536)
    except OSError:
        return b""


class Echoer:
    """Something that echoes keys: a key is written to send_fd and its echo
    read from recv_fd; stop() ends it."""

    def __init__(self, name, send_fd, recv_fd, stop):
        self.name, self.send_fd, self.recv_fd, self.stop = name, send_fd, recv_fd, stop

    def drain(self):
        while read_some(self.recv_fd, 0):
            pass


def door_local(binary):
    e2e.BINARY = binary
    root = e2e.sample_bbs()
    child = e2e.spawn_local(root, "--speaker=none")
    child.expect(b"name: ")
    child.send(b"Bench Caller\r")
    child.expect(b"speak to")
    return Echoer("local", child.child_fd, child.child_fd,
                  stop=lambda: child.kill(9))


def sysop_terminal():
    """A pty of 80x25 for the door's own screen, drained by a program of
    its own as a terminal emulator drains it; returns (slave, drainer)."""
    import fcntl
    import struct
    import termios
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    drainer = subprocess.Popen(["cat"], stdin=master, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    os.close(master)
    return slave, drainer


def door_remote(binary, name, *extra):
    root = e2e.sample_bbs()
    e2e.write_door_sys(root)
    ours, theirs = tcp_pair()
    slave, drainer = sysop_terminal()
    args = [binary, "--drive", "C=" + root, "--com1=fd:%d" % theirs.fileno(), "--speaker=none",
            *extra, "door.cfg"]
    door = subprocess.Popen(args, cwd=e2e.door_dir(root), stdin=slave, stdout=slave, stderr=slave,
                            pass_fds=(theirs.fileno(),), start_new_session=True,
                            env=dict(os.environ, TERM="xterm-256color"))
    os.close(slave)
    theirs.close()
    got = b""
    end = time.monotonic() + 10
    while b"speak to" not in got and time.monotonic() < end:
        got += read_some(ours.fileno(), 0.2)
    if b"speak to" not in got:
        sys.exit("%s: the door did not reach the reason prompt" % name)

    def stop():
        door.kill()
        door.wait()
        drainer.kill()
        ours.close()
    return Echoer(name, ours.fileno(), ours.fileno(), stop=stop)


def c_echo_pty(build):
    import pty
    import tty
    master, slave = pty.openpty()
    tty.setraw(slave)
    p = subprocess.Popen([os.path.join(build, "bench", "c_echo"), "stdio"], stdin=slave,
                         stdout=slave, stderr=subprocess.DEVNULL)
    os.close(slave)
    return Echoer("C echo, pty", master, master, stop=lambda: p.kill())


def c_echo_tcp(build):
    ours, theirs = tcp_pair()
    fd = theirs.fileno()
    p = subprocess.Popen([os.path.join(build, "bench", "c_echo"), "fd", str(fd)],
                         pass_fds=(fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    theirs.close()
    while True:
        ours.sendall(b"!")
        if select.select([ours], [], [], 0.2)[0] and b"!" in ours.recv(4096):
            break

    def stop():
        p.kill()
        ours.close()
    return Echoer("C echo, TCP", ours.fileno(), ours.fileno(), stop=stop)


def round_trip(e, key):
    """Microseconds from the key's write to the first byte of its echo."""
    t = time.perf_counter()
    os.write(e.send_fd, key)
    if not select.select([e.recv_fd], [], [], 1.0)[0]:
        return None
    done = time.perf_counter()
    os.read(e.recv_fd, 65536)
    return (done - t) * 1e6


def echo(a):
    builds = [a.build] + [b for b in a.also.split(",") if b]
    echoers = []
    for b in builds:
        tag = "" if b == a.build else " [%s]" % b
        binary = os.path.abspath(os.path.join(b, "yarrow"))
        echoers.append(("local" + tag, door_local(binary)))
        echoers.append(("remote" + tag, door_remote(binary, "remote" + tag)))
        echoers.append(("headless" + tag, door_remote(binary, "headless" + tag,
                                                       "--console=none")))
    echoers.append(("C pty", c_echo_pty(a.build)))
    echoers.append(("C TCP", c_echo_tcp(a.build)))
    time.sleep(0.5)
    for _, e in echoers:
        e.drain()
    # who -> [(median, p99) per round]
    per_round = {n: [] for n, _ in echoers}
    for r in range(a.rounds):
        times = {n: [] for n, _ in echoers}
        for i in range(a.keys):
            # A letter, then a backspace that rubs it out (Ctrl-H).
            key = b"a" if i % 2 == 0 else b"\b"
            order = echoers if (i + r) % 2 == 0 else echoers[::-1]
            for n, e in order:
                t = round_trip(e, key)
                if t is not None:
                    times[n].append(t)
                time.sleep(KEY_GAP_S)
                e.drain()
        for n in times:
            if times[n]:
                per_round[n].append((statistics.median(times[n]), quantile(times[n], 0.99)))
    for _, e in echoers:
        e.stop()
    print("%d rounds of %d keys each (a letter, then a backspace); median (p10-p90) over the "
          "rounds, in ms\n" % (a.rounds, a.keys))
    print("| echo | median | p99 | reference | its median | its p99 | median / reference's "
          "| p99 / reference's |")
    print("|---|---|---|---|---|---|---|---|")
    for n, _ in echoers:
        if n.startswith("C "):
            continue
        ref = "C pty" if n.startswith("local") else "C TCP"
        mine, theirs = per_round[n], per_round[ref]
        k = min(len(mine), len(theirs))
        print("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            n, spread([m[0] / 1e3 for m in mine]), spread([m[1] / 1e3 for m in mine]),
            "C echo, " + ref[2:], spread([t[0] / 1e3 for t in theirs]),
            spread([t[1] / 1e3 for t in theirs]),
            spread([mine[i][0] / theirs[i][0] for i in range(k)], "%.2f"),
            spread([mine[i][1] / theirs[i][1] for i in range(k)], "%.2f")))


def silent_broker():
    """A listener that takes MQTT connections and never answers: the
    notification's process waits on it, the door does not."""
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(64)
    return ls


def alarm_once(binary, extra):
    e2e.BINARY = binary
    root = e2e.sample_bbs()
    e2e.write_door_sys(root)
    door_end, caller = socket.socketpair()
    os.set_inheritable(door_end.fileno(), True)
    door = e2e.spawn_remote(root, door_end.fileno(), "--speaker=none", *extra)
    door_end.close()
    got = b""
    end = time.monotonic() + 10
    while b"speak to" not in got and time.monotonic() < end:
        got += read_some(caller.fileno(), 0.2)
        read_some(door.fd, 0)
    caller.sendall(b"bench")
    time.sleep(0.2)
    while read_some(caller.fileno(), 0.05):
        pass
    t = time.perf_counter()
    caller.sendall(b"\r")
    got = b""
    took = None
    while time.perf_counter() - t < 5:
        r = select.select([caller, door.fd], [], [], 1.0)[0]
        if door.fd in r:
            read_some(door.fd, 0)
        if caller in r:
            got += caller.recv(65536)
            if b"Paging" in got:
                took = (time.perf_counter() - t) * 1e3
                break
    door.kill(9)
    caller.close()
    return took


def alarm(a):
    broker = silent_broker()
    mqtt = ["--notify-mqtt=mqtt://127.0.0.1:%d/bench" % broker.getsockname()[1]]
    builds = [a.build] + [b for b in a.also.split(",") if b]
    results = {}
    for run in range(a.runs):
        for b in builds:
            binary = os.path.abspath(os.path.join(b, "yarrow"))
            cases = [("without", []), ("with MQTT", mqtt)]
            for name, extra in (cases if run % 2 == 0 else cases[::-1]):
                t = alarm_once(binary, extra)
                if t is not None:
                    results.setdefault((b, name), []).append(t)
    print("\nThe alarm's first text after the caller's Enter, ms, %d runs each, median "
          "(p10-p90)\n" % a.runs)
    print("| build | without | with --notify-mqtt | difference of medians |")
    print("|---|---|---|---|")
    for b in builds:
        w, m = results.get((b, "without"), [0]), results.get((b, "with MQTT"), [0])
        print("| %s | %s | %s | %.3f |" % (b, spread(w), spread(m),
                                           statistics.median(m) - statistics.median(w)))
    broker.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", nargs="*", default=["echo", "alarm"])
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--also", default="")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--keys", type=int, default=200)
    ap.add_argument("--runs", type=int, default=20)
    a = ap.parse_args()
    for w in a.what:
        {"echo": echo, "alarm": alarm}[w](a)


if __name__ == "__main__":
    main()
