"""The sysop's console from another terminal: a remote caller on a socketpair
talks to the real door while yarrow-console runs in a pty of its own (pyte
shows what the sysop sees). The watcher rings and names the page; an
attached console shows the caller's screen, its F7 and F10 act on the
session, Alt+D opens a shell on it, Ctrl-] leaves the door running with the
terminal given back; another user is refused. A signal or the caller's
hang-up while that shell runs ends the door all the same. yarrow-console
finds a door in every default folder, passes over the sockets of doors
that died, says when a door is another user's, and ends at q."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402
from test_remote import PROMPT, door_args, read_until, remote_bbs, start, wait_exit  # noqa: E402

import pexpect  # noqa: E402

F7 = b"\x1b[18~"
F10 = b"\x1b[21~"
ALT_D = b"\x1bd"
DETACH = b"\x1d"
SOCKET_DIR = e2e.SOCKET_DIR


def console(*args, env=None, folder=SOCKET_DIR):
    """yarrow-console in a pty, and the pty's modes from before it started
    (a shell holds it back until the test has read them). It looks in the
    test's own socket folder; folder=None leaves it to its default folders."""
    e = dict(os.environ, TERM="xterm-256color")
    e.update(env or {})
    if folder:
        args = ("--attach=" + folder, *args)
    child = pexpect.spawn("/bin/sh", ["-c", 'read go; exec "$0" "$@"', e2e.CONSOLE, *args],
                          env=e, dimensions=(25, 80), encoding=None, timeout=20)
    modes = termios.tcgetattr(child.child_fd)
    child.send(b"\n")
    return child, modes


def consoles_connected(name_part):
    """Connections the door has accepted on its console socket: the kernel
    lists each with the socket's path, connected (state 03)."""
    with open("/proc/net/unix") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return sum(1 for r in rows if len(r) >= 8 and r[5] == "03" and name_part in r[7])


def wait_for(what, limit_s=20.0):
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        if what():
            return True
        time.sleep(0.05)
    return what()


class Caller:
    """The caller's end of the socketpair, with what the caller's terminal
    shows (the door's bytes are code page 437)."""

    def __init__(self, sock):
        self.sock = sock
        self.got = b""
        self.screen = e2e.Screen(cp437=True)

    def read(self, stop=None, limit_s=20.0):
        chunk = read_until(self.sock.fileno(), stop, limit_s)
        self.got += chunk
        self.screen.feed(chunk)
        return chunk

    def wait(self, data, limit_s=20.0):
        end = time.monotonic() + limit_s
        while data not in self.got and time.monotonic() < end:
            self.read(data, 0.5)
        return data in self.got


def on_screen(term, text, limit_s=20.0):
    return term.wait_for(lambda: text in term.view.text(), limit_s)


def time_left(text):
    m = re.search(r"Time Left:\s*(\d+)", text)
    return int(m.group(1)) if m else None


def session_processes(sid):
    """The processes (not zombies) of the session, with their names."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == sid and fields[0] != "Z":
            found[int(pid)] = name
    return found


def dead_socket(path):
    """A socket left at path by a door that died: bound, and closed."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()


class RemoteDoor:
    """A remote caller on a socketpair at the door's prompt on node 1, with
    the door's console socket made; for the tests of the consoles."""

    def start_door(self, *machine):
        self.root = remote_bbs()
        self.bbs, door_end = socket.socketpair()
        self.proc = start(self.root, *machine, stdin=door_end, stdout=door_end,
                          env=dict(os.environ, SHELL="/bin/sh"))
        door_end.close()
        self.caller = Caller(self.bbs)
        self.assertTrue(self.caller.wait(PROMPT))
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(SOCKET_DIR, "node1.sock"))))

    def end_door(self):
        self.bbs.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class DoorOnNode1(RemoteDoor, unittest.TestCase):
    """A remote caller's door on node 1, with a console to attach."""

    def setUp(self):
        self.start_door()
        self.sysop = None

    def tearDown(self):
        if self.sysop and self.sysop.child.isalive():
            self.sysop.child.kill(signal.SIGKILL)
        self.end_door()

    def attach(self):
        child, self.modes = console("1")
        self.sysop = e2e.Terminal(child)
        self.assertTrue(on_screen(self.sysop, "Why do you wish to speak to The Sysop?"),
                        self.sysop.view.text())
        return self.sysop


