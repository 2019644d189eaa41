"""A remote caller on the lines Linux BBSes use: the real door binary started
as a BBS starts it, with a DOOR.SYS naming COM1, and the caller on standard
input and output (a socket or a pty), an inherited socket, a serial device, a
pty the door opens, and telnet through the system's telnet client. The
caller sees the banner and the prompt, types a reason and is paged; a caller
who hangs up at any point ends the door with exit code 0."""

import fcntl
import os
import random
import signal
import socket
import subprocess
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402
from yarrow_e2e import read_until  # noqa: E402,F401

import pexpect  # noqa: E402


def sgr(codes):
    return b"\x1b[" + codes + b"m"


# Bright white on black, a cleared screen, the title with the door's LF CR.
BANNER = sgr(b"0;1;37;40") + b"\x1b[2J\x1b[H" + b"Yarrow 1.0\n\r"
# The question in bright green; the answer is typed in yellow.
PROMPT = sgr(b"0;1;32;40") + b"\n\rWhy do you wish to speak to The Sysop? " + sgr(b"0;1;33;40")
ALARM_START = (b"I need help\n\r" + sgr(b"0;1;37;40") +
               b"\n\rPressing Any Key Aborts Page.\n\r\n\rPaging The Sysop. \b\b")
# Two dots a cycle, ten cycles, in the alarm's colours.
DOT_COLOURS = [b"0;30;40", b"0;32;40", b"0;34;40", b"0;36;40", b"0;32;40", b"0;31;40",
               b"0;36;40", b"0;35;40", b"0;31;40", b"0;33;40", b"0;35;40", b"0;37;40",
               b"0;33;40", b"0;1;30;40", b"0;37;40", b"0;1;34;40", b"0;1;30;40",
               b"0;1;32;40", b"0;1;34;40", b"0;1;36;40"]
DOTS = b"".join(sgr(c) + b". " for c in DOT_COLOURS)
PAGED = b"\n\rThe Sysop has been paged.\n\r"
# The exit handler's light grey on black comes last.
GOODBYE = sgr(b"0;37;40")


def remote_bbs():
    """The sample BBS with a DOOR.SYS for a remote caller on COM1."""
    root = e2e.sample_bbs()
    e2e.write_door_sys(root, name="Sarah Connor")
    return root


def door_args(root, *machine):
    return [e2e.BINARY, "--drive", "C=" + root, *machine, "door.cfg"]


def start(root, *machine, **popen):
    popen.setdefault("stderr", subprocess.DEVNULL)
    return subprocess.Popen(door_args(root, *machine), cwd=e2e.door_dir(root), **popen)


def wait_exit(proc, limit_s=30):
    try:
        return proc.wait(timeout=limit_s)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise
    finally:
        if proc.stderr and not proc.stderr.closed and proc.returncode is not None:
            proc.stderr.close()


def contents(path):
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def page_log(root):
    return contents(os.path.join(e2e.door_dir(root), "1.bbs"))


def doors_tmp(root):
    return contents(os.path.join(root, "bbs", "node1", "NWORK", "DOORS.TMP"))


class StdioCaller(unittest.TestCase):
    """The caller on standard input and output, no line named: the default."""

    def setUp(self):
        self.root = remote_bbs()
        self.bbs, door_end = socket.socketpair()
        self.proc = start(self.root, stdin=door_end, stdout=door_end)
        door_end.close()
        self.fd = self.bbs.fileno()

    def tearDown(self):
        self.bbs.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def test_caller_is_paged_and_receives_these_exact_bytes(self):
        got = read_until(self.fd, PROMPT)
        self.assertEqual(got, BANNER + PROMPT)
        self.bbs.sendall(b"I need help\r")
        got = read_until(self.fd, limit_s=40)
        self.assertEqual(got, ALARM_START + DOTS + PAGED + GOODBYE)
        self.assertEqual(wait_exit(self.proc), 0)
        self.assertIn(b"Sarah Connor", page_log(self.root))
        self.assertIn(b"I need help", page_log(self.root))

    def test_hang_up_at_the_prompt_ends_with_code_0(self):
        read_until(self.fd, PROMPT)
        before = doors_tmp(self.root)
        self.bbs.shutdown(socket.SHUT_RDWR)
        self.assertEqual(wait_exit(self.proc, 10), 0)
        self.assertEqual(page_log(self.root), b"", "no reason given, nothing logged")
        self.assertEqual(doors_tmp(self.root), before, "door-exchange record intact")

    def test_hang_up_during_the_alarm_keeps_the_log_line(self):
        read_until(self.fd, PROMPT)
        self.bbs.sendall(b"I need help\r")
        read_until(self.fd, DOTS[:40])
        size = len(doors_tmp(self.root))
        self.bbs.shutdown(socket.SHUT_RDWR)
        # The alarm only looks for keys, so it runs its course into the void.
        self.assertEqual(wait_exit(self.proc, 40), 0)
        self.assertIn(b"I need help", page_log(self.root), "the line written is on disk")
        self.assertEqual(len(doors_tmp(self.root)), size)

    def test_sigterm_ends_through_the_exit_handlers(self):
        read_until(self.fd, PROMPT)
        self.proc.send_signal(signal.SIGTERM)
        got = read_until(self.fd, limit_s=10)
        self.assertEqual(wait_exit(self.proc, 10), 0)
        self.assertEqual(got, GOODBYE, "the exit handler's colour, then the line closes")

    def test_flood_of_random_bytes_neither_stalls_nor_crashes(self):
        read_until(self.fd, PROMPT)
        rng = random.Random(5)
        flood = bytes(rng.choice([b for b in range(256) if b != 13]) for _ in range(100000))
        # End with a plain byte: it releases any XOFF the flood left behind.
        self.bbs.sendall(flood + b"x")
        # What overflowed the receive ring is gone; once the door has caught
        # up (nothing echoed for a second), Enter is taken.
        while read_until(self.fd, limit_s=1.0):
            pass
        self.bbs.sendall(b"\r")
        got = read_until(self.fd, b"Pressing Any Key", limit_s=10)
        self.assertIn(b"Pressing Any Key Aborts Page.", got)
        self.bbs.sendall(b" ")  # a key aborts the alarm
        got = read_until(self.fd, limit_s=20)
        self.assertIn(PAGED, got)
        self.assertEqual(wait_exit(self.proc), 0)


