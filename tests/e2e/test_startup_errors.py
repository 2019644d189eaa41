"""Start-up errors of the real binary, run as a BBS would run it: the exact
bytes on standard output and exit code 1, with nothing else written."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import yarrow_e2e as e2e  # noqa: E402

import pexpect  # noqa: E402


def run(args, cwd, stdin=b""):
    p = subprocess.run([e2e.BINARY, *args], cwd=cwd, input=stdin, capture_output=True, timeout=30)
    return p.returncode, p.stdout


class StartupErrors(unittest.TestCase):
    def setUp(self):
        self.root = e2e.sample_bbs()
        self.door = e2e.door_dir(self.root)
        self.drive = "--drive=C=" + self.root

    def test_messages_byte_for_byte(self):
        with open(os.path.join(self.door, "short.cfg"), "wb") as f:
            f.write(b"GAP\r\nC:\\BBS\\NODE1\\\r\nx\r\n")
        with open(os.path.join(self.door, "xyz.cfg"), "wb") as f:
            f.write(b"xyz\r\nC:\\BBS\\NODE1\\\r\nx\r\nSysop\r\n0\r\n")
        cases = [
            ([], b"\xfe ERROR: Config file name not specified on command line!\a\a\n"),
            (["missing.cfg"], b"\xfe ERROR: Unable to open file: MISSING.CFG!\a\a\n"),
            (["short.cfg", "LOCAL"], b"\xfe Error reading file: SHORT.CFG!\n\a\a"),
            (["xyz.cfg"], b"\xfe Invalid BBS type XYZ!\a\a\n"),
            (["door.cfg"], b"\xfe ERROR: C:\\BBS\\NODE1\\DOOR.SYS not found!\a\a\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                code, out = run([self.drive, *args], self.door)
                self.assertEqual(code, 1)
                self.assertEqual(out, message)

    def test_the_bullet_on_a_terminal_and_on_the_callers_line(self):
        # The sysop's UTF-8 terminal at a local logon shows the PC's bullet
        # as its glyph; a line that is the caller's gets the PC's own byte.
        cases = [
            (["missing.cfg", "LOCAL"], "\u25a0 ERROR: Unable to open file: MISSING.CFG!".encode()),
            (["--com1=stdio", "door.cfg"], b"\xfe ERROR: C:\\BBS\\NODE1\\DOOR.SYS not found!"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                child = pexpect.spawn(e2e.BINARY, [self.drive, *args], cwd=self.door,
                                      encoding=None, timeout=20)
                out = child.read()
                child.close()
                self.assertEqual(child.exitstatus, 1)
                self.assertIn(message, out)

    def test_invalid_irq_after_the_drop_file_is_read(self):
        e2e.write_door_sys(self.root)
        code, out = run([self.drive, "door.cfg", "16"], self.door)
        self.assertEqual((code, out), (1, b"\xfe ERROR: Invalid Nonstandard IRQ!\a\a\n"))

    def test_local_logon_with_standard_input_at_its_end(self):
        code, out = run([self.drive, "door.cfg", "local"], self.door, stdin=b"\n\n")
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith(b"\xfe Local Logon\n\xfe Please enter your name: "
                                       b"\xfe Please enter your name: \xfe Please enter your name: "))
        self.assertIn(b"standard input has ended", out)

    def test_bbs_library_message_is_plain_and_ends_with_code_one(self):
        os.remove(os.path.join(self.root, "bbs", "node1", "NODE.DAT"))
        code, out = run([self.drive, "door.cfg", "LOCAL"], self.door, stdin=b"Test Caller\n")
        self.assertEqual(code, 1)
        self.assertTrue(out.endswith(b"Unable to open: NODE.DAT"), out[-80:])


if __name__ == "__main__":
    unittest.main()