class AttachedConsole(DoorOnNode1):
    def test_same_screen_f7_f10_chat_and_detach(self):
        sysop = self.attach()
        # The caller's screen on rows 1-23, and the status bar below it.
        self.assertTrue(sysop.wait_for(lambda: "Sarah Connor" in sysop.view.row(24)))
        for r in range(1, 24):
            self.assertEqual(sysop.view.row(r).rstrip(), self.caller.screen.row(r).rstrip(),
                             "row %d" % r)

        before = time_left(sysop.view.row(25))
        self.assertIsNotNone(before, sysop.view.row(25))
        sysop.child.send(F7)
        self.assertTrue(sysop.wait_for(lambda: (time_left(sysop.view.row(25)) or 0) >= before + 4),
                        sysop.view.row(25))

        sysop.child.send(F10)
        # The split screen: its frame, then the cursor and colour of the
        # sysop's half, after which the chat reads keys.
        self.assertTrue(wait_for(lambda: self.caller.read(limit_s=0.2) is not None and re.search(
            rb"\x1b\[2J.*Chat Mode .*\].*?\x1b\[[0-9;]*H.*?m", self.caller.got, re.S)),
            self.caller.got[-200:])
        sysop.child.send(b"hi there")
        self.assertTrue(self.caller.wait(b"e"), self.caller.got[-200:])
        self.assertTrue(wait_for(lambda: self.caller.read(limit_s=0.2) is not None and
                                 b"hi there" in re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"",
                                                       self.caller.got)))
        sysop.child.send(b"\x1b")  # ESC ends the chat
        self.assertTrue(on_screen(sysop, "Why do you wish to speak to The Sysop?"))

        sysop.child.send(DETACH)
        sysop.child.expect(pexpect.EOF)
        self.assertIn(b"Detached from node 1; the door runs on.", sysop.child.before)
        sysop.child.close()
        self.assertEqual(sysop.child.exitstatus, 0)
        self.assertIsNone(self.proc.poll(), "the door runs on")

        # The caller goes on as before.
        self.bbs.sendall(b"x\r")
        self.assertTrue(self.caller.wait(b"Paging The Sysop"))

    def test_modified_sysop_keys_from_a_console_reach_the_door(self):
        """Alt+F7 and Ctrl+F9 on the console are keys for the door (6Eh and
        66h, "n" and "f" in the reason line), not the sysop's F7 and F9."""
        sysop = self.attach()
        self.assertTrue(sysop.wait_for(lambda: time_left(sysop.view.row(25)) is not None))
        before = time_left(sysop.view.row(25))
        sysop.child.send(b"\x1b[18;3~\x1b\x1b[18~\x1b[20;5~")
        self.assertTrue(self.caller.wait(b"nnf"), self.caller.got[-200:])
        self.assertEqual(time_left(sysop.view.row(25)), before)
        self.assertIsNone(self.proc.poll(), "the door runs on")
        sysop.child.send(F7)
        self.assertTrue(sysop.wait_for(lambda: (time_left(sysop.view.row(25)) or 0) >= before + 4),
                        sysop.view.row(25))

    def test_terminal_given_back_exactly_at_every_end(self):
        ends = {"detach key": lambda c: c.send(DETACH),
                "hang-up": lambda c: c.kill(signal.SIGHUP),
                "termination": lambda c: c.kill(signal.SIGTERM)}
        for name, end in ends.items():
            with self.subTest(end=name):
                sysop = self.attach()
                end(sysop.child)
                sysop.child.expect(pexpect.EOF)
                # The output ends by leaving the alternate screen with the
                # cursor shown and colours reset, and the modes are as they were.
                tail = bytes(sysop.raw) + sysop.child.before
                self.assertIn(b"\x1b[0m\x1b[?25h\x1b[?1049l", tail)
                self.assertEqual(termios.tcgetattr(sysop.child.child_fd), self.modes)
                sysop.child.close()
        self.assertIsNone(self.proc.poll(), "the door runs on")

    def test_alt_d_opens_a_shell_on_the_console(self):
        sysop = self.attach()
        sysop.child.send(ALT_D)
        self.assertTrue(self.caller.wait(b"Your sysop has dropped to DOS....."))
        self.assertTrue(on_screen(sysop, "Type EXIT to return to the door"), sysop.view.text())
        sysop.child.send(b"echo $((6*7))x\r")
        self.assertTrue(on_screen(sysop, "42x"), sysop.view.text())
        # A new window size is the shell's too.
        sysop.child.setwinsize(30, 100)
        sysop.child.send(b"stty size\r")
        self.assertTrue(on_screen(sysop, "30 100"), sysop.view.text())
        sysop.child.send(b"exit\r")
        self.assertTrue(on_screen(sysop, "Why do you wish to speak to The Sysop?"),
                        sysop.view.text())
        self.assertIsNone(self.proc.poll())

    def test_door_that_ends_while_attached(self):
        sysop = self.attach()
        self.bbs.shutdown(socket.SHUT_RDWR)  # the caller hangs up
        sysop.child.expect(pexpect.EOF, timeout=30)
        self.assertIn(b"The door on node 1 has ended.", sysop.child.before)
        sysop.child.close()
        self.assertEqual(sysop.child.exitstatus, 0)
        self.assertEqual(wait_exit(self.proc), 0)
        self.assertFalse(os.path.exists(os.path.join(SOCKET_DIR, "node1.sock")))

    def test_listing_shows_the_door(self):
        r = subprocess.run([e2e.CONSOLE, e2e.ATTACH], capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout.decode(), r"\n1 +Sarah Connor +\d+:\d\d +waiting\n")

    def test_another_user_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the console as another user (setpriv)")
        # With the right to pass every file permission, only the door's own
        # check of the peer's user id stands in the way (the folder named,
        # since the console looks in no default folder of another user's).
        r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            "--inh-caps=+dac_override", "--ambient-caps=+dac_override",
                            e2e.CONSOLE, "--attach=" + SOCKET_DIR, "1"],
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 1, r)
        self.assertIn(b"did not let this user in", r.stderr)
        self.assertNotIn(b"Why do you wish", r.stdout)
        self.assertIsNone(self.proc.poll())


