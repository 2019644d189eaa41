"""The page history of the real binary: pages with each outcome and callers
not paged, written by the door into one SQLite file and listed by
yarrow-console --history (text and JSON) and greeted by --watch; a file
that cannot be written (missing folder, damaged, locked, read-only, full)
costs the caller nothing, byte for byte, and is one line in syslog (the
caller is on the door's standard streams, so standard error is not free);
64 doors paging at once through one file lose no row."""

import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402
from test_answer import CHAT_FRAME, ESC, node_dat, set_word  # noqa: E402
from test_attach import console, on_screen  # noqa: E402
from test_notify import wait_for  # noqa: E402
from test_remote import PAGED, PROMPT, read_until, wait_exit  # noqa: E402

REASON = b"the modem, again"


def history(path, *args):
    out = subprocess.run([e2e.CONSOLE, "--history=" + path, *args], capture_output=True,
                         timeout=20)
    return out.returncode, out.stdout.decode(), out.stderr.decode()


class Door:
    """The door for a remote caller on a socketpair, its standard error a
    file; wrap: words run before the door (a mount namespace)."""

    def __init__(self, test, root, *machine, wrap=(), name="Sarah Connor", syslog=None):
        e2e.write_door_sys(root, name=name)
        self.tmp = tempfile.mkdtemp(prefix="yarrow-history-", dir=os.environ.get("TMPDIR"))
        test.addCleanup(shutil.rmtree, self.tmp, True)
        self.bbs, door_end = socket.socketpair()
        self.err_path = os.path.join(self.tmp, "stderr")
        argv = [*wrap, e2e.BINARY, "--drive", "C=" + root, "--speaker=none", *machine, "door.cfg"]
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(syslog.wrap(argv) if syslog else argv,
                                         cwd=e2e.door_dir(root), stdin=door_end, stdout=door_end,
                                         stderr=err)
        door_end.close()
        self.got = b""
        test.addCleanup(self.close)

    def close(self):
        self.bbs.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def wait(self, data, limit_s=30):
        self.got += read_until(self.bbs.fileno(), data, limit_s)
        return data in self.got

    def send(self, data):
        self.bbs.sendall(data)

    def reason(self):
        assert self.wait(PROMPT), self.got[-300:]
        self.send(REASON + b"\r")

    def aborted_page(self):
        """The reason, then the caller's key as soon as the alarm runs; what
        the caller received and the exit code."""
        self.reason()
        assert self.wait(b"Paging The Sysop"), self.got[-300:]
        self.send(b"k")
        assert self.wait(PAGED), self.got[-300:]
        self.got += read_until(self.bbs.fileno(), None, 5)
        return self.got, wait_exit(self.proc)

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode()


def rows(path):
    with sqlite3.connect(path) as db:
        return db.execute("SELECT caller, kind, outcome, why, answered_from, seconds_to_answer, "
                          "chat_seconds, local_time FROM contacts ORDER BY id").fetchall()


