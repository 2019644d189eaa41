"""The sysop's console from another terminal: a remote caller on a socketpair
talks to the real door while yarrow-console runs in a pty of its own (pyte
shows what the sysop sees). The watcher rings and names the page; an
attached console shows the caller's screen, its F7 and F10 act on the
session, Alt+D opens a shell on it, Ctrl-] leaves the door running with the
terminal given back; another user is refused."""

import os
import re
import signal
import socket
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402
from test_remote import PROMPT, read_until, remote_bbs, start, wait_exit  # noqa: E402

import pexpect  # noqa: E402

F7 = b"\x1b[18~"
F10 = b"\x1b[21~"
ALT_D = b"\x1bd"
DETACH = b"\x1d"
SOCKET_DIR = os.path.join(os.environ["XDG_RUNTIME_DIR"], "yarrow")


def console(*args, env=None):
    """yarrow-console in a pty, and the pty's modes from before it started
    (a shell holds it back until the test has read them)."""
    e = dict(os.environ, TERM="xterm-256color")
    e.update(env or {})
    child = pexpect.spawn("/bin/sh", ["-c", 'read go; exec "$0" "$@"', e2e.CONSOLE, *args],
                          env=e, dimensions=(25, 80), encoding=None, timeout=20)
    modes = termios.tcgetattr(child.child_fd)
    child.send(b"\n")
    return child, modes


def consoles_connected(name_part):
    """Connections the door has accepted on its console socket: the kernel
    lists each with the socket's path, connected (state 03)."""
    with open("/proc/net/unix") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return sum(1 for r in rows if len(r) >= 8 and r[5] == "03" and name_part in r[7])


def wait_for(what, limit_s=20.0):
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        if what():
            return True
        time.sleep(0.05)
    return what()


class Caller:
    """The caller's end of the socketpair, with what the caller's terminal
    shows (the door's bytes are code page 437)."""

    def __init__(self, sock):
        self.sock = sock
        self.got = b""
        self.screen = e2e.Screen(cp437=True)

    def read(self, stop=None, limit_s=20.0):
        chunk = read_until(self.sock.fileno(), stop, limit_s)
        self.got += chunk
        self.screen.feed(chunk)
        return chunk

    def wait(self, data, limit_s=20.0):
        end = time.monotonic() + limit_s
        while data not in self.got and time.monotonic() < end:
            self.read(data, 0.5)
        return data in self.got


def on_screen(term, text, limit_s=20.0):
    return term.wait_for(lambda: text in term.view.text(), limit_s)


def time_left(text):
    m = re.search(r"Time Left:\s*(\d+)", text)
    return int(m.group(1)) if m else None