class PtyCaller(unittest.TestCase):
    """Standard streams on a pty in cooked mode, as some BBSes run doors."""

    def test_raw_for_the_session_and_given_back_as_it_was_after_a_hang_up(self):
        root = remote_bbs()
        master, slave = os.openpty()
        before = termios.tcgetattr(slave)
        flags = fcntl.fcntl(slave, fcntl.F_GETFL)
        proc = start(root, stdin=slave, stdout=slave)
        got = read_until(master, PROMPT)
        # LF CR arrive as sent: no output processing turned LF into CR LF.
        self.assertEqual(got, BANNER + PROMPT)
        during = termios.tcgetattr(slave)
        self.assertFalse(during[3] & (termios.ICANON | termios.ECHO | termios.ISIG))
        os.write(master, b"\x03")  # ^C is a byte for the door, not a signal
        self.assertEqual(read_until(master, b"\x03", limit_s=3), b"\x03")
        proc.send_signal(signal.SIGHUP)  # the terminal hangs up
        self.assertEqual(wait_exit(proc, 10), 0)
        self.assertEqual(termios.tcgetattr(slave), before, "terminal modes given back")
        self.assertEqual(fcntl.fcntl(slave, fcntl.F_GETFL), flags, "blocking again")
        os.close(master)
        os.close(slave)


