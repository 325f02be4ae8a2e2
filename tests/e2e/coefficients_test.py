"""The constants of the great-circle distances are the script's: scripts/great_circle_coefficients.py
run again (by Debian's interpreter, whose mpmath it takes) writes src/stats/pairs/
arcsine_coefficients.h byte for byte, so that the header is never edited by hand away from the
derivation and its checks."""

import os
import subprocess
import sys
import tempfile
import unittest

import harness

INTERPRETER = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


class Coefficients(unittest.TestCase):
    def test_the_header_is_the_script_s(self):
        with tempfile.TemporaryDirectory() as folder:
            written = os.path.join(folder, "arcsine_coefficients.h")
            done = subprocess.run([INTERPRETER, harness.source_path("scripts",
                                                                    "great_circle_coefficients.py"),
                                   written], capture_output=True, timeout=300)
            self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
            with open(written, encoding="utf-8") as f:
                derived = f.read()
        with open(harness.source_path("src", "stats", "pairs", "arcsine_coefficients.h"),
                  encoding="utf-8") as f:
            kept = f.read()
        self.assertEqual(kept, derived, "the header differs from what the script derives")


if __name__ == "__main__":
    harness.main()
