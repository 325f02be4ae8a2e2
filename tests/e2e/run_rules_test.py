"""The run layer's refusals and notices in the command line's words, from the table of cases
that the Python package's tests read too (run_cases.py): exact standard error and status, and
nothing on standard output when the run is refused."""

import os
import subprocess
import sys
import tempfile
import unittest

import run_cases

BINARY = sys.argv[1] if len(sys.argv) > 1 else "build-test/sacorr"


class RunRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        for name, text in run_cases.FILES.items():
            with open(os.path.join(cls.folder.name, name), "w") as out:
                out.write(text)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def run_binary(self, arguments):
        return subprocess.run([os.path.abspath(BINARY), *arguments], cwd=self.folder.name,
                              capture_output=True, text=True)

    def test_each_case_in_the_command_lines_words(self):
        for case in run_cases.CASES:
            with self.subTest(case["name"]):
                done = self.run_binary([*case["cli"], case["data"]])
                refused = case["python_error"] is not None
                self.assertEqual((done.returncode, done.stderr), (1 if refused else 0,
                                                                  case["cli_err"]))
                if refused:
                    self.assertEqual(done.stdout, "")
                else:
                    self.assertIn("Moran", done.stdout)

    def test_two_schemes_are_a_usage_error(self):
        conflict = run_cases.CONFLICT
        done = self.run_binary([*conflict["cli"], "line.csv"])
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr.splitlines(keepends=True)[0], conflict["cli_err"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
