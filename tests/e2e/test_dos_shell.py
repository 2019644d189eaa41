"""Alt+D on the real door in a pty: the sysop's shell runs on the terminal in
its normal mode (the host's shell when there is no COMMAND.COM), and after
EXIT the door's screen, colours and cursor are back as they were."""

import os
import shutil
import time
import unittest

import pexpect
import pyte

import yarrow_e2e as e2e

ALT_D = b"\x1bd"
F9 = b"\x1b[20~"


class DosShell(unittest.TestCase):
    def setUp(self):
        self.root = e2e.sample_bbs()
        self.addCleanup(shutil.rmtree, self.root, True)
        self.child = e2e.spawn_local(self.root, env={"SHELL": "/bin/sh", "PS1": "SHELL$ "})
        self.screen = e2e.BrightScreen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                data = self.child.read_nonblocking(65536, timeout=0.05)
                self.raw += data
                self.stream.feed(data)
            except pexpect.TIMEOUT:
                pass
            except pexpect.EOF:
                return

    def wait_for(self, text, seconds=10):
        return self.wait_until(lambda: text in self.raw, seconds)

    def wait_until(self, done, seconds=10):
        end = time.monotonic() + seconds
        while not done() and time.monotonic() < end:
            self.pump(0.1)
        return done()

    def snapshot(self):
        """Every cell's character and colours, and the cursor. A blank is a
        blank on black, whether the terminal's default or drawn so."""
        def cell(c):
            bg = "black" if c.bg == "default" else c.bg
            return (c.data, bg) if c.data == " " else (c.data, c.fg, bg, c.bold)
        cells = [[cell(row[x]) for x in range(80)]
                 for row in (self.screen.buffer[y] for y in range(25))]
        return cells, (self.screen.cursor.y, self.screen.cursor.x)

    def test_the_shell_runs_on_the_terminal_and_the_door_comes_back(self):
        self.assertTrue(self.wait_for(b"enter your name"))
        self.child.send("Jane Caller\r")
        self.assertTrue(self.wait_for(b"speak to The Sysop?"))
        self.child.send("half a reason")
        self.assertTrue(self.wait_until(lambda: "half a reason" in "".join(self.screen.display)))
        before = self.snapshot()

        mark = len(self.raw)
        self.child.send(ALT_D)
        self.assertTrue(self.wait_for(b"SHELL$ "), self.raw[mark:])
        shell_part = self.raw[mark:]
        # The terminal was given back (the alternate screen left) before the
        # greeting, which comes before the shell's prompt.
        leave = shell_part.find(b"\x1b[?1049l")
        greet = shell_part.find(b"Type EXIT to return to the door.....")
        prompt = shell_part.find(b"SHELL$ ")
        self.assertTrue(0 <= leave < greet < prompt, shell_part)

        self.child.send("pwd\r")
        self.assertTrue(self.wait_for(b"doors/yarrow"))
        self.child.send("exit\r")
        mark = len(self.raw)
        self.assertTrue(self.wait_for(b"\x1b[?1049h"))
        self.wait_until(lambda: self.snapshot() == before)
        self.assertEqual(self.snapshot(), before, "screen, colours and cursor are back")

        # The door goes on where it was: the line still holds what was typed.
        self.child.send(" and the rest\r")
        self.assertTrue(self.wait_for(b"Pressing Any Key Aborts Page."))
        self.child.send(F9)
        self.child.expect(pexpect.EOF, timeout=15)
        self.child.close()
        self.assertEqual(self.child.exitstatus, 0)
        with open(os.path.join(e2e.door_dir(self.root), "1.bbs"), "rb") as f:
            self.assertEqual(f.read(), b"Jane Caller: half a reason and the rest\r\n")


if __name__ == "__main__":
    unittest.main()
