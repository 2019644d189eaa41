"""Start-up files and arguments that went wrong, run as a BBS runs the door:
the exit code, the message on standard output, the one line for the sysop on
standard error (the host path tried and the system's reason, or a warning),
the time to end, and the BBS files byte for byte as they were. Then the
bytes a caller's line gets: CP437 from the first message on, after what the
line had queued."""

import os
import random
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import yarrow_e2e as e2e  # noqa: E402

import pexpect  # noqa: E402

NOBODY = 65534
QUIET = ["--attach=none", "--speaker=none"]


def tree_bytes(root):
    """Every file below root with its bytes (FIFOs and devices by name)."""
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            if os.path.islink(p) or not os.path.isfile(p):
                out[p] = "special"
            else:
                with open(p, "rb") as fh:
                    out[p] = fh.read()
    return out


def drop_dir_as_nobody():
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def door_sys_lines(port=b"COM1:", speed="38400", name="Remote Caller"):
    lines = [b"1"] * 36
    lines[0], lines[1], lines[9] = port, speed.encode(), name.encode()
    return b"\r\n".join(lines) + b"\r\n"


def pcboard_sys(speed=b"38400", port=b"1", name=b"Remote Caller"):
    b = bytearray(b" " * 128)
    b[0:8] = b"-1 0-1-1"
    b[11:12] = b"Y"
    b[18:18 + len(speed)] = speed
    b[84:84 + len(name)] = name
    b[109:111] = (30).to_bytes(2, "little")
    b[111] = 1
    b[125:126] = port
    return bytes(b)


def callinfo(code, port):
    lines = [b"1"] * 35
    lines[0], lines[1], lines[28] = b"Remote Caller", code, port
    return b"\r\n".join(lines) + b"\r\n"


