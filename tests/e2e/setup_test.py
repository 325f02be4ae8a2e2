"""The set-up of scripts/test.sh and scripts/start.sh (the README's two commands): they read the one
package list, the test command all of it and the start command the program's group alone, and
when a package is missing and they are not root they stop before building anything, with the
exact command that installs it."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness

MISSING = "sacorr-no-such-package"
FOR_TESTS = "sacorr-no-such-test-package"
LIST = f"""# The program (a heading)
cmake               # installed wherever this test runs
{MISSING}   # a note after the name

# Tests
{FOR_TESTS}
"""


def as_normal_user():
    """The command prefix that drops root, or nothing when the test does not run as root."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


@unittest.skipUnless(shutil.which("dpkg-query"), "needs a Debian package database")
@unittest.skipIf(os.geteuid() == 0 and not shutil.which("setpriv"), "needs setpriv to drop root")
class MissingPackages(unittest.TestCase):
    def test_without_root_each_command_names_its_install_command_and_builds_nothing(self):
        for script, missing in (("test.sh", f"{MISSING} {FOR_TESTS}"), ("start.sh", MISSING)):
            with self.subTest(script), tempfile.TemporaryDirectory() as scratch:
                os.chmod(scratch, 0o777)
                scripts = os.path.join(scratch, "scripts")
                os.mkdir(scripts)
                for name in (script, "install-missing.sh"):
                    shutil.copy2(harness.source_path("scripts", name), scripts)
                with open(os.path.join(scripts, "debian-packages.txt"), "w") as f:
                    f.write(LIST)
                finished = subprocess.run([*as_normal_user(), "bash", os.path.join(scripts, script)],
                                          capture_output=True, text=True, timeout=60)
                self.assertEqual(finished.returncode, 1)
                self.assertEqual(finished.stdout, "")
                self.assertEqual(finished.stderr,
                                 f"scripts/{script}: missing Debian packages: {missing}\n"
                                 f"Install them, then run scripts/{script} again:\n"
                                 f"    sudo apt-get update && sudo apt-get install -y {missing}\n")
                self.assertEqual(sorted(os.listdir(scratch)), ["scripts"])


if __name__ == "__main__":
    harness.main()
