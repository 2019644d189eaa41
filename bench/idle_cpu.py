#!/usr/bin/python3
"""What an idle door costs on the real host: the real binary in a pty on a
copy of the sample BBS, left alone in one of its waits, side by side with
the others in the same run.

    bench/idle_cpu.py [--seconds 150] [--scenario key,remote,chat] [--binary build/yarrow]
    bench/idle_cpu.py --scenario watch,watch-main --main-console OLD/yarrow-console --burst 64

key:    a local session waiting at the reason prompt (the key wait);
remote: a caller on a socket line, the door waiting at the reason prompt;
chat:   a local session after F10, in the split-screen chat with nobody typing;
alarm:  a local session in the page's alarm, which lasts 20 seconds: a run
        with it measures 14 seconds at most;
cat:    the baseline, a `cat` blocked in read() on a pty of its own;
watch:  yarrow-console --watch on a socket folder of its own with no door;
watch-main: the same with --main-console, a yarrow-console built from the
        main the change started from, in the same run.
--burst N: after the idle figures, N doors start at once on a folder of
        their own, each caller giving its reason as soon as the prompt
        comes; the time from each caller's Enter to the watcher's page line
        for that node, for yarrow-console --watch and (with --main-console)
        the starting main's, one after the other in the same run.
For each, over the same wall-clock span: the door's CPU time
(/proc/PID/task/*/schedstat, nanoseconds, all its threads), its wakeups
(voluntary and involuntary context switches from /proc/PID/task/*/status:
every return from a blocking wait is one), and the CPU and wakeups per
minute over the time each one was alive in the window. A door's key wait
ends itself after three idle minutes, so the window is shorter than that by
default; each one is checked to be alive (still waiting) when it ends, and
one that is not is reported with the time it lasted.
"""

import argparse
import os
import select
import socket
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
os.environ.setdefault("YARROW_SOURCE_DIR", os.path.join(here, ".."))
import yarrow_e2e as e2e  # noqa: E402


def tasks(pid):
    """Every thread of the process (the line's writer, a sound thread)."""
    return ["/proc/%d/task/%s" % (pid, t) for t in os.listdir("/proc/%d/task" % pid)]


def cpu_ns(pid):
    total = 0
    for t in tasks(pid):
        with open(t + "/schedstat") as f:
            total += int(f.read().split()[0])
    return total