class AttachedConsole(unittest.TestCase):
    def setUp(self):
        self.root = remote_bbs()
        self.bbs, door_end = socket.socketpair()
        self.proc = start(self.root, stdin=door_end, stdout=door_end,
                          env=dict(os.environ, SHELL="/bin/sh"))
        door_end.close()
        self.caller = Caller(self.bbs)
        self.assertTrue(self.caller.wait(PROMPT))
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(SOCKET_DIR, "node1.sock"))))
        self.sysop = None

    def tearDown(self):
        if self.sysop and self.sysop.child.isalive():
            self.sysop.child.kill(signal.SIGKILL)
        self.bbs.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def attach(self):
        child, self.modes = console("1")
        self.sysop = e2e.Terminal(child)
        self.assertTrue(on_screen(self.sysop, "Why do you wish to speak to The Sysop?"),
                        self.sysop.view.text())
        return self.sysop

    def test_same_screen_f7_f10_chat_and_detach(self):
        sysop = self.attach()
        # The caller's screen on rows 1-23, and the status bar below it.
        self.assertTrue(sysop.wait_for(lambda: "Sarah Connor" in sysop.view.row(24)))
        for r in range(1, 24):
            self.assertEqual(sysop.view.row(r).rstrip(), self.caller.screen.row(r).rstrip(),
                             "row %d" % r)

        before = time_left(sysop.view.row(25))
        self.assertIsNotNone(before, sysop.view.row(25))
        sysop.child.send(F7)
        self.assertTrue(sysop.wait_for(lambda: (time_left(sysop.view.row(25)) or 0) >= before + 4),
                        sysop.view.row(25))

        sysop.child.send(F10)
        # The split screen: its frame, then the cursor and colour of the
        # sysop's half, after which the chat reads keys.
        self.assertTrue(wait_for(lambda: self.caller.read(limit_s=0.2) is not None and re.search(
            rb"\x1b\[2J.*Chat Mode .*\].*?\x1b\[[0-9;]*H.*?m", self.caller.got, re.S)),
            self.caller.got[-200:])
        sysop.child.send(b"hi there")
        self.assertTrue(self.caller.wait(b"e"), self.caller.got[-200:])
        self.assertTrue(wait_for(lambda: self.caller.read(limit_s=0.2) is not None and
                                 b"hi there" in re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"",
                                                       self.caller.got)))
        sysop.child.send(b"\x1b")  # ESC ends the chat
        self.assertTrue(on_screen(sysop, "Why do you wish to speak to The Sysop?"))

        sysop.child.send(DETACH)
        sysop.child.expect(pexpect.EOF)
        self.assertIn(b"Detached from node 1; the door runs on.", sysop.child.before)
        sysop.child.close()
        self.assertEqual(sysop.child.exitstatus, 0)
        self.assertIsNone(self.proc.poll(), "the door runs on")

        # The caller goes on as before.
        self.bbs.sendall(b"x\r")
        self.assertTrue(self.caller.wait(b"Paging The Sysop"))

    def test_modified_sysop_keys_from_a_console_reach_the_door(self):
        """Alt+F7 and Ctrl+F9 on the console are keys for the door (6Eh and
        66h, "n" and "f" in the reason line), not the sysop's F7 and F9."""
        sysop = self.attach()
        self.assertTrue(sysop.wait_for(lambda: time_left(sysop.view.row(25)) is not None))
        before = time_left(sysop.view.row(25))
        sysop.child.send(b"\x1b[18;3~\x1b\x1b[18~\x1b[20;5~")
        self.assertTrue(self.caller.wait(b"nnf"), self.caller.got[-200:])
        self.assertEqual(time_left(sysop.view.row(25)), before)
        self.assertIsNone(self.proc.poll(), "the door runs on")
        sysop.child.send(F7)
        self.assertTrue(sysop.wait_for(lambda: (time_left(sysop.view.row(25)) or 0) >= before + 4),
                        sysop.view.row(25))

    def test_terminal_given_back_exactly_at_every_end(self):
        ends = {"detach key": lambda c: c.send(DETACH),
                "hang-up": lambda c: c.kill(signal.SIGHUP),
                "termination": lambda c: c.kill(signal.SIGTERM)}
        for name, end in ends.items():
            with self.subTest(end=name):
                sysop = self.attach()
                end(sysop.child)
                sysop.child.expect(pexpect.EOF)
                # The output ends by leaving the alternate screen with the
                # cursor shown and colours reset, and the modes are as they were.
                tail = bytes(sysop.raw) + sysop.child.before
                self.assertIn(b"\x1b[0m\x1b[?25h\x1b[?1049l", tail)
                self.assertEqual(termios.tcgetattr(sysop.child.child_fd), self.modes)
                sysop.child.close()
        self.assertIsNone(self.proc.poll(), "the door runs on")

    def test_alt_d_opens_a_shell_on_the_console(self):
        sysop = self.attach()
        sysop.child.send(ALT_D)
        self.assertTrue(self.caller.wait(b"Your sysop has dropped to DOS....."))
        self.assertTrue(on_screen(sysop, "Type EXIT to return to the door"), sysop.view.text())
        sysop.child.send(b"echo $((6*7))x\r")
        self.assertTrue(on_screen(sysop, "42x"), sysop.view.text())
        # A new window size is the shell's too.
        sysop.child.setwinsize(30, 100)
        sysop.child.send(b"stty size\r")
        self.assertTrue(on_screen(sysop, "30 100"), sysop.view.text())
        sysop.child.send(b"exit\r")
        self.assertTrue(on_screen(sysop, "Why do you wish to speak to The Sysop?"),
                        sysop.view.text())
        self.assertIsNone(self.proc.poll())

    def test_door_that_ends_while_attached(self):
        sysop = self.attach()
        self.bbs.shutdown(socket.SHUT_RDWR)  # the caller hangs up
        sysop.child.expect(pexpect.EOF, timeout=30)
        self.assertIn(b"The door on node 1 has ended.", sysop.child.before)
        sysop.child.close()
        self.assertEqual(sysop.child.exitstatus, 0)
        self.assertEqual(wait_exit(self.proc), 0)
        self.assertFalse(os.path.exists(os.path.join(SOCKET_DIR, "node1.sock")))

    def test_listing_shows_the_door(self):
        r = subprocess.run([e2e.CONSOLE], capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout.decode(), r"\n1 +Sarah Connor +\d+:\d\d +waiting\n")

    def test_another_user_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the console as another user (setpriv)")
        # With the right to pass every file permission, only the door's own
        # check of the peer's user id stands in the way.
        r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            "--inh-caps=+dac_override", "--ambient-caps=+dac_override",
                            e2e.CONSOLE, "1"], capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 1, r)
        self.assertIn(b"did not let this user in", r.stderr)
        self.assertNotIn(b"Why do you wish", r.stdout)
        self.assertIsNone(self.proc.poll())


class Watcher(unittest.TestCase):
    def setUp(self):
        self.root = remote_bbs()
        self.sysop = e2e.Terminal(console("--watch")[0])
        self.assertTrue(on_screen(self.sysop, "Watching for pages"))

    def tearDown(self):
        if self.sysop.child.isalive():
            self.sysop.child.kill(signal.SIGKILL)

    def test_page_rings_names_the_caller_and_enter_attaches(self):
        bbs, door_end = socket.socketpair()
        proc = start(self.root, stdin=door_end, stdout=door_end)
        door_end.close()
        caller = Caller(bbs)
        try:
            self.assertTrue(caller.wait(PROMPT))
            # The watcher finds the door when it next looks at the folder.
            self.assertTrue(wait_for(lambda: consoles_connected("/node1") >= 1))
            bbs.sendall(b"my upload failed\r")
            self.assertTrue(on_screen(self.sysop, "node 1: Sarah Connor pages: my upload failed"),
                            self.sysop.view.text())
            self.assertTrue(self.sysop.wait_for(lambda: bytes(self.sysop.raw).count(b"\a") >= 2),
                            "the bell rings at each tone")
            self.sysop.child.send(b"\r")
            self.assertTrue(on_screen(self.sysop, "Paging The Sysop"), self.sysop.view.text())
            # The alarm runs out and the door ends: the watcher watches again.
            self.assertTrue(on_screen(self.sysop, "Watching for pages again", 60),
                            self.sysop.view.text())
            self.assertIn(b"The door on node 1 has ended.", bytes(self.sysop.raw))
            self.assertEqual(wait_exit(proc), 0)
        finally:
            bbs.close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    unittest.main()
