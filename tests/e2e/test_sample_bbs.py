#!/usr/bin/python3
"""The sample BBS in examples/bbs is what tools/make_sample_bbs.py makes."""
import filecmp
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("YARROW_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
GENERATOR = os.path.join(SOURCE, "tools", "make_sample_bbs.py")
SAMPLE = os.path.join(SOURCE, "examples", "bbs")


def tree(root):
    out = set()
    for d, _, files in os.walk(root):
        for f in files:
            out.add(os.path.relpath(os.path.join(d, f), root))
    return out


class SampleBbs(unittest.TestCase):
    def test_the_generator_reproduces_the_committed_files_byte_for_byte(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, GENERATOR, "--out", out], check=True)
            self.assertEqual(tree(out), tree(SAMPLE))
            for rel in sorted(tree(out)):
                self.assertTrue(filecmp.cmp(os.path.join(out, rel), os.path.join(SAMPLE, rel),
                                            shallow=False), rel)

    def test_check_reports_a_changed_file(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, GENERATOR, "--out", out], check=True)
            self.assertEqual(subprocess.run([sys.executable, GENERATOR, "--out", out, "--check"]).returncode, 0)
            with open(os.path.join(out, "node1", "NODE.DAT"), "r+b") as f:
                f.seek(115)
                f.write(b"\0")
            r = subprocess.run([sys.executable, GENERATOR, "--out", out, "--check"],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertIn("node1/NODE.DAT: differs", r.stderr)


if __name__ == "__main__":
    unittest.main()
