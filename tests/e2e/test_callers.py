"""Callers on today's terminals, with the real binary as a stdio door on a
socketpair, as a BBS runs it: Enter sent as CR NUL or CR LF is one key and
the alarm runs its course; after a split chat the caller's screen is rebuilt
in place on an 80x25 and a 100x30 terminal that do not home on a clear; and
with --caller-charset=utf8 (or auto, answered) box lines reach a UTF-8
terminal as the same box and a name typed in UTF-8 lands in the log as
CP437."""

import os
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402
from test_attach import F10, console, on_screen  # noqa: E402
from test_attach import wait_for as wait_until  # noqa: E402
from test_remote import (ALARM_START, DOTS, GOODBYE, PAGED, PROMPT, page_log,  # noqa: E402
                         read_until, remote_bbs, start, wait_exit)

import pyte  # noqa: E402

SOCKET_DIR = e2e.SOCKET_DIR
QUESTION = "Why do you wish to speak to The Sysop?"
# A box in CP437's double lines, as an emergency text draws it.
BOX_CP437 = [b"\xc9\xcd\xcd\xcd\xcd\xbb", b"\xba SOS\xba", b"\xc8\xcd\xcd\xcd\xcd\xbc"]


def set_sysop_available(root, value):
    with open(os.path.join(root, "bbs", "node1", "NODE.DAT"), "r+b") as f:
        f.seek(115)
        f.write(struct.pack("<h", value))


class StdioDoor:
    """The door on one end of a socketpair; the test is the BBS's caller."""

    def __init__(self, test, *machine, root=None):
        self.root = root or remote_bbs()
        self.bbs, door_end = socket.socketpair()
        self.proc = start(self.root, *machine, stdin=door_end, stdout=door_end)
        door_end.close()
        self.fd = self.bbs.fileno()
        self.got = b""
        test.addCleanup(self.close)

    def read(self, stop=None, limit_s=20.0):
        chunk = read_until(self.fd, stop, limit_s)
        self.got += chunk
        return chunk

    def abort_the_page(self, test):
        """Once the alarm runs, a key ends it and the door; the page log."""
        self.read(b"Paging")
        self.bbs.sendall(b" ")
        self.read(limit_s=20)
        test.assertEqual(wait_exit(self.proc), 0)
        return page_log(self.root)

    def close(self):
        self.bbs.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Enter(unittest.TestCase):
    def test_cr_nul_and_cr_lf_are_one_enter_and_the_alarm_runs_its_ten_cycles(self):
        # Both doors at once: each alarm takes twenty seconds.
        doors = [(StdioDoor(self), enter) for enter in ([b"I need help\r\0"],
                                                         [b"I need help\r", b"\n"])]
        for door, sends in doors:
            self.assertEqual(door.read(PROMPT)[-len(PROMPT):], PROMPT)
            for i, data in enumerate(sends):
                if i:
                    time.sleep(0.05)  # the LF in a read of its own
                door.bbs.sendall(data)
        for door, sends in doors:
            got = door.read(limit_s=40)
            self.assertEqual(got, ALARM_START + DOTS + PAGED + GOODBYE, repr(sends))
            self.assertEqual(wait_exit(door.proc), 0)
            self.assertIn(b"Sarah Connor: I need help\r\n", page_log(door.root))