class ShellOnAConsoleEndsWithTheDoor(DoorOnNode1):
    """The door ends within a second however it is told to, as with a shell
    on its own terminal: the shell and its job are made to end, the console
    is told, and the socket goes."""

    ENDS = {"termination": lambda t: t.proc.send_signal(signal.SIGTERM),
            "hang-up signal": lambda t: t.proc.send_signal(signal.SIGHUP),
            "the caller hangs up": lambda t: t.bbs.shutdown(socket.SHUT_RDWR)}

    def shell_with_a_job(self):
        """Alt+D on the console and a stubborn job running in that shell;
        the shell's session id."""
        sysop = self.attach()
        sysop.child.send(ALT_D)
        self.assertTrue(on_screen(sysop, "Type EXIT to return to the door"), sysop.view.text())
        # A job that ignores the signals that ask it to end.
        sysop.child.send(b"echo SID=$$; sh -c 'trap \"\" HUP TERM; exec sleep 300'\r")
        self.assertTrue(sysop.wait_for(lambda: re.search(rb"SID=(\d+)\r", bytes(sysop.raw))))
        sid = int(re.search(rb"SID=(\d+)\r", bytes(sysop.raw)).group(1))
        self.assertTrue(wait_for(lambda: "sleep" in session_processes(sid).values()),
                        session_processes(sid))
        return sysop, sid

    def test_every_end_while_the_shell_runs(self):
        for i, (name, end) in enumerate(self.ENDS.items()):
            with self.subTest(end=name):
                if i > 0:  # a door of its own for each case
                    self.tearDown()
                    self.setUp()
                sysop, sid = self.shell_with_a_job()
                end(self)
                try:
                    code = self.proc.wait(timeout=2)
                except subprocess.TimeoutExpired:
                    self.fail("the door runs on after: " + name)
                self.assertEqual(code, 0)
                self.assertFalse(os.path.exists(os.path.join(SOCKET_DIR, "node1.sock")))
                # Killed as the door ended, and gone a moment later.
                wait_for(lambda: not session_processes(sid), 1.0)
                self.assertEqual(session_processes(sid), {}, "the shell and its job are gone")
                sysop.child.expect(pexpect.EOF, timeout=10)
                self.assertIn(b"The door on node 1 has ended.", bytes(sysop.raw) + sysop.child.before)
                sysop.child.close()
                self.assertEqual(sysop.child.exitstatus, 0)
                self.bbs.close()


