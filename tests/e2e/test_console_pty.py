"""The local console on a real terminal: the door in a pty, an xterm-like
emulator (pyte) showing what it draws, the sysop's keys as a terminal sends
them, and the terminal given back as it was when the door ends."""

import os
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e  # noqa: E402

import pexpect  # noqa: E402

ENTER_SCREEN = b"\x1b[?1049h"
LEAVE_SCREEN = b"\x1b[0m\x1b[?25h\x1b[?1049l"

HOME_XTERM = b"\x1b[H"
HOME_SS3 = b"\x1bOH"
F6 = b"\x1b[17~"
F7 = b"\x1b[18~"
F9 = b"\x1b[20~"


Terminal = e.Terminal


class ConsoleOnAPty(unittest.TestCase):
    def setUp(self):
        self.child = e.spawn_local(e.sample_bbs())
        self.term = Terminal(self.child)

    def tearDown(self):
        self.child.close(force=True)

    def test_modified_function_keys_reach_the_door(self):
        """Shift, Ctrl or Alt with a sysop key, in the forms terminals send,
        is the PC's key for it: the reason line gets its low byte, and no
        time is given or taken, no chat opens, the door does not end."""
        t, child = self.term, self.child
        self.assertTrue(t.wait_for(lambda: b"Please enter your name:" in t.raw), bytes(t.raw))
        child.send(b"Sysop Test\r")
        self.assertTrue(t.wait_for(t.shows(3, "Why do you wish to speak")), t.view.text())
        keys = [(b"\x1b[18;3~", "n"),  # Alt+F7: 6Eh
                (b"\x1b\x1b[18~", "n"),  # Alt+F7 as PuTTY sends it
                (b"\x1b[17;2~", "Y"),  # Shift+F6: 59h
                (b"\x1b[20;5~", "f"),  # Ctrl+F9: 66h
                (b"\x1b[21;3~", "q"),  # Alt+F10: 71h
                (b"\x1b[29~", "Y")]  # Shift+F6 from the Linux console
        for seq, _ in keys:
            child.send(seq)
        echo = "".join(c for _, c in keys)
        self.assertTrue(t.wait_for(t.shows(3, "Sysop? " + echo)), t.row(3))
        self.assertIn("Time Left:  60", t.row(25))
        self.assertNotIn("Chat", t.view.text())
        child.send(F7)
        self.assertTrue(t.wait_for(t.shows(25, "Time Left:  65")), t.row(25))
        self.assertTrue(child.isalive())

    def test_sysop_session_on_the_terminal(self):
        t, child = self.term, self.child
        self.assertTrue(t.wait_for(lambda: b"Please enter your name:" in t.raw), bytes(t.raw))
        # Until the screen is taken, the terminal keeps its own modes.
        modes_before = termios.tcgetattr(child.child_fd)
        self.assertTrue(modes_before[3] & termios.ICANON)
        child.send(b"Sysop Test\r")
        self.assertTrue(t.wait_for(t.shows(3, "Why do you wish to speak")), t.view.text())
        self.assertIn("[HOME] For Help", t.row(25))

        # Raw mode, Ctrl-C not a signal; the status bar black on grey.
        lflag = termios.tcgetattr(child.child_fd)[3]
        self.assertFalse(lflag & (termios.ICANON | termios.ECHO | termios.ISIG))
        self.assertEqual(t.row(24)[1:11], "Sysop Test")
        for col in (1, 2, 41, 80):
            cell = t.view.cell(24, col)
            self.assertEqual((cell.fg, cell.bg), ("black", "white"), col)

        # Typed text reaches the door; Ctrl-C is a key, not a signal.
        child.send(b"Hello there")
        self.assertTrue(t.wait_for(t.shows(3, "Hello there")), t.row(3))
        self.assertTrue(child.isalive())

        # Sysop keys in the forms an xterm sends.
        child.send(HOME_XTERM)
        self.assertTrue(t.wait_for(t.shows(24, "[F6] Take 5 Minutes")), t.row(24))
        child.send(HOME_SS3)
        self.assertTrue(t.wait_for(t.shows(25, "[HOME] For Help")), t.row(25))
        child.send(F7)
        self.assertTrue(t.wait_for(t.shows(25, "Time Left:  65")), t.row(25))
        child.send(F6 + F6)
        self.assertTrue(t.wait_for(t.shows(25, "Time Left:  55")), t.row(25))

        # A terminal too small: the part that fits and a notice; then whole
        # again once it is large enough.
        t.resize(20, 70)
        self.assertTrue(t.wait_for(t.shows(20, "Terminal 70x20 is smaller than the 80x25")),
                        t.view.text())
        self.assertIn("Why do you wish to speak", t.row(3))
        t.resize(25, 80)
        self.assertTrue(t.wait_for(t.shows(25, "[HOME] For Help")), t.view.text())

        # Every byte drawn is an escape sequence, a cursor move or text:
        # no control code of the PC's screen reaches the terminal raw.
        drawn = bytes(t.raw[t.raw.index(ENTER_SCREEN):])
        for b in drawn:
            self.assertTrue(b >= 0x20 or b in b"\x1b\r\n\b", "control byte %#x" % b)

        # Ctrl-C ends the door as F9 does, at the prompt; the terminal is
        # given back as it was.
        child.send(b"\x03")
        self.assertTrue(t.wait_for(lambda: not child.isalive()))
        t.pump(0.3)
        modes_after = termios.tcgetattr(child.child_fd)
        child.close()
        self.assertEqual(child.exitstatus, 0)
        self.assertEqual(modes_after, modes_before)
        raw = bytes(t.raw)
        self.assertLess(raw.rindex(ENTER_SCREEN), raw.rindex(LEAVE_SCREEN))


if __name__ == "__main__":
    unittest.main()
