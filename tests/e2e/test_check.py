"""yarrow --check on the sample BBS with the drop file a BBS leaves: every
line ok and exit 0 on the good tree, and not a byte or a time of it
changed; then the usual mistakes of a new setup, each made once on a fresh
tree and each named by its own WRONG line with a fix, exit 1."""

import os
import shutil
import socket
import subprocess
import unittest

import yarrow_e2e as e2e


def snapshot(root):
    """Every file below root with its bytes and its modification time."""
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                out[p] = (fh.read(), os.stat(p).st_mtime_ns)
    return out


def good_tree():
    root = e2e.sample_bbs()
    shutil.copy(os.path.join(root, "dropfiles", "door.sys"),
                os.path.join(root, "bbs", "node1", "DOOR.SYS"))
    return root


def check(root, *options, args=("door.cfg",), cwd=None):
    r = subprocess.run([e2e.BINARY, "--check", "--drive", "C=" + root, *options, *args],
                       cwd=cwd or e2e.door_dir(root), capture_output=True, timeout=60)
    lines = r.stdout.decode("utf-8", "replace").splitlines()
    return r.returncode, lines


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def write(root, rel, text):
    with open(os.path.join(root, rel), "w") as f:
        f.write(text)


CONFIG = "GAP\r\n{node}\r\nfree\r\nThe Sysop\r\n0\r\n{door}\r\n"


def config(root, node="C:\\BBS\\NODE1\\", door="C:\\DOORS\\YARROW\\", first="GAP"):
    write(root, "doors/yarrow/door.cfg", CONFIG.format(node=node, door=door).replace("GAP", first))


