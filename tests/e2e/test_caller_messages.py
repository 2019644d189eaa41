"""A start-up error reaches the caller in every way a BBS connects one: on a
pty at standard input and output (Synchronet's and WWIV's stdio doors), on a
socket passed by number (DOOR32 socket modes), on a connection the door makes
to a BBS that listens (WWIV's Listen Socket Port, ENiGMA's io: socket). The
message arrives whole, the door then holds the line a few seconds (a BBS that
clears the screen or stops relaying when the door ends would hide it), and a
hang-up ends the hold at once."""

import os
import pty
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import yarrow_e2e as e2e  # noqa: E402

QUIET = ["--attach=none", "--speaker=none"]
NOT_FOUND = b"\xfe ERROR: C:\\BBS\\NODE1\\DOOR.SYS not found!\a\a\n"


def bbs_pty():
    """A pty as a BBS makes one for a door: the door leads a session of its
    own on it (no job control)."""
    master, slave = pty.openpty()
    return master, slave, lambda: (os.setsid(), __import__("fcntl").ioctl(
        0, __import__("termios").TIOCSCTTY, 0))


class CallerMessages(unittest.TestCase):
    def setUp(self):
        self.root = e2e.sample_bbs()
        self.door = e2e.door_dir(self.root)
        self.drive = "--drive=C=" + self.root

    def start(self, how):
        """The door with a missing drop file, the caller connected as `how`
        says; returns (process, the caller's descriptor, the bytes expected)."""
        argv = [e2e.BINARY, self.drive, *QUIET]
        if how == "pty":
            master, slave, leader = bbs_pty()
            p = subprocess.Popen(argv + ["door.cfg"], cwd=self.door, stdin=slave, stdout=slave,
                                 stderr=slave, preexec_fn=leader)
            os.close(slave)
            return p, master, NOT_FOUND.replace(b"\n", b"\r\n")
        if how == "telnet-fd":
            caller, door_end = socket.socketpair()
            p = subprocess.Popen(argv + ["--com1=telnet-fd:%d" % door_end.fileno(), "door.cfg"],
                                 cwd=self.door, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, pass_fds=(door_end.fileno(),))
            door_end.close()
            self.addCleanup(caller.close)
            return p, caller.detach(), NOT_FOUND
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        p = subprocess.Popen(argv + ["--com1=connect:%d" % listener.getsockname()[1], "door.cfg"],
                             cwd=self.door, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        listener.settimeout(10)
        caller, _ = listener.accept()
        listener.close()
        return p, caller.detach(), NOT_FOUND

    def test_the_message_arrives_whole_and_stays_until_the_caller_hangs_up(self):
        for how in ("pty", "telnet-fd", "connect"):
            with self.subTest(how):
                p, fd, message = self.start(how)
                self.addCleanup(lambda: p.poll() is None and p.kill())
                got = e2e.read_until(fd, message, limit_s=10)
                arrived = time.monotonic()
                self.assertIn(message, got)
                # Held: still there well after the message, though it has ended.
                time.sleep(2)
                self.assertIsNone(p.poll(), "the door holds the caller's line")
                os.close(fd)
                p.wait(timeout=5)
                self.assertEqual(p.returncode, 1)
                self.assertLess(time.monotonic() - arrived, 4, "a hang-up ends the hold")

    def test_the_hold_ends_by_itself_after_about_five_seconds(self):
        p, fd, message = self.start("telnet-fd")
        self.addCleanup(os.close, fd)
        start = time.monotonic()
        self.assertIn(message, e2e.read_until(fd, message, limit_s=10))
        p.wait(timeout=15)
        self.assertEqual(p.returncode, 1)
        self.assertGreater(time.monotonic() - start, 4.5)


class EarlyInput(unittest.TestCase):
    def test_an_enter_relayed_before_the_door_asks_is_not_the_reason(self):
        # WWIV in Listen Socket Port mode relays the Enter typed after the
        # chain's hot key as soon as the door connects.
        root = e2e.sample_bbs()
        e2e.write_door_sys(root, name="Sarah Connor")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        p = subprocess.Popen([e2e.BINARY, "--drive=C=" + root, *QUIET,
                              "--com1=connect:%d" % listener.getsockname()[1], "door.cfg"],
                             cwd=e2e.door_dir(root), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        listener.settimeout(10)
        caller, _ = listener.accept()
        self.addCleanup(caller.close)
        caller.sendall(b"\r\n")
        prompt = b"Why do you wish to speak to The Sysop? "
        self.assertIn(prompt, e2e.read_until(caller.fileno(), prompt, limit_s=10))
        caller.sendall(b"help\r")
        self.assertIn(b"Paging", e2e.read_until(caller.fileno(), b"Paging", limit_s=10))
        caller.close()
        p.wait(timeout=10)
        with open(os.path.join(e2e.door_dir(root), "1.bbs"), "rb") as f:
            self.assertEqual(f.read(), b"Sarah Connor: help\r\n")


if __name__ == "__main__":
    unittest.main()
