"""The sysop answers a page from another terminal: a remote caller on a
socketpair pages the real door, yarrow-console --watch runs in a pty of its
own, attaches and presses F10 while the alarm runs. The caller is in the
door kit's chat with the sysop's words, ESC ends it, the page ends as ever,
and the notifications and the watcher say the page ended in a chat. The
watcher with --present keeps NODE.DAT's sysop-available word at 1 while it
runs and puts the file back byte for byte when it ends."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402
from test_attach import F10, Caller, console, consoles_connected, on_screen  # noqa: E402
from test_local_page import Door  # noqa: E402
from test_notify import RECORDER, script, wait_for  # noqa: E402
from test_remote import PAGED, PROMPT, remote_bbs, start, wait_exit  # noqa: E402

ESC = b"\x1b"
CHAT_FRAME = b" Chat Mode "


def plain(data):
    """The caller's bytes without their colour and cursor sequences."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", data)


def watched():
    """The watcher has found the door on node 1: it is connected to the
    door's socket."""
    return consoles_connected(os.path.join(e2e.SOCKET_DIR, "node1")) >= 1


def node_dat(root):
    return os.path.join(root, "bbs", "node1", "NODE.DAT")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def set_word(path, value):
    data = bytearray(read_bytes(path))
    data[115:117] = value.to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(data)


class AnswerWithChat(unittest.TestCase):
    def setUp(self):
        self.root = remote_bbs()
        recorder, d = script(self, RECORDER)
        self.events = os.path.join(d, "events")
        os.mkdir(self.events)
        self.bbs, door_end = socket.socketpair()
        self.proc = start(self.root, "--notify=%s %s" % (recorder, self.events),
                          stdin=door_end, stdout=door_end)
        door_end.close()
        self.caller = Caller(self.bbs)
        self.sysop = e2e.Terminal(console("--watch")[0])

    def tearDown(self):
        if self.sysop.child.isalive():
            self.sysop.child.kill(signal.SIGKILL)
        self.bbs.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def page_and_answer(self, keys):
        self.assertTrue(on_screen(self.sysop, "Watching for pages"), self.sysop.view.text())
        self.assertTrue(self.caller.wait(PROMPT))
        self.assertTrue(wait_for(watched))
        self.bbs.sendall(b"I need to talk\r")
        self.assertTrue(on_screen(self.sysop, "Sarah Connor pages: I need to talk"),
                        self.sysop.view.text())
        self.assertTrue(self.caller.wait(b"Paging The Sysop"))
        keys()
        self.assertTrue(self.caller.wait(CHAT_FRAME), self.caller.got[-300:])
        self.assertNotIn(b"has been paged", self.caller.got, "the chat comes first")
        # The sysop's keys reach the chat once the sysop's console shows it.
        self.assertTrue(on_screen(self.sysop, "Chat Mode"), self.sysop.view.text())
        self.sysop.child.send(b"hello Sarah!")
        self.assertTrue(wait_for(lambda: self.caller.read(limit_s=0.2) is not None and
                                 b"hello Sarah!" in plain(self.caller.got)),
                        self.caller.got[-300:])
        # The caller's words are in the chat (the door echoes them) before
        # the sysop's ESC ends it.
        said = plain(self.caller.got).count(b"hi")
        self.bbs.sendall(b"hi")
        self.assertTrue(wait_for(lambda: self.caller.read(limit_s=0.2) is not None and
                                 plain(self.caller.got).count(b"hi") > said),
                        self.caller.got[-300:])
        self.sysop.child.send(ESC)
        self.assertTrue(self.caller.wait(PAGED), self.caller.got[-300:])
        self.assertEqual(wait_exit(self.proc), 0)
        self.assertEqual(self.caller.got.count(CHAT_FRAME), 1)

        # As the README's session shows it.
        self.assertTrue(self.sysop.wait_for(
            lambda: re.search(rb"The door on node 1 has ended\.\r\nWatching for pages again\."
                              rb"\r\n\d\d:\d\d:\d\d node 1: the page ended: chat\r\n",
                              bytes(self.sysop.raw)), 30), bytes(self.sysop.raw)[-400:])
        self.assertTrue(wait_for(lambda: len(os.listdir(self.events)) == 2),
                        os.listdir(self.events))
        facts = []
        for name in os.listdir(self.events):
            with open(os.path.join(self.events, name)) as f:
                facts.append(json.load(f)["env"])
        end = [e for e in facts if e["YARROW_EVENT"] == "page-end"]
        self.assertEqual(len(end), 1, facts)
        self.assertEqual(end[0]["YARROW_OUTCOME"], "chat")

    def test_enter_attaches_and_f10_answers(self):
        def keys():
            self.sysop.child.send(b"\r")
            self.assertTrue(on_screen(self.sysop, "Paging The Sysop"), self.sysop.view.text())
            self.sysop.child.send(F10)
        self.page_and_answer(keys)

    def test_one_key_answers(self):
        self.page_and_answer(lambda: self.sysop.child.send(b"c"))


    def test_the_watcher_tells_how_a_page_ended_that_nobody_attached_to(self):
        self.assertTrue(on_screen(self.sysop, "Watching for pages"), self.sysop.view.text())
        self.assertTrue(self.caller.wait(PROMPT))
        self.assertTrue(wait_for(watched))
        self.bbs.sendall(b"never mind\r")
        self.assertTrue(self.caller.wait(b"Paging The Sysop"))
        self.bbs.sendall(b"k")  # the caller's key ends the alarm
        self.assertTrue(self.caller.wait(PAGED))
        self.assertEqual(wait_exit(self.proc), 0)
        self.assertTrue(on_screen(self.sysop, "node 1: the page ended: aborted", 30),
                        self.sysop.view.text())
        self.assertEqual(self.sysop.view.text().count("the page ended"), 1)

    def test_a_door_killed_mid_page_ends_the_page_and_its_socket_is_passed_over(self):
        # As WWIV does 0.1 s after a hang-up in Listen Socket Port mode: the
        # door is killed and its nodeN.sock stays behind.
        self.assertTrue(on_screen(self.sysop, "Watching for pages"), self.sysop.view.text())
        self.assertTrue(self.caller.wait(PROMPT))
        self.assertTrue(wait_for(watched))
        self.bbs.sendall(b"are you there\r")
        self.assertTrue(self.caller.wait(b"Paging The Sysop"))
        self.assertTrue(on_screen(self.sysop, "pages: are you there"), self.sysop.view.text())
        self.proc.kill()
        self.proc.wait()
        self.assertTrue(os.path.exists(os.path.join(e2e.SOCKET_DIR, "node1.sock")), "left behind")
        self.assertTrue(on_screen(self.sysop, "node 1: the page ended: aborted (the door is gone)",
                                  30), self.sysop.view.text())
        self.sysop.child.send(b"c")
        self.assertTrue(on_screen(self.sysop, "Watching for pages again", 30),
                        self.sysop.view.text())
        self.assertIn("no door on node 1", self.sysop.view.text())
        self.assertNotIn("refused", self.sysop.view.text())


