"""A chat between the sysop at the local terminal and a caller on a remote
line, with the real binary: both halves as they should look on both screens,
and the caller's screen rebuilt after the sysop's ESC."""

import os
import select
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import yarrow_e2e as e2e  # noqa: E402


class Chat(unittest.TestCase):
    def setUp(self):
        self.root = e2e.sample_bbs()
        e2e.write_door_sys(self.root)
        self.door_end, self.caller = socket.socketpair()
        os.set_inheritable(self.door_end.fileno(), True)
        self.door = e2e.spawn_remote(self.root, self.door_end.fileno())
        self.door_end.close()
        self.local = e2e.Screen()
        self.remote = e2e.Screen(cp437=True)

    def tearDown(self):
        if self.door.isalive():
            self.door.terminate(force=True)
        self.caller.close()

    def pump(self, seconds=0.5):
        """Feeds both screens with what the door wrote for a while."""
        end = time.time() + seconds
        while True:
            left = end - time.time()
            if left <= 0:
                break
            ready, _, _ = select.select([self.door.fd, self.caller], [], [], left)
            for r in ready:
                try:
                    data = os.read(self.door.fd, 65536) if r == self.door.fd else r.recv(65536)
                except OSError:
                    data = b""
                (self.local if r == self.door.fd else self.remote).feed(data)

    def wait_for(self, screen, text, seconds=10):
        self.wait_until(lambda: text in screen.text(), "%r shown" % text, seconds,
                        screen)

    def wait_until(self, done, what, seconds=10, screen=None):
        end = time.time() + seconds
        while not done() and time.time() < end:
            self.pump(0.1)
        if not done():
            self.fail("never %s; screen:\n%s" % (what, (screen or self.remote).text()))

    def test_both_halves_on_both_screens(self):
        self.wait_for(self.remote, "Why do you wish to speak to The Sysop?")
        self.wait_for(self.local, "Why do you wish to speak to The Sysop?")
        self.door.write(b"\x1b[21~")          # F10 on the sysop's terminal
        self.wait_for(self.local, "[ Chat Mode ]")
        self.door.write(b"Hello caller")
        self.wait_for(self.remote, "Hello caller")
        self.caller.sendall(b"Hi sysop")
        self.wait_for(self.local, "Hi sysop")
        for screen in (self.local, self.remote):
            self.assertEqual(screen.row(1).rstrip(), "Hello caller")
            self.assertIn("[ Chat Mode ]", screen.row(11))
            self.assertEqual(screen.row(11)[:5], "\u2550" * 5)
            self.assertEqual(screen.row(12).rstrip(), "Hi sysop")
            self.assertEqual(screen.cell(1, 1).fg, "white")
            self.assertEqual(screen.cell(12, 1).fg, "cyan")
            self.assertTrue(screen.cell(12, 1).bold)
        self.door.write(b"\x1b")               # the sysop's ESC ends the chat
        self.wait_until(lambda: "Why do you wish to speak to The Sysop?" in self.remote.text()
                        and "Chat Mode" not in self.remote.text() + self.local.text(),
                        "both screens rebuilt after the chat")
        self.assertNotIn("Chat Mode", self.remote.text())
        self.assertNotIn("Chat Mode", self.local.text())
        self.assertIn("Yarrow 1.0", self.remote.row(1))
        # The caller hangs up: the door ends with code 0.
        self.caller.close()
        end = time.time() + 10
        while self.door.isalive() and time.time() < end:
            try:
                os.read(self.door.fd, 65536)
            except OSError:
                break
        self.door.wait()
        self.assertEqual(self.door.exitstatus, 0)


if __name__ == "__main__":
    unittest.main()
