#!/usr/bin/python3
"""Figures for the door's serial lines (docs/performance.md, "Serial lines").

    bench/serial_lines.py BUILD_DIR [output|idle|echo|echo-interleaved ...] [--rounds=N]
                          [--sizes=64K,256K,1M,4M,16M] [--streams=text,art,cup]
                          [--lines=socket,pty] [--also=BUILD_DIR,...]

output: the three streams of bench/streams.h (text, ANSI art, one CUP per
        glyph) at each size, shown to the caller by door_write with the
        sysop's screen drawn on a terminal (a pty drained by a program of
        its own), beside cat of the same file on the same kind of line
        (socket: a socketpair; pty: a raw pty), in rounds: each round runs
        every case once, the door and cat one after the other. Time is from
        the start of the process to its exit with the last byte read; CPU
        is the process's own (all its threads). Per case: the median and
        p10-p90 of the per-round ratios door / cat, and of the per-MiB
        slopes of a straight-line fit of time over the sizes from 1 MiB;
        then write and futex calls per KiB (strace -f -c) at 1 MiB. --also
        puts other builds of the door in the same rounds (as "door DIR").
idle:   CPU used while the door waits 30 s in door_get_key for a remote key.
echo:   key echo round trips over a pty and over a plain TCP socket on
        loopback, beside a minimal C echo on the same kind of line (median and
        99th percentile), a few milliseconds between keys.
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
OPTIONS = dict(a[2:].split("=", 1) for a in sys.argv[2:] if a.startswith("--") and "=" in a)
WHAT = [a for a in sys.argv[2:] if not a.startswith("--")] or [
    "output", "idle", "echo", "echo-interleaved"]
MIB = 1 << 20
# The gap between keys: an echo that is still on its way when the next key
# is typed would add its time to the next one's.
KEY_GAP_S = 0.003


def size_name(size):
    return "%d MiB" % (size // MIB) if size >= MIB else "%d KiB" % (size // 1024)


def size_of(text):
    units = {"K": 1 << 10, "M": 1 << 20}
    return int(text[:-1]) * units[text[-1]] if text[-1] in units else int(text)


def quantile(values, q):
    v = sorted(values)
    return v[int(q * (len(v) - 1) + 0.5)]


def spread(values, fmt="%.2f"):
    return (fmt + " (" + fmt + "-" + fmt + ")") % (
        statistics.median(values), quantile(values, 0.1), quantile(values, 0.9))


def slope(xs, ys):
    """The per-unit slope of the least-squares line through the points."""
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def stream_file(directory, name, size):
    path = os.path.join(directory, "%s-%d" % (name, size))
    with open(path, "wb") as f:
        subprocess.run([DRIVER, "stream", name, str(size)], stdout=f, check=True)
    return path


def drain(fd, proc):
    """Reads fd until the writer is gone; returns the byte count."""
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
        total += len(chunk)
    return total


def strace_calls(log, names):
    calls = dict.fromkeys(names, 0)
    with open(log) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(\d+\s+)?(\w+)$", line)
            if m and m.group(3) in calls:
                calls[m.group(3)] = int(m.group(1))
    return calls


def sysop_screen():
    """A pty of 80x25 for the door's local console, as a sysop's terminal;
    returns (master, slave). The bench drains the master like a terminal."""
    import fcntl
    import struct
    import termios
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    return master, slave


def run_output(kind, command, trace=None):
    """command: a list, with the line given as FD (the door) or as standard
    output (cat). The door draws its screen on a pty of its own meanwhile.
    Returns (bytes read, wall seconds, CPU seconds, traced calls)."""
    log = tempfile.mktemp()
    prefix = ["strace", "-f", "-c", "-e", "trace=" + ",".join(trace), "-o", log] if trace else []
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
    total = drain(line_r, proc)
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    seconds = time.monotonic() - start
    cpu = usage.ru_utime + usage.ru_stime
    if kind == "socket":
        reader.close()
    else:
        os.close(line_r)
    if drainer is not None:
        drainer.wait()
    calls = None
    if trace:
        calls = strace_calls(log, trace)
        os.unlink(log)
    return total, seconds, cpu, calls


def output():
    rounds = int(OPTIONS.get("rounds", "9"))
    sizes = [size_of(t) for t in OPTIONS.get("sizes", "64K,256K,1M,4M,16M").split(",")]
    streams = OPTIONS.get("streams", "text,art,cup").split(",")
    lines = OPTIONS.get("lines", "socket,pty").split(",")
    fit = [s for s in sizes if s >= MIB] if len([s for s in sizes if s >= MIB]) >= 2 else sizes
    directory = tempfile.mkdtemp()
    files = {(n, z): stream_file(directory, n, z) for n in streams for z in sizes}
    def door_of(build):
        return [os.path.join(build, "bench", "serial_lines"), "--console=terminal",
                "--com1=fd:FD", "output"]
    door = door_of(BUILD)
    # Other builds of the door (--also=DIR,DIR), measured in the same rounds.
    doors = [("door", door)] + [("door " + d, door_of(d))
                                for d in OPTIONS.get("also", "").split(",") if d]
    # (line, stream, size, who) -> a (wall, cpu) per round
    runs = {}
    for r in range(rounds):
        for kind in lines:
            for name in streams:
                for size in sizes:
                    path = files[(name, size)]
                    # Half the rounds start with cat, half end with it.
                    order = [(who, cmd + [path]) for who, cmd in doors] + [("cat", ["cat", path])]
                    for who, cmd in (order if r % 2 == 0 else order[::-1]):
                        _, wall, cpu, _ = run_output(kind, cmd)
                        runs.setdefault((kind, name, size, who), []).append((wall, cpu))
    print("%d rounds; median (p10-p90) over the rounds; slopes fitted over %s\n" % (
        rounds, ", ".join(size_name(s) for s in fit)))
    print("| line | stream | door | door, ms per MiB | cat, ms per MiB | door / cat per MiB |"
          " door / cat at %s | door / cat at %s | CPU ms per MiB, door | cat |"
          " CPU per MiB, door / cat |" % (size_name(sizes[0]), size_name(sizes[-1])))
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    xs = [z / MIB for z in fit]
    for kind in lines:
        for name in streams:
            def slopes_of(who, k):
                return [slope(xs, [runs[(kind, name, z, who)][r][k] * 1e3 for z in fit])
                        for r in range(rounds)]

            def ratios(a, b):
                return [x / y for x, y in zip(a, b)]
            cat = (slopes_of("cat", 0), slopes_of("cat", 1))
            for who, _ in doors:
                wall, cpu = slopes_of(who, 0), slopes_of(who, 1)

                def ratio_at(size):
                    return ratios([d[0] for d in runs[(kind, name, size, who)]],
                                  [c[0] for c in runs[(kind, name, size, "cat")]])
                print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    kind, name, who, spread(wall), spread(cat[0]), spread(ratios(wall, cat[0])),
                    spread(ratio_at(sizes[0])), spread(ratio_at(sizes[-1])),
                    spread(cpu), spread(cat[1]), spread(ratios(cpu, cat[1]))))
    print("\nThe door's system calls at 1 MiB (strace -f -c), per KiB of the wire\n")
    print("| line | stream | bytes | write calls per KiB | futex calls per KiB |")
    print("|---|---|---|---|---|")
    for kind in lines:
        for name in streams:
            path = stream_file(directory, name, MIB)
            total, _, _, calls = run_output(kind, door + [path], ("write", "futex"))
            print("| %s | %s | %d | %.3f | %.3f |" % (
                kind, name, total, calls["write"] / (total / 1024), calls["futex"] / (total / 1024)))
    for path in os.listdir(directory):
        os.unlink(os.path.join(directory, path))
    os.rmdir(directory)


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
        time.sleep(KEY_GAP_S)
    return statistics.median(times), quantile(times, 0.99)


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
            time.sleep(KEY_GAP_S)
    for master, proc in ends:
        os.write(master, b"\x04")
        proc.wait()
        os.close(master)
    out = []
    for t in times:
        out.append((statistics.median(t), quantile(t, 0.99)))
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
