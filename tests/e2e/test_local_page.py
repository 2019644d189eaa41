"""A whole local page with the real door in a pty: the logon, the reason,
the emergency password when the sysop is away, the alarm aborted by a key,
the page log line, the door flag and exit code 0."""

import os
import shutil
import struct
import time
import unittest

import pexpect
import pyte

import yarrow_e2e as e2e


class Door:
    def __init__(self, root):
        self.child = e2e.spawn_local(root)
        self.screen = e2e.BrightScreen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.ended = False

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end and not self.ended:
            try:
                self.stream.feed(self.child.read_nonblocking(65536, timeout=0.05))
            except pexpect.TIMEOUT:
                pass
            except pexpect.EOF:
                self.ended = True

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, text, seconds=10):
        end = time.monotonic() + seconds
        while text not in self.text() and time.monotonic() < end and not self.ended:
            self.pump(0.1)
        return text in self.text()

    def find(self, text):
        """(row, column) of text on the screen, 0-based, or None."""
        for r, line in enumerate(self.screen.display):
            c = line.find(text)
            if c >= 0:
                return r, c
        return None

    def dots(self):
        """(colour, bright) of each alarm dot after "Paging The Sysop"."""
        at = self.find("Paging The Sysop")
        if not at:
            return []
        r, c = at
        line = self.screen.buffer[r]
        out = []
        col = c + len("Paging The Sysop")
        while col < 80 and line[col].data == ".":
            out.append((line[col].fg, line[col].bold))
            col += 2
        return out


class LocalPage(unittest.TestCase):
    def test_a_whole_local_page(self):
        root = e2e.sample_bbs()
        self.addCleanup(shutil.rmtree, root, True)
        door = Door(root)
        self.assertTrue(door.wait_for("Please enter your name"), door.text())
        door.child.send("Jane Caller\r")
        self.assertTrue(door.wait_for("Why do you wish to speak to The Sysop?"), door.text())
        door.child.send("Need a hand\r")
        door.pump(0.5)
        if "Is it an Emergency?" in door.text():
            # The sysop is away: the emergency text, the question, the password.
            self.assertIn("The sysop is away from the board right now.", door.text())
            door.child.send("y")
            self.assertTrue(door.wait_for("Enter Emergency Password:"), door.text())
            door.child.send("swordfish\r")
        self.assertTrue(door.wait_for("Pressing Any Key Aborts Page."), door.text())
        if "Enter Emergency Password:" in door.text():
            self.assertIn("Enter Emergency Password: *********", door.text())
            self.assertNotIn("swordfish", door.text(), "the password is never shown")

        # Two cycles in, a key: the cycle after it is the last.
        end = time.monotonic() + 10
        while len(door.dots()) < 3 and time.monotonic() < end:
            door.pump(0.1)
        door.child.send("k")
        self.assertTrue(door.wait_for("The Sysop has been paged.", 10), door.text())
        dots = door.dots()
        self.assertLess(len(dots), 20, "the key ended the alarm early")
        self.assertEqual(dots[:4], [("black", False), ("green", False), ("blue", False), ("cyan", False)])
        self.assertEqual(dots[-2:], [("green", True), ("red", True)], "light green, light red")
        r, c = door.find("The Sysop has been paged.")
        self.assertEqual((door.screen.buffer[r][c].fg, door.screen.buffer[r][c].bold), ("red", True))

        door.child.expect(pexpect.EOF, timeout=15)
        door.child.close()
        self.assertEqual(door.child.exitstatus, 0)
        self.assertIsNone(door.child.signalstatus)

        with open(os.path.join(e2e.door_dir(root), "1.bbs"), "rb") as f:
            self.assertEqual(f.read(), b"Jane Caller: Need a hand\r\n")

        doors_tmp = None
        for dirpath, _, files in os.walk(root):
            for name in files:
                if name.upper() == "DOORS.TMP":
                    doors_tmp = os.path.join(dirpath, name)
        if doors_tmp is None:
            self.skipTest("the sample BBS has no DOORS.TMP to carry the door flag")
        with open(doors_tmp, "rb") as f:
            record = f.read(256)
        self.assertEqual(struct.unpack_from("<H", record, 30)[0], 1, "the door flag is set")


if __name__ == "__main__":
    unittest.main()