class ConsoleFindsTheLiveDoor(unittest.TestCase):
    """Sockets of doors that died beside a live door on the same node."""

    def test_stale_sockets_are_passed_over(self):
        os.makedirs(SOCKET_DIR, mode=0o700, exist_ok=True)
        plain = os.path.join(SOCKET_DIR, "node1.sock")
        if os.path.exists(plain):  # a door killed by an earlier test
            os.unlink(plain)
        # A door holds node1.sock while this door starts, and dies later:
        # its socket stays, as does an older dead door's node1-1.sock.
        holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        holder.bind(plain)
        holder.listen(1)
        root = remote_bbs()
        bbs, door_end = socket.socketpair()
        proc = start(root, stdin=door_end, stdout=door_end)
        door_end.close()
        caller = Caller(bbs)
        try:
            self.assertTrue(caller.wait(PROMPT))
            mine = os.path.join(SOCKET_DIR, "node1-%d.sock" % proc.pid)
            self.assertTrue(wait_for(lambda: os.path.exists(mine)))
            holder.close()
            dead_socket(os.path.join(SOCKET_DIR, "node1-1.sock"))

            r = subprocess.run([e2e.CONSOLE, e2e.ATTACH], capture_output=True, timeout=30)
            rows = [line for line in r.stdout.decode().splitlines() if line.startswith("1 ")]
            self.assertEqual(len(rows), 1, r.stdout)

            sysop = e2e.Terminal(console("1")[0])
            self.assertTrue(on_screen(sysop, "Why do you wish to speak to The Sysop?"),
                            sysop.view.text() + repr(bytes(sysop.raw)))
            sysop.child.send(DETACH)
            sysop.child.expect(pexpect.EOF)
            sysop.child.close()
            self.assertEqual(sysop.child.exitstatus, 0)
        finally:
            holder.close()
            bbs.close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            for name in ("node1.sock", "node1-1.sock"):
                if os.path.exists(os.path.join(SOCKET_DIR, name)):
                    os.unlink(os.path.join(SOCKET_DIR, name))


