#!/usr/bin/python3
"""yarrow-mkbbs: the tree it writes is what the door reads (a whole page on
node 2 of a new two-node BBS, as a BBS starts the door with DOOR32.SYS on
standard input and output), and a second run, or a run where one name is
taken, writes nothing."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import pexpect

import yarrow_e2e as e2e
from test_notify import wait_for

MKBBS = os.environ.get("YARROW_MKBBS_BINARY", "build/yarrow-mkbbs")


def mkbbs(*args, stdin=subprocess.DEVNULL):
    return subprocess.run([MKBBS, *args], capture_output=True, text=True, timeout=30,
                          stdin=stdin)


def files_below(top):
    """Every file and directory below top, with its bytes (None for a
    directory)."""
    out = {}
    for d, dirs, files in os.walk(top):
        for n in dirs:
            out[os.path.relpath(os.path.join(d, n), top)] = None
        for n in files:
            with open(os.path.join(d, n), "rb") as f:
                out[os.path.relpath(os.path.join(d, n), top)] = f.read()
    return out


def door_flag(bbs, node):
    with open(os.path.join(bbs, "node%d" % node, "NWORK", "DOORS.TMP"), "rb") as f:
        return struct.unpack_from("<H", f.read(), 30)[0]


class MakeBbs(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="yarrow-mkbbs-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.bbs = os.path.join(self.scratch, "bbs")

    def test_a_page_on_the_tree_it_writes_and_no_second_run(self):
        r = mkbbs("--nodes=2", "--sysop", "Ada Lovelace", self.bbs)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("&& yarrow --check --page-history=%s/history.db %s/node1/door.cfg LOCAL\n"
                      % (self.bbs, self.bbs), r.stdout)
        self.assertIn("&& yarrow --page-history=%s/history.db %s/node1/door.cfg LOCAL\n"
                      "See who paged:     yarrow-console --history=%s/history.db\n" %
                      (self.bbs, self.bbs, self.bbs), r.stdout)
        node2 = os.path.join(self.bbs, "node2")
        with open(os.path.join(node2, "door.cfg")) as f:
            cfg = f.read().split("\n")
        self.assertEqual([cfg[0], cfg[1], cfg[3], cfg[4], cfg[5]],
                         ["DOOR32", node2, "Ada Lovelace", "0", self.bbs])

        # The BBS: DOOR32.SYS for a caller on standard input and output,
        # the door started in its own directory.
        with open(os.path.join(node2, "door32.sys"), "wb") as f:
            f.write(b"0\n-1\n38400\nNew BBS\n1\nKara Thrace\nStarbuck\n40\n90\n1\n2\n")
        doors = os.path.join(self.scratch, "doors")
        os.mkdir(doors)
        # With the cooldown and the history its closing hint names: both go
        # in the BBS main directory, which SYSDAT2.DAT names as "..", never
        # in the door directory's parent.
        history = os.path.join(self.bbs, "history.db")
        child = pexpect.spawn(e2e.BINARY, ["--speaker=none", "--page-cooldown=5",
                                           "--page-history=" + history,
                                           os.path.join(node2, "door.cfg")],
                              cwd=doors, env=dict(os.environ, TERM="xterm-256color"),
                              encoding=None, timeout=20)
        self.addCleanup(child.close, True)
        child.expect(b"Why do you wish to speak to Ada Lovelace\\? ")
        child.send(b"Hello there\r")
        child.expect(b"Pressing Any Key Aborts Page.")  # the sysop is available
        time.sleep(0.5)
        child.send(b"k")
        child.expect(b"Ada Lovelace has been paged.")
        child.expect(pexpect.EOF, timeout=15)
        child.close()
        self.assertEqual(child.exitstatus, 0)
        with open(os.path.join(self.bbs, "1.bbs"), "rb") as f:
            self.assertEqual(f.read(), b"Kara Thrace: Hello there\r\n")
        self.assertEqual((door_flag(self.bbs, 1), door_flag(self.bbs, 2)), (0, 1))
        with open(os.path.join(self.bbs, "YARROWPG.DAT"), "rb") as f:
            self.assertEqual(f.read()[:4], b"YPG1")
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "YARROWPG.DAT")))
        self.assertTrue(wait_for(lambda: "Kara Thrace  missed: the caller ended the page" in
                                 subprocess.run([e2e.CONSOLE, "--history=" + history],
                                                capture_output=True, text=True).stdout))
        os.unlink(os.path.join(self.bbs, "YARROWPG.DAT"))
        for name in os.listdir(self.bbs):
            if name.startswith("history.db"):
                os.unlink(os.path.join(self.bbs, name))

        # Everything is there now: a second run refuses and changes nothing.
        before = files_below(self.bbs)
        r = mkbbs("--nodes=3", self.bbs)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertIn("yarrow-mkbbs: %s/SYSDAT1.DAT exists\n" % self.bbs, r.stderr)
        self.assertIn("yarrow-mkbbs: %s/node2 exists\n" % self.bbs, r.stderr)
        self.assertNotIn("node2/NODE.DAT", r.stderr, "a directory's files go without saying")
        self.assertTrue(r.stderr.endswith("yarrow-mkbbs: nothing written in %s\n" % self.bbs))
        self.assertEqual(files_below(self.bbs), before)

    def test_one_name_taken_writes_nothing(self):
        # Names are matched ignoring case, as the door finds them.
        os.makedirs(os.path.join(self.bbs, "NODE3"))
        r = mkbbs("--nodes=3", self.bbs)
        self.assertEqual(r.returncode, 1)
        self.assertIn("node3 exists", r.stderr)
        self.assertEqual(files_below(self.bbs), {"NODE3": None})

    def test_wrong_options(self):
        for args, text in [
            (["--nodes=0", self.bbs], "--nodes 0: a number of nodes from 1 to 999"),
            (["--nodes=1000", self.bbs], "--nodes 1000"),
            (["--type=GAPP", self.bbs], "--type GAPP: one of GAP, PCB"),
            (["--sysop=", self.bbs], "--sysop: a name of 1 to 80 characters"),
            (["--bogus", self.bbs], "unknown option --bogus"),
            ([], "the BBS directory is missing"),
            ([self.bbs, "more"], "one directory only"),
        ]:
            with self.subTest(args=args):
                r = mkbbs(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn("yarrow-mkbbs: " + text, r.stderr)
                self.assertFalse(os.path.exists(self.bbs))
        secret = os.path.join(self.scratch, "secret")
        with open(secret, "w") as f:
            f.write("open sesame\n")
        r = mkbbs("--type=gap", "--door-dir", self.scratch, "--password-file", secret, self.bbs)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.bbs, "node1", "door.cfg")) as f:
            cfg = f.read().split("\n")
        self.assertEqual((cfg[0], cfg[5]), ("GAP", self.scratch))



class DoorDirectory(unittest.TestCase):
    """--door-dir: the texts a caller needs with the sysop away, the password
    the sysop's own, never a file written over, and the directory the door
    must run in said."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="yarrow-mkbbs-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.bbs = os.path.join(self.scratch, "bbs")
        self.doors = os.path.join(self.scratch, "doors")
        os.mkdir(self.doors)
        self.secret = os.path.join(self.scratch, "secret")
        with open(self.secret, "w") as f:
            f.write("open sesame\nsecond line\n")

    def read(self, name):
        with open(os.path.join(self.doors, name), "rb") as f:
            return f.read()

    def test_the_texts_are_written_and_the_tree_passes_the_check(self):
        r = mkbbs("--door-dir=" + self.doors, "--password-file=" + self.secret, self.bbs)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.read("password.txt"), b"open sesame\r\n")
        self.assertEqual(os.stat(os.path.join(self.doors, "password.txt")).st_mode & 0o777, 0o600)
        self.assertIn(b"If this cannot wait, answer Y below", self.read("emergenc.txt"))
        self.assertNotIn(b"swordfish", self.read("password.txt"))
        self.assertIn("in %s: emergenc.txt, password.txt\n" % self.doors, r.stdout)
        self.assertIn("The BBS must start the door in %s:" % self.doors, r.stdout)
        history = os.path.join(self.bbs, "history.db")
        check = "cd %s && yarrow --check --page-history=%s %s/node1/door.cfg LOCAL" % (
            self.doors, history, self.bbs)
        self.assertIn(check, r.stdout)
        c = subprocess.run([e2e.BINARY, "--check", "--speaker=none", "--page-history=" + history,
                            os.path.join(self.bbs, "node1", "door.cfg"), "LOCAL"],
                           cwd=self.doors, capture_output=True, text=True, timeout=30)
        self.assertEqual(c.returncode, 0, c.stdout)

    def test_texts_there_are_kept_and_the_password_is_then_not_asked(self):
        with open(os.path.join(self.doors, "password.txt"), "wb") as f:
            f.write(b"mine\r\n")
        r = mkbbs("--door-dir=" + self.doors, self.bbs)  # no terminal, no file: not needed
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.read("password.txt"), b"mine\r\n")
        self.assertIn("emergenc.txt, password.txt kept as it was", r.stdout)

    def test_without_a_password_nothing_is_written(self):
        for args, text in [
            ([], "password.txt needs the emergency password: give --password-file=FILE"),
            (["--password-file=" + os.path.join(self.scratch, "none")],
             "--password-file %s/none: no such file" % self.scratch),
        ]:
            with self.subTest(args=args):
                r = mkbbs("--door-dir=" + self.doors, *args, self.bbs)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("yarrow-mkbbs: ", r.stderr)
                self.assertIn(text, r.stderr)
                self.assertEqual(os.listdir(self.doors), [])
                self.assertFalse(os.path.exists(self.bbs))

    def test_asked_at_the_terminal_twice_and_never_shown(self):
        child = pexpect.spawn(MKBBS, ["--door-dir=" + self.doors, self.bbs], encoding=None,
                              timeout=20)
        self.addCleanup(child.close, True)
        child.expect(b"Emergency password \\(what a caller types to page you when you are away\\): ")
        child.send(b"tea for two\r")
        child.expect(b"The same again: ")
        child.send(b"tea for two\r")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0, child.before)
        self.assertNotIn(b"tea for two", child.before, "not echoed")
        self.assertEqual(self.read("password.txt"), b"tea for two\r\n")

    def test_a_bare_run_says_what_it_did_not_write(self):
        r = mkbbs(self.bbs)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("No emergenc.txt or password.txt was written", r.stdout)
        self.assertIn("The BBS must start the door in %s:" % self.bbs, r.stdout)


if __name__ == "__main__":
    unittest.main()