class StartupFaults(unittest.TestCase):
    def setUp(self):
        self.root = e2e.sample_bbs()
        os.chmod(self.root, 0o755)  # a door run as another user reaches it
        self.door = e2e.door_dir(self.root)
        self.node = os.path.join(self.root, "bbs", "node1")
        self.drive = "--drive=C=" + self.root

    def config(self, keyword=b"GAP", node=b"C:\\BBS\\NODE1\\", name="door.cfg"):
        with open(os.path.join(self.door, name), "wb") as f:
            f.write(keyword + b"\r\n" + node + b"\r\nfree\r\nThe Sysop\r\n0\r\n")

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    def node_file(self, name, data):
        self.write(os.path.join(self.node, name), data)

    def run_door(self, args, as_nobody=False, syslog=None):
        start = time.monotonic()
        argv = [e2e.BINARY, *QUIET, *args]
        p = subprocess.run(syslog.wrap(argv) if syslog else argv, cwd=self.door, input=b"",
                           capture_output=True, timeout=20,
                           preexec_fn=drop_dir_as_nobody if as_nobody else None)
        return p.returncode, p.stdout, p.stderr, time.monotonic() - start

    def test_start_up_faults_table(self):
        door = node = ""  # each case's, set below before its set-up runs
        random.seed(25)
        junk = bytearray(random.randbytes(128))
        junk[125] = 0x9C  # whatever else it holds, no port digit
        not_found = b"\xfe ERROR: C:\\BBS\\NODE1\\DOOR.SYS not found!\a\a\n"
        read_error = b"\xfe Error reading file: C:\\BBS\\NODE1\\%s!\n\a\a"
        no_such = "yarrow: {node}/DOOR.SYS: no such file or directory\n"
        no_session = "yarrow: {node}/%s: it names no caller and no port\n"
        no_port = ("yarrow: {node}/%s: its port is no port (a NUL in the port line, or no digit "
                   "as the port)\n")
        pcb = lambda data: lambda: (self.config(b"PCB"), self.node_file("users", b" " * 400),  # noqa
                                    self.node_file("pcboard.sys", data))
        cases = [
            # (what, set-up, arguments, code, standard output, the lines for the sysop, as
            # nobody): the caller is on the standard streams, so the lines go to syslog
            # (standard error is the caller's too), except where the machine could not be
            # set up (exit code 2).
            ("a FIFO as the configuration file", lambda: os.mkfifo(os.path.join(door, "fifo.cfg")),
             [self.drive, "fifo.cfg"], 1, b"\xfe Error reading file: FIFO.CFG!\n\a\a",
             "yarrow: {door}/fifo.cfg: a FIFO, not a regular file\n", False),
            ("a FIFO as DOOR.SYS", lambda: os.mkfifo(os.path.join(node, "door.sys")),
             [self.drive, "door.cfg"], 1, read_error % b"DOOR.SYS",
             "yarrow: {node}/door.sys: a FIFO, not a regular file\n", False),
            ("a DOOR.SYS of empty lines", lambda: self.node_file("door.sys", b"\r\n" * 52),
             [self.drive, "door.cfg"], 1, read_error % b"DOOR.SYS",
             no_session % "door.sys", False),
            ("COM\\0: as DOOR.SYS's port", lambda: self.node_file("door.sys",
                                                                  door_sys_lines(b"COM\0:")),
             [self.drive, "door.cfg"], 1, read_error % b"DOOR.SYS", no_port % "door.sys",
             False),
            ("a PCBOARD.SYS of random bytes", pcb(bytes(junk)), [self.drive, "door.cfg"], 1,
             read_error % b"PCBOARD.SYS", no_port % "pcboard.sys", False),
            ("a PCBOARD.SYS of NULs", pcb(b"\0" * 128), [self.drive, "door.cfg"], 1,
             read_error % b"PCBOARD.SYS", no_port % "pcboard.sys", False),
            ("a PCBOARD.SYS of one 1 MB line", pcb(b"x" * (1 << 20) + b"\n"),
             [self.drive, "door.cfg"], 1, read_error % b"PCBOARD.SYS",
             no_port % "pcboard.sys", False),
            ("PCBOARD.SYS on /dev/zero", lambda: (pcb(b"")(), os.remove(
                os.path.join(node, "pcboard.sys")), os.symlink("/dev/zero", os.path.join(
                    node, "pcboard.sys"))),
             [self.drive, "door.cfg"], 1, read_error % b"PCBOARD.SYS",
             "yarrow: {node}/pcboard.sys: a device, not a regular file\n", False),
            ("--com1=fd:4, a descriptor of the door's own",
             lambda: self.node_file("door.sys", door_sys_lines()),
             [self.drive, "--com1=fd:4", "door.cfg"], 2, b"",
             "yarrow: fd:4: not an open descriptor\n", False),
            ("DOOR32.SYS handle 4, a descriptor of the door's own",
             lambda: (self.config(b"DOOR32"), self.node_file(
                 "door32.sys", b"1\r\n4\r\n38400\r\nBBS\r\n1\r\nKara\r\nK\r\n40\r\n90\r\n1\r\n1\r\n")),
             [self.drive, "door.cfg"], 1,
             b"\xfe ERROR: No connection on handle 4 of DOOR32.SYS: fd:4: not an open "
             b"descriptor!\a\a\n", "", False),
            ("a wrong configuration path", None, [self.drive, "doro.cfg"], 1,
             b"\xfe ERROR: Unable to open file: DORO.CFG!\a\a\n",
             "yarrow: {door}/DORO.CFG: no such file or directory\n", False),
            ("an unreadable node directory", lambda: (self.node_file("door.sys", door_sys_lines()),
                                                      os.chmod(node, 0)),
             [self.drive, "door.cfg"], 1, not_found,
             "yarrow: {node}/DOOR.SYS: permission denied\n", True),
            ("a missing drop file", None, [self.drive, "door.cfg"], 1, not_found, no_such, False),
            ("a wrong BBS word", lambda: self.config(b"GPA"), [self.drive, "door.cfg"], 1,
             b"\xfe Invalid BBS type GPA!\a\a\n",
             "yarrow: {door}/door.cfg: line 1 is no BBS type; it takes GAP (DOOR.SYS), PCB "
             "(PCBOARD.SYS), SF (SFDOORS.DAT), RBBS (DORINFO1.DEF), WC (CALLINFO.BBS), TRIBBS "
             "(TRIBBS.SYS), WWIV (CHAIN.TXT) or DOOR32 (DOOR32.SYS)\n", False),
            ("a DOS path without --drive", None, ["door.cfg"], 1, not_found,
             "yarrow: /BBS/NODE1/DOOR.SYS: no such file or directory; drive C: is the host's /, "
             "give --drive C=DIR for the directory that holds C:\\\n", False),
            ("an option after CONFIG-FILE", None, [self.drive, "door.cfg", "--com1=stdio"], 1,
             not_found,
             "yarrow: --com1=stdio after CONFIG-FILE is not read as a machine option; machine "
             "options go before CONFIG-FILE\n" + no_such, False),
            ("LOKAL", None, [self.drive, "door.cfg", "LOKAL"], 1, not_found,
             "yarrow: LOKAL is neither LOCAL nor an interrupt line 0-15: the drop file is read, "
             "with the port's standard interrupt line\n" + no_such, False),
            ("a configuration file of three lines",
             lambda: self.write(os.path.join(door, "short.cfg"), b"GAP\r\nC:\\BBS\\NODE1\r\nx\r\n"),
             [self.drive, "short.cfg"], 1, b"\xfe Error reading file: SHORT.CFG!\n\a\a",
             "yarrow: {door}/short.cfg: 3 lines; a configuration file needs at least 5 (BBS type, "
             "drop-file directory, a free line, the sysop's name, the locked speed)\n",
             False),
        ]
        for what, set_up, args, code, out, err, as_nobody in cases:
            with self.subTest(what):
                self.setUp()
                door, node = self.door, self.node
                args = ["--drive=C=" + self.root if a.startswith("--drive=") else a for a in args]
                err = err.format(door=door, node=node)
                if set_up:
                    set_up()
                before = tree_bytes(os.path.join(self.root, "bbs"))
                syslog = e2e.Syslog()
                got_code, got_out, got_err, seconds = self.run_door(args, as_nobody, syslog)
                os.chmod(node, 0o755)
                self.assertEqual(got_code, code)
                self.assertEqual(got_out, out)
                if code == 2:
                    self.assertEqual(got_err.decode(), err)
                    continue
                self.assertEqual(got_err, b"")
                want = [(4, line[len("yarrow: "):]) for line in err.splitlines()]
                self.assertEqual(syslog.lines(), want)
                self.assertLess(seconds, 5, "it ends at once")
                self.assertEqual(tree_bytes(os.path.join(self.root, "bbs")), before)

    def test_h_is_help(self):
        code, out, err, _ = self.run_door(["-h"])
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.startswith(b"Usage: yarrow [MACHINE OPTION]... CONFIG-FILE"), out[:80])

    def test_local_markers_stay_local_when_a_port_is_named(self):
        # The caller's line is a socket; a remote session asks there, a local
        # one only on the local screen.
        cases = [
            ("CALLINFO.BBS code 5 with COM1", b"WC", "callinfo.bbs", callinfo(b"5", b"COM1"),
             False),
            ("CALLINFO.BBS code 9 with COM1", b"WC", "callinfo.bbs", callinfo(b"9", b"COM1"),
             True),
            ("PCBOARD.SYS Local with port 1", b"PCB", "pcboard.sys", pcboard_sys(b"Local"),
             False),
            ("PCBOARD.SYS blanks with port 1", b"PCB", "pcboard.sys", pcboard_sys(b""), True),
            ("DOOR.SYS xyz with COM1", b"GAP", "door.sys", door_sys_lines(speed="xyz"), True),
        ]
        for what, keyword, name, data, remote in cases:
            with self.subTest(what):
                self.setUp()
                self.config(keyword)
                self.node_file("users", b" " * 400)
                self.node_file(name, data)
                ours, theirs = socket.socketpair()
                os.set_inheritable(theirs.fileno(), True)
                child = e2e.spawn_remote(self.root, theirs.fileno(), *QUIET, "--console=none")
                theirs.close()
                try:
                    got = e2e.read_until(ours.fileno(), b"speak to", limit_s=4)
                finally:
                    child.kill(signal.SIGTERM)
                    child.wait()
                    ours.close()
                self.assertEqual(b"speak to" in got, remote, got[-200:])

    def test_the_drop_file_from_drop_dir_and_the_bbs_files_from_line_2(self):
        # As under WWIV: the drop file in a temporary directory of the BBS's,
        # the node's BBS files where line 2 says.
        e2e.write_door_sys(self.root)
        temp = os.path.join(self.root, "temp")
        os.makedirs(temp)
        os.rename(os.path.join(self.node, "door.sys"), os.path.join(temp, "door.sys"))
        ours, theirs = socket.socketpair()
        p = subprocess.Popen([e2e.BINARY, self.drive, *QUIET, "--drop-dir=" + temp,
                              "--com1=stdio", "door.cfg"], cwd=self.door, stdin=theirs,
                             stdout=theirs, stderr=subprocess.PIPE)
        theirs.close()
        got = e2e.read_until(ours.fileno(), b"speak to", limit_s=10)
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=10)
        ours.close()
        self.assertIn(b"Why do you wish to speak to The Sysop?", got)
        with open(os.path.join(self.node, "NWORK", "DOORS.TMP"), "rb") as f:
            self.assertEqual(f.read()[30:32], b"\x01\x00", "the door flag in line 2's node")