class ConsoleLooksInEveryDefaultFolder(unittest.TestCase):
    """A door started without a login session (a service: no
    $XDG_RUNTIME_DIR) puts its socket in a folder below its home, which no
    other user can make first; a sysop logged in finds it there. Without a
    home it falls back to the temporary directory."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="yarrow-tmpdir-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.service_dir = os.path.join(self.tmp, "yarrow-%d" % os.geteuid())
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home, 0o700)
        self.home_dir = os.path.join(self.home, ".cache", "yarrow", "run")
        self.login = dict(os.environ, TMPDIR=self.tmp, HOME=self.home)

    def plant_at_the_old_place(self):
        """What another local user can do in a shared temporary directory:
        make the folder first (as root the test gives it to nobody), or put a
        link there."""
        if os.geteuid() == 0:
            os.mkdir(self.service_dir, 0o700)
            os.chown(self.service_dir, 65534, 65534)
        else:
            os.symlink(self.home, self.service_dir)

    def door_with_syslog(self, env):
        """A door of a remote caller started in env, its syslog of the
        test's own: (the syslog, the caller's end, the door), the caller
        shown the door's first question."""
        log = e2e.Syslog()
        root = remote_bbs()
        bbs, door_end = socket.socketpair()
        proc = subprocess.Popen(log.wrap(door_args(root)), cwd=e2e.door_dir(root), stdin=door_end,
                                stdout=door_end, env=env)
        door_end.close()
        if not Caller(bbs).wait(PROMPT):
            bbs.close()
            proc.kill()
            proc.wait()
            self.fail("the door asked no question")
        return log, bbs, proc

    def test_a_service_door_is_found_from_a_login(self):
        self.plant_at_the_old_place()
        service = {k: v for k, v in self.login.items() if k != "XDG_RUNTIME_DIR"}
        root = remote_bbs()
        bbs, door_end = socket.socketpair()
        proc = start(root, stdin=door_end, stdout=door_end, env=service)
        door_end.close()
        caller = Caller(bbs)
        try:
            self.assertTrue(caller.wait(PROMPT))
            self.assertTrue(wait_for(lambda: os.path.exists(
                os.path.join(self.home_dir, "node1.sock"))))
            self.assertEqual(os.stat(self.home_dir).st_mode & 0o7777, 0o700)
            for env in (self.login, service):
                r = subprocess.run([e2e.CONSOLE], capture_output=True, timeout=30, env=env)
                self.assertRegex(r.stdout.decode(), r"\n1 +Sarah Connor +\d+:\d\d +waiting\n")
            sysop = e2e.Terminal(console("1", env=self.login, folder=None)[0])
            self.assertTrue(on_screen(sysop, "Why do you wish to speak to The Sysop?"),
                            sysop.view.text())
            sysop.child.send(DETACH)
            sysop.child.expect(pexpect.EOF)
            sysop.child.close()
        finally:
            bbs.close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_a_home_too_deep_for_a_socket_falls_back_and_says_so_once(self):
        deep = os.path.join(self.tmp, "h" * 80)
        os.mkdir(deep, 0o700)
        service = {k: v for k, v in self.login.items() if k != "XDG_RUNTIME_DIR"}
        service["HOME"] = deep
        log, bbs, proc = self.door_with_syslog(service)
        try:
            self.assertTrue(wait_for(lambda: os.path.exists(
                os.path.join(self.service_dir, "node1.sock"))))
            r = subprocess.run([e2e.CONSOLE], capture_output=True, timeout=30, env=service)
            self.assertRegex(r.stdout.decode(), r"\n1 +Sarah Connor +\d+:\d\d +waiting\n")
            said = ("console folder: %s/.cache/yarrow/run is too long a name for a socket's "
                    "folder (" % deep)
            told = []  # log.lines() hands each message over once

            def tell():
                told.extend(t for p, t in log.lines() if p == 4 and said in t)
                return told
            self.assertTrue(wait_for(tell))
            self.assertTrue(told[0].endswith("; the console socket goes in " + self.service_dir),
                            told)
        finally:
            bbs.close()
            proc.wait(30)
        self.assertEqual(len(tell()), 1, told)

    def test_messages_name_every_folder_looked_in(self):
        r = subprocess.run([e2e.CONSOLE, "77"], capture_output=True, timeout=30, env=self.login)
        self.assertEqual(r.returncode, 1)
        folders = "%s/yarrow, %s, %s and /tmp/yarrow-%d" % (
            os.environ["XDG_RUNTIME_DIR"], self.home_dir, self.service_dir, os.geteuid())
        self.assertEqual(r.stderr.decode(), "yarrow-console: no door on node 77 in %s\n" % folders)
        r = subprocess.run([e2e.CONSOLE, "--attach=" + self.tmp, "77"], capture_output=True,
                           timeout=30)
        self.assertEqual(r.stderr.decode(), "yarrow-console: no door on node 77 in %s\n" % self.tmp)
        r = subprocess.run([e2e.CONSOLE, "--attach=" + self.tmp], capture_output=True, timeout=30)
        self.assertTrue(r.stdout.decode().endswith("(no doors running in %s)\n" % self.tmp),
                        r.stdout)

    def test_a_folder_another_user_made_first_is_not_looked_in(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to make a folder of another user")
        # In a shared temporary directory another user made the folder
        # first; a socket in it that root listens on passes every check
        # of the door's own process, but not of its folder.
        os.mkdir(self.service_dir, 0o700)
        os.chown(self.service_dir, 65534, 65534)
        fake = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        fake.bind(os.path.join(self.service_dir, "node5.sock"))
        fake.listen(1)
        taken = (self.service_dir + " belongs to nobody (not you): someone else made it; give "
                 "the doors and yarrow-console --attach=DIR").encode()
        try:
            r = subprocess.run([e2e.CONSOLE, "5"], capture_output=True, timeout=30, env=self.login)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"yarrow-console: not looked in: " + taken, r.stderr)
            self.assertIn(b"no door on node 5", r.stderr)
            # The list says who holds the folder, not that no door runs. A
            # service user without a home has only that folder.
            service = {k: v for k, v in self.login.items() if k != "XDG_RUNTIME_DIR"}
            service["HOME"] = os.path.join(self.tmp, "nonexistent")
            r = subprocess.run([e2e.CONSOLE], capture_output=True, timeout=30, env=service)
            self.assertIn(taken, r.stdout)
            self.assertNotIn(b"no doors running", r.stdout)
            r = subprocess.run([e2e.CONSOLE, "--web=127.0.0.1:0",
                                "--web-token-file=" + os.path.join(self.tmp, "t")],
                               capture_output=True, timeout=30, env=service)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"yarrow-console: " + taken, r.stderr)
        finally:
            fake.close()
        # The door started there says so where the sysop looks: its caller
        # is on its standard streams, so syslog, at warning.
        log, bbs, proc = self.door_with_syslog(service)
        try:
            said = lambda: [t for p, t in log.lines() if p == 4 and taken.decode() in t]
            self.assertTrue(wait_for(said), log.lines())
        finally:
            bbs.close()
            proc.wait(30)

    def test_another_users_door_is_named_so(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to make a socket of another user (setpriv)")
        # The sysop is user 1234; the door's socket is user 65534's, 0600.
        os.chmod(self.tmp, 0o755)
        folder = os.path.join(self.tmp, "doors")
        os.mkdir(folder, 0o700)
        os.chown(folder, 1234, 1234)
        door = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        path = os.path.join(folder, "node2.sock")
        door.bind(path)
        door.listen(1)
        os.chown(path, 65534, 65534)
        os.chmod(path, 0o600)
        try:
            as_sysop = ["setpriv", "--reuid=1234", "--regid=1234", "--clear-groups",
                        e2e.CONSOLE, "--attach=" + folder]
            r = subprocess.run(as_sysop + ["2"], capture_output=True, timeout=30)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"yarrow-console: the door on node 2 runs as another user (" +
                          path.encode() + b": Permission denied)", r.stderr)
            self.assertNotIn(b"no door", r.stderr)
            r = subprocess.run(as_sysop, capture_output=True, timeout=30)
            self.assertIn(b"\n2     (runs as another user: " + path.encode() + b")\n", r.stdout)
        finally:
            door.close()


