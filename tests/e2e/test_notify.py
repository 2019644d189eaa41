"""Page notifications of the real binary: a --notify program that records
what it was given, one that hangs (killed at the limit, the door goes on),
one that does not exist, and MQTT through a real mosquitto broker on a
loopback port, up and down. The caller is on the door's standard input and
output, as a BBS's stdio door has it; standard error is a file unless a case
says otherwise."""

import json
import os
import pwd
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402
from test_remote import PAGED, PROMPT, read_until, wait_exit  # noqa: E402

# Typed by the caller: quotes, $(...), backquotes, metacharacters, ESC.
REASON = b"it's \"$(touch pwned)\" `touch pwned`; a|b&c>d *\\ \x1b[2Jend"
REASON_AS_DATA = "it's \"$(touch pwned)\" `touch pwned`; a|b&c>d *\\ [2Jend"
SYSLOG = "/dev/log"
NO_SYSLOG = ("yarrow: no syslog socket (/dev/log: No such file or directory): notifications to "
             "syslog, and the lines of those not delivered, are lost\n")
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")

RECORDER = """#!/usr/bin/python3
import json, os, sys
facts = {k: v for k, v in os.environ.items() if k.startswith("YARROW_")}
out = sys.argv[-1]
n = len(os.listdir(out))
with open(os.path.join(out, "%d.json" % n), "w") as f:
    json.dump({"argv": sys.argv[1:], "env": facts}, f)
print("recorder ran")
"""

