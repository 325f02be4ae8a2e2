"""The set-up of scripts/test.sh: it reads the one package list, and when a package is missing and
it is not root it stops before building anything, with the exact command that installs it."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness

MISSING = "sacorr-no-such-package"
LIST = f"""# a heading
cmake               # installed wherever this test runs
{MISSING}   # a note after the name

"""


def as_normal_user():
    """The command prefix that drops root, or nothing when the test does not run as root."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


@unittest.skipUnless(shutil.which("dpkg-query"), "needs a Debian package database")
@unittest.skipIf(os.geteuid() == 0 and not shutil.which("setpriv"), "needs setpriv to drop root")
class MissingPackages(unittest.TestCase):
    def test_without_root_the_script_names_the_install_command_and_builds_nothing(self):
        with tempfile.TemporaryDirectory() as scratch:
            os.chmod(scratch, 0o777)
            scripts = os.path.join(scratch, "scripts")
            os.mkdir(scripts)
            shutil.copy(harness.source_path("scripts", "test.sh"), scripts)
            with open(os.path.join(scripts, "debian-packages.txt"), "w") as f:
                f.write(LIST)
            finished = subprocess.run([*as_normal_user(), "bash", os.path.join(scripts, "test.sh")],
                                      capture_output=True, text=True, timeout=60)
            self.assertEqual(finished.returncode, 1)
            self.assertEqual(finished.stdout, "")
            self.assertEqual(finished.stderr,
                             f"scripts/test.sh: missing Debian packages: {MISSING}\n"
                             "Install them, then run scripts/test.sh again:\n"
                             f"    sudo apt-get update && sudo apt-get install -y {MISSING}\n")
            self.assertEqual(sorted(os.listdir(scratch)), ["scripts"])


if __name__ == "__main__":
    harness.main()
