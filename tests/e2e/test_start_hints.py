"""What the sysop sees when a door starts: the node a BBS's command line
names, the command line kept as the BBS wrote it, a local logon that cannot
reach its terminal, and a sysop at a terminal of their own who reads a
caller's start-up message and its hint lines there."""

import os
import pty
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402

import pexpect  # noqa: E402

MKBBS = os.environ.get("YARROW_MKBBS_BINARY", "build/yarrow-mkbbs")
QUIET = ["--speaker=none"]
PROMPT = b"Why do you wish to speak to Sysop? "


def mkbbs(*options):
    """A tree as yarrow-mkbbs writes it (bbs/, doors/) in a folder of its own."""
    top = e2e.sample_bbs()  # a scratch folder removed at the end
    for name in os.listdir(top):
        shutil.rmtree(os.path.join(top, name), True)
    os.chmod(top, 0o755)
    os.mkdir(os.path.join(top, "doors"))
    subprocess.run([MKBBS, *options, "--door-dir=" + os.path.join(top, "doors"),
                    "--password-file=-", os.path.join(top, "bbs")], input=b"swordfish\n",
                   check=True, capture_output=True)
    return top


class NodeAndCommandLine(unittest.TestCase):
    def test_node_option_wins_and_the_command_line_is_kept(self):
        # Synchronet's DORINFO1 type on node 2: the file names no node; the
        # command line gives it. The caller's name comes from WWIV's alias
        # form of the file (an empty last-name line).
        top = mkbbs("--nodes=2", "--type=RBBS")
        node2 = os.path.join(top, "bbs", "node2")
        shutil.copy(os.path.join(e2e.SOURCE, "tests", "data", "dropfiles", "wwiv-dorinfo",
                                 "dorinfo1.def"), node2)
        config = os.path.join(node2, "door.cfg")
        bbs, door_end = socket.socketpair()
        self.addCleanup(bbs.close)
        p = subprocess.Popen([e2e.BINARY, e2e.ATTACH, *QUIET, "--node=2", config],
                             cwd=os.path.join(top, "doors"), stdin=door_end, stdout=door_end,
                             stderr=subprocess.DEVNULL)
        door_end.close()
        self.addCleanup(lambda: p.poll() is None and p.kill())
        self.assertIn(PROMPT, e2e.read_until(bbs.fileno(), PROMPT, limit_s=10))
        sock = os.path.join(e2e.SOCKET_DIR, "node2.sock")
        self.assertTrue(os.path.exists(sock), os.listdir(e2e.SOCKET_DIR))
        with open("/proc/%d/cmdline" % p.pid, "rb") as f:
            self.assertEqual(f.read().split(b"\0")[-2], config.encode(), "ps shows it as given")
        bbs.sendall(b"help\r")
        self.assertIn(b"Paging", e2e.read_until(bbs.fileno(), b"Paging", limit_s=10))
        bbs.close()
        p.wait(timeout=10)
        with open(os.path.join(top, "doors", "1.bbs"), "rb") as f:
            self.assertEqual(f.read(), b"SYSOP ONE: help\r\n")

    def test_a_host_path_is_shown_as_given(self):
        top = mkbbs()
        missing = os.path.join(top, "bbs", "node1", "nodoor.cfg")
        p = subprocess.run([e2e.BINARY, "--attach=none", *QUIET, missing],
                           cwd=os.path.join(top, "doors"), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=20)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"\xfe ERROR: Unable to open file: %s!\a\a\n" % missing.encode())
        self.assertEqual(p.stderr, b"yarrow: %s: no such file or directory\n" % missing.encode())


class LocalWithoutItsTerminal(unittest.TestCase):
    def test_a_terminal_the_door_cannot_take_is_said_and_the_door_ends(self):
        # As `su nobody -c 'yarrow ... LOCAL'` in a root terminal: the standard
        # streams are a terminal of root's and there is no controlling one.
        top = mkbbs()
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)

        def as_nobody():
            os.setsid()
            os.setgid(65534)
            os.setuid(65534)
        config = os.path.join(top, "bbs", "node1", "door.cfg")
        p = subprocess.run([e2e.BINARY, "--attach=none", *QUIET, config, "LOCAL"],
                           cwd=os.path.join(top, "doors"), stdin=slave, stdout=slave,
                           stderr=subprocess.PIPE, preexec_fn=as_nobody, timeout=20)
        os.close(slave)
        self.assertEqual(p.returncode, 2)
        self.assertRegex(p.stderr.decode(), r"^yarrow: LOCAL: standard input and output are the "
                         r"terminal /dev/pts/\d+, which the door cannot draw on \(Permission "
                         r"denied\): start it from a terminal of its own user")


class SysopAtATerminal(unittest.TestCase):
    """A remote start (no LOCAL, no --com) with a missing drop file, on a
    terminal: typed by a sysop at a shell (the door a job of its own), or
    made by a BBS for the door (the door leads the terminal's session)."""

    def run_on_terminal(self, by_sysop):
        top = mkbbs()
        config = os.path.join(top, "bbs", "node1", "door.cfg")
        argv = [e2e.BINARY, "--attach=none", *QUIET, config]
        if by_sysop:
            # An interactive shell runs each command as a job of its own.
            argv = ["sh", "-c", 'set -m; "$@"; exit $?', "sh", *argv]
        child = pexpect.spawn(argv[0], argv[1:], cwd=os.path.join(top, "doors"), encoding=None,
                              timeout=20, env=dict(os.environ, LANG="C.UTF-8"))
        out = child.read()
        child.close()
        return child.exitstatus, out, os.path.join(top, "bbs", "node1")

    def test_the_sysop_reads_the_message_and_its_hint(self):
        code, out, node = self.run_on_terminal(by_sysop=True)
        self.assertEqual(code, 1)
        path = node + "/DOOR32.SYS"
        self.assertIn(("\u25a0 ERROR: %s/DOOR32.SYS not found!" % node).encode(), out)
        self.assertIn(("yarrow: %s: no such file or directory" % path).encode(), out)

    def test_a_bbs_pty_gets_the_bytes_as_they_are_and_no_hint(self):
        start = time.monotonic()
        code, out, node = self.run_on_terminal(by_sysop=False)
        self.assertEqual(code, 1)
        self.assertIn(("\xfe ERROR: %s/DOOR32.SYS not found!" % node).encode("latin-1"), out)
        self.assertNotIn(b"yarrow:", out)
        self.assertGreater(time.monotonic() - start, 4, "held for the caller to read")


if __name__ == "__main__":
    unittest.main()
