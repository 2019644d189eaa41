"""A remote caller with the serial port on a nonstandard IRQ given on the
door's command line: the caller's keys reach the door through that line."""

import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import yarrow_e2e as e2e  # noqa: E402


class NonstandardIrq(unittest.TestCase):
    def test_keys_arrive_on_irq_5(self):
        root = e2e.sample_bbs()
        e2e.write_door_sys(root)
        door_end, caller = socket.socketpair()
        door = subprocess.Popen(
            [e2e.BINARY, "--drive", "C=" + root, "--console=none",
             "--com1=fd:%d" % door_end.fileno(), "door.cfg", "5"],
            cwd=e2e.door_dir(root), pass_fds=(door_end.fileno(),),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        door_end.close()
        # Each read ends at once when the door has gone (end of file).
        seen = e2e.read_until(caller.fileno(), b"speak to The Sysop? ", 10)
        self.assertIn(b"speak to The Sysop? ", seen)
        caller.sendall(b"Help me\r")
        seen += e2e.read_until(caller.fileno(), b"Pressing Any Key Aborts Page.", 10)
        self.assertIn(b"Help me", seen)
        self.assertIn(b"Pressing Any Key Aborts Page.", seen)
        caller.sendall(b"x")          # a key ends the alarm after its cycle
        self.assertEqual(door.wait(timeout=20), 0)
        with open(os.path.join(e2e.door_dir(root), "1.bbs"), "rb") as f:
            self.assertTrue(f.read().endswith(b"Remote Caller: Help me\r\n"))


if __name__ == "__main__":
    unittest.main()