HANGER = """#!/bin/sh
sleep 600 &
echo $$ $! >> "$1"
wait
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, limit_s=30.0):
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is no longer running.
    with open("/proc/%d/stat" % pid) as f:
        return f.read().split(")")[-1].split()[0] != "Z"


class Door:
    """The door for a remote caller on a socketpair: named as COM1's line,
    with stderr to a file of the sysop's; or on standard input, output and
    error, as a BBS that runs a stdio door on its socket has it."""

    def __init__(self, test, *machine, stderr_is_line=False):
        self.tmp = tempfile.mkdtemp(prefix="yarrow-notify-")
        test.addCleanup(shutil.rmtree, self.tmp, True)
        self.root = e2e.sample_bbs()
        e2e.write_door_sys(self.root, name="Jo \"Q\" $Public", node=3)
        self.bbs, door_end = socket.socketpair()
        self.err_path = os.path.join(self.tmp, "stderr")
        err = door_end if stderr_is_line else open(self.err_path, "wb")
        line = [] if stderr_is_line else ["--com1=fd:%d" % door_end.fileno()]
        self.proc = subprocess.Popen(
            [e2e.BINARY, "--drive", "C=" + self.root, "--attach=none", "--speaker=none", *line,
             *machine, "door.cfg"],
            cwd=e2e.door_dir(self.root), stdin=door_end if stderr_is_line else subprocess.DEVNULL,
            stdout=door_end if stderr_is_line else subprocess.DEVNULL, stderr=err,
            pass_fds=() if stderr_is_line else (door_end.fileno(),))
        door_end.close()
        if not stderr_is_line:
            err.close()
        test.addCleanup(self.close)

    def close(self):
        self.bbs.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def page(self, abort=True):
        """Gives the reason and, when abort, ends the alarm with a key once it
        runs; returns what the caller received after the prompt."""
        read_until(self.bbs.fileno(), PROMPT)
        self.bbs.sendall(REASON + b"\r")
        got = read_until(self.bbs.fileno(), b"Paging The Sysop")
        if abort:
            self.bbs.sendall(b"k")
        got += read_until(self.bbs.fileno(), PAGED, limit_s=40)
        return got

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode()


def script(test, text):
    d = tempfile.mkdtemp(prefix="yarrow-notifier-")
    test.addCleanup(shutil.rmtree, d, True)
    path = os.path.join(d, "notifier")
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU)
    return path, d


class NotifyProgram(unittest.TestCase):

    def test_the_program_gets_both_events_as_environment_and_its_own_words(self):
        recorder, d = script(self, RECORDER)
        out = os.path.join(d, "events")
        os.mkdir(out)
        door = Door(self, "--notify=%s 'two words' \"$(touch pwned)\" %s" % (recorder, out),
                    "--host-name=bbs-b")
        got = door.page()
        self.assertIn(PAGED, got)
        self.assertEqual(wait_exit(door.proc), 0)
        self.assertTrue(wait_for(lambda: len(os.listdir(out)) == 2), os.listdir(out))
        events = []
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name)) as f:
                events.append(json.load(f))
        events.sort(key=lambda e: e["env"]["YARROW_EVENT"])
        for e in events:
            self.assertEqual(e["argv"], ["two words", "$(touch pwned)", out])
            self.assertRegex(e["env"].pop("YARROW_TIME"), TIME)
        common = {"YARROW_KIND": "available", "YARROW_NODE": "3", "YARROW_HOST": "bbs-b",
                  "YARROW_CALLER": "Jo \"Q\" $Public", "YARROW_REASON": REASON_AS_DATA,
                  "YARROW_BBS": "GAP"}
        self.assertEqual(events[0]["env"], dict(common, YARROW_EVENT="page"))
        self.assertEqual(events[1]["env"],
                         dict(common, YARROW_EVENT="page-end", YARROW_OUTCOME="aborted"))
        for where in (d, e2e.door_dir(door.root), os.path.join(door.root, "bbs", "node1")):
            self.assertFalse(os.path.exists(os.path.join(where, "pwned")), "no shell ran")
        self.assertEqual(door.stderr().count("recorder ran\n"), 2, "output to stderr")

    def test_output_is_discarded_when_stderr_is_the_callers_line(self):
        recorder, d = script(self, RECORDER)
        out = os.path.join(d, "events")
        os.mkdir(out)
        door = Door(self, "--notify=%s %s" % (recorder, out), "--notify=/nonexistent/notifier",
                    stderr_is_line=True)
        got = door.page()
        got += read_until(door.bbs.fileno(), limit_s=10)
        self.assertEqual(wait_exit(door.proc), 0)
        self.assertTrue(wait_for(lambda: len(os.listdir(out)) == 2))
        time.sleep(0.5)  # a stray line would have arrived by now
        got += read_until(door.bbs.fileno(), limit_s=0.5)
        self.assertNotIn(b"recorder ran", got)
        self.assertNotIn(b"yarrow:", got)

    def test_a_hanging_program_is_killed_at_the_limit_and_the_door_goes_on(self):
        hanger, d = script(self, HANGER)
        pids = os.path.join(d, "pids")
        door = Door(self, "--notify=%s %s" % (hanger, pids), "--notify-timeout=2")
        got = door.page(abort=False)
        self.assertIn(PAGED, got, "the full page, as without a notifier")
        self.assertEqual(wait_exit(door.proc), 0)
        self.assertTrue(wait_for(lambda: os.path.exists(pids)))
        with open(pids) as f:
            started = [int(p) for line in f for p in line.split()]
        self.assertEqual(len(started), 4, "both events, the script and its child each")
        self.assertTrue(wait_for(lambda: not any(alive(p) for p in started), 30),
                        "the whole process group is killed")
        self.assertTrue(wait_for(lambda: sorted(door.stderr().splitlines(True)) == [
            "yarrow: --notify %s: %s of node 3: still running after 2 seconds: killed\n"
            % (hanger, event) for event in ("page", "page-end")]), door.stderr())

    def test_a_missing_or_failing_program_is_one_line_each_time_and_the_page_goes_on(self):
        # false is found along PATH, as a shell would find it.
        door = Door(self, "--notify=/nonexistent/notifier --flag", "--notify=false",
                    "--notify=syslog")
        got = door.page()
        self.assertIn(PAGED, got)
        self.assertEqual(wait_exit(door.proc), 0)
        missing = ("yarrow: --notify /nonexistent/notifier: %s of node 3: cannot run: No such file "
                   "or directory\n")
        failed = "yarrow: --notify false: %s of node 3: ended with exit status 1\n"
        # Without a syslog socket that is said once as well (another test's
        # may come and go meanwhile: the machine has one /dev/log).
        lines = lambda: [x for x in door.stderr().splitlines(True) if x != NO_SYSLOG]
        self.assertTrue(wait_for(lambda: len(lines()) == 4), door.stderr())
        self.assertEqual(sorted(lines()), sorted([line % event for line in (missing, failed)
                                                  for event in ("page", "page-end")]))
        self.assertLessEqual(door.stderr().count(NO_SYSLOG), 1)




class FakeSyslog:
    """A syslog socket at /dev/log that keeps what it is sent; only where the
    test may make one and none is there (as root in a container without a
    logger)."""

    usable = os.geteuid() == 0 and not os.path.exists(SYSLOG)

    def __init__(self, test):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(SYSLOG)
        test.addCleanup(self.close)

    def close(self):
        self.sock.close()
        if os.path.exists(SYSLOG):
            os.unlink(SYSLOG)

    def messages(self, count, limit_s=15.0, having=""):
        """The door's messages (those with the text having); another program
        that logs meanwhile (the socket is the machine's) is passed over."""
        got = []
        end = time.monotonic() + limit_s
        self.sock.settimeout(0.2)
        while len(got) < count and time.monotonic() < end:
            try:
                m = self.sock.recv(65536).decode(errors="replace")
            except socket.timeout:
                continue
            if re.search(r" yarrow\[\d+\]: ", m) and having in m:
                got.append(m)
        return got


class NotifyFailuresSeen(unittest.TestCase):
    """A notification that is not delivered is never silent."""

    @unittest.skipUnless(FakeSyslog.usable, "needs to make /dev/log (root, no logger running)")
    def test_with_stderr_the_callers_line_the_line_goes_to_syslog(self):
        log = FakeSyslog(self)
        door = Door(self, "--notify=/nonexistent/notifier", stderr_is_line=True)
        got = door.page()
        got += read_until(door.bbs.fileno(), limit_s=5)
        self.assertEqual(wait_exit(door.proc), 0)
        # Other doors on this machine may log meanwhile: this door's lines.
        lines = log.messages(2, having="--notify /nonexistent/notifier")
        self.assertEqual(len(lines), 2, lines)
        # LOG_USER | LOG_WARNING, the ident with the delivery's process id.
        line = re.compile(r"^<12>\w{3} [ \d]\d \d\d:\d\d:\d\d yarrow\[\d+\]: --notify "
                          r"/nonexistent/notifier: page(-end)? of node 3: cannot run: No such "
                          r"file or directory$")
        for m in lines:
            self.assertRegex(m, line)
        self.assertNotIn(b"yarrow:", got, "nothing on the caller's line")

    @unittest.skipIf(os.path.exists(SYSLOG), "needs a machine without a syslog socket")
    def test_no_syslog_line_for_a_notification_that_was_delivered(self):
        """A local session on the sysop's terminal (standard error under the
        drawn screen) with a program that runs well: nothing about syslog,
        which nobody asked for."""
        root = e2e.sample_bbs()
        child = e2e.spawn_local(root, "--speaker=none", "--notify=true")
        self.addCleanup(child.close, True)
        child.expect(b"Please enter your name")
        child.send(b"Jane Caller\rhello\r")
        child.expect(b"Pressing Any Key Aborts Page.")
        child.send(b"k")
        child.expect(e2e.pexpect.EOF, timeout=30)
        self.assertNotIn(b"syslog", child.before)

    @unittest.skipIf(os.path.exists(SYSLOG), "a syslog socket is there")
    def test_no_syslog_socket_is_said_once(self):
        door = Door(self, "--notify=syslog")
        self.assertIn(PAGED, door.page())
        self.assertEqual(wait_exit(door.proc), 0)
        self.assertEqual(door.stderr(), NO_SYSLOG)


@unittest.skipUnless(shutil.which("mosquitto") or os.path.exists("/usr/sbin/mosquitto"),
                     "needs Debian's mosquitto")
class NotifyMqtt(unittest.TestCase):

    def start_broker(self):
        d = tempfile.mkdtemp(prefix="yarrow-broker-")
        self.addCleanup(shutil.rmtree, d, True)
        passwords = os.path.join(d, "passwords")
        subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, "sysop", "s3cr3t pw"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.port = free_port()
        conf = os.path.join(d, "mosquitto.conf")
        with open(conf, "w") as f:
            # Started as root, the broker would become user mosquitto, who
            # cannot read this private folder.
            f.write("listener %d 127.0.0.1\nallow_anonymous false\npassword_file %s\nuser %s\n"
                    % (self.port, passwords, pwd.getpwuid(os.getuid()).pw_name))
        broker = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        self.broker = subprocess.Popen([broker, "-c", conf], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.addCleanup(self.broker.wait)
        self.addCleanup(self.broker.terminate)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return True
            except OSError:
                return False
        self.assertTrue(wait_for(listening), "the broker listens")
        self.password_file = os.path.join(d, "password")
        with open(self.password_file, "w") as f:
            f.write("s3cr3t pw\n")

    def test_the_subscriber_receives_both_events_as_json(self):
        self.start_broker()
        # Line-buffered, so that its SUBACK is seen when it comes.
        sub = subprocess.Popen(
            ["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-u", "sysop", "-P",
             "s3cr3t pw", "-t", "bbs/pages/#", "-v", "-q", "1", "-C", "2", "-W", "40", "-d"],
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(sub.kill)
        lines = []
        while not any("SUBACK" in line for line in lines):
            line = sub.stdout.readline()
            self.assertTrue(line, "the subscriber subscribes")
            lines.append(line)
        door = Door(self, "--notify-mqtt=mqtt://sysop@127.0.0.1:%d/bbs/pages" % self.port,
                    "--notify-mqtt-password-file=" + self.password_file)
        self.assertIn(PAGED, door.page())
        self.assertEqual(wait_exit(door.proc), 0)
        out, _ = sub.communicate(timeout=60)
        messages = [line for line in (lines + out.splitlines())
                    if line.startswith("bbs/pages/")]
        self.assertEqual(len(messages), 2, "".join(lines) + out + door.stderr())
        events = []
        for m in messages:
            topic, payload = m.split(" ", 1)
            self.assertEqual(topic, "bbs/pages/node/3")
            events.append(json.loads(payload))
        events.sort(key=lambda e: e["event"])
        for e in events:
            self.assertRegex(e.pop("time"), TIME)
        common = {"kind": "available", "node": 3, "host": socket.gethostname(),
                  "caller": "Jo \"Q\" $Public",
                  "reason": REASON_AS_DATA, "bbs": "GAP"}
        self.assertEqual(events[0], dict(common, event="page"))
        self.assertEqual(events[1], dict(common, event="page-end", outcome="aborted"))
        self.assertEqual(list(events[1])[:3], ["event", "kind", "outcome"])
        self.assertNotIn("s3cr3t", door.stderr())

    def test_a_wrong_password_is_reported_without_showing_it(self):
        self.start_broker()
        door = Door(self, "--notify-mqtt=mqtt://sysop:wr0ng@127.0.0.1:%d/t" % self.port)
        self.assertIn(PAGED, door.page())
        self.assertEqual(wait_exit(door.proc), 0)
        self.assertTrue(wait_for(lambda: door.stderr().count("\n") == 2), door.stderr())
        self.assertIn("yarrow: --notify-mqtt 127.0.0.1:%d: " % self.port, door.stderr())
        self.assertNotIn("wr0ng", door.stderr())

    def test_a_broker_that_is_down_costs_the_page_nothing(self):
        port = free_port()  # nobody listens there
        plain = Door(self)
        door = Door(self, "--notify-mqtt=mqtt://127.0.0.1:%d/t" % port)
        # Both pages at once: the same bytes, the same full alarm.
        got = {}
        threads = [threading.Thread(target=lambda d=d: got.update({d: d.page(abort=False)}))
                   for d in (plain, door)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertIn(PAGED, got[plain])
        self.assertEqual(got[door], got[plain])
        self.assertEqual(wait_exit(plain.proc), 0)
        self.assertEqual(wait_exit(door.proc), 0)
        line = "yarrow: --notify-mqtt 127.0.0.1:%d: %s of node 3 not sent: Connection refused\n"
        self.assertTrue(wait_for(lambda: sorted(door.stderr().splitlines(True)) ==
                                 [line % (port, "page"), line % (port, "page-end")]),
                        door.stderr())

    def test_a_silent_broker_keeps_neither_the_door_nor_its_standard_error(self):
        # A broker that takes the connection and never answers: each sender
        # waits out its limit, but lets go of the door's standard error when
        # the door ends, so that a BBS reading it to its end goes on at once.
        silent = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(silent.close)
        taken = []
        threading.Thread(target=lambda: [taken.append(silent.accept()) for _ in range(2)],
                         daemon=True).start()
        try:
            log = FakeSyslog(self) if FakeSyslog.usable else None
        except OSError:  # another test's, for the moment: the lines are not looked for
            log = None
        tmp = tempfile.mkdtemp(prefix="yarrow-notify-")
        self.addCleanup(shutil.rmtree, tmp, True)
        root = e2e.sample_bbs()
        e2e.write_door_sys(root, name="Jo", node=3)
        bbs, door_end = socket.socketpair()
        self.addCleanup(bbs.close)
        err_r, err_w = os.pipe()
        proc = subprocess.Popen(
            [e2e.BINARY, "--drive", "C=" + root, "--attach=none", "--speaker=none",
             "--notify-mqtt=mqtt://127.0.0.1:%d/t" % silent.getsockname()[1], "door.cfg"],
            cwd=e2e.door_dir(root), stdin=door_end, stdout=door_end, stderr=err_w)
        door_end.close()
        os.close(err_w)
        read_until(bbs.fileno(), PROMPT)
        bbs.sendall(b"why\r")
        read_until(bbs.fileno(), b"Paging The Sysop")
        bbs.sendall(b"k")
        read_until(bbs.fileno(), PAGED, limit_s=40)
        self.assertEqual(wait_exit(proc), 0)
        ended = time.monotonic()
        got = b""
        with os.fdopen(err_r, "rb") as err:
            while True:
                chunk = err.read(4096)
                if not chunk:
                    break
                got += chunk
        self.assertLess(time.monotonic() - ended, 2.0, "standard error ends with the door")
        self.assertTrue(wait_for(lambda: len(taken) == 2), "both events reached the broker")
        # A line comes before the door's end on its standard error, after it
        # in syslog: each event's once, one place or the other.
        expected = ["--notify-mqtt 127.0.0.1:%d: %s of node 3 not sent: no answer within 5 "
                    "seconds" % (silent.getsockname()[1], event) for event in ("page", "page-end")]
        on_stderr = [line[len("yarrow: "):] for line in got.decode().splitlines()]
        if log:
            lines = log.messages(2 - len(on_stderr), having="127.0.0.1:%d" % silent.getsockname()[1])
            self.assertEqual(sorted(on_stderr + [re.sub(r"^.*?yarrow\[\d+\]: ", "", m)
                                                 for m in lines]), expected)

if __name__ == "__main__":
    unittest.main(verbosity=2)
