#!/usr/bin/python3
"""The page history costs the caller nothing: the caller's Enter after the
reason to the alarm's first dot on the caller's line (the door raises the
page event between the two), on the real binary, with --page-history and
without it, interleaved page by page in one run:

    bench/page_history.py [--pages 40]

Each page is a door of its own for a remote caller on a socketpair, on a
scratch copy of the sample BBS; the history file is the same for every page
with history, so it grows as a sysop's does. Goal: the same median.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
os.environ.setdefault("YARROW_BINARY", os.path.join(here, "..", "build", "yarrow"))
os.environ.setdefault("YARROW_SOURCE_DIR", os.path.join(here, ".."))
import yarrow_e2e as e2e  # noqa: E402
from test_remote import PROMPT, read_until  # noqa: E402

# The first dot: black on black, then ". " after "Paging The Sysop. \b\b".
DOT = b"\x1b[0;30;40m. "


ending = []


def one_page(root, *machine):
    bbs, door_end = socket.socketpair()
    proc = subprocess.Popen(
        [e2e.BINARY, "--drive", "C=" + root, "--attach=none", "--speaker=none", *machine,
         "door.cfg"],
        cwd=e2e.door_dir(root), stdin=door_end, stdout=door_end, stderr=subprocess.DEVNULL)
    door_end.close()
    got = read_until(bbs.fileno(), PROMPT, 10)
    assert PROMPT in got, got
    bbs.sendall(b"why")
    time.sleep(0.05)  # the reason echoed, so that only Enter is timed
    read_until(bbs.fileno(), b"why", 5)
    start = time.perf_counter()
    bbs.sendall(b"\r")
    got = b""
    while DOT not in got:
        chunk = read_until(bbs.fileno(), DOT, 10)
        assert chunk, got
        got += chunk
    took = time.perf_counter() - start
    bbs.sendall(b"k")
    ending.append((proc, bbs))  # it ends in its own time, beside the next page
    return took * 1000


def summary(xs):
    xs = sorted(xs)
    q1, q3 = xs[len(xs) // 4], xs[(3 * len(xs)) // 4]
    return statistics.median(xs), q1, q3, xs[int(0.9 * (len(xs) - 1))]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--pages", type=int, default=40)
    a = p.parse_args()
    tmp = tempfile.mkdtemp(prefix="yarrow-bench-history-")
    try:
        root = os.path.join(tmp, "bbs")
        shutil.copytree(os.path.join(e2e.SOURCE, "examples"), root)
        e2e.write_door_sys(root, name="Bench Caller")
        db = os.path.join(root, "bbs", "history.db")
        off, on = [], []
        one_page(root)  # the page cache warmed for both
        for _ in range(a.pages):
            off.append(one_page(root))
            on.append(one_page(root, "--page-history=" + db))
        print("Enter after the reason to the alarm's first dot, %d pages each, one run" % a.pages)
        for name, xs in (("without --page-history", off), ("with --page-history", on)):
            m, q1, q3, p90 = summary(xs)
            print("  %-24s median %6.2f ms  quartiles %6.2f-%6.2f  p90 %6.2f" % (name, m, q1, q3,
                                                                               p90))
        print("  with / without, median: %.2f times (goal: the same)" %
              (statistics.median(on) / statistics.median(off)))
    finally:
        for proc, bbs in ending:
            proc.wait(30)
            bbs.close()
        shutil.rmtree(tmp, True)


if __name__ == "__main__":
    main()
