"""The Debian package: built by CPack from the build folder, it holds the program, its manual page
and the examples, and the program it installs runs the example to the same results. An install
under another prefix gets a manual page that names the folders of that install."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

EXPECTED_FILES = [
    "./usr/bin/sacorr",
    "./usr/share/man/man1/sacorr.1",
    "./usr/share/doc/sacorr/README.md",
    "./usr/share/doc/sacorr/docs/guide.md",
    "./usr/share/doc/sacorr/examples/README.md",
    "./usr/share/doc/sacorr/examples/sites.txt",
    "./usr/share/doc/sacorr/examples/sites.csv",
    "./usr/share/doc/sacorr/examples/soils.csv",
    "./usr/share/doc/sacorr/examples/limits.txt",
    "./usr/share/doc/sacorr/examples/moran.txt",
    "./usr/share/doc/sacorr/examples/classes.txt",
    "./usr/share/doc/sacorr/examples/make_sites.py",
    "./usr/share/doc/sacorr/examples/stations.csv",
    "./usr/share/doc/sacorr/examples/make_stations.py",
]
PLAIN_ANSWERS = "sites.txt\n60\n0\n0\n0\n0\n"


def build_folder(binary):
    """The folder configured by CMake that holds the binary: the first one up with a CPack config."""
    folder = os.path.dirname(binary)
    while not os.path.exists(os.path.join(folder, "CPackConfig.cmake")):
        parent = os.path.dirname(folder)
        if parent == folder:
            raise AssertionError(f"no CPackConfig.cmake above {binary}")
        folder = parent
    return folder


def deb_tool(*args):
    return subprocess.run(["dpkg-deb", *args], capture_output=True, text=True, check=True).stdout


def run_binary(binary, answers, cwd):
    saved = harness.BINARY
    harness.BINARY = binary
    try:
        return harness.run(answers, cwd=cwd)
    finally:
        harness.BINARY = saved


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("cpack"), "needs cpack and dpkg-deb")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        built = subprocess.run(
            ["cpack", "-G", "DEB", "--config", os.path.join(build_folder(harness.BINARY), "CPackConfig.cmake"),
             "-B", cls.scratch.name], capture_output=True, text=True)
        if built.returncode != 0:
            raise AssertionError(f"cpack failed:\n{built.stdout}\n{built.stderr}")
        debs = [f for f in os.listdir(cls.scratch.name) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.scratch.name, debs[0])
        cls.root = os.path.join(cls.scratch.name, "root")
        deb_tool("-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_contents_list_the_program_manual_page_and_examples(self):
        listed = [line.split()[-1] for line in deb_tool("-c", self.deb).splitlines()]
        for path in EXPECTED_FILES:
            self.assertIn(path, listed)
        self.assertFalse([p for p in listed if "__pycache__" in p])

    def test_control_fields(self):
        architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                      text=True).stdout.strip()
        fields = {name: deb_tool("-f", self.deb, name).strip()
                  for name in ["Package", "Version", "Architecture", "Maintainer", "Description"]}
        self.assertEqual(fields["Package"], "sacorr")
        self.assertEqual(fields["Version"], harness.project_version())
        self.assertEqual(fields["Architecture"], architecture)
        self.assertEqual(fields["Maintainer"], "The sacorr project <sacorr@example.org>")
        self.assertIn("spatial autocorrelation", fields["Description"])

    def test_installed_files_are_those_of_the_tree(self):
        pairs = [("usr/share/man/man1/sacorr.1", "docs/sacorr.1"),
                 ("usr/share/doc/sacorr/examples/sites.txt", "examples/sites.txt")]
        for installed, source in pairs:
            with self.subTest(file=source):
                with open(os.path.join(self.root, installed), "rb") as a, \
                        open(harness.source_path(source), "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_the_installed_program_runs_the_installed_example_like_the_build(self):
        examples = os.path.join(self.root, "usr/share/doc/sacorr/examples")
        installed = run_binary(os.path.join(self.root, "usr/bin/sacorr"), PLAIN_ANSWERS, examples)
        built = harness.run(PLAIN_ANSWERS, cwd=examples)
        self.assertIn(b" Pearson  r =", installed.stdout)
        self.assertEqual(installed.stdout, built.stdout)
        self.assertEqual(installed.returncode, 1)  # no terminal for the pause


@unittest.skipUnless(shutil.which("cmake") and shutil.which("groff"), "needs cmake and groff")
class InstallUnderAPrefix(unittest.TestCase):
    def test_the_installed_manual_page_names_the_installed_guide_and_examples(self):
        with tempfile.TemporaryDirectory() as scratch:
            prefix = os.path.join(scratch, "a prefix")
            subprocess.run(["cmake", "--install", build_folder(harness.BINARY), "--prefix", prefix],
                           capture_output=True, check=True)
            shown = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=1000n", "-rHY=0",
                                    os.path.join(prefix, "share/man/man1/sacorr.1")],
                                   capture_output=True, text=True, check=True).stdout
            docdir = os.path.join(prefix, "share/doc/sacorr")
            for path in [os.path.join(docdir, "examples"), os.path.join(docdir, "docs/guide.md")]:
                self.assertIn(path, shown)
                self.assertTrue(os.path.exists(path), path)
            self.assertEqual(shown.count("/share/doc/sacorr"), shown.count(docdir))


if __name__ == "__main__":
    harness.main()