class CallersLineBytes(unittest.TestCase):
    """What a caller's line shows of a start-up message."""

    def setUp(self):
        self.root = e2e.sample_bbs()
        self.door = e2e.door_dir(self.root)
        self.drive = "--drive=C=" + self.root

    def test_cp437_on_a_pty_and_on_a_socketpair_without_local(self):
        message = b"\xfe ERROR: C:\\BBS\\NODE1\\DOOR.SYS not found!\a\a"
        child = pexpect.spawn(e2e.BINARY, [self.drive, "door.cfg"], cwd=self.door,
                              encoding=None, timeout=20)
        on_pty = child.read()
        child.close()
        self.assertEqual(child.exitstatus, 1)
        ours, theirs = socket.socketpair()
        p = subprocess.Popen([e2e.BINARY, self.drive, "door.cfg"], cwd=self.door,
                             stdin=theirs, stdout=theirs, stderr=theirs)
        theirs.close()
        on_socket = e2e.read_until(ours.fileno(), limit_s=10)
        self.assertEqual(p.wait(timeout=10), 1)
        ours.close()
        for what, got in (("pty", on_pty), ("socketpair", on_socket)):
            with self.subTest(what):
                self.assertIn(message, got)
                self.assertNotIn(b"\xe2\x96\xa0", got)
                self.assertNotIn(b"yarrow:", got, "the sysop's hint is not the caller's")

    def test_a_local_logon_on_a_utf8_terminal_shows_the_glyph(self):
        child = pexpect.spawn(e2e.BINARY, [self.drive, "door.cfg", "LOCAL"], cwd=self.door,
                              encoding=None, timeout=20,
                              env=dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8"))
        child.expect(b"Please enter your name: ")
        self.assertIn("\u25a0 Local Logon".encode(), child.before)
        self.assertNotIn(b"\xfe", child.before)
        child.sendeof()
        child.expect(pexpect.EOF)
        child.close()

    def test_a_message_after_the_banner_is_the_last_thing_on_the_callers_screen(self):
        # NODE.DAT cannot be read once the banner and its clear are queued for
        # the caller: the message comes after them on the relayed pty.
        e2e.write_door_sys(self.root)
        os.remove(os.path.join(self.root, "bbs", "node1", "NODE.DAT"))
        child = pexpect.spawn(e2e.BINARY, [self.drive, *QUIET, "door.cfg"], cwd=self.door,
                              encoding=None, timeout=20)
        out = child.read()
        child.close()
        self.assertEqual(child.exitstatus, 1)
        self.assertIn(b"\x1b[2J", out)
        self.assertGreater(out.rfind(b"Unable to open: NODE.DAT"), out.rfind(b"\x1b[2J"))

    def test_a_bell_the_caller_types_is_shown_in_caret_form_on_standard_error(self):
        # The caller is on standard input and output; standard error is the
        # sysop's log. The local screen's echo of the caller's bell reaches it.
        e2e.write_door_sys(self.root)
        ours, theirs = socket.socketpair()
        p = subprocess.Popen([e2e.BINARY, self.drive, *QUIET, "--com1=stdio", "door.cfg"],
                             cwd=self.door, stdin=theirs, stdout=theirs, stderr=subprocess.PIPE)
        theirs.close()
        e2e.read_until(ours.fileno(), b"speak to", limit_s=10)
        ours.sendall(b"ring\a\a\r")
        e2e.read_until(ours.fileno(), b"ring", limit_s=5)
        time.sleep(0.5)
        p.send_signal(signal.SIGTERM)
        err = p.communicate(timeout=10)[1]
        ours.close()
        self.assertIn(b"^G^G", err)
        self.assertNotIn(b"\a", err)


if __name__ == "__main__":
    unittest.main()
