"""Shared helpers for the end-to-end tests: a scratch copy of the sample BBS,
the real door binary in a pty, and a reference terminal (pyte) to see what a
user sees."""

import atexit
import os
import select
import shutil
import tempfile
import time

import pexpect
import pyte

BINARY = os.environ.get("YARROW_BINARY", "build/yarrow")
CONSOLE = os.environ.get("YARROW_CONSOLE_BINARY", "build/yarrow-console")
SOURCE = os.environ.get("YARROW_SOURCE_DIR", os.getcwd())

# Every door a test starts opens its console socket in a folder of the
# test's own, so tests running at once never meet on a node's socket; a door
# started without $XDG_RUNTIME_DIR falls back to a folder below the home,
# else to the temporary directory, which are the test's own too (HOME, so
# that no test ever touches the real home). Every console a test starts is
# given the folder (--attach=SOCKET_DIR), since by default it also looks in
# /tmp/yarrow-UID, where any other door of this user may be.
_RUN_DIR = tempfile.mkdtemp(prefix="yarrow-run-")
atexit.register(shutil.rmtree, _RUN_DIR, True)
os.environ["XDG_RUNTIME_DIR"] = _RUN_DIR
os.environ["TMPDIR"] = _RUN_DIR
HOME = os.path.join(_RUN_DIR, "home")
os.mkdir(HOME, 0o700)
os.environ["HOME"] = HOME
SOCKET_DIR = os.path.join(_RUN_DIR, "yarrow")
ATTACH = "--attach=" + SOCKET_DIR


def sample_bbs():
    """A fresh copy of examples/ in a temporary directory, removed when the
    test program ends; returns its path."""
    tmp = tempfile.mkdtemp(prefix="yarrow-e2e-")
    atexit.register(shutil.rmtree, tmp, True)
    shutil.copytree(os.path.join(SOURCE, "examples"), tmp, dirs_exist_ok=True)
    return tmp


def door_dir(root):
    return os.path.join(root, "doors", "yarrow")


def spawn_local(root, *extra, rows=25, cols=80, env=None):
    """Starts the door in a local session on the sample BBS at root, in a pty."""
    args = ["--drive", "C=" + root, *extra, "door.cfg", "LOCAL"]
    e = dict(os.environ, TERM="xterm-256color")
    if env:
        e.update(env)
    child = pexpect.spawn(BINARY, args, cwd=door_dir(root), env=e,
                          dimensions=(rows, cols), encoding=None, timeout=20)
    return child


class BrightScreen(pyte.Screen):
    """pyte shows the bright colours 90-97 as bold and keeps that bold
    through a later plain colour; here bold means bright and nothing else."""

    def select_graphic_rendition(self, *attrs, **kwargs):
        super().select_graphic_rendition(*attrs, **kwargs)
        if any(30 <= a <= 37 for a in attrs) and 1 not in attrs:
            self.cursor.attrs = self.cursor.attrs._replace(bold=False)


class Screen:
    """A pyte screen fed with everything the door wrote to its terminal."""

    def __init__(self, rows=25, cols=80, cp437=False):
        """cp437: the bytes are the PC's character set, as a caller's BBS
        terminal takes them; otherwise UTF-8, as the sysop's terminal."""
        self.screen = BrightScreen(cols, rows)
        self.cp437 = cp437
        self.stream = pyte.Stream(self.screen) if cp437 else pyte.ByteStream(self.screen)

    def feed(self, data):
        if data:
            self.stream.feed(data.decode("cp437") if self.cp437 else data)

    def pump(self, child, seconds=0.3):
        """Reads what the child wrote for a while and feeds it; False once
        the child has closed its end."""
        try:
            while True:
                self.feed(child.read_nonblocking(65536, timeout=seconds))
        except pexpect.TIMEOUT:
            return True
        except pexpect.EOF:
            return False

    def wait_for(self, child, done, seconds=10):
        """Feeds what the child writes until done (a text to be shown, or a
        function of no arguments) holds or the time is up; returns whether
        it holds."""
        if isinstance(done, str):
            text = done
            done = lambda: text in self.text()  # noqa: E731
        end = time.monotonic() + seconds
        while not done() and time.monotonic() < end and self.pump(child, seconds=0.05):
            pass
        return done()

    def row(self, n):
        """Text of row n (1-based)."""
        return self.screen.display[n - 1]

    def cell(self, row, col):
        """The pyte character at row, column (1-based)."""
        return self.screen.buffer[row - 1][col - 1]

    def text(self):
        return "\n".join(self.screen.display)