class Check(unittest.TestCase):
    def test_a_good_tree_is_all_ok_and_left_as_it_was(self):
        root = good_tree()
        before = snapshot(root)
        for local in ((), ("LOCAL",)):
            with self.subTest(local=local):
                code, lines = check(root, "--speaker=none", args=("door.cfg", *local))
                self.assertEqual(code, 0, "\n".join(lines))
                self.assertTrue(all(l.startswith("ok ") for l in lines[:-1]), "\n".join(lines))
                self.assertRegex(lines[-1], r"^yarrow --check: all \d+ ok$")
                text = "\n".join(lines)
                for thing in ("configuration file:", "line 1: BBS type GAP", "line 2:", "line 6:",
                              "SYSDAT2.DAT:", "NODE.DAT: the sysop is available", "DOORS.TMP:",
                              "start directory: " + e2e.door_dir(root), "password.txt:",
                              "emergenc.txt:", "page log:", "speaker:", "console socket:",
                              "notifications:", "page history: none"):
                    self.assertIn(thing, text)
                if local:
                    self.assertIn("LOCAL: a local logon", text)
                else:
                    self.assertIn('drop file: %s/bbs/node1/DOOR.SYS: caller "Sarah Connor", node 2'
                                  % root, text)
        self.assertEqual(snapshot(root), before, "--check changed nothing")

    def test_each_usual_mistake_is_its_own_wrong_line(self):
        elsewhere = e2e.sample_bbs()  # a start directory without the lists
        port = closed_port()
        cases = [
            # (name, what to do to a good tree, extra options, cwd, wrong lines expected)
            ("no such configuration file", lambda r: os.remove(os.path.join(
                e2e.door_dir(r), "door.cfg")), (), None,
             ["configuration file: %(door)s/door.cfg: no such file or directory"]),
            ("a configuration file of three lines", lambda r: write(
                r, "doors/yarrow/door.cfg", "GAP\r\nC:\\BBS\\NODE1\\\r\nfree\r\n"), (), None,
             ["configuration file: Error reading file: DOOR.CFG!; %(door)s/door.cfg: 3 lines;"]),
            ("no BBS type", lambda r: config(r, first="SYNCHRO"), (), None,
             ['line 1: "SYNCHRO" is no BBS type; fix: one of GAP (DOOR.SYS)',
              "drop file: Invalid BBS type SYNCHRO!"]),
            ("a node directory that is not there", lambda r: config(r, node="C:\\BBS\\NODE9\\"),
             (), None, ["line 2: the node directory C:\\BBS\\NODE9\\ is %(root)s/bbs/NODE9: no "
                        "such file or directory; fix:",
                        "drop file: ERROR: C:\\BBS\\NODE9\\DOOR.SYS not found!"]),
            ("a door directory that is not there", lambda r: config(r, door="C:\\DOORS\\PAGER\\"),
             (), None, ["line 6: the door directory C:\\DOORS\\PAGER\\ is %(root)s/doors/PAGER: "
                        "no such file or directory; the door would keep its page log and read "
                        "emergenc.txt in the node directory instead",
                        "emergenc.txt: not in %(root)s/bbs/node1"]),
            ("no drop file where line 2 says", lambda r: os.remove(os.path.join(
                r, "bbs", "node1", "DOOR.SYS")), (), None,
             ["drop file: ERROR: C:\\BBS\\NODE1\\DOOR.SYS not found!; "
              "%(root)s/bbs/node1/DOOR.SYS: no such file or directory; fix: the directory the "
              "BBS writes its drop file in on line 2 (or --drop-dir=DIR)"]),
            ("the lists in the door directory, the door started elsewhere", None, (), elsewhere,
             ["password.txt: not in %(elsewhere)s: with the sysop away no password pages; fix: "
              "it is in %(door)s: start the door there",
              "gooduser.txt: not in %(elsewhere)s but in %(door)s",
              "baduser.txt: not in %(elsewhere)s but in %(door)s"]),
            ("an empty password", lambda r: write(r, "doors/yarrow/password.txt", "\r\n"), (),
             None, ["password.txt: %(door)s/password.txt: its first line is empty"]),
            ("no emergency text", lambda r: os.remove(os.path.join(
                e2e.door_dir(r), "emergenc.txt")), (), None,
             ["emergenc.txt: not in %(door)s: with the sysop away a caller sees no text"]),
            ("no NODE.DAT", lambda r: os.remove(os.path.join(r, "bbs", "node1", "NODE.DAT")),
             (), None, ["NODE.DAT: Unable to open: NODE.DAT; fix: yarrow-mkbbs"]),
            ("a notify program that is not there", None, ("--notify=/nonexistent/pager",), None,
             ["--notify=/nonexistent/pager: /nonexistent/pager: No such file or directory; fix:"]),
            ("a broker that does not answer", None,
             ("--notify-mqtt=mqtt://127.0.0.1:%d/bbs" % port,), None,
             ["--notify-mqtt: the broker at 127.0.0.1:%d: Connection refused; fix:" % port]),
            ("a sound card that is not there", None, ("--speaker=alsa:nosuchcard",), None,
             ["speaker: no sound device nosuchcard ("]),
            ("a page history in a folder that is not there", None,
             ("--page-history=%(root)s/no/such/history.db",), None,
             ["--page-history=%(root)s/no/such/history.db: cannot be made (%(root)s/no/such: No "
              "such file or directory); fix:"]),
            ("a page history that is no history", lambda r: write(r, "history.db", "not sqlite\n"),
             ("--page-history=%(root)s/history.db",), None,
             ["--page-history=%(root)s/history.db: "]),
            ("a console folder that is a file", lambda r: write(r, "sockets", ""),
             ("--attach=%(root)s/sockets",), None,
             ["console socket: %(root)s/sockets is not a folder; fix: --attach=DIR"]),
        ]
        if os.geteuid() == 0:  # only root can give a folder to another user
            cases.append(("a console folder another user made first", lambda r: (
                os.mkdir(os.path.join(r, "taken")), os.chown(os.path.join(r, "taken"), 65534, -1)),
                ("--attach=%(root)s/taken",), None,
                ["console socket: %(root)s/taken belongs to nobody (not you): someone else made "
                 "it; give the doors and yarrow-console --attach=DIR"]))
        for name, spoil, options, cwd, wrong in cases:
            with self.subTest(name):
                root = good_tree()
                if spoil:
                    spoil(root)
                names = {"root": root, "door": e2e.door_dir(root), "elsewhere": cwd or ""}
                opts = [o % names for o in options]
                if "--speaker" not in " ".join(opts):
                    opts.append("--speaker=none")
                args = (os.path.join(e2e.door_dir(root), "door.cfg"),) if cwd else ("door.cfg",)
                code, lines = check(root, *opts, args=args, cwd=cwd)
                got = [l[6:] for l in lines if l.startswith("WRONG ")]
                self.assertEqual(code, 1, "\n".join(lines))
                self.assertEqual(len(got), len(wrong), "\n".join(got))
                for line, expected in zip(got, wrong):
                    self.assertTrue(line.startswith(expected % names),
                                    "\n%s\nnot from\n%s" % (line, expected % names))
                self.assertRegex(lines[-1], r"^yarrow --check: %d wrong, \d+ ok$" % len(wrong))


class CommandLine(unittest.TestCase):
    def test_usage_version_and_a_port_out_of_range(self):
        bare = subprocess.run([e2e.BINARY], capture_output=True, text=True, timeout=30,
                              stdin=subprocess.DEVNULL)
        self.assertEqual(bare.returncode, 2)
        self.assertTrue(bare.stderr.startswith("Usage: yarrow [MACHINE OPTION]... CONFIG-FILE"),
                        bare.stderr)
        self.assertIn("yarrow --check CONFIG-FILE", bare.stderr)
        for flag in ("-v", "--version"):
            v = subprocess.run([e2e.BINARY, flag], capture_output=True, text=True, timeout=30)
            self.assertEqual(v.returncode, 0)
            self.assertRegex(v.stdout, r"^yarrow \d+\.\d+\.\d+\n$")
        port = subprocess.run([e2e.BINARY, "--com1=telnet:99999", "door.cfg"],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual((port.returncode, port.stderr),
                         (2, "yarrow: telnet:99999: telnet:[ADDRESS:]PORT takes a port number "
                             "0-65535 (0: any free port)\n"))


if __name__ == "__main__":
    unittest.main()
