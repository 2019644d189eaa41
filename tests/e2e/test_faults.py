"""Bad inputs and faults, tried on the real binary as a hostile caller, a
careless sysop and a failing machine would try them. Each case holds its
figure: the exit code, the time the door takes to end, the BBS's files
unchanged byte for byte (DOORS.TMP only gains its door flag), the log lines
whole and present once, the terminal's settings as they were."""

import fcntl
import hashlib
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402

import pexpect  # noqa: E402

PROMPT = b"Why do you wish to speak to The Sysop? "


def set_sysop_available(root, value):
    with open(os.path.join(root, "bbs", "node1", "NODE.DAT"), "r+b") as f:
        f.seek(115)
        f.write(struct.pack("<h", value))


def snapshot(root):
    """Every file below the BBS directory and its bytes' digest."""
    out = {}
    for d, _, files in os.walk(os.path.join(root, "bbs")):
        for name in files:
            p = os.path.join(d, name)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


def doors_tmp(root):
    with open(os.path.join(root, "bbs", "node1", "NWORK", "DOORS.TMP"), "rb") as f:
        return f.read()


def log_lines(root):
    path = os.path.join(e2e.door_dir(root), "1.bbs")
    if not os.path.isfile(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    assert data == b"" or data.endswith(b"\r\n"), data
    return data.split(b"\r\n")[:-1]


def read_until(sock, stop, limit_s=20.0):
    return e2e.read_until(sock.fileno(), stop, limit_s)


def wait_open(pid, path, limit_s=10.0):
    """Waits until the process has the file open: it is in its wait for
    the file's lock."""
    end = time.monotonic() + limit_s
    fds = "/proc/%d/fd" % pid
    while time.monotonic() < end:
        try:
            for fd in os.listdir(fds):
                try:
                    if os.readlink(os.path.join(fds, fd)) == path:
                        return True
                except OSError:
                    pass
        except OSError:
            return False
        time.sleep(0.02)
    return False


def wait_exit(proc, limit_s):
    """The exit code and the seconds the process took to end from now."""
    start = time.monotonic()
    try:
        code = proc.wait(timeout=limit_s)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None, time.monotonic() - start
    return code, time.monotonic() - start


class Faults(unittest.TestCase):
    def bbs(self, name="Sarah Connor", com="COM1:", baud=38400):
        root = e2e.sample_bbs()
        self.addCleanup(shutil.rmtree, root, True)
        e2e.write_door_sys(root, name=name, com=com, baud=baud)
        self.before = snapshot(root)
        self.doors_before = doors_tmp(root)
        return root

    def assert_files_kept(self, root, flagged=True):
        """The BBS's files as they were; DOORS.TMP with only its door flag."""
        after = snapshot(root)
        doors = doors_tmp(root)
        want = bytearray(self.doors_before)
        if flagged:
            want[30:32] = b"\x01\x00"
        self.assertEqual(doors, bytes(want))
        key = os.path.join("bbs", "node1", "NWORK", "DOORS.TMP")
        after.pop(key)
        before = dict(self.before)
        before.pop(key)
        self.assertEqual(after, before)

    def remote(self, root, *machine, stderr=subprocess.DEVNULL, syslog=None):
        """The door for a caller on a socket at standard input and output."""
        bbs, door_end = socket.socketpair()
        self.addCleanup(bbs.close)
        argv = [e2e.BINARY, "--drive", "C=" + root, *machine, "door.cfg"]
        proc = subprocess.Popen(syslog.wrap(argv) if syslog else argv,
                                cwd=e2e.door_dir(root), stdin=door_end, stdout=door_end,
                                stderr=stderr)
        door_end.close()
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return bbs, proc

    # ---------------------------------------------------------------- callers

    def test_a_name_found_inside_a_listed_name_is_not_trusted(self):
        """Caller "e", gooduser.txt holding Mary Jones, the sysop away: the
        emergency password is asked; a wrong one pages nobody; exit code 0."""
        root = self.bbs(name="e")
        set_sysop_available(root, 0)
        self.before = snapshot(root)
        bbs, proc = self.remote(root)
        self.assertIn(PROMPT, read_until(bbs, PROMPT))
        bbs.sendall(b"help\r")
        self.assertIn(b"Is it an Emergency?", read_until(bbs, b"Emergency?"))
        bbs.sendall(b"y")
        self.assertIn(b"Enter Emergency Password: ", read_until(bbs, b"Password: "))
        bbs.sendall(b"wrong\r")
        self.assertIn(b"Sorry Wrong Password!", read_until(bbs, b"Password!"))
        code, _ = wait_exit(proc, 10)
        self.assertEqual(code, 0)
        self.assertEqual(log_lines(root), [b"e: help"])
        self.assert_files_kept(root)

    def test_escape_sequences_in_the_callers_name_reach_the_log_in_caret_form(self):
        root = self.bbs(name="Eve\x1b]0;owned\x07\x1b[2J")
        set_sysop_available(root, 49)
        self.before = snapshot(root)
        bbs, proc = self.remote(root)
        read_until(bbs, PROMPT)
        bbs.sendall(b"hi\x1b[5m\r")
        code, _ = wait_exit(proc, 10)
        self.assertEqual(code, 0)
        self.assertEqual(log_lines(root), [b"Eve^[]0;owned^G^[[2J: hi^[[5m"])
        self.assert_files_kept(root)

    def test_a_speed_that_is_no_number_still_answers_the_caller_on_its_port(self):
        root = self.bbs(baud="xyz")
        bbs, proc = self.remote(root)
        self.assertIn(PROMPT, read_until(bbs, PROMPT, limit_s=10))
        bbs.close()
        code, took = wait_exit(proc, 5)
        self.assertEqual(code, 0)
        self.assertLess(took, 2.0)

    # ---------------------------------------------------------------- the log

    def test_a_page_log_that_cannot_be_written_is_told_and_the_page_goes_on(self):
        for what, make, why in [
                ("a directory", lambda p: os.mkdir(p), "permission denied"),
                ("a full disk", lambda p: os.symlink("/dev/full", p), "disk full")]:
            with self.subTest(what):
                root = self.bbs()
                set_sysop_available(root, 49)
                self.before = snapshot(root)
                log = os.path.join(e2e.door_dir(root), "1.bbs")
                make(log)
                # As under Synchronet: the caller on standard input and output,
                # standard error a pipe of the BBS's that the caller would read.
                syslog = e2e.Syslog()
                bbs, proc = self.remote(root, stderr=subprocess.PIPE, syslog=syslog)
                read_until(bbs, PROMPT)
                bbs.sendall(b"why\r")
                got = read_until(bbs, None, limit_s=10)
                code, _ = wait_exit(proc, 10)
                self.assertEqual(code, 0)
                err = proc.stderr.read()
                proc.stderr.close()
                self.assertEqual(err, b"", "nothing where the BBS relays it to the caller")
                self.assertNotIn(b"yarrow:", got)
                path = os.path.join(os.path.realpath(e2e.door_dir(root)), "1.bbs")
                self.assertEqual(syslog.lines(), [
                    (4, "page log %s not written (%s): Sarah Connor: why" % (path, why))])
                self.assert_files_kept(root)

    # ---------------------------------------------------------------- hang-ups

    def test_a_hang_up_during_the_alarm_on_a_socket_ends_the_door_within_a_second(self):
        root = self.bbs()
        bbs, proc = self.remote(root)
        read_until(bbs, PROMPT)
        bbs.sendall(b"help\r")
        self.assertIn(b"Paging The Sysop", read_until(bbs, b". . "))
        bbs.close()
        code, took = wait_exit(proc, 10)
        self.assertEqual(code, 0)
        self.assertLess(took, 2.0)  # one second and the exit handler's pause
        self.assertEqual(log_lines(root), [b"Sarah Connor: help"])
        self.assert_files_kept(root)

    def test_a_hang_up_during_a_lock_wait_ends_the_door_within_a_second(self):
        """Another node holds NODE.DAT's record; the caller hangs up while
        the door waits for it."""
        root = self.bbs()
        node = open(os.path.join(root, "bbs", "node1", "NODE.DAT"), "r+b")
        self.addCleanup(node.close)
        fcntl.lockf(node, fcntl.LOCK_EX | fcntl.LOCK_NB, 256, 0)
        bbs, proc = self.remote(root)
        self.assertTrue(wait_open(proc.pid, os.path.realpath(node.name)))
        bbs.close()
        code, took = wait_exit(proc, 10)
        self.assertEqual(code, 0)
        self.assertLess(took, 2.5)
        self.assertEqual(log_lines(root), [])
        self.assert_files_kept(root, flagged=False)

    def test_a_hang_up_in_split_screen_chat_ends_the_door(self):
        root = self.bbs()
        bbs, door_end = socket.socketpair()
        self.addCleanup(bbs.close)
        os.set_inheritable(door_end.fileno(), True)
        child = e2e.spawn_remote(root, door_end.fileno())
        door_end.close()
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        # The sysop's screen is read all along, or the door would wait to draw it.
        ended = []

        def drain():
            while True:
                try:
                    child.read(65536)
                except EOFError:
                    break
            ended.append(time.monotonic())
        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        read_until(bbs, PROMPT)
        child.write(b"\x1b[21~")  # F10: chat
        self.assertIn(b"Chat Mode", read_until(bbs, b"Chat Mode"))
        bbs.close()
        start = time.monotonic()
        reader.join(10)
        child.wait()
        self.assertEqual(child.exitstatus, 0)
        self.assertLess(ended[0] - start, 2.5)
        self.assert_files_kept(root)

    # ---------------------------------------------------------------- the file display

    def long_emergency_text(self, root, size, tail=b""):
        """The sysop away, and an emergency text of CR-ended lines (never
        paged) of the size, then the tail."""
        set_sysop_available(root, 0)
        self.before = snapshot(root)
        line = b"0123456789abcde\r"
        text = line * (size // len(line)) + tail
        with open(os.path.join(e2e.door_dir(root), "emergenc.txt"), "wb") as f:
            f.write(text)
        return text

    def test_an_emergency_text_of_a_mebibyte_and_nine_bytes_is_shown_to_its_end(self):
        root = self.bbs()
        text = self.long_emergency_text(root, 1 << 20, b"LAST LINE")
        bbs, proc = self.remote(root)
        read_until(bbs, PROMPT)
        bbs.sendall(b"why\r")
        got = read_until(bbs, b"Is it an Emergency?", limit_s=30)
        # The whole text, its last line included, before the question.
        self.assertTrue(text in got, got[-200:])
        bbs.sendall(b"n")
        code, _ = wait_exit(proc, 10)
        self.assertEqual(code, 0)
        self.assert_files_kept(root)

    def test_a_hang_up_or_a_signal_in_the_middle_of_a_long_text_ends_the_door(self):
        for how in ("hang-up", "SIGTERM"):
            with self.subTest(how):
                root = self.bbs()
                self.long_emergency_text(root, 10 << 20)
                bbs, proc = self.remote(root)
                read_until(bbs, PROMPT)
                bbs.sendall(b"why\r")
                got = 0
                while got < (1 << 20):
                    chunk = bbs.recv(65536)
                    self.assertTrue(chunk)
                    got += len(chunk)
                if how == "hang-up":
                    bbs.close()
                else:
                    proc.send_signal(signal.SIGTERM)
                code, took = wait_exit(proc, 20)
                self.assertEqual(code, 0)
                self.assertLess(took, 2.0)  # a second and the exit handler's pause
                self.assert_files_kept(root)

    # ---------------------------------------------------------------- bad input

    def test_a_configuration_file_on_an_endless_device_is_a_read_error(self):
        root = self.bbs()
        proc = subprocess.Popen([e2e.BINARY, "--console=none", "/dev/zero"],
                                cwd=e2e.door_dir(root), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        code, took = wait_exit(proc, 10)
        self.assertEqual(code, 1)
        self.assertLess(took, 2.0)
        # A host path is shown as it was given, never upper-cased as a DOS name.
        self.assertEqual(proc.stdout.read(), b"\xfe Error reading file: /dev/zero!\n\a\a")
        proc.stdout.close()
        proc.stderr.close()
        self.assert_files_kept(root, flagged=False)

    def test_a_node_file_without_access_is_said_at_once_with_its_path(self):
        root = self.bbs()
        node = os.path.join(root, "bbs", "node1", "NODE.DAT")
        os.remove(node)
        os.mkdir(node)
        self.before = snapshot(root)
        bbs, proc = self.remote(root, stderr=subprocess.STDOUT)
        start = time.monotonic()
        got = read_until(bbs, b"NODE.DAT)", limit_s=10)
        self.assertLess(time.monotonic() - start, 3.0)
        # The door holds the line for the caller to read it; a hang-up ends it.
        bbs.close()
        code, took = wait_exit(proc, 10)
        self.assertEqual(code, 1)
        self.assertLess(took, 2.0)  # the exit handler's pause
        self.assertIn(("Unable to open: NODE.DAT (permission denied: %s)" % node).encode(),
                      got)
        self.assert_files_kept(root, flagged=False)

    # ---------------------------------------------------------------- signals

    def test_sigterm_and_sighup_end_the_door_within_a_second_wherever_it_waits(self):
        """At the reason prompt, in the alarm, while another node holds a
        record, and in a local session with the terminal's settings given
        back as they were."""
        for sig in (signal.SIGTERM, signal.SIGHUP):
            for where in ("prompt", "alarm", "lock"):
                with self.subTest(signal=sig.name, where=where):
                    root = self.bbs()
                    if where == "lock":
                        node = open(os.path.join(root, "bbs", "node1", "NODE.DAT"), "r+b")
                        self.addCleanup(node.close)
                        fcntl.lockf(node, fcntl.LOCK_EX | fcntl.LOCK_NB, 256, 0)
                    bbs, proc = self.remote(root)
                    if where == "lock":
                        self.assertTrue(wait_open(proc.pid, os.path.realpath(node.name)))
                    else:
                        read_until(bbs, PROMPT)
                    if where == "alarm":
                        bbs.sendall(b"help\r")
                        read_until(bbs, b". . ")
                    proc.send_signal(sig)
                    code, took = wait_exit(proc, 10)
                    self.assertEqual(code, 0)
                    self.assertLess(took, 2.0)
                    self.assertEqual(log_lines(root),
                                     [b"Sarah Connor: help"] if where == "alarm" else [])
                    self.assert_files_kept(root, flagged=where != "lock")

    def test_a_signal_in_a_local_session_gives_the_terminal_back(self):
        root = self.bbs()
        script = ('stty -g > before; "$0" --drive "C=$1" door.cfg LOCAL; '
                  'echo "exit $?"; stty -g > after')
        child = pexpect.spawn("/bin/sh", ["-c", script, e2e.BINARY, root],
                              cwd=e2e.door_dir(root), env=dict(os.environ, TERM="xterm"),
                              dimensions=(25, 80), timeout=10)
        self.addCleanup(child.close, True)
        child.expect("name")
        child.send("Jane Caller\r")
        child.expect("Why do you wish")
        door = int(subprocess.check_output(["pgrep", "-P", str(child.pid)]).split()[0])
        start = time.monotonic()
        os.kill(door, signal.SIGTERM)
        child.expect(r"exit (\d+)")
        self.assertLess(time.monotonic() - start, 2.0)
        self.assertEqual(child.match.group(1), b"0")
        child.expect(pexpect.EOF)
        d = e2e.door_dir(root)
        with open(os.path.join(d, "before")) as a, open(os.path.join(d, "after")) as b:
            self.assertEqual(a.read(), b.read())


    def test_a_signal_while_the_dos_shell_runs_ends_the_shell_and_the_door(self):
        """The shell is asked to end (an interactive one ignores SIGTERM)
        and made to soon after; the door ends through its exit handlers."""
        root = self.bbs()
        child = e2e.spawn_local(root, env={"SHELL": "/bin/sh"})
        self.addCleanup(child.close, True)
        screen = e2e.Screen()
        self.assertTrue(screen.wait_for(child, "Please enter your name"))
        child.send("Jane Caller\r")
        self.assertTrue(screen.wait_for(child, "Why do you wish"))
        child.send("\x1bd")  # Alt+D: the DOS shell

        def children(pid):
            try:
                return subprocess.check_output(["pgrep", "-P", str(pid)]).split()
            except subprocess.CalledProcessError:
                return []
        shell = []
        self.assertTrue(screen.wait_for(child, lambda: shell.extend(children(child.pid)) or shell))
        child.send("sleep 30\r")
        self.assertTrue(screen.wait_for(child, lambda: children(int(shell[0]))))
        start = time.monotonic()
        os.kill(child.pid, signal.SIGTERM)
        child.expect(pexpect.EOF, timeout=10)
        child.close()
        self.assertLess(time.monotonic() - start, 2.0)  # the exit handler pauses a second
        self.assertEqual(child.exitstatus, 0)
        self.assertFalse(os.path.exists("/proc/%d" % int(shell[0])), "the shell is gone")


if __name__ == "__main__":
    unittest.main()
