"""A start-up error reaches the caller in every way a BBS connects one: on a
pty at standard input and output (Synchronet's and WWIV's stdio doors), on a
socket passed by number (DOOR32 socket modes), on a connection the door makes
to a BBS that listens (WWIV's Listen Socket Port, ENiGMA's io: socket). The
message arrives whole, the door then holds the line a few seconds (a BBS that
clears the screen or stops relaying when the door ends would hide it), and a
hang-up ends the hold at once."""

import fcntl
import os
import pty
import socket
import subprocess
import sys
import termios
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

    def leader():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    return master, slave, leader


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


class WwivDoor32(unittest.TestCase):
    """WWIV's DOOR32.SYS (tests/data/dropfiles/wwiv-door32): comm type 0 with
    its telnet socket as handle 4, the door's standard input /dev/null, as in
    WWIV's DOOR32 (Socket) mode with a chain that names no --com1."""

    def setUp(self):
        self.root = e2e.sample_bbs()
        door = e2e.door_dir(self.root)
        with open(os.path.join(door, "door32.cfg"), "wb") as f:
            f.write(b"DOOR32\r\nC:\\BBS\\NODE1\\\r\nx\r\nThe Sysop\r\n0\r\n")
        sample = os.path.join(e2e.SOURCE, "tests", "data", "dropfiles", "wwiv-door32",
                              "door32.sys")
        with open(sample, "rb") as f:
            self.door32 = f.read()

    def run_door(self, door32, socket_fd=None):
        """The door; the socket, when given, is its descriptor 4."""
        with open(os.path.join(self.root, "bbs", "node1", "door32.sys"), "wb") as f:
            f.write(door32)
        argv = [e2e.BINARY, "--drive=C=" + self.root, *QUIET, "door32.cfg"]
        if socket_fd is not None and socket_fd != 4:
            argv = ["sh", "-c", 'exec "$0" "$@" 4<&%d %d<&-' % (socket_fd, socket_fd), *argv]
        return subprocess.Popen(argv, cwd=e2e.door_dir(self.root), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                pass_fds=() if socket_fd is None else (socket_fd,))

    def test_the_handle_is_the_callers_line(self):
        caller, door_end = socket.socketpair()
        self.addCleanup(caller.close)
        p = self.run_door(self.door32, door_end.fileno())
        door_end.close()
        prompt = b"Why do you wish to speak to The Sysop? "
        got = e2e.read_until(caller.fileno(), prompt, limit_s=10)
        caller.close()
        out, err = p.communicate(timeout=10)
        self.assertIn(prompt, got)
        self.assertEqual(p.returncode, 0)

    def test_without_the_socket_it_says_why_it_ends(self):
        cases = [
            ("handle 4 not open", self.door32, b"\xfe ERROR: No connection on handle 4 of "
             b"DOOR32.SYS: telnet-fd:4: not an open descriptor!\a\a\n", b""),
            ("handle -1", self.door32.replace(b"\n4\n", b"\n-1\n", 1), b"",
             b"yarrow: no caller on standard input and output (standard input is /dev/null), "
             b"and no other line named for the caller's port: give the caller's line with "
             b"--com1 (a socket the BBS passes as %H: --com1=telnet-fd:%H)\n"),
        ]
        for what, door32, out, err in cases:
            with self.subTest(what):
                p = self.run_door(door32)
                got_out, got_err = p.communicate(timeout=10)
                self.assertEqual(p.returncode, 1)
                self.assertTrue(got_out.endswith(out), got_out)
                self.assertEqual(got_err, err)


class EarlyInput(unittest.TestCase):
    def test_input_sent_before_the_door_asks_is_not_the_reason(self):
        # WWIV relays the Enter typed after the chain's hot key to the door.
        # Here it is on the caller's line before the door even starts: on a
        # socket passed by number, and on a pty at standard input and output.
        for how in ("telnet-fd", "pty"):
            with self.subTest(how):
                root = e2e.sample_bbs()
                e2e.write_door_sys(root, name="Sarah Connor")
                argv = [e2e.BINARY, "--drive=C=" + root, *QUIET]
                if how == "pty":
                    fd, slave, leader = bbs_pty()
                    os.write(fd, b"\r")
                    p = subprocess.Popen(argv + ["door.cfg"], cwd=e2e.door_dir(root),
                                         stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                         preexec_fn=leader)
                    os.close(slave)
                else:
                    caller, door_end = socket.socketpair()
                    caller.sendall(b"\r\n")
                    p = subprocess.Popen(argv + ["--com1=telnet-fd:%d" % door_end.fileno(),
                                                 "door.cfg"],
                                         cwd=e2e.door_dir(root), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL,
                                         pass_fds=(door_end.fileno(),))
                    door_end.close()
                    fd = caller.detach()
                self.addCleanup(lambda: p.poll() is None and p.kill())
                prompt = b"Why do you wish to speak to The Sysop? "
                self.assertIn(prompt, e2e.read_until(fd, prompt, limit_s=10))
                os.write(fd, b"help\r")
                self.assertIn(b"Paging", e2e.read_until(fd, b"Paging", limit_s=10))
                os.close(fd)
                p.wait(timeout=10)
                with open(os.path.join(e2e.door_dir(root), "1.bbs"), "rb") as f:
                    self.assertEqual(f.read(), b"Sarah Connor: help\r\n")


if __name__ == "__main__":
    unittest.main()
