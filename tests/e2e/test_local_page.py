"""A whole local page with the real door in a pty: the logon, the reason,
the alarm aborted by a key, the page log line, the door flag and exit code
0; with the sysop away, the emergency text and question, the password that
pages and the N that ends the door in the node directory."""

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


def set_sysop_available(root, value):
    """The word at offset 115 of the sample's NODE.DAT."""
    path = os.path.join(root, "bbs", "node1", "NODE.DAT")
    with open(path, "r+b") as f:
        f.seek(115)
        f.write(struct.pack("<h", value))


class LocalPage(unittest.TestCase):
    def start(self, sysop_available=1):
        """A local session on a fresh sample BBS, at the reason prompt."""
        root = e2e.sample_bbs()
        self.addCleanup(shutil.rmtree, root, True)
        set_sysop_available(root, sysop_available)
        door = Door(root)
        self.addCleanup(door.child.close, True)
        self.assertTrue(door.wait_for("Please enter your name"), door.text())
        door.child.send("Jane Caller\r")
        self.assertTrue(door.wait_for("Why do you wish to speak to The Sysop?"), door.text())
        return root, door

    def abort_alarm_and_end(self, door):
        """Two cycles in, a key: the cycle after it is the last; the door
        ends with exit code 0."""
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

    def test_a_whole_local_page(self):
        root, door = self.start()
        door.child.send("Need a hand\r")
        self.assertTrue(door.wait_for("Pressing Any Key Aborts Page."), door.text())
        self.assertNotIn("Is it an Emergency?", door.text(), "the sysop is available")
        self.abort_alarm_and_end(door)

        with open(os.path.join(e2e.door_dir(root), "1.bbs"), "rb") as f:
            self.assertEqual(f.read(), b"Jane Caller: Need a hand\r\n")
        with open(os.path.join(root, "bbs", "node1", "NWORK", "DOORS.TMP"), "rb") as f:
            record = f.read(256)
        self.assertEqual(struct.unpack_from("<H", record, 30)[0], 1, "the door flag is set")

    def test_sysop_away_the_emergency_password_pages(self):
        root, door = self.start(sysop_available=0)
        door.child.send("It's urgent\r")
        self.assertTrue(door.wait_for("Is it an Emergency?"), door.text())
        self.assertIn("The sysop is away from the board right now.", door.text())
        door.child.send("xy")  # other keys are ignored
        self.assertTrue(door.wait_for("Enter Emergency Password:"), door.text())
        door.child.send("swordfish\r")
        self.assertTrue(door.wait_for("Pressing Any Key Aborts Page."), door.text())
        self.assertIn("Enter Emergency Password: *********", door.text())
        self.assertNotIn("swordfish", door.text(), "the password is never shown")
        self.abort_alarm_and_end(door)
        with open(os.path.join(e2e.door_dir(root), "1.bbs"), "rb") as f:
            self.assertEqual(f.read(), b"Jane Caller: It's urgent\r\n")

    def test_sysop_away_no_emergency_ends_in_the_node_directory(self):
        root, door = self.start(sysop_available=0)
        door.child.send("Later then\r")
        self.assertTrue(door.wait_for("Is it an Emergency?"), door.text())
        door.child.send("n")
        # The door's last directory, read while it pauses on its way out.
        cwds = set()
        end = time.monotonic() + 15
        while door.child.isalive() and time.monotonic() < end:
            try:
                cwds.add(os.readlink("/proc/%d/cwd" % door.child.pid))
            except OSError:
                pass
            door.pump(0.01)
        door.child.expect(pexpect.EOF, timeout=15)
        door.child.close()
        self.assertEqual(door.child.exitstatus, 0)
        self.assertIn(os.path.realpath(os.path.join(root, "bbs", "node1")), cwds)
        self.assertNotIn("Pressing Any Key Aborts Page.", door.text())
        with open(os.path.join(e2e.door_dir(root), "1.bbs"), "rb") as f:
            self.assertEqual(f.read(), b"Jane Caller: Later then\r\n")


class BellSpeaker(unittest.TestCase):
    def alarm_bells(self, speaker):
        """Arrival times of the bells on the sysop's terminal during the
        first 2.5 seconds of the alarm; the raw bytes, the screen aside."""
        root = e2e.sample_bbs()
        self.addCleanup(shutil.rmtree, root, True)
        child = e2e.spawn_local(root, speaker)
        self.addCleanup(child.close, True)
        child.expect(b"Please enter your name")
        child.send(b"Jane Caller\r")
        child.expect(b"Why do you wish")
        time.sleep(0.3)
        child.send(b"Ring me\r")
        start = time.monotonic()
        bells = []
        while time.monotonic() - start < 2.5:
            try:
                chunk = child.read_nonblocking(65536, timeout=0.02)
            except pexpect.TIMEOUT:
                continue
            bells += [time.monotonic() - start] * chunk.count(b"\a")
        child.send(b"k")
        child.expect(b"The Sysop has been paged.")
        child.expect(pexpect.EOF, timeout=15)
        child.close()
        self.assertEqual(child.exitstatus, 0)
        return bells

    def test_the_bell_rings_at_each_tone_of_the_alarm(self):
        bells = self.alarm_bells("--speaker=bell")
        # 550 Hz, 300 Hz, 550 Hz: a tone a second from the alarm's start.
        self.assertEqual(len(bells), 3, bells)
        for a, b in zip(bells, bells[1:]):
            self.assertAlmostEqual(b - a, 1.0, delta=0.3)
        self.assertEqual(self.alarm_bells("--speaker=none"), [])


if __name__ == "__main__":
    unittest.main()