class Presence(unittest.TestCase):
    def setUp(self):
        self.root = e2e.sample_bbs()
        self.node = os.path.join(self.root, "bbs", "node1")
        set_word(node_dat(self.root), 0)
        self.before = read_bytes(node_dat(self.root))

    def word(self):
        return int.from_bytes(read_bytes(node_dat(self.root))[115:117], "little")

    def test_the_watcher_is_present_until_it_ends_by_any_end(self):
        ends = {"SIGTERM": lambda c: c.kill(signal.SIGTERM),
                "SIGHUP": lambda c: c.kill(signal.SIGHUP),
                "q": lambda c: c.send(b"q")}
        for name, end in ends.items():
            with self.subTest(end=name):
                sysop = e2e.Terminal(console("--watch", "--present=" + self.node)[0])
                self.assertTrue(on_screen(sysop, "Watching for pages"), sysop.view.text())
                self.assertEqual(self.word(), 1, "available while it watches")
                after = bytearray(self.before)
                after[115:117] = b"\x01\x00"
                self.assertEqual(read_bytes(node_dat(self.root)), bytes(after),
                                 "only the word changed")
                end(sysop.child)
                sysop.child.expect(e2e.pexpect.EOF)
                sysop.child.close()
                self.assertEqual(read_bytes(node_dat(self.root)), self.before,
                                 "the file as it was")

    def test_a_watcher_killed_leaves_nobody_available(self):
        """SIGKILL gives the watcher no way out: the kernel lets its lock go,
        the door pages as before it, and the next watcher puts it back."""
        set_word(node_dat(self.root), 49)
        sysop = e2e.Terminal(console("--watch", "--present=" + self.node)[0])
        self.assertTrue(on_screen(sysop, "Watching for pages"), sysop.view.text())
        self.assertIn(("yarrow-console: %s: available while this watcher runs (it was silent)"
                       % self.node).encode(), bytes(sysop.raw))
        self.assertEqual(self.word(), 1)
        sysop.child.kill(signal.SIGKILL)
        sysop.child.expect(e2e.pexpect.EOF)
        sysop.child.close()
        self.assertEqual(self.word(), 1, "nobody put NODE.DAT back")
        r = subprocess.run([e2e.CONSOLE, "--presence", self.node], capture_output=True,
                           timeout=30)
        self.assertEqual(r.stdout.decode(), "%s: available, left by a watcher that is gone: "
                         "the door takes it as silent\n" % self.node)
        door = Door(self.root)
        self.assertTrue(door.wait_for("Please enter your name"), door.text())
        door.child.send("Jane Caller\rhello\r")
        door.child.expect(e2e.pexpect.EOF, timeout=15)  # silent: the door ends
        door.child.close()
        self.assertEqual(door.child.exitstatus, 0)
        self.assertIn(b"the watcher that set it is gone", door.child.before)
        self.assertNotIn(b"Pressing Any Key Aborts Page.", door.child.before,
                         "not paged as available")
        sysop = e2e.Terminal(console("--watch", "--present=" + self.node)[0])
        self.assertTrue(on_screen(sysop, "Watching for pages"), sysop.view.text())
        self.assertIn(b"ended without setting presence back: set back to silent",
                      bytes(sysop.raw))
        self.assertIn(b"(it was silent)", bytes(sysop.raw))
        sysop.child.send(b"q")
        sysop.child.expect(e2e.pexpect.EOF)
        self.assertIn(("yarrow-console: %s: set back to silent" % self.node).encode(),
                      bytes(sysop.raw) + sysop.child.before)
        self.assertEqual(self.word(), 49, "silent stays silent")
        self.assertFalse(os.path.exists(os.path.join(self.node, "YARROWPR.DAT")))

    def test_a_node_that_cannot_be_set_is_one_line_and_the_watcher_goes_on(self):
        missing = tempfile.mkdtemp(prefix="yarrow-nonode-")
        self.addCleanup(shutil.rmtree, missing, True)
        sysop = e2e.Terminal(console("--watch", "--present=%s,%s" % (missing, self.node))[0])
        self.assertTrue(on_screen(sysop, "Watching for pages"), sysop.view.text())
        line = "yarrow-console: presence not set: %s: Unable to open: NODE.DAT\r\n" % missing
        self.assertIn(line.encode(), bytes(sysop.raw))
        self.assertEqual(self.word(), 1, "the other node is set")
        sysop.child.kill(signal.SIGTERM)
        sysop.child.expect(e2e.pexpect.EOF)
        self.assertEqual(read_bytes(node_dat(self.root)), self.before)
        self.assertFalse(os.path.exists(os.path.join(missing, "NODE.DAT")), "nothing created")

    def test_the_one_shot_command(self):
        before = "away"
        for state, word in (("silent", 49), ("available", 1), ("away", 0)):
            r = subprocess.run([e2e.CONSOLE, "--presence=" + state, self.node],
                               capture_output=True, timeout=30)
            self.assertEqual(r.returncode, 0, r)
            self.assertEqual(r.stdout.decode(), "%s: %s -> %s\n" % (self.node, before, state))
            self.assertEqual(self.word(), word)
            before = state
        r = subprocess.run([e2e.CONSOLE, "--presence", self.node], capture_output=True,
                           timeout=30)
        self.assertEqual((r.returncode, r.stdout.decode()), (0, "%s: away\n" % self.node))
        short = os.path.join(tempfile.mkdtemp(prefix="yarrow-short-"), "")
        self.addCleanup(shutil.rmtree, short, True)
        with open(os.path.join(short, "NODE.DAT"), "wb") as f:
            f.write(b"x" * 100)
        r = subprocess.run([e2e.CONSOLE, "--presence=available", short], capture_output=True,
                           timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode().count("\n"), 1, r.stderr)
        self.assertIn("Disk read error: NODE.DAT", r.stderr.decode())
        self.assertEqual(read_bytes(os.path.join(short, "NODE.DAT")), b"x" * 100)


if __name__ == "__main__":
    unittest.main()
