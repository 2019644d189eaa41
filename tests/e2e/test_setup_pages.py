"""Every setup page's start command, as the page writes it, run against the
tree yarrow-mkbbs makes: the command is read from the page (the indented
block after its "the start command" mark), the page's /srv/bbs is the
test's tree and /usr/bin/yarrow the binary under test, and the BBS's
placeholders are filled as that BBS fills them. The caller reaches the door
as that BBS connects one, gets the question, gives a reason, and the page
log holds it."""

import fcntl
import os
import pty
import re
import shutil
import socket
import subprocess
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402

MKBBS = os.environ.get("YARROW_MKBBS_BINARY", "build/yarrow-mkbbs")
MARK = "<!-- the start command (tests/e2e/test_setup_pages.py runs it) -->"
PROMPT = b"Why do you wish to speak to Your Name? "
SAMPLES = os.path.join(e2e.SOURCE, "tests", "data", "dropfiles")


def page_block(page):
    """The indented block right after the page's mark, without its indent."""
    with open(os.path.join(e2e.SOURCE, "docs", "setup-%s.md" % page)) as f:
        lines = f.read().split("\n")
    start = lines.index(MARK) + 1
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return block


def door32(handle=b"-1", node=b"1"):
    return (b"0\n" + handle + b"\n38400\nA BBS 1.0\n1\nKara Thrace\nStarbuck\n40\n90\n1\n" +
            node + b"\n")


def door_sys():
    lines = [b""] * 52
    lines[0], lines[1], lines[3], lines[9], lines[18], lines[19], lines[35] = (
        b"COM1:", b"38400", b"1", b"Kara Thrace", b"90", b"GR", b"Kara Thrace")
    return b"\r\n".join(lines) + b"\r\n"


class SetupPages(unittest.TestCase):
    def tree(self, kind):
        """A scratch /srv/bbs: yarrow-mkbbs's tree and the door directory, as
        the pages make them."""
        top = e2e.sample_bbs()
        for name in os.listdir(top):
            shutil.rmtree(os.path.join(top, name), True)
        doors = os.path.join(top, "doors", "yarrow")
        os.makedirs(doors)
        subprocess.run([MKBBS, "--nodes=2", "--type=" + kind, "--sysop=Your Name",
                        "--door-dir=" + doors, "--password-file=-", os.path.join(top, "bbs")],
                       input=b"swordfish\n", check=True, capture_output=True)
        return top, doors

    def command(self, page, top, fill):
        text = " ".join(page_block(page))
        text = text.replace("/usr/bin/yarrow", os.path.abspath(e2e.BINARY))
        text = text.replace("/srv/bbs", top)
        for placeholder, value in fill.items():
            text = text.replace(placeholder, value)
        return text

    def page_through(self, doors, fd, p):
        self.addCleanup(lambda: p.poll() is None and p.kill())
        got = e2e.read_until(fd, PROMPT, limit_s=15)
        self.assertIn(PROMPT, got)
        os.write(fd, b"help\r")
        self.assertIn(b"Paging", e2e.read_until(fd, b"Paging", limit_s=10))
        os.close(fd)
        p.wait(timeout=10)
        with open(os.path.join(doors, "1.bbs"), "rb") as f:
            self.assertEqual(f.read().split(b"\r\n")[-2][:len(b"Kara Thrace: help")],
                             b"Kara Thrace: help")

    def on_pty(self, argv, cwd):
        """The door on a pty a BBS makes: a session of its own on it."""
        master, slave = pty.openpty()

        def leader():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        p = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                             preexec_fn=leader)
        os.close(slave)
        return master, p

    def test_synchronet(self):
        top, doors = self.tree("DOOR32")
        node_dir = os.path.join(top, "sbbs", "node2")
        os.makedirs(node_dir)
        with open(os.path.join(node_dir, "DOOR32.SYS"), "wb") as f:
            f.write(door32(node=b"2"))
        cmd = self.command("synchronet", top, {"%#": "2", "%N": node_dir + "/"})
        fd, p = self.on_pty(["/bin/sh", "-c", cmd], doors)
        self.page_through(doors, fd, p)

    def test_wwiv(self):
        # DOOR32 (Socket): WWIV's own DOOR32.SYS, its socket as %H.
        top, doors = self.tree("DOOR32")
        temp = os.path.join(top, "wwiv", "e", "2", "temp")
        os.makedirs(temp)
        with open(os.path.join(SAMPLES, "wwiv-door32", "door32.sys"), "rb") as f:
            data = f.read().replace(b"SYSOP ONE", b"Kara Thrace")
        with open(os.path.join(temp, "door32.sys"), "wb") as f:
            f.write(data)
        caller, door_end = socket.socketpair()
        cmd = self.command("wwiv", top, {"%N": "2", "%I": temp, "%H": str(door_end.fileno())})
        p = subprocess.Popen(["/bin/bash", "-c", cmd], cwd=temp, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, pass_fds=(door_end.fileno(),))
        door_end.close()
        self.page_through(doors, caller.detach(), p)

    def test_enigma(self):
        top, doors = self.tree("DOOR32")
        entry = "\n".join(page_block("enigma"))
        cmd = re.search(r"cmd: (\S+)", entry).group(1)
        args = re.findall(r'"([^"]*)"', re.search(r"args: \[(.*)\]", entry).group(1))
        cwd = re.search(r"cwd: (\S+)", entry).group(1).replace("/srv/bbs", top)
        self.assertIn("io: socket", entry)
        with open(os.path.join(top, "bbs", "node2", "DOOR32.SYS"), "wb") as f:
            f.write(door32(node=b"2"))
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        fill = {"{node}": "2", "{srvPort}": str(listener.getsockname()[1]), "/srv/bbs": top}
        argv = [cmd.replace("/usr/bin/yarrow", os.path.abspath(e2e.BINARY))]
        for a in args:
            for k, v in fill.items():
                a = a.replace(k, v)
            argv.append(a)
        p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        listener.settimeout(10)
        caller, _ = listener.accept()
        listener.close()
        self.page_through(doors, caller.detach(), p)

    def stdio_page(self, page, fill):
        # Marked on the page as not run on the BBS: the caller on standard
        # input and output, DOOR32.SYS in the node directory.
        top, doors = self.tree("DOOR32")
        with open(os.path.join(top, "bbs", "node2", "DOOR32.SYS"), "wb") as f:
            f.write(door32(node=b"2"))
        fd, p = self.on_pty(["/bin/sh", "-c", self.command(page, top, fill)], doors)
        self.page_through(doors, fd, p)

    def test_mystic(self):
        self.stdio_page("mystic", {"%N": "2"})

    def test_talisman(self):
        self.stdio_page("talisman", {"NODE": "2"})

    def test_modem(self):
        # The serial port is one side of a pty pair; the caller the other.
        top, doors = self.tree("GAP")
        with open(os.path.join(top, "bbs", "node1", "DOOR.SYS"), "wb") as f:
            f.write(door_sys())
        master, slave = pty.openpty()
        cmd = self.command("modem", top, {"/dev/ttyS0": os.ttyname(slave)})
        p = subprocess.Popen(["/bin/sh", "-c", cmd], cwd=doors, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(os.close, slave)
        self.page_through(doors, master, p)


if __name__ == "__main__":
    unittest.main()