class NamedLines(unittest.TestCase):
    """Lines named with --com1; the local screen goes nowhere (--console=none)."""

    def test_inherited_socket(self):
        root = remote_bbs()
        bbs, door_end = socket.socketpair()
        fd = door_end.fileno()
        proc = start(root, "--console=none", "--com1=fd:%d" % fd, pass_fds=(fd,),
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        door_end.close()
        self.assertEqual(read_until(bbs.fileno(), PROMPT), BANNER + PROMPT)
        bbs.close()
        self.assertEqual(wait_exit(proc, 10), 0)

    def test_serial_device_programmed_from_the_uart(self):
        root = remote_bbs()
        master, slave = os.openpty()
        proc = start(root, "--console=none", "--com1=tty:" + os.ttyname(slave),
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.assertEqual(read_until(master, PROMPT), BANNER + PROMPT)
        self.assertEqual(termios.tcgetattr(slave)[4], termios.B38400, "from the divisor")
        os.close(master)  # the line goes dead
        self.assertEqual(wait_exit(proc, 10), 0)
        os.close(slave)

    def test_pty_for_a_terminal_program(self):
        root = remote_bbs()
        proc = start(root, "--console=none", "--com1=pty", stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = proc.stderr.readline().decode()
        self.assertIn("/dev/pts/", line)
        path = line[line.index("/dev/pts/"):].split(";")[0].strip()
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        self.assertEqual(read_until(fd, PROMPT), BANNER + PROMPT)
        os.close(fd)  # the terminal program leaves: carrier drops
        self.assertEqual(wait_exit(proc, 10), 0)

    def test_telnet_garbage_and_commands_are_no_part_of_the_reason(self):
        root = remote_bbs()
        proc = start(root, "--console=none", "--com1=telnet:127.0.0.1:0",
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.PIPE)
        port = int(proc.stderr.readline().decode().split("port ")[1].split()[0])
        s = socket.create_connection(("127.0.0.1", port))
        got = read_until(s.fileno(), PROMPT)
        # Until the client agrees to binary, a bare CR goes out as CR NUL.
        self.assertTrue(got.replace(b"\r\x00", b"\r").endswith(BANNER + PROMPT), got)
        iac = b"\xff"
        junk = (iac + b"\xfd\x18" + iac + b"\xfa\x18\x00xterm" + iac + b"\xf0" +
                iac + b"\xf1" + iac + b"\xfb\x1f" + iac + b"\xfa\x01" + b"\x00" * 300 +
                iac + b"\xf0")
        s.sendall(b"I " + junk + b"need" + iac + b"\xf6" + b" help\r\n")
        got = read_until(s.fileno(), b"Pressing", limit_s=10)
        self.assertIn(b"I need help\n\r", got)
        s.sendall(b" ")
        self.assertIn(PAGED, read_until(s.fileno(), limit_s=20).replace(b"\r\x00", b"\r"))
        self.assertEqual(wait_exit(proc), 0)
        self.assertIn(b"Sarah Connor: I need help", page_log(root).replace(b"\r", b""))
        s.close()


class ConnectingDoor(unittest.TestCase):
    """--com1=connect:HOST:PORT: the BBS listens and the door connects to it,
    as socket doors are started."""

    def test_door_connects_reads_the_reason_and_pages(self):
        root = remote_bbs()
        bbs = socket.create_server(("127.0.0.1", 0))
        port = bbs.getsockname()[1]
        proc = start(root, "--console=none", "--com1=connect::%d" % port,
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        bbs.settimeout(30)
        caller, _ = bbs.accept()
        bbs.close()
        self.assertEqual(read_until(caller.fileno(), PROMPT), BANNER + PROMPT)
        caller.sendall(b"I need help\r")
        self.assertIn(b"Pressing Any Key", read_until(caller.fileno(), b"Pressing", limit_s=10))
        caller.sendall(b" ")
        self.assertIn(PAGED, read_until(caller.fileno(), limit_s=20))
        self.assertEqual(wait_exit(proc), 0)
        self.assertIn(b"Sarah Connor: I need help", page_log(root).replace(b"\r", b""))
        caller.close()

    def test_refused_connection_is_one_line_and_exit_code_1(self):
        root = remote_bbs()
        gone = socket.create_server(("127.0.0.1", 0))
        port = gone.getsockname()[1]
        gone.close()
        before = doors_tmp(root)
        p = subprocess.run(door_args(root, "--com1=connect:127.0.0.1:%d" % port),
                           cwd=e2e.door_dir(root), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"")
        self.assertEqual(p.stderr, b"yarrow: connect:127.0.0.1:%d: cannot connect to "
                         b"127.0.0.1 port %d: Connection refused\n" % (port, port))
        self.assertEqual(page_log(root), b"")
        self.assertEqual(doors_tmp(root), before)


class TelnetCaller(unittest.TestCase):
    """A caller through the system's telnet client, seen on a reference terminal."""

    def test_caller_sees_the_prompt_types_a_reason_and_is_paged(self):
        root = remote_bbs()
        proc = start(root, "--console=none", "--com1=telnet:127.0.0.1:0",
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.PIPE)
        port = int(proc.stderr.readline().decode().split("port ")[1].split()[0])
        client = pexpect.spawn("telnet", ["127.0.0.1", str(port)], dimensions=(25, 80),
                               env=dict(os.environ, TERM="ansi"), timeout=20)
        screen = e2e.Screen()
        self.assertTrue(screen.wait_for(client, "Why do you wish to speak to The Sysop?"),
                        screen.text())
        rows = [screen.row(r) for r in range(1, 26)]
        title = next(r for r in range(25) if rows[r].startswith("Yarrow 1.0"))
        self.assertTrue(screen.cell(title + 1, 1).bold)
        self.assertEqual(screen.cell(title + 1, 1).fg, "white")
        self.assertEqual(rows[title + 2].rstrip(), "Why do you wish to speak to The Sysop?")
        self.assertEqual(screen.cell(title + 3, 1).fg, "green")
        client.send("I need help\r")
        self.assertTrue(screen.wait_for(client, "Paging The Sysop."), screen.text())
        self.assertIn("I need help", screen.text(), "echoed by the door, not the client")
        self.assertEqual(screen.text().count("I need help"), 1)
        self.assertIn("Paging The Sysop.", screen.text())
        client.send(" ")
        client.expect(pexpect.EOF, timeout=20)
        screen.feed(client.before)
        self.assertIn("The Sysop has been paged.", screen.text())
        self.assertEqual(wait_exit(proc), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
