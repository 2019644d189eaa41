#!/usr/bin/python3
"""What a sysop installs: `cmake --install` into a scratch DESTDIR and the
Debian package from `cpack` hold exactly the expected files; every installed
program answers --help and --version; the man pages pass `man --warnings`
and describe every machine option that --help lists; the package passes
lintian with every error fatal, carries the licence in its copyright file,
and holds stripped, hardened programs."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ["YARROW_BUILD_DIR"]
SOURCE = os.environ["YARROW_SOURCE_DIR"]

# The programs and man pages a sysop gets. A new one goes here as well as
# into the build.
PROGRAMS = ["yarrow", "yarrow-console", "yarrow-mkbbs"]
MAN_PAGES = ["man1/yarrow.1.gz", "man1/yarrow-console.1.gz", "man1/yarrow-mkbbs.1.gz",
             "man5/door.cfg.5.gz", "man5/yarrow-lists.5.gz"]
# For the door's developers only: never installed.
DEVELOPER_DOCS = ["fuzzing.md", "performance.md"]


def source_files(folder):
    """Every file below a source folder, relative to it."""
    top = os.path.join(SOURCE, folder)
    found = []
    for root, _, files in os.walk(top):
        for f in files:
            found.append(os.path.relpath(os.path.join(root, f), top))
    return found


def expected_files():
    doc = "usr/share/doc/yarrow/"
    files = ["usr/bin/" + p for p in PROGRAMS]
    files += ["usr/share/man/" + m for m in MAN_PAGES]
    files += [doc + "README.md", doc + "copyright", doc + "changelog.gz"]
    files += [doc + f for f in os.listdir(os.path.join(SOURCE, "docs"))
              if f.endswith(".md") and f not in DEVELOPER_DOCS]
    files += [doc + "examples/" + f for f in source_files("examples")]
    return sorted(files)


def files_below(top):
    found = []
    for root, _, files in os.walk(top):
        for f in files:
            found.append(os.path.relpath(os.path.join(root, f), top))
    return sorted(found)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="yarrow-install-")
        cls.root = os.path.join(cls.scratch.name, "root")
        env = dict(os.environ, DESTDIR=cls.root)
        r = run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=env)
        if r.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + r.stdout + r.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_installs_exactly_the_expected_files(self):
        self.assertEqual(files_below(self.root), expected_files())

    def test_example_scripts_stay_runnable(self):
        doc = os.path.join(self.root, "usr/share/doc/yarrow/examples")
        for f in source_files("examples"):
            with self.subTest(example=f):
                runnable = os.access(os.path.join(SOURCE, "examples", f), os.X_OK)
                self.assertEqual(os.access(os.path.join(doc, f), os.X_OK), runnable)

    def test_every_program_answers_help_and_version(self):
        bindir = os.path.join(self.root, "usr/bin")
        self.assertEqual(sorted(os.listdir(bindir)), sorted(PROGRAMS))
        for name in PROGRAMS:
            with self.subTest(program=name):
                path = os.path.join(bindir, name)
                # No terminal and no input: --help must not touch either.
                h = run([path, "--help"], stdin=subprocess.DEVNULL)
                self.assertEqual((h.returncode, h.stderr), (0, ""))
                self.assertTrue(h.stdout.startswith("Usage: " + name + " "), h.stdout)
                self.assertIn("Exit status:", h.stdout)
                v = run([path, "--version"], stdin=subprocess.DEVNULL)
                self.assertEqual((v.returncode, v.stderr), (0, ""))
                self.assertRegex(v.stdout, r"^" + re.escape(name) + r" [0-9]+\.[0-9]+\.[0-9]+\n$")

    def test_the_program_holds_no_simulated_host(self):
        symbols = run(["nm", "-C", os.path.join(self.root, "usr/bin/yarrow")]).stdout
        self.assertIn("page_main", symbols)
        self.assertNotIn("SimHost", symbols)

    def test_help_shows_every_machine_option_with_its_default(self):
        h = run([os.path.join(self.root, "usr/bin/yarrow"), "--help"]).stdout
        for option in ["--drive", "--console", "--speaker", "--com1", "--com4"]:
            self.assertIn(option, h)
        options = h.split("Machine options")[1].split("  --help")[0]
        entries = re.split(r"\n  (?=--)", options)[1:]
        self.assertTrue(entries)
        for e in entries:
            self.assertIn("Default: ", e, e)

    def test_man_pages_pass_man_warnings(self):
        for page in MAN_PAGES:
            with self.subTest(page=page):
                path = os.path.join(self.root, "usr/share/man", page)
                env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
                r = run(["man", "--warnings", "-l", path], env=env)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertIn("NAME", r.stdout)

    def test_yarrow_page_describes_every_option_of_help(self):
        h = run([os.path.join(self.root, "usr/bin/yarrow"), "--help"]).stdout
        env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
        page = run(["man", "-l", os.path.join(self.root, "usr/share/man/man1/yarrow.1.gz")],
                   env=env).stdout
        page = re.sub(r".\x08", "", page)  # overstrike bold and underline
        for option in sorted(set(re.findall(r"^  (--[a-z0-9-]+)", h, re.M))):
            self.assertIn(option, page)

    def test_console_page_describes_every_option_of_both_helps(self):
        console = os.path.join(self.root, "usr/bin/yarrow-console")
        helps = run([console, "--help"]).stdout + run([console, "--web", "--help"]).stdout
        env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
        page = run(["man", "-l", os.path.join(self.root, "usr/share/man/man1/yarrow-console.1.gz")],
                   env=env).stdout
        page = re.sub(r".\x08", "", page)
        options = sorted(set(re.findall(r"^ +(--[a-z0-9-]+)", helps, re.M)))
        self.assertIn("--web-token-file", options)
        for option in options:
            self.assertIn(option, page)
        self.assertIn("SEE ALSO", page, "the page is whole")


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="yarrow-package-")
        out = cls.scratch.name
        r = run(["cpack", "-G", "DEB", "-B", out, "--config",
                 os.path.join(BUILD, "CPackConfig.cmake")])
        if r.returncode != 0:
            raise AssertionError("cpack failed:\n" + r.stdout + r.stderr)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError("cpack made %r" % debs)
        cls.deb = os.path.join(out, debs[0])

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        return run(["dpkg-deb", "--field", self.deb, name]).stdout.strip()

    def test_holds_exactly_the_installed_files(self):
        listing = run(["dpkg-deb", "--contents", self.deb]).stdout.splitlines()
        files = sorted(line.split()[-1][2:] for line in listing if not line.startswith("d"))
        self.assertEqual(files, expected_files())

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "yarrow")
        self.assertRegex(self.field("Version"), r"^[0-9]+\.[0-9]+\.[0-9]+$")
        # Worked out from the shared libraries the program links.
        depends = self.field("Depends")
        for lib in ["libc6", "libstdc++6", "libtelnet2", "libwebsockets17", "libqrencode4",
                    "libpng16-16", "libssl3"]:
            self.assertIn(lib, depends)
        names = [d.split()[0] for d in depends.split(",")]
        self.assertEqual(len(names), len(set(names)), "each package once: " + depends)
        description = self.field("Description").splitlines()
        self.assertIn("pages the system operator", description[0])
        # A long description below the summary, laid out for a control file.
        self.assertGreater(len(description), 2)
        for line in description[1:]:
            self.assertTrue(line.startswith(" ") and len(line) <= 80, line)

    def test_names_the_libraries_opened_at_first_use(self):
        # The program does not link them, so only the package names them.
        recommends = [r.strip() for r in self.field("Recommends").split(",")]
        for lib in ["libmosquitto1", "libasound2"]:
            self.assertIn(lib, recommends)
        self.assertIn("libtinfo6", self.field("Depends"))
        needed = run(["objdump", "-p", os.path.join(BUILD, "yarrow")]).stdout
        for lib in ["libmosquitto", "libasound", "libtinfo", "libtelnet"]:
            self.assertNotIn(lib, needed)

    def unpacked(self):
        root = os.path.join(self.scratch.name, "x")
        if not os.path.isdir(root):
            self.assertEqual(run(["dpkg-deb", "-x", self.deb, root]).returncode, 0)
        return root

    def test_lintian_finds_no_error(self):
        # Errors fail the run; warnings and notes are shown for a reader.
        r = run(["lintian", "--fail-on", "error", "--no-tag-display-limit", self.deb])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotRegex(r.stdout, r"(?m)^E: ")

    def test_licence_and_copyright(self):
        doc = os.path.join(self.unpacked(), "usr/share/doc/yarrow")
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            licence = f.read()
        self.assertIn("MIT License", licence)
        self.assertIn("Copyright (c) 2026 the Yarrow authors", licence)
        with open(os.path.join(doc, "copyright")) as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Files: *\nCopyright: 2026 the Yarrow authors\nLicense: Expat\n", copyright)
        # The whole licence text of LICENSE, laid out as the format wants.
        body = licence[licence.index("Permission is hereby granted"):].rstrip("\n")
        folded = "\n".join(" " + line if line else " ." for line in body.split("\n"))
        self.assertIn("License: Expat\n" + folded + "\n", copyright)
        r = run(["zcat", os.path.join(doc, "changelog.gz")])
        with open(os.path.join(SOURCE, "packaging/changelog")) as f:
            self.assertEqual(r.stdout, f.read())
        self.assertTrue(r.stdout.startswith("yarrow (%s) " % self.field("Version")), r.stdout)

    def test_programs_are_stripped_and_hardened(self):
        root = self.unpacked()
        for name in PROGRAMS:
            with self.subTest(program=name):
                path = os.path.join(root, "usr/bin", name)
                kind = run(["file", "-b", path]).stdout
                self.assertIn("pie executable", kind)
                self.assertIn(", stripped", kind)
                dynamic = run(["readelf", "-d", "-W", path]).stdout
                self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW")
                self.assertRegex(dynamic, r"\(FLAGS_1\)\s+Flags:.*\bNOW\b.*\bPIE\b")
                segments = run(["readelf", "-l", "-W", path]).stdout
                self.assertIn("GNU_RELRO", segments)
                symbols = run(["readelf", "--dyn-syms", "-W", path]).stdout
                self.assertIn("__stack_chk_fail", symbols)
                self.assertRegex(symbols, r"__\w+_chk\b(?<!__stack_chk)")

    def test_unpacked_program_and_page_work(self):
        root = self.unpacked()
        v = run([os.path.join(root, "usr/bin/yarrow"), "--version"])
        self.assertEqual(v.returncode, 0)
        self.assertTrue(v.stdout.startswith("yarrow "))
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        m = run(["man", "--warnings", "-l",
                 os.path.join(root, "usr/share/man/man1/yarrow.1.gz")], env=env)
        self.assertEqual((m.returncode, m.stderr), (0, ""))
        self.assertIn("MACHINE OPTIONS", m.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
