"""One sysop, two hosts, as docs/several-hosts.md sets them up: network
namespaces A (the sysop's machine, with the broker) and B (a door host, in a
UTS namespace of its own named bbs-b) joined by a veth pair; sshd on B with
the recipe's settings and a key made for the test (restrict,port-forwarding);
on A the recipe's ssh block forwards B's console socket. The watcher and the
web console on A look at B's forwarded folder and a local one. A door
started on B after them pages: the watcher and the browser name it "bbs-b
node 2", F10 in A's watcher answers it with a chat the caller sees, and the
MQTT events name their host. Skipped, with the reason, where network
namespaces, sshd or mosquitto are not to be had."""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402
from test_attach import F10, Caller, console, on_screen, wait_for  # noqa: E402
from test_remote import PROMPT, wait_exit  # noqa: E402

from test_web_console import CHROMIUM, browser, webdriver  # noqa: E402

if webdriver is not None:
    from selenium.webdriver.common.by import By

CLONE_NEWNET = 0x40000000
SSHD = "/usr/sbin/sshd"
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
NET = "10.231.%d" % (os.getpid() % 250)  # A is .1, B is .2
A_ADDRESS, B_ADDRESS = NET + ".1", NET + ".2"


def missing():
    """Why the test cannot run here, or None."""
    if webdriver is None or not os.path.exists(CHROMIUM):
        return "needs chromium, chromium-driver and python3-selenium"
    if os.geteuid() != 0:
        return "network namespaces need root"
    for tool in ("ip", "ssh", "ssh-keygen", "unshare", "mosquitto_sub", "mosquitto_passwd"):
        if not shutil.which(tool):
            return "needs %s (iproute2, openssh-client, util-linux, mosquitto-clients)" % tool
    if not os.path.exists(SSHD):
        return "needs sshd (openssh-server)"
    if not os.path.exists(MOSQUITTO):
        return "needs mosquitto"
    probe = "yarrow-probe-%d" % os.getpid()
    r = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if r.returncode != 0:
        return "network namespaces are not available: " + r.stderr.strip()
    subprocess.run(["ip", "netns", "delete", probe], check=True)
    return None


WHY_NOT = missing()
libc = ctypes.CDLL(None, use_errno=True)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def listening(address, port):
    try:
        socket.create_connection((address, port), 0.2).close()
        return True
    except OSError:
        return False


