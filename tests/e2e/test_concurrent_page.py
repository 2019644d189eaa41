"""Sixteen nodes page at the same instant: each node its own node directory
with its own NODE.DAT and DOORS.TMP, one BBS directory, one door directory
and one page log. Every log line is there once and whole, and every
DOORS.TMP is exactly its old bytes with the door flag set. Run three times
over, as nodes of a busy BBS would."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402

PROMPT = b"Why do you wish to speak to The Sysop? "

NODES = 16
ROUNDS = 3


def make_nodes(root):
    """Nodes 2-16 as copies of the sample's node 1, each with its own
    configuration file; the sysop is set to "do not page" so that each door
    ends as soon as its reason is logged."""
    node1 = os.path.join(root, "bbs", "node1")
    e2e.write_door_sys(root, name="Caller")
    with open(os.path.join(node1, "NODE.DAT"), "r+b") as f:
        f.seek(115)
        f.write(struct.pack("<h", 49))
    with open(os.path.join(node1, "NWORK", "DOORS.TMP"), "r+b") as f:
        f.seek(0)
        f.write(b"node 1 ")
    door = e2e.door_dir(root)
    with open(os.path.join(door, "door.cfg"), "rb") as f:
        config = f.read()
    for n in range(1, NODES + 1):
        node = os.path.join(root, "bbs", "node%d" % n)
        if n > 1:
            shutil.copytree(node1, node)
            shutil.copy(os.path.join(node1, "door.sys"), node)
            with open(os.path.join(node, "NWORK", "DOORS.TMP"), "r+b") as f:
                f.write(b"node %d " % n)
        with open(os.path.join(door, "door%d.cfg" % n), "wb") as f:
            f.write(config.replace(b"NODE1", b"NODE%d" % n))


def read_until(sock, stop, limit_s=60.0):
    return e2e.read_until(sock.fileno(), stop, limit_s)


def doors_tmp(root, n):
    with open(os.path.join(root, "bbs", "node%d" % n, "NWORK", "DOORS.TMP"), "rb") as f:
        return f.read()


class ConcurrentPage(unittest.TestCase):
    def test_sixteen_nodes_page_at_once_and_lose_nothing(self):
        root = e2e.sample_bbs()
        self.addCleanup(shutil.rmtree, root, True)
        make_nodes(root)
        before = {n: doors_tmp(root, n) for n in range(1, NODES + 1)}
        want = []
        for r in range(ROUNDS):
            callers = []
            for n in range(1, NODES + 1):
                bbs, door_end = socket.socketpair()
                self.addCleanup(bbs.close)
                proc = subprocess.Popen(
                    [e2e.BINARY, "--drive", "C=" + root, "door%d.cfg" % n],
                    cwd=e2e.door_dir(root), stdin=door_end, stdout=door_end,
                    stderr=subprocess.DEVNULL)
                door_end.close()
                self.addCleanup(lambda p=proc: p.poll() is None and p.kill())
                callers.append((bbs, proc))
            # Every door at its reason prompt before any is answered.
            for bbs, _ in callers:
                self.assertIn(PROMPT, read_until(bbs, PROMPT))
            reason = "round %d, node %%d: " % (r + 1) + "x" * 60
            for n, (bbs, _) in enumerate(callers, 1):
                bbs.sendall((reason % n).encode() + b"\r")
                want.append(("Caller: " + reason % n).encode())
            for bbs, proc in callers:
                self.assertEqual(proc.wait(timeout=60), 0)
                bbs.close()
        with open(os.path.join(e2e.door_dir(root), "1.bbs"), "rb") as f:
            log = f.read()
        self.assertTrue(log.endswith(b"\r\n"))
        lines = log.split(b"\r\n")[:-1]
        self.assertEqual(len(lines), NODES * ROUNDS)
        self.assertEqual(sorted(lines), sorted(want), "every line once and whole")
        for n in range(1, NODES + 1):
            flagged = bytearray(before[n])
            flagged[30:32] = b"\x01\x00"
            self.assertEqual(doors_tmp(root, n), bytes(flagged), "node %d" % n)


if __name__ == "__main__":
    unittest.main()
