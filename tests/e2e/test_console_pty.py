"""The local console on a real terminal: the door in a pty with an xterm-like
emulator (pyte) reading what it draws, and the terminal given back as it was
when the door ends."""

import os
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e  # noqa: E402

import pexpect  # noqa: E402
import pyte  # noqa: E402

ENTER_SCREEN = b"\x1b[?1049h"
LEAVE_SCREEN = b"\x1b[0m\x1b[?25h\x1b[?1049l"


class Terminal:
    """Everything the door wrote, kept as bytes."""

    def __init__(self, child):
        self.child = child
        self.raw = bytearray()

    def pump(self, seconds=0.1):
        try:
            while True:
                self.raw += self.child.read_nonblocking(65536, timeout=seconds)
        except (pexpect.TIMEOUT, pexpect.EOF):
            pass

    def wait_for(self, done, seconds=20):
        until = time.time() + seconds
        while not done() and time.time() < until:
            self.pump()
        return done()


def screens(data, rows=25, cols=80):
    """Each screen the bytes show, taken at every escape sequence's start,
    so that a picture the door drew and then cleared is still seen."""
    screen = pyte.Screen(cols, rows)
    stream = pyte.ByteStream(screen)
    start = 0
    while start < len(data):
        end = data.find(b"\x1b", start + 1)
        end = len(data) if end < 0 else end
        stream.feed(bytes(data[start:end]))
        start = end
        yield screen


class ConsoleOnAPty(unittest.TestCase):
    def test_door_screen_is_drawn_and_the_terminal_given_back(self):
        root = e.sample_bbs()
        child = e.spawn_local(root)
        term = Terminal(child)
        try:
            self.assertTrue(term.wait_for(lambda: b"Please enter your name:" in term.raw),
                            bytes(term.raw))
            # Before the screen is taken the terminal is in its own modes.
            modes_before = termios.tcgetattr(child.child_fd)
            self.assertTrue(modes_before[3] & termios.ICANON)
            child.send(b"Sysop Test\r")
            self.assertTrue(term.wait_for(lambda: ENTER_SCREEN in term.raw))
            self.assertTrue(term.wait_for(lambda: not child.isalive()))
            term.pump(0.3)
            modes_after = termios.tcgetattr(child.child_fd)
        finally:
            child.close(force=True)

        raw = bytes(term.raw)
        drawn = raw[raw.index(ENTER_SCREEN):]
        # The status bar as the sysop saw it: its texts, black on grey.
        seen = None
        for s in screens(drawn):
            if "[HOME] For Help" in s.display[24] and "Sysop Test" in s.display[23]:
                seen = s
                break
        self.assertIsNotNone(seen, "the status bar was never shown")
        self.assertEqual(seen.display[23][1:11], "Sysop Test")
        self.assertEqual(seen.display[24][32:47], "[HOME] For Help")
        for col in (0, 1, 40, 79):
            cell = seen.buffer[23][col]
            self.assertEqual((cell.fg, cell.bg), ("black", "white"), col)
        # Every byte drawn is an escape sequence, a cursor move or text:
        # no control code of the PC's screen reaches the terminal raw.
        for b in drawn:
            self.assertTrue(b >= 0x20 or b in b"\x1b\r\n\b", "control byte %#x" % b)

        # Given back at the end: colours reset, cursor shown, main screen,
        # and the terminal's modes as they were.
        self.assertIn(LEAVE_SCREEN, raw)
        self.assertLess(raw.rindex(ENTER_SCREEN), raw.rindex(LEAVE_SCREEN))
        self.assertEqual(modes_after, modes_before)


if __name__ == "__main__":
    unittest.main()
