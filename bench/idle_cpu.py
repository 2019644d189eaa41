#!/usr/bin/python3
"""CPU time of an idle door on the real host: the real binary in a pty on a
copy of the sample BBS, left alone for a while in one of its waits.

    bench/idle_cpu.py [--seconds 30] [--scenario key|chat|remote] [--binary build/yarrow]

key:    a local session waiting at the reason prompt (the key wait);
chat:   the same after F10, in the split-screen chat with nobody typing;
remote: a caller on a socket line, the door waiting at the reason prompt.
Prints the door's user+system CPU time over the wait and its share of one core.
"""

import argparse
import os
import socket
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
os.environ.setdefault("YARROW_SOURCE_DIR", os.path.join(here, ".."))
import yarrow_e2e as e2e  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def drain(fd, seconds, screen=None):
    """Reads what the door writes for a while, into screen when given."""
    import select
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], max(0, end - time.time()))
        if r:
            try:
                data = os.read(fd, 65536)
            except OSError:
                return
            if screen:
                screen.feed(data)


def wait_for_chat(fd, seconds=10):
    """Watches the local screen until the chat is drawn: a figure taken in
    any other wait would be the wrong one."""
    screen = e2e.Screen()
    end = time.time() + seconds
    while time.time() < end:
        drain(fd, 0.2, screen)
        if "Chat Mode" in screen.text() or "Chat mode entered" in screen.text():
            return
    sys.exit("F10 did not start the chat; the screen:\n" + screen.text())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--scenario", choices=["key", "chat", "remote"], default="key")
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "yarrow"))
    a = ap.parse_args()
    e2e.BINARY = os.path.abspath(a.binary)
    root = e2e.sample_bbs()
    caller = None
    if a.scenario == "remote":
        e2e.write_door_sys(root)
        door_end, caller = socket.socketpair()
        os.set_inheritable(door_end.fileno(), True)
        door = e2e.spawn_remote(root, door_end.fileno())
        door_end.close()
        fd, pid = door.fd, door.pid
    else:
        child = e2e.spawn_local(root)
        child.expect(b"name: ")
        child.send(b"Bench Sysop\r")
        fd, pid = child.child_fd, child.pid
    drain(fd, 2.0)
    if a.scenario == "chat":
        os.write(fd, b"\x1b[21~")
        wait_for_chat(fd)
    start_cpu, start = cpu_seconds(pid), time.time()
    if caller:
        caller.setblocking(False)
    while time.time() - start < a.seconds:
        drain(fd, 0.5)
        if caller:
            try:
                caller.recv(65536)
            except BlockingIOError:
                pass
    used, wall = cpu_seconds(pid) - start_cpu, time.time() - start
    print("scenario=%s wall=%.1fs cpu=%.3fs share=%.3f%% of one core"
          % (a.scenario, wall, used, 100 * used / wall))
    os.kill(pid, 15)


if __name__ == "__main__":
    main()