class Outcomes(unittest.TestCase):
    """Each way a contact ends, through one file, then the listings."""

    def test_each_outcome_is_listed_in_words_and_as_json(self):
        root = e2e.sample_bbs()
        db = os.path.join(root, "bbs", "history.db")
        opt = "--page-history=" + db

        # Aborted by the caller.
        door = Door(self, root, opt, "--attach=none", name="Ann Aborts")
        self.assertEqual(door.aborted_page()[1], 0)

        # Answered with a chat from a watcher: c, some words, ESC.
        sysop = e2e.Terminal(console("--watch")[0])
        self.addCleanup(lambda: sysop.child.kill(signal.SIGKILL) if sysop.child.isalive()
                        else None)
        self.assertTrue(on_screen(sysop, "Watching for pages"), sysop.view.text())
        door = Door(self, root, opt, name="Chad Chats")
        door.reason()
        self.assertTrue(on_screen(sysop, "Chad Chats pages"), sysop.view.text())
        self.assertTrue(door.wait(b"Paging The Sysop"))
        time.sleep(1.2)  # a second to answer
        sysop.child.send(b"c")
        self.assertTrue(door.wait(CHAT_FRAME), door.got[-300:])
        time.sleep(2.2)  # two seconds of chat
        sysop.child.send(ESC)
        self.assertTrue(door.wait(PAGED))
        self.assertEqual(wait_exit(door.proc), 0)
        self.assertTrue(on_screen(sysop, "Watching for pages again", 30), sysop.view.text())
        sysop.child.kill(signal.SIGKILL)

        # Nobody there: the alarm runs out.
        door = Door(self, root, opt, "--attach=none", name="Una Unanswered")
        door.reason()
        self.assertTrue(door.wait(PAGED, 40))
        self.assertEqual(wait_exit(door.proc), 0)

        # The sysop away: not an emergency, and a wrong password.
        set_word(node_dat(root), 0)
        for name, keys in (("Nora Nope", b"N"), ("Will Wrong", b"Yguess\r")):
            door = Door(self, root, opt, "--attach=none", name=name)
            door.reason()
            self.assertTrue(door.wait(b"Is it an Emergency?"))
            door.send(keys)
            self.assertEqual(wait_exit(door.proc), 0)
        set_word(node_dat(root), 49)
        door = Door(self, root, opt, "--attach=none", name="Abe Away")
        door.reason()
        self.assertEqual(wait_exit(door.proc), 0)

        self.assertTrue(wait_for(lambda: len(rows(db)) == 6 and
                                 all(r[2] for r in rows(db))), rows(db))
        got = {r[0]: r[1:7] for r in rows(db)}
        self.assertEqual(got["Ann Aborts"], ("available", "aborted", None, None, None, None))
        kind, outcome, why, frm, to_answer, chat = got["Chad Chats"]
        self.assertEqual((kind, outcome, why, frm), ("available", "chat", None, "console"))
        self.assertTrue(1 <= to_answer <= 3 and 2 <= chat <= 4, got["Chad Chats"])
        self.assertEqual(got["Una Unanswered"],
                         ("available", "unanswered", None, None, None, None))
        self.assertEqual(got["Nora Nope"], (None, "not-paged", "no-emergency", None, None, None))
        self.assertEqual(got["Will Wrong"], (None, "not-paged", "wrong-password", None, None, None))
        self.assertEqual(got["Abe Away"], (None, "not-paged", "away", None, None, None))

        code, text, err = history(db)
        self.assertEqual(code, 0, err)
        lines = text.splitlines()
        self.assertEqual(len(lines), 6, text)
        stamp = r"^\d{4}-\d\d-\d\d \d\d:\d\d  node 1  "
        expect = [
            ("Abe Away", "not paged: the sysop takes no pages"),
            ("Will Wrong", "not paged: a wrong emergency password"),
            ("Nora Nope", "not paged: the sysop is away and it was no emergency"),
            ("Una Unanswered", "missed: nobody answered"),
            ("Chad Chats", r"answered with a chat of \d s after \d s at an attached console"),
            ("Ann Aborts", "missed: the caller ended the page"),
        ]
        for line, (name, words) in zip(lines, expect):
            self.assertRegex(line, stamp + name + "  " + words + '  "the modem, again"$')

        code, text, err = history(db, "--json")
        objects = [json.loads(line) for line in text.splitlines()]
        self.assertEqual([o["caller"] for o in objects], [n for n, _ in expect])
        self.assertEqual([(o["outcome"], o["why"]) for o in objects],
                         [("not-paged", "away"), ("not-paged", "wrong-password"),
                          ("not-paged", "no-emergency"), ("unanswered", None), ("chat", None),
                          ("aborted", None)])
        for o in objects:
            self.assertRegex(o["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
            self.assertEqual((o["node"], o["reason"], o["bbs"]), (1, "the modem, again", "GAP"))
        self.assertEqual(objects[4]["answered_from"], "console")

        code, text, _ = history(db, "--missed", "--csv")
        self.assertEqual(text.splitlines()[0].split(",")[:3], ["time", "node", "caller"])
        self.assertEqual(len(text.splitlines()), 1 + 5)

        # The watcher's greeting: what was missed since the last page answered.
        watcher = e2e.Terminal(console("--watch", "--page-history=" + db)[0])
        self.addCleanup(lambda: watcher.child.kill(signal.SIGKILL))
        self.assertTrue(on_screen(watcher, "Watching for pages"), watcher.view.text())
        view = watcher.view.text()
        self.assertRegex(view, r"4 missed pages since \d{4}-\d\d-\d\d \d\d:\d\d "
                               r"\(the last page answered\):")
        self.assertIn("Una Unanswered  missed: nobody answered", view)
        self.assertLess(view.index("missed pages since"), view.index("Watching for pages"))


class HistoryNeverCostsAPage(unittest.TestCase):
    """A history that cannot be written: one line in syslog at warning,
    nothing on the door's standard error, and the caller's bytes exactly as
    without a history."""

    @classmethod
    def setUpClass(cls):
        cls.baseline = None

    def setUp(self):
        probe = subprocess.run(["unshare", "-rm", "sh", "-c", "mount -t tmpfs none /mnt"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no user and mount namespaces here: " + probe.stderr.decode().strip())
        self.syslog = e2e.Syslog()

    def page(self, root, *machine, wrap=()):
        door = Door(self, root, "--attach=none", *machine, wrap=wrap, syslog=self.syslog)
        got, code = door.aborted_page()
        self.assertEqual(code, 0)
        return got, door

    def caller_bytes_without_history(self):
        if HistoryNeverCostsAPage.baseline is None:
            HistoryNeverCostsAPage.baseline = self.page(e2e.sample_bbs())[0]
        return HistoryNeverCostsAPage.baseline

    def check(self, root, db, line, wrap=()):
        self.caller_bytes_without_history()
        got, door = self.page(root, "--page-history=" + db, wrap=wrap)
        self.assertEqual(got, self.caller_bytes_without_history())
        self.lines = []

        def found():
            self.lines += self.syslog.lines()
            return any(pri == 4 and re.search(line, text) for pri, text in self.lines)
        self.assertTrue(wait_for(found, 15), self.lines)
        self.assertEqual(door.stderr(), "")
        return door

    def test_a_missing_folder(self):
        root = e2e.sample_bbs()
        self.check(root, os.path.join(root, "gone", "history.db"),
                   r"^page history \S+/gone/history.db not written \(no folder \S+/gone\): "
                   r"node 1, Sarah Connor, page started\n?$")
        self.assertTrue(wait_for(lambda: len(self.lines + self.syslog.lines()) == 2), self.lines)

    def test_a_damaged_file_is_moved_aside(self):
        root = e2e.sample_bbs()
        db = os.path.join(root, "bbs", "history.db")
        with open(db, "wb") as f:
            f.write(b"not a database " * 400)
        self.check(root, db, r"^page history \S+ was damaged: moved aside as "
                             r"\S+/history.db.damaged-\d{4}-\d\d-\d\d; a new one is started$")
        self.assertTrue(wait_for(lambda: [r[2] for r in rows(db)] == ["aborted"]))
        aside = [n for n in os.listdir(os.path.dirname(db)) if ".damaged-" in n]
        self.assertEqual(len(aside), 1, aside)

    def test_a_file_locked_by_another_program(self):
        root = e2e.sample_bbs()
        db = os.path.join(root, "bbs", "history.db")
        Door(self, root, "--attach=none", "--page-history=" + db).aborted_page()
        self.assertTrue(wait_for(lambda: len(rows(db)) == 1 and rows(db)[0][2]))
        holder = sqlite3.connect(db, isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        try:
            started = time.monotonic()
            self.check(root, db, r"^page history \S+ not written \(locked by "
                                        r"another program for more than 2 seconds\): node 1, "
                                        r"Sarah Connor, page ended \(no chat\)$")
            self.assertGreater(time.monotonic() - started, 2)
        finally:
            holder.execute("ROLLBACK")
            holder.close()

    def in_namespace(self, setup):
        """Words that run the door after setup (shell commands) in the mount
        namespace of its syslog."""
        return ["sh", "-c", setup + ' && exec "$@"', "sh"]

    def test_a_read_only_folder(self):
        root = e2e.sample_bbs()
        folder = os.path.join(root, "history")
        os.mkdir(folder)
        db = os.path.join(folder, "history.db")
        Door(self, root, "--attach=none", "--page-history=" + db).aborted_page()
        self.assertTrue(wait_for(lambda: len(rows(db)) == 1 and rows(db)[0][2]))
        wrap = self.in_namespace("mount --bind -o ro '%s' '%s'" % (folder, folder))
        self.check(root, db, r"^page history \S+ not written \((read-only|attempt to "
                             r"write a readonly database)\)", wrap=wrap)
        self.assertEqual(len(rows(db)), 1)

    def test_a_full_disk(self):
        root = e2e.sample_bbs()
        folder = os.path.join(root, "history")
        os.mkdir(folder)
        db = os.path.join(folder, "history.db")
        wrap = self.in_namespace(
            "mount -t tmpfs -o size=64k none '%s' && "
            "dd if=/dev/zero of='%s/filler' bs=4k count=64 2>/dev/null; true" % (folder, folder))
        self.check(root, db, r"^page history \S+ not written \((the disk is full|"
                             r"database or disk is full|unable to open database file)\)",
                   wrap=wrap)


class ManyDoors(unittest.TestCase):
    def test_64_doors_paging_at_once_lose_no_row(self):
        count = 64
        root = e2e.sample_bbs()
        db = os.path.join(root, "bbs", "history.db")
        doors = []
        for i in range(count):
            # Each reads its DOOR.SYS before the next door's is written.
            doors.append(Door(self, root, "--attach=none", "--page-history=" + db,
                              name="Caller %02d" % i))
            self.assertTrue(doors[-1].wait(PROMPT))
        results = [None] * count

        def run(i):
            try:
                results[i] = doors[i].aborted_page()[1]
            except AssertionError as e:
                results[i] = str(e)
        threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(results, [0] * count)
        self.assertTrue(wait_for(lambda: sum(1 for r in rows(db) if r[2] == "aborted") == count,
                                 60), rows(db))
        self.assertEqual(sorted(r[0] for r in rows(db)), ["Caller %02d" % i for i in range(count)])
        for d in doors:
            self.assertEqual(d.stderr(), "")


if __name__ == "__main__":
    unittest.main()