def switches(pid):
    n = 0
    for t in tasks(pid):
        with open(t + "/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    n += int(line.split()[1])
    return n


def alive(pid):
    """True while the process runs (not yet a zombie)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def drain(fds, seconds, on_second=None):
    end = time.time() + seconds
    next_look = time.time() + 1
    while time.time() < end:
        if on_second and time.time() >= next_look:
            on_second()
            next_look += 1
        r, _, _ = select.select(fds, [], [], max(0.0, min(end, next_look) - time.time()))
        for fd in r:
            try:
                if isinstance(fd, socket.socket):
                    fd.recv(65536)
                else:
                    os.read(fd, 65536)
            except (OSError, BlockingIOError):
                fds.remove(fd)


def wait_for_chat(fd, seconds=10):
    """Watches the local screen until the chat is drawn: a figure taken in
    any other wait would be the wrong one."""
    screen = e2e.Screen()
    end = time.time() + seconds
    while time.time() < end:
        if select.select([fd], [], [], 0.2)[0]:
            screen.feed(os.read(fd, 65536))
        if "Chat Mode" in screen.text() or "Chat mode entered" in screen.text():
            return
    sys.exit("F10 did not start the chat; the screen:\n" + screen.text())


class Run:
    """One waiting program: its pid and the descriptors to keep drained."""

    def __init__(self, name, pid, fds, keep):
        self.name, self.pid, self.fds, self.keep = name, pid, fds, keep


def start_watcher(console, folder, **popen):
    return subprocess.Popen([console, "--watch", "--attach=" + folder], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **popen)


def own_folder(name):
    import tempfile
    d = tempfile.mkdtemp(prefix="yarrow-bench-%s-" % name)
    os.chmod(d, 0o700)
    return d


def start(scenario, consoles):
    if scenario in consoles:
        p = start_watcher(consoles[scenario], own_folder(scenario))
        return Run(scenario, p.pid, [p.stdout.fileno()], p)
    if scenario == "cat":
        import pty
        master, slave = pty.openpty()
        p = subprocess.Popen(["cat"], stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        return Run("cat", p.pid, [master], p)
    root = e2e.sample_bbs()
    if scenario == "remote":
        e2e.write_door_sys(root)
        door_end, caller = socket.socketpair()
        os.set_inheritable(door_end.fileno(), True)
        door = e2e.spawn_remote(root, door_end.fileno())
        door_end.close()
        caller.setblocking(False)
        return Run(scenario, door.pid, [door.fd, caller], (door, caller))
    child = e2e.spawn_local(root)
    child.expect(b"name: ")
    child.send(b"Bench Sysop\r")
    child.expect(b"speak to")
    if scenario == "alarm":
        child.send(b"bench\r")
        child.expect(b"Paging")
    return Run(scenario, child.pid, [child.child_fd], child)


def burst(console, doors):
    """N doors start at once in a folder the watcher watches; the time from
    each caller's Enter to the watcher's line for its node, in ms."""
    import re
    folder = own_folder("burst")
    watcher = start_watcher(console, folder)
    out = watcher.stdout.fileno()
    seen = b""
    while b"Watching for pages" not in seen:
        seen += os.read(out, 4096)
    roots = []
    for node in range(1, doors + 1):
        roots.append(e2e.sample_bbs())
        e2e.write_door_sys(roots[-1], node=node)
    callers, procs = {}, []
    for node, root in enumerate(roots, 1):  # all at once
        door_end, caller = socket.socketpair()
        procs.append(subprocess.Popen(
            [e2e.BINARY, "--drive", "C=" + root, "--attach=" + folder, "--speaker=none",
             "--console=none", "door.cfg"], cwd=e2e.door_dir(root), stdin=door_end,
            stdout=door_end, stderr=subprocess.DEVNULL))
        door_end.close()
        callers[caller] = [node, b""]
    # Each caller gives the reason as soon as its prompt comes.
    entered, paged = {}, {}
    line = re.compile(rb"node (\d+): .*? pages: burst (\d+)")
    end = time.time() + 30
    while len(paged) < doors and time.time() < end:
        fds = [out] + list(callers)
        for fd in select.select(fds, [], [], 0.5)[0]:
            if fd == out:
                seen += os.read(out, 65536)
                now = time.monotonic()
                for m in line.finditer(seen):
                    paged.setdefault(int(m.group(1)), now)
                continue
            node, got = callers[fd]
            got += fd.recv(65536)
            callers[fd][1] = got[-64:]
            if node not in entered and b"speak to" in got:
                fd.sendall(b"burst %d\r" % node)
                entered[node] = time.monotonic()
    for p in procs:
        p.kill()
        p.wait()
    watcher.kill()
    watcher.wait()
    return sorted((paged[n] - entered[n]) * 1000 for n in paged if n in entered), doors - len(paged)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=150)
    ap.add_argument("--scenario", default="key,remote,chat,cat",
                    help="comma-separated: key, remote, chat, alarm, cat")
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "yarrow"))
    ap.add_argument("--console", default=os.path.join(here, "..", "build", "yarrow-console"))
    ap.add_argument("--main-console", help="yarrow-console built from the starting main")
    ap.add_argument("--burst", type=int, default=0, help="doors starting at once, 0: none")
    a = ap.parse_args()
    e2e.BINARY = os.path.abspath(a.binary)
    consoles = {"watch": os.path.abspath(a.console)}
    if a.main_console:
        consoles["watch-main"] = os.path.abspath(a.main_console)
    names = [n for n in a.scenario.split(",") if n in consoles or not n.startswith("watch")]
    if "alarm" in names:
        a.seconds = min(a.seconds, 14.0)  # the alarm ends after 20 seconds
    runs = [start(s, consoles) for s in names]
    drain([fd for r in runs for fd in r.fds], 2.0)
    for r in runs:
        if r.name == "chat":
            os.write(r.fds[0], b"\x1b[21~")  # F10
            wait_for_chat(r.fds[0])
    drain([fd for r in runs for fd in r.fds], 2.0)
    before = {r.name: (cpu_ns(r.pid), switches(r.pid)) for r in runs}
    t0 = time.time()
    # The last figures seen while each one was alive, and when.
    last = {r.name: (before[r.name][0], before[r.name][1], t0) for r in runs}

    def look():
        for r in runs:
            if alive(r.pid):
                try:
                    last[r.name] = (cpu_ns(r.pid), switches(r.pid), time.time())
                except (OSError, ValueError):
                    pass
    drain([fd for r in runs for fd in r.fds], a.seconds, look)
    look()
    wall = time.time() - t0
    print("%-8s %10s %8s %12s %10s %12s %14s" % (
        "wait", "seconds", "alive", "CPU ms", "wakeups", "CPU ms/min", "wakeups/min"))
    for r in runs:
        cpu_now, wakes_now, seen = last[r.name]
        span = seen - t0
        cpu = (cpu_now - before[r.name][0]) / 1e6
        wakes = wakes_now - before[r.name][1]
        ok = alive(r.pid)
        per_min = 60 / span if span > 0 else 0
        print("%-8s %10.0f %8s %12.2f %10d %12.3f %14.2f" % (
            r.name, span, "yes" if ok else "NO", cpu, wakes, cpu * per_min, wakes * per_min))
        if not ok:
            print("  %s ended %.0f s into the %.0f s window: its rates are over the %.0f s it "
                  "was alive" % (r.name, span, wall, span))
    for r in runs:
        try:
            os.kill(r.pid, 15)
        except ProcessLookupError:
            pass
    if a.burst:
        print("\nwatcher burst of %d doors: Enter to the page line, ms" % a.burst)
        print("%-12s %8s %8s %8s %8s %8s" % ("console", "median", "p90", "min", "max", "missed"))
        for name in ("watch", "watch-main"):
            if name not in consoles:
                continue
            ms, missed = burst(consoles[name], a.burst)
            if not ms:
                print("%-12s no page seen" % name)
                continue
            print("%-12s %8.2f %8.2f %8.2f %8.2f %8d" % (
                name, ms[len(ms) // 2], ms[int(len(ms) * 0.9)], ms[0], ms[-1], missed))


if __name__ == "__main__":
    main()