class Terminal:
    """A program's terminal: a pyte screen and every byte the program wrote."""

    def __init__(self, child, rows=25, cols=80):
        self.child = child
        self.view = Screen(rows, cols)
        self.raw = bytearray()

    def pump(self, seconds=0.1):
        try:
            while True:
                data = self.child.read_nonblocking(65536, timeout=seconds)
                self.raw += data
                self.view.feed(data)
        except (pexpect.TIMEOUT, pexpect.EOF):
            pass

    def wait_for(self, done, seconds=20):
        until = time.time() + seconds
        while not done() and time.time() < until:
            self.pump()
        return done()

    def row(self, n):
        return self.view.row(n)

    def shows(self, row, text):
        return lambda: text in self.row(row)

    def resize(self, rows, cols):
        self.view.screen.resize(rows, cols)
        self.child.setwinsize(rows, cols)


def write_door_sys(root, name="Remote Caller", com="COM1:", baud=38400, ansi="GR",
                   security=30, minutes=45, node=1, alias=None):
    """A 52-line DOOR.SYS in the sample's node directory, as BBSes write it."""
    lines = [""] * 52
    lines[0] = com
    lines[1] = str(baud)
    lines[2] = "8"
    lines[3] = str(node)
    lines[4] = "Y"
    lines[5] = "Y"
    lines[6] = "Y"
    lines[7] = "Y"
    lines[8] = name
    lines[9] = name
    lines[10] = "Springfield, IL"
    lines[11] = "217-555-0100"
    lines[12] = "217-555-0100"
    lines[13] = "SECRET"
    lines[14] = str(security)
    lines[15] = "12"
    lines[16] = "12/21/26"
    lines[17] = str(minutes * 60)
    lines[18] = str(minutes)
    lines[19] = ansi
    lines[20] = "24"
    lines[21] = "Y"
    lines[35] = alias or name
    path = os.path.join(root, "bbs", "node1", "door.sys")
    with open(path, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def spawn_remote(root, line_fd, *extra, rows=25, cols=80):
    """Starts the door for a remote caller on the sample BBS: the local screen
    in a pty, the caller on the descriptor line_fd (a socket)."""
    import ptyprocess
    args = [BINARY, "--drive", "C=" + root, "--com1=fd:%d" % line_fd, *extra, "door.cfg"]
    env = dict(os.environ, TERM="xterm-256color")
    return ptyprocess.PtyProcess.spawn(args, cwd=door_dir(root), env=env,
                                       dimensions=(rows, cols), pass_fds=(line_fd,))


def read_until(fd, stop=None, limit_s=30.0):
    """What fd gives until stop appears, end of file, or the time limit."""
    got = b""
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        if not select.select([fd], [], [], 0.1)[0]:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # a pty master reads EIO once the far end closed
            break
        if not chunk:
            break
        got += chunk
        if stop and stop in got:
            break
    return got


class Syslog:
    """A syslog of the test's own: a command run through wrap() starts in
    private user and mount namespaces whose /dev/log is a socket this object
    reads, so the lines a door sends to syslog can be read back. Everything
    else of /dev is the host's."""

    _SCRIPT = r'''set -e
save=$1 sock=$2; shift 2
mount --rbind /dev "$save"
mount -t tmpfs -o mode=755 none /dev
for n in null zero full random urandom tty ptmx; do touch /dev/$n; mount --bind "$save/$n" /dev/$n; done
mkdir /dev/pts /dev/shm; mount --rbind "$save/pts" /dev/pts
ln -s /proc/self/fd /dev/fd
touch /dev/log; mount --bind "$sock" /dev/log
exec "$@"'''

    def __init__(self):
        import socket
        self.dir = tempfile.mkdtemp(prefix="yarrow-syslog-")
        atexit.register(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        self.path = os.path.join(self.dir, "log")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        atexit.register(self.sock.close)
        os.chmod(self.path, 0o777)
        self.save = os.path.join(self.dir, "dev")
        os.mkdir(self.save)
        os.chmod(self.save, 0o755)

    def wrap(self, argv):
        return ["unshare", "-rm", "sh", "-c", self._SCRIPT, "sh", self.save, self.path, *argv]

    def lines(self):
        """The messages received so far: (priority, text after "ident[pid]: ")."""
        out = []
        self.sock.setblocking(False)
        while True:
            try:
                data = self.sock.recv(65536).decode(errors="replace")
            except BlockingIOError:
                return out
            pri, rest = data[1:].split(">", 1)
            out.append((int(pri) & 7, rest.split(": ", 1)[1] if ": " in rest else rest))