class RebuiltScreen(unittest.TestCase):
    """A split chat and the sysop's ESC, on a terminal that neither homes on
    a clear nor wraps at column 80 when it is wider."""

    def chat_and_back(self, rows, cols):
        door = StdioDoor(self)
        screen = pyte.Screen(cols, rows)
        stream = pyte.Stream(screen)

        def feed(stop=None, limit_s=0.5):
            stream.feed(door.read(stop, limit_s).decode("cp437"))

        # The BBS's menu was there before, the cursor below it.
        stream.feed("\r\n".join(["BBS main menu"] * 12))
        feed(PROMPT, 20)
        self.assertEqual(screen.display[0][:10], "Yarrow 1.0", "\n".join(screen.display))
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(SOCKET_DIR, "node1.sock"))))
        child, _ = console("1")
        sysop = e2e.Terminal(child)
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        self.assertTrue(on_screen(sysop, QUESTION), sysop.view.text())
        child.send(F10)
        self.assertTrue(wait_until(lambda: feed() or "Chat Mode" in "\n".join(screen.display)),
                        "\n".join(screen.display))
        # The sysop's keys reach the chat once the sysop's console shows it.
        self.assertTrue(on_screen(sysop, "Chat Mode"), sysop.view.text())
        child.send(b"\x1b")  # the sysop's ESC ends the chat
        self.assertTrue(wait_until(lambda: feed() or (QUESTION in "\n".join(screen.display) and
                                                      "Chat Mode" not in
                                                      "\n".join(screen.display))),
                        "\n".join(screen.display))
        feed()
        return screen

    def check_rebuilt(self, rows, cols):
        screen = self.chat_and_back(rows, cols)
        shown = screen.display
        self.assertEqual(shown[0][:10], "Yarrow 1.0", "\n".join(shown))
        self.assertEqual(shown[2].rstrip(), QUESTION, "\n".join(shown))
        for r in range(3, rows):
            self.assertEqual(shown[r].strip(), "", "row %d: %r" % (r + 1, shown[r]))

    def test_80x25_shows_the_banner_at_row_1_column_1(self):
        self.check_rebuilt(25, 80)

    def test_100x30_shows_the_same_rows(self):
        self.check_rebuilt(30, 100)


class Utf8Caller(unittest.TestCase):
    def test_box_lines_show_as_the_same_box(self):
        root = remote_bbs()
        set_sysop_available(root, 0)
        with open(os.path.join(e2e.door_dir(root), "emergenc.txt"), "wb") as f:
            f.write(b"\r\n".join(BOX_CP437) + b"\r\n")
        door = StdioDoor(self, "--caller-charset=utf8", root=root)
        door.read(PROMPT)
        door.bbs.sendall(b"hi\r")
        door.read(b"Is it an Emergency?")
        screen = pyte.Screen(80, 25)
        pyte.ByteStream(screen).feed(door.got)
        shown = "\n".join(screen.display)
        for line in BOX_CP437:
            self.assertIn(line.decode("cp437"), shown)
        self.assertIn("\u2554\u2550\u2550\u2550\u2550\u2557", shown)
        door.got.decode("utf-8")  # every byte is UTF-8: nothing of CP437 is left

    def test_a_name_typed_in_utf8_lands_in_cp437(self):
        door = StdioDoor(self, "--caller-charset=utf8")
        door.read(PROMPT)
        # The ü in two reads, and a bad byte that is one '?'.
        door.bbs.sendall(b"J\xc3")
        time.sleep(0.05)
        door.bbs.sendall(b"\xbcrgen \xff!\r\n")
        self.assertIn(b"Sarah Connor: J\x81rgen ?!\r\n", door.abort_the_page(self))
        self.assertIn("J\u00fcrgen ?!".encode(), door.got, "echoed as the caller typed it")


class AutoCharset(unittest.TestCase):
    """--caller-charset=auto asks the terminal before anything else."""

    PROBE = b"\x1b[6n\xc3\xa9\x1b[6n"

    def test_answers_decide_and_the_probe_is_erased(self):
        cases = [
            ("utf8 terminal", b"\x1b[3;7R\x1b[3;8R", b"\b \b", True),
            ("8-bit terminal", b"\x1b[3;7R\x1b[3;9R", b"\b \b\b \b", False),
            ("no answer", b"", b"\b \b" * 10, False),
        ]
        for what, answer, erase, utf8 in cases:
            with self.subTest(what):
                door = StdioDoor(self, "--caller-charset=auto")
                self.assertEqual(door.read(self.PROBE, 5), self.PROBE)
                if answer:
                    door.bbs.sendall(answer)
                door.read(PROMPT, 10)
                self.assertTrue(door.got.startswith(self.PROBE + erase), door.got[:60])
                door.bbs.sendall("J\u00fcrgen\r".encode() if utf8 else b"J\x81rgen\r")
                log = door.abort_the_page(self)
                self.assertIn(b"Sarah Connor: J\x81rgen\r\n", log)
                self.assertNotIn(b"[", log, "no answer reached the door")

    def test_a_late_answer_is_no_key(self):
        door = StdioDoor(self, "--caller-charset=auto")
        door.read(self.PROBE, 5)
        door.read(PROMPT, 10)
        door.bbs.sendall(b"\x1b[3;7R\x1b[3;9Rlate\r")
        self.assertIn(b"Sarah Connor: late\r\n", door.abort_the_page(self))


if __name__ == "__main__":
    unittest.main(verbosity=2)
