#!/usr/bin/python3
"""Key echo through an ssh forward of a door's console socket, beside the
same door attached on its own host, in one run: the two hosts of
tests/e2e/test_several_hosts.py (network namespaces joined by a veth pair,
sshd on the door host, the forward of docs/several-hosts.md), one door on
the far host at its reason prompt, yarrow-console NAME:2 through the
forward on the sysop's host and yarrow-console 2 on the door's host. A key
typed in each console's pty (a letter, then a backspace, by turns) and the
first byte of its echo there, the two interleaved key by key. As root.

    bench/forward_echo.py [--keys 100]
"""

import argparse
import os
import select
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
os.environ.setdefault("YARROW_SOURCE_DIR", os.path.join(here, ".."))
build = os.path.join(here, "..", "build")
os.environ.setdefault("YARROW_BINARY", os.path.join(build, "yarrow"))
os.environ.setdefault("YARROW_CONSOLE_BINARY", os.path.join(build, "yarrow-console"))
import test_several_hosts as hosts  # noqa: E402
import pexpect  # noqa: E402
import yarrow_e2e as e2e  # noqa: E402
from test_attach import console  # noqa: E402
from test_remote import PROMPT  # noqa: E402


def settle(fd, quiet_s=0.3):
    """Reads until the pty has been quiet a while."""
    while select.select([fd], [], [], quiet_s)[0]:
        os.read(fd, 65536)


def echo_ms(fd, key):
    settle(fd, 0.05)
    t0 = time.perf_counter()
    os.write(fd, key)
    if not select.select([fd], [], [], 5)[0]:
        raise SystemExit("no echo within 5 s")
    t = (time.perf_counter() - t0) * 1000
    os.read(fd, 65536)
    return t


def line(name, ms):
    ms = sorted(ms)
    print("%-28s median %6.3f  p10 %6.3f  p90 %6.3f  max %6.3f ms" % (
        name, statistics.median(ms), ms[len(ms) // 10], ms[len(ms) * 9 // 10], ms[-1]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keys", type=int, default=100)
    a = ap.parse_args()
    if hosts.WHY_NOT:
        sys.exit("cannot run: " + hosts.WHY_NOT)
    setup = hosts.TwoHosts("test_a_door_on_the_far_host_pages_the_sysop_s_watcher_and_browser")
    try:
        setup.setUp()
        door, caller = setup.start_door()
        caller.wait(PROMPT)
        far = console("--attach=bbs-b=" + setup.b_forwarded, "bbs-b:2", folder=None)[0]
        near = pexpect.spawn("ip", ["netns", "exec", setup.ns_b, e2e.CONSOLE,
                                    "--attach=" + setup.b_doors, "2"],
                             env=dict(os.environ, TERM="xterm-256color"), dimensions=(25, 80),
                             encoding=None, timeout=20)
        for c in (far, near):
            c.expect("speak to", timeout=20)
            settle(c.child_fd)
        got = {"far": [], "near": []}
        for i in range(a.keys):
            key = b"x" if i % 2 == 0 else b"\x08"
            for name, c in (("far", far), ("near", near)) if i % 4 < 2 else (("near", near),
                                                                             ("far", far)):
                got[name].append(echo_ms(c.child_fd, key))
                caller.read(limit_s=0.01)
        line("through the ssh forward", got["far"])
        line("on the door's own host", got["near"])
        print("ratio of medians %.2f" % (statistics.median(got["far"]) /
                                         statistics.median(got["near"])))
        for c in (far, near):
            c.terminate(force=True)
        door.kill()
    finally:
        setup.doCleanups()


if __name__ == "__main__":
    main()
