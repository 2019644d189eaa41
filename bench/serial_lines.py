#!/usr/bin/python3
"""Figures for the door's serial lines (docs/performance.md, "Serial lines").

    bench/serial_lines.py BUILD_DIR [output|idle|echo|echo-interleaved ...]

output: 1 MiB of text shown to the caller over a socket and over a pty, by
        door_show_file (the caller answers N at the first more-prompt, so
        the rest goes nonstop) and by door_puts, with the sysop's screen
        drawn on a terminal (a pty the bench reads), beside cat of the same
        file on the same kind of line: time from the start of the process
        to the last byte at the reader, bytes per second and write system
        calls per KiB (strace -f -c).
idle:   CPU used while the door waits 30 s in door_get_key for a remote key.
echo:   key echo round trips over a pty and over a plain TCP socket on
        loopback, beside a minimal C echo on the same kind of line (median and
        99th percentile).
echo-interleaved: the door's echo and the C echo, each on a raw pty of its
        own, both running, the keys sent to them in turn.
"""

import os
import re
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
DRIVER = os.path.join(BUILD, "bench", "serial_lines")
C_ECHO = os.path.join(BUILD, "bench", "c_echo")
WHAT = sys.argv[2:] or ["output", "idle", "echo", "echo-interleaved"]


def text_file():
    line = ("The quick brown fox jumps over the lazy dog; pack my box with five dozen "
            "jugs.")[:79] + "\n"
    data = (line * (1024 * 1024 // len(line) + 1))[:1024 * 1024]
    f = tempfile.NamedTemporaryFile("w", delete=False, suffix=".txt")
    f.write(data)
    f.close()
    return f.name


def drain(fd, proc, answer=b""):
    """Reads fd until the writer is gone; returns the byte count. The answer
    is typed once the first bytes came (the port is open by then)."""
    total = 0
    while True:
        r, _, _ = select.select([fd], [], [], 0.5)
        if not r:
            if proc.poll() is not None:
                break
            continue
        try:
            chunk = os.read(fd, 1 << 16)
        except OSError:
            break
        if not chunk:
            break
        if answer:
            os.write(fd, answer)
            answer = b""
        total += len(chunk)
    return total


def strace_writes(log):
    with open(log) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(\d+\s+)?write$", line)
            if m:
                return int(m.group(1))
    return 0


def sysop_screen():
    """A pty of 80x25 for the door's local console, as a sysop's terminal;
    returns (master, slave). The bench drains the master like a terminal."""
    import fcntl
    import struct
    import termios
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    return master, slave


def run_output(kind, command, trace, answer=b""):
    """command: a list, with the line given as FD (the door) or as standard
    output (cat). The door draws its screen on a pty of its own meanwhile;
    answer is what the caller types at once."""
    log = tempfile.mktemp()
    prefix = ["strace", "-f", "-c", "-e", "trace=write", "-o", log] if trace else []
    is_cat = "cat" in command[0]
    if kind == "socket":
        reader, writer = socket.socketpair()
        line_r, line_w = reader.fileno(), writer.fileno()
    else:
        import tty
        line_r, line_w = os.openpty()
        tty.setraw(line_w)
    args = [a.replace("FD", str(line_w)) for a in command]
    env = dict(os.environ, TERM="xterm-256color")
    drainer = None
    if not is_cat:
        # The sysop's terminal is a program of its own, as a terminal
        # emulator is (a thread here would share the reader's lock), and is
        # running before the clock starts.
        screen, slave = sysop_screen()
        drainer = subprocess.Popen(["cat"], stdin=screen, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        os.close(screen)
    start = time.monotonic()
    if is_cat:
        proc = subprocess.Popen(prefix + args, stdout=line_w, stdin=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    else:
        proc = subprocess.Popen(prefix + args, stdin=slave, stdout=slave,
                                stderr=subprocess.DEVNULL, pass_fds=(line_w,), env=env,
                                start_new_session=True)
        os.close(slave)
    if kind == "socket":
        writer.close()
    else:
        os.close(line_w)
    total = drain(line_r, proc, answer)
    proc.wait()
    seconds = time.monotonic() - start
    if kind == "socket":
        reader.close()
    else:
        os.close(line_r)
    if drainer is not None:
        drainer.wait()
    writes = strace_writes(log) if trace else None
    if trace:
        os.unlink(log)
    return total, seconds, writes


def output():
    path = text_file()
    print("| line | sender | bytes | ms | MB/s | write calls | calls per KiB |")
    print("|---|---|---|---|---|---|---|")
    for kind in ("socket", "pty"):
        door = [DRIVER, "--console=terminal", "--com1=fd:FD"]
        senders = {
            "door_show_file": (door + ["show", path], b"N"),
            "door_puts": (door + ["output", path], b""),
            "cat": (["cat", path], b""),
        }
        best = {}
        # Interleaved, best of eleven each, so that all see the same machine
        # (others share it, and a single run can take twice as long).
        for _ in range(11):
            for name, (cmd, answer) in senders.items():
                r = run_output(kind, cmd, False, answer)
                if name not in best or r[1] < best[name][1]:
                    best[name] = r
        for name, (cmd, answer) in senders.items():
            total, seconds, _ = best[name]
            _, _, writes = run_output(kind, cmd, True, answer)
            print("| %s | %s | %d | %.1f | %.1f | %d | %.2f |" % (
                kind, name, total, seconds * 1e3, total / seconds / 1e6, writes,
                writes / (total / 1024)))
        for name in ("door_show_file", "door_puts"):
            ratio = best["cat"][1] / best[name][1]
            print("| %s | %s/cat rate | | | %.3f (1/%.1f) | | |" % (kind, name, ratio, 1 / ratio))
    os.unlink(path)


def idle(seconds=30):
    reader, writer = socket.socketpair()
    fd = writer.fileno()
    proc = subprocess.Popen([DRIVER, "--com1=fd:%d" % fd, "idle"], pass_fds=(fd,),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    writer.close()
    time.sleep(seconds)
    reader.send(b"x")
    err = proc.communicate()[1].decode()
    cpu = float(re.search(r"cpu_s ([\d.]+)", err).group(1))
    print("idle wait for a remote key: %.3f s CPU over %d s = %.2f%% of one core"
          % (cpu, seconds, 100 * cpu / seconds))
    reader.close()


def round_trips(send, recv, n=300):
    times = []
    for i in range(n):
        b = bytes([ord("a") + i % 26])
        t = time.perf_counter()
        send(b)
        got = b""
        while b not in got:
            got += recv()
        times.append((time.perf_counter() - t) * 1e6)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.99) - 1]


def echo_pty(command):
    master, slave = os.openpty()
    proc = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL)
    os.close(slave)
    time.sleep(0.5)
    while select.select([master], [], [], 0.2)[0]:
        os.read(master, 4096)
    result = round_trips(lambda b: os.write(master, b), lambda: os.read(master, 4096))
    os.write(master, b"\x04")
    proc.wait()
    os.close(master)
    return result


def echo_pty_interleaved(commands, n=400):
    """Each command on a raw pty of its own, all running at once; the keys
    go to them in turn, one round trip at a time, so that every program
    sees the same machine. Returns (median, p99) per command."""
    ends = []
    for command in commands:
        master, slave = os.openpty()
        proc = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL)
        os.close(slave)
        ends.append((master, proc))
    time.sleep(0.5)
    for master, _ in ends:
        while select.select([master], [], [], 0.2)[0]:
            os.read(master, 4096)
    times = [[] for _ in ends]
    for i in range(n):
        b = bytes([ord("a") + i % 26])
        for k, (master, _) in enumerate(ends):
            t = time.perf_counter()
            os.write(master, b)
            got = b""
            while b not in got:
                got += os.read(master, 4096)
            times[k].append((time.perf_counter() - t) * 1e6)
    for master, proc in ends:
        os.write(master, b"\x04")
        proc.wait()
        os.close(master)
    out = []
    for t in times:
        t.sort()
        out.append((statistics.median(t), t[int(len(t) * 0.99) - 1]))
    return out


def echo_interleaved():
    (door_med, door_p99), (c_med, c_p99) = echo_pty_interleaved(
        [[DRIVER, "--com1=stdio", "echo"], [C_ECHO, "stdio"]])
    print("| line | echo | median µs | p99 µs |")
    print("|---|---|---|---|")
    print("| pty, interleaved | door | %.0f | %.0f |" % (door_med, door_p99))
    print("| pty, interleaved | C echo | %.0f | %.0f |" % (c_med, c_p99))
    print("| pty, interleaved | door / C echo | %.2f | %.2f |" % (door_med / c_med,
                                                                   door_p99 / c_p99))


def tcp_pair():
    """A connected TCP loopback pair: (our end, the end handed to the echo)."""
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(1)
    ours = socket.create_connection(ls.getsockname())
    theirs, _ = ls.accept()
    ls.close()
    for s in (ours, theirs):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return ours, theirs


def echo_tcp(command):
    """command: a list in which FD stands for the echo's end of the connection.
    The door and the C echo get the same kind of line, a plain TCP socket on
    loopback, so the two figures differ only by the program."""
    ours, theirs = tcp_pair()
    fd = theirs.fileno()
    args = [a.replace("FD", str(fd)) for a in command]
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, pass_fds=(fd,))
    theirs.close()
    # Bytes that arrive before the door has opened its port are lost, as on
    # a PC: knock until the echo answers, then take what is left.
    while True:
        ours.sendall(b"!")
        if select.select([ours], [], [], 0.2)[0] and b"!" in ours.recv(4096):
            break
    while select.select([ours], [], [], 0.2)[0]:
        ours.recv(4096)
    result = round_trips(ours.sendall, lambda: ours.recv(4096))
    ours.sendall(b"\x04")
    proc.wait()
    ours.close()
    return result


def echo():
    print("| line | echo | median µs | p99 µs |")
    print("|---|---|---|---|")
    rows = [
        ("pty", "door", lambda: echo_pty([DRIVER, "--com1=stdio", "echo"])),
        ("pty", "C echo", lambda: echo_pty([C_ECHO, "stdio"])),
        ("TCP loopback", "door", lambda: echo_tcp([DRIVER, "--com1=fd:FD", "echo"])),
        ("TCP loopback", "C echo", lambda: echo_tcp([C_ECHO, "fd", "FD"])),
    ]
    for line, who, run in rows:
        med, p99 = run()
        print("| %s | %s | %.0f | %.0f |" % (line, who, med, p99))


for w in WHAT:
    {"output": output, "idle": idle, "echo": echo, "echo-interleaved": echo_interleaved}[w]()