@unittest.skipIf(WHY_NOT, WHY_NOT)
class TwoHosts(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="yarrow-hosts-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.ns_a, self.ns_b = "yarrow-a-%d" % os.getpid(), "yarrow-b-%d" % os.getpid()
        veth = "yv%d" % (os.getpid() % 100000)
        run("ip", "netns", "add", self.ns_a)
        self.addCleanup(run, "ip", "netns", "delete", self.ns_a)
        run("ip", "netns", "add", self.ns_b)
        self.addCleanup(run, "ip", "netns", "delete", self.ns_b)
        run("ip", "link", "add", veth + "a", "netns", self.ns_a, "type", "veth",
            "peer", "name", veth + "b", "netns", self.ns_b)
        for ns, dev, address in ((self.ns_a, veth + "a", A_ADDRESS),
                                 (self.ns_b, veth + "b", B_ADDRESS)):
            run("ip", "-n", ns, "addr", "add", address + "/30", "dev", dev)
            run("ip", "-n", ns, "link", "set", dev, "up")
            run("ip", "-n", ns, "link", "set", "lo", "up")
        # This process is host A from here on: what it starts, and the
        # sockets it opens, are in A's network.
        home = os.open("/proc/self/ns/net", os.O_RDONLY)
        a = os.open("/run/netns/" + self.ns_a, os.O_RDONLY)
        self.assertEqual(libc.setns(a, CLONE_NEWNET), 0, os.strerror(ctypes.get_errno()))
        os.close(a)
        self.addCleanup(os.close, home)
        self.addCleanup(libc.setns, home, CLONE_NEWNET)
        self.run_dir = self.folder("a-run")  # A's $XDG_RUNTIME_DIR
        self.b_doors = os.path.join(self.tmp, "b-doors")  # B's --attach
        self.start_sshd()
        self.start_forward()
        self.start_broker()

    def folder(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    def background(self, args, log, **popen):
        with open(os.path.join(self.tmp, log), "wb") as out:
            proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, **popen)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.terminate)
        return proc

    def logged(self, log):
        with open(os.path.join(self.tmp, log), errors="replace") as f:
            return f.read()

    def start_sshd(self):
        """B's sshd with the recipe's settings for the door's user."""
        keys = self.folder("keys")
        for name in ("host", "yarrow-forward"):
            run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name,
                "-f", os.path.join(keys, name))
        with open(os.path.join(keys, "yarrow-forward.pub")) as f:
            public = f.read().strip()
        with open(os.path.join(keys, "authorized_keys"), "w") as f:
            f.write("restrict,port-forwarding " + public + "\n")
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        conf = os.path.join(keys, "sshd_config")
        with open(conf, "w") as f:
            f.write("ListenAddress %s\nHostKey %s/host\nAuthorizedKeysFile %s/authorized_keys\n"
                    "PidFile none\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                    "LogLevel VERBOSE\n"
                    "Match User %s\n    AllowStreamLocalForwarding yes\n"
                    "    AllowTcpForwarding local\n    X11Forwarding no\n"
                    "    AllowAgentForwarding no\n    PermitTTY no\n"
                    % (B_ADDRESS, keys, keys, user))
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)  # its privilege separation
        self.background(["ip", "netns", "exec", self.ns_b, SSHD, "-D", "-e", "-f", conf],
                        "sshd.log")
        self.assertTrue(wait_for(lambda: listening(B_ADDRESS, 22)), self.logged("sshd.log"))
        with open(os.path.join(keys, "host.pub")) as f:
            host_key = " ".join(f.read().split()[:2])
        with open(os.path.join(keys, "known_hosts"), "w") as f:
            f.write("%s %s\n" % (B_ADDRESS, host_key))
        self.keys, self.user = keys, user

    def start_forward(self):
        """The recipe's ~/.ssh/config block and forward command, on A."""
        config = os.path.join(self.keys, "ssh_config")
        with open(config, "w") as f:
            f.write("Host bbs-b\n    HostName %s\n    User %s\n    IdentityFile %s/yarrow-forward\n"
                    "    IdentitiesOnly yes\n    UserKnownHostsFile %s/known_hosts\n"
                    "    StrictHostKeyChecking yes\n    ExitOnForwardFailure yes\n"
                    "    StreamLocalBindUnlink yes\n    ServerAliveInterval 30\n"
                    "    ServerAliveCountMax 3\n"
                    "    LocalForward ${XDG_RUNTIME_DIR}/yarrow-%%n/node2.sock %s/node2.sock\n"
                    % (B_ADDRESS, self.user, self.keys, self.keys, self.b_doors))
        self.b_forwarded = self.folder("a-run/yarrow-bbs-b")
        self.ssh = self.background(["ssh", "-F", config, "-N", "-o", "BatchMode=yes", "bbs-b"],
                                   "ssh.log", env=dict(os.environ, XDG_RUNTIME_DIR=self.run_dir))
        sock = os.path.join(self.b_forwarded, "node2.sock")
        self.assertTrue(wait_for(lambda: os.path.exists(sock) or self.ssh.poll() is not None),
                        self.logged("ssh.log"))
        self.assertIsNone(self.ssh.poll(), self.logged("ssh.log"))

    def start_broker(self):
        """The recipe's broker: passwords for the door hosts and the sysop."""
        passwords = os.path.join(self.tmp, "yarrow.passwd")
        for i, (user, password) in enumerate((("bbs", "door pw"), ("sysop", "sysop pw"))):
            run("mosquitto_passwd", "-b", *(["-c"] if i == 0 else []), passwords, user, password)
        self.door_password = os.path.join(self.tmp, "mqtt.pw")
        with open(self.door_password, "w") as f:
            f.write("door pw\n")
        conf = os.path.join(self.tmp, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener 1883 %s\nallow_anonymous false\npassword_file %s\nuser %s\n"
                    % (A_ADDRESS, passwords, self.user))
        self.background([MOSQUITTO, "-c", conf], "mosquitto.log")
        self.assertTrue(wait_for(lambda: listening(A_ADDRESS, 1883)), self.logged("mosquitto.log"))
        self.sub = subprocess.Popen(
            ["stdbuf", "-oL", "mosquitto_sub", "-h", A_ADDRESS, "-u", "sysop", "-P", "sysop pw",
             "-t", "bbs/pages/#", "-v", "-q",
             "1", "-C", "2", "-W", "120", "-d"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.sub.wait)
        self.addCleanup(self.sub.kill)
        self.sub_lines = []
        while not any("SUBACK" in line for line in self.sub_lines):
            line = self.sub.stdout.readline()
            self.assertTrue(line, "the subscriber subscribes")
            self.sub_lines.append(line)

    def start_web(self, attach):
        token = os.path.join(self.tmp, "web-token")
        out = open(os.path.join(self.tmp, "web.log"), "w+b")
        self.addCleanup(out.close)
        web = subprocess.Popen([e2e.CONSOLE, "--web=%s:0" % A_ADDRESS, "--web-insecure",
                                "--web-token-file=" + token, *attach],
                               stdout=subprocess.PIPE, stderr=out)
        self.addCleanup(web.wait)
        self.addCleanup(web.terminate)
        banner = b""
        while b"Open " not in banner:
            line = web.stdout.readline()
            self.assertTrue(line, "the web console starts")
            banner += line
        url = re.search(rb"Open (http://\S+/)", banner).group(1).decode()
        with open(token) as f:
            return url + "#token=" + f.read().strip()

    def start_door(self):
        """The door on B, node 2, in a UTS namespace named bbs-b, for a
        caller on a socketpair."""
        root = e2e.sample_bbs()
        e2e.write_door_sys(root, name="Sarah Connor", node=2)
        bbs, door_end = socket.socketpair()
        self.addCleanup(bbs.close)
        args = [e2e.BINARY, "--drive", "C=" + root, "--attach=" + self.b_doors, "--speaker=none",
                "--notify-mqtt=mqtt://bbs@%s/bbs/pages" % A_ADDRESS,
                "--notify-mqtt-password-file=" + self.door_password, "door.cfg"]
        with open(os.path.join(self.tmp, "door.log"), "wb") as log:
            proc = subprocess.Popen(
                ["ip", "netns", "exec", self.ns_b, "unshare", "--uts", "sh", "-c",
                 'hostname bbs-b && exec "$0" "$@"', *args],
                cwd=e2e.door_dir(root), stdin=door_end, stdout=door_end, stderr=log)
        door_end.close()
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc, Caller(bbs)

    def test_a_door_on_the_far_host_pages_the_sysop_s_watcher_and_browser(self):
        local = self.folder("a-doors")  # the sysop's own machine: no door runs there
        attach = ["--attach=bbs-a=" + local, "--attach=bbs-b=" + self.b_forwarded]
        watcher = e2e.Terminal(console("--watch", *attach, folder=None)[0])
        self.addCleanup(lambda: watcher.child.isalive() and watcher.child.kill(signal.SIGKILL))
        self.assertTrue(on_screen(watcher, "Watching for pages"), watcher.view.text())
        url = self.start_web(attach)
        driver = browser()
        self.addCleanup(shutil.rmtree, driver.profile_dir, True)
        self.addCleanup(driver.quit)
        driver.get(url)

        # The door starts after the consoles, behind a forward they found
        # answering without a door: they see it within their retries.
        door, caller = self.start_door()
        self.assertTrue(caller.wait(PROMPT), caller.got[-300:])
        caller.sock.sendall(b"my upload failed\r")
        self.assertTrue(on_screen(watcher, "bbs-b node 2: Sarah Connor pages: my upload failed",
                                  70), watcher.view.text())
        self.assertIn("(c or F10 answers bbs-b node 2 with a chat", watcher.view.text())
        row = "#doors tr[data-host='bbs-b'][data-node='2']"

        def paging_row():  # the list is drawn again each second: one look at the row
            found = driver.execute_script(
                "const r = document.querySelector(arguments[0]);"
                "return r ? [r.className, r.textContent] : null;", row)
            return found and "paging" in found[0] and "bbs-b node 2" in found[1]
        self.assertTrue(wait_for(paging_row, 30), driver.find_element(By.TAG_NAME, "body").text)
        self.assertIn("bbs-b node 2: Sarah Connor pages: my upload failed",
                      driver.find_element(By.ID, "events").text)

        # F10 in A's watcher answers the page on B: the caller is in a chat.
        watcher.child.send(F10)
        self.assertTrue(caller.wait(b"Chat Mode", 30), caller.got[-300:])
        time.sleep(0.3)  # the chat reads keys once it is drawn
        watcher.child.send(b"hello from A")
        self.assertTrue(wait_for(lambda: caller.read(limit_s=0.2) is not None and b"hello from A"
                                 in re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", caller.got)))
        watcher.child.send(b"\x1b")  # ESC ends the chat and the page
        self.assertTrue(caller.wait(b"has been paged", 30), caller.got[-300:])
        self.assertEqual(wait_exit(door), 0)
        self.assertTrue(watcher.wait_for(
            lambda: b"The door on bbs-b node 2 has ended." in bytes(watcher.raw), 30))

        # Both events at the broker on A, from bbs-b.
        out, _ = self.sub.communicate(timeout=60)
        events = [json.loads(line.split(" ", 1)[1]) for line in self.sub_lines + out.splitlines()
                  if line.startswith("bbs/pages/")]
        self.assertEqual([(e["event"], e.get("outcome"), e["node"], e["host"]) for e in events],
                         [("page", None, 2, "bbs-b"), ("page-end", "chat", 2, "bbs-b")],
                         self.logged("door.log"))


class AForwardWithoutADoor(unittest.TestCase):
    """A socket that takes the connection and closes it at once, as ssh does
    for a forward whose far end has no door: it is named for what it is,
    not taken for a door that refuses this user."""

    def test_attach_and_list_say_no_door_is_behind_it(self):
        folder = tempfile.mkdtemp(prefix="yarrow-forward-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o700)
        relay = socket.socket(socket.AF_UNIX)
        relay.bind(os.path.join(folder, "node2.sock"))
        relay.listen(8)
        self.addCleanup(relay.close)
        taken = []

        def take():
            while True:
                try:
                    c, _ = relay.accept()
                except OSError:
                    return
                taken.append(1)
                c.close()
        import threading
        threading.Thread(target=take, daemon=True).start()
        attach = "--attach=bbs-b=" + folder
        r = subprocess.run([e2e.CONSOLE, attach, "bbs-b:2"], capture_output=True, text=True,
                           timeout=20)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "yarrow-console: node 2 on bbs-b: the socket answers but no "
                         "door is behind it (%s/node2.sock)\n" % folder)
        r = subprocess.run([e2e.CONSOLE, attach], capture_output=True, text=True, timeout=20)
        self.assertEqual(r.stdout.splitlines()[1:],
                         ["bbs-b node 2 (the socket answers but no door is behind it)"])
        # The watcher tries it again later each time, and at once when asked.
        tries = len(taken)
        watcher = e2e.Terminal(console("--watch", attach, folder=None)[0])
        self.addCleanup(lambda: watcher.child.isalive() and watcher.child.kill(signal.SIGKILL))
        self.assertTrue(on_screen(watcher, "Watching for pages"))
        self.assertTrue(wait_for(lambda: len(taken) >= tries + 4, 10), "at 0, 20 ms, 1 and 3 s")
        time.sleep(1)  # into the 4-second wait before the next try
        tries = len(taken)
        watcher.child.send(b"r")
        self.assertTrue(wait_for(lambda: len(taken) > tries, 1), "r tries again at once")
        watcher.child.kill(signal.SIGKILL)
        # The list on a terminal says so too, and drops the row when the
        # socket goes (the forward ends).
        term = e2e.Terminal(console(attach, folder=None)[0])
        self.addCleanup(lambda: term.child.isalive() and term.child.kill(signal.SIGKILL))
        no_door = "bbs-b node 2 (the socket answers but no door is behind it)"
        self.assertTrue(on_screen(term, no_door), term.view.text())
        os.unlink(os.path.join(folder, "node2.sock"))
        self.assertTrue(term.wait_for(lambda: "no doors running" in term.view.text()),
                        term.view.text())
        r = subprocess.run([e2e.CONSOLE, attach, "bbs-c:2"], capture_output=True, text=True,
                           timeout=20)
        self.assertEqual((r.returncode, r.stderr),
                         (2, "yarrow-console: no --attach names the host bbs-c\n"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
