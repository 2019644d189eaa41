"""One run per BBS type, as Linux BBSes start a native door: the drop file
as that BBS writes it (tests/data/dropfiles) in the node directory, the door
started as a stdio door with the caller on a socket, and the sysop's screen
on the door's controlling terminal. The caller gets the prompt; the status
bar shows the caller's name, security level and time left; a hang-up ends
the door with exit code 0."""

import fcntl
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402

PROMPT = b"Why do you wish to speak to The Sysop? "

# keyword, sample directory, name, security level, minutes left
BBS_TYPES = [
    ("GAP", "gap52", "Sarah Connor", 50, 90),
    ("PCB", "pcboard", "JAMES KIRK", 30, 47),
    ("PCB", "pcboard-userssys", "WILLIAM ADAMA", 110, 75),
    ("SF", "spitfire", "Ellen Ripley", 60, 75),
    ("RBBS", "dorinfo-node3", "LEE ADAMA", 55, 546),
    ("WC", "callinfo31", "Laura Roslin", 70, 120),
    ("TRIBBS", "tribbs", "Dana Scully", 80, 120),
    ("WWIV", "wwiv", "Thomas Anderson", 80, 60),
    ("DOOR32", "door32", "Kara Thrace", 40, 90),
]


def controlling_terminal(slave):
    def become():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    return become


class BbsTypes(unittest.TestCase):
    def run_type(self, keyword, sample, name, security, minutes):
        root = e2e.sample_bbs()
        node = os.path.join(root, "bbs", "node1")
        source = os.path.join(e2e.SOURCE, "tests", "data", "dropfiles", sample)
        for f in os.listdir(source):
            shutil.copy(os.path.join(source, f), node)
        with open(os.path.join(e2e.door_dir(root), "door.cfg"), "wb") as f:
            f.write(keyword.encode() + b"\r\nC:\\BBS\\NODE1\\\r\nx\r\nThe Sysop\r\n0\r\n"
                    b"C:\\DOORS\\YARROW\\\r\n")
        master, slave = os.openpty()
        bbs, door_end = socket.socketpair()
        env = dict(os.environ, TERM="xterm-256color")
        proc = subprocess.Popen(
            [e2e.BINARY, "--drive", "C=" + root, "--console=terminal", "--speaker=none",
             "door.cfg"],
            cwd=e2e.door_dir(root), stdin=door_end, stdout=door_end,
            stderr=subprocess.DEVNULL, env=env, preexec_fn=controlling_terminal(slave))
        door_end.close()
        # The slave stays open here until the end: a master whose slave no
        # one holds reads as an error before the door has opened it.
        screen = e2e.Screen()
        caller = b""
        try:
            end = time.monotonic() + 30
            bar = re.compile(r"Time Left:\s+%d\b" % minutes)
            while time.monotonic() < end:
                ready = select.select([master, bbs], [], [], 0.1)[0]
                if master in ready:
                    try:
                        screen.feed(os.read(master, 65536))
                    except OSError:
                        break
                if bbs in ready:
                    caller += bbs.recv(65536)
                if PROMPT in caller and bar.search(screen.row(25)):
                    break
            self.assertIn(PROMPT, caller)
            self.assertEqual(screen.row(24)[1:1 + len(name)], name, screen.row(24))
            self.assertIn("Security Level: %d" % security, screen.row(25))
            self.assertRegex(screen.row(25), bar)
            bbs.close()  # the caller hangs up
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
            os.close(slave)
            bbs.close()

    def door32(self, root, comm_type, handle):
        node = os.path.join(root, "bbs", "node1")
        with open(os.path.join(node, "door32.sys"), "wb") as f:
            f.write(b"%d\n%d\n38400\nBBS\n1\nKara Thrace\nStarbuck\n40\n90\n1\n1\n"
                    % (comm_type, handle))
        with open(os.path.join(e2e.door_dir(root), "door.cfg"), "wb") as f:
            f.write(b"DOOR32\r\nC:\\BBS\\NODE1\\\r\nx\r\nThe Sysop\r\n0\r\n")

    def test_door32_handle_is_the_inherited_telnet_socket(self):
        # Comm type 2 and a handle: the descriptor the door inherited is the
        # caller's telnet connection; standard input and output are not.
        root = e2e.sample_bbs()
        bbs, door_end = socket.socketpair()
        self.door32(root, 2, door_end.fileno())
        proc = subprocess.Popen(
            [e2e.BINARY, "--drive", "C=" + root, "--console=none", "--speaker=none", "door.cfg"],
            cwd=e2e.door_dir(root), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, pass_fds=[door_end.fileno()])
        door_end.close()
        try:
            got = b""
            end = time.monotonic() + 30
            while PROMPT not in got and time.monotonic() < end:
                if select.select([bbs], [], [], 0.1)[0]:
                    chunk = bbs.recv(65536)
                    if not chunk:
                        break
                    got += chunk
            self.assertIn(PROMPT, got)
            self.assertIn(b"\xff\xfb\x01", got, "the door negotiates telnet: WILL ECHO")
            bbs.close()
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_door32_handle_not_inherited_is_a_message(self):
        root = e2e.sample_bbs()
        self.door32(root, 2, 77)
        p = subprocess.run([e2e.BINARY, "--drive", "C=" + root, "door.cfg"],
                           cwd=e2e.door_dir(root), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"\xfe ERROR: No connection on handle 77 of DOOR32.SYS: "
                                   b"telnet-fd:77: not an open descriptor!\a\a\n")

    def test_each_bbs_type_as_a_stdio_door(self):
        for t in BBS_TYPES:
            with self.subTest(keyword=t[0], sample=t[1]):
                self.run_type(*t)


if __name__ == "__main__":
    unittest.main()