class QuitKey(unittest.TestCase):
    def test_q_ends_the_list_and_the_watch_at_once(self):
        for mode, ready in (([], "q ends"), (["--watch"], "q: end")):
            with self.subTest(mode=mode):
                child, modes = console(*mode)
                term = e2e.Terminal(child)
                self.assertTrue(on_screen(term, ready), term.view.text())
                child.send(b"q")  # no Enter
                child.expect(pexpect.EOF, timeout=2)
                self.assertEqual(termios.tcgetattr(child.child_fd), modes)
                child.close()
                self.assertEqual(child.exitstatus, 0)


class Watcher(unittest.TestCase):
    def setUp(self):
        self.root = remote_bbs()
        self.sysop = e2e.Terminal(console("--watch")[0])
        self.assertTrue(on_screen(self.sysop, "Watching for pages"))

    def tearDown(self):
        if self.sysop.child.isalive():
            self.sysop.child.kill(signal.SIGKILL)

    def test_page_rings_names_the_caller_and_enter_attaches(self):
        bbs, door_end = socket.socketpair()
        proc = start(self.root, stdin=door_end, stdout=door_end)
        door_end.close()
        caller = Caller(bbs)
        try:
            self.assertTrue(caller.wait(PROMPT))
            # The watcher finds the door when it next looks at the folder.
            node1 = os.path.join(SOCKET_DIR, "node1")
            self.assertTrue(wait_for(lambda: consoles_connected(node1) >= 1))
            bbs.sendall(b"my upload failed\r")
            self.assertTrue(on_screen(self.sysop, "node 1: Sarah Connor pages: my upload failed"),
                            self.sysop.view.text())
            self.assertTrue(self.sysop.wait_for(lambda: bytes(self.sysop.raw).count(b"\a") >= 2),
                            "the bell rings at each tone")
            self.sysop.child.send(b"\r")
            self.assertTrue(on_screen(self.sysop, "Paging The Sysop"), self.sysop.view.text())
            # The alarm runs out and the door ends: the watcher watches again.
            self.assertTrue(on_screen(self.sysop, "Watching for pages again", 60),
                            self.sysop.view.text())
            self.assertIn(b"The door on node 1 has ended.", bytes(self.sysop.raw))
            self.assertEqual(wait_exit(proc), 0)
        finally:
            bbs.close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    unittest.main()
