"""Configuring the project: the program needs no test or benchmark framework, configure says in one
line what it leaves out, and a build folder whose unit capacity is not the default says so every
time it is configured, so that it never passes for the default build."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness

CAPACITY_NOTICE = "sacorr: built for up to 1000 units, not the default 400"
WITHOUT_FRAMEWORKS = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DSACORR_GOOGLETEST_SOURCES=/nonexistent",
                      "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"]


def configure(folder, *options):
    done = subprocess.run(["cmake", "-S", harness.SOURCE, "-B", folder, *options],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"configure failed:\n{done.stdout}\n{done.stderr}")
    return done.stdout + done.stderr


def targets(folder):
    listed = subprocess.run(["cmake", "--build", folder, "--target", "help"],
                            capture_output=True, text=True, check=True).stdout
    return {line.split()[1].split(":")[0] for line in listed.splitlines() if line.startswith("... ")}


@unittest.skipUnless(shutil.which("cmake"), "needs cmake")
class Configure(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.folder = os.path.join(scratch.name, "build")

    def test_without_the_frameworks_the_program_is_configured_and_the_rest_named(self):
        said = configure(self.folder, *WITHOUT_FRAMEWORKS)
        self.assertIn("sacorr: unit tests left out: GoogleTest not found", said)
        self.assertIn("sacorr: benchmarks left out: Google Benchmark not found", said)
        built = targets(self.folder)
        self.assertIn("sacorr", built)
        self.assertFalse({"driver_tests", "sacorr_bench"} & built)

    @unittest.skipUnless(os.path.exists("/usr/src/googletest/googletest/CMakeLists.txt"),
                         "needs Debian's googletest sources")
    def test_without_the_library_the_unit_tests_use_googletest_from_its_sources(self):
        said = configure(self.folder, "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON")
        self.assertIn("sacorr: unit tests use GoogleTest built from /usr/src/googletest/googletest", said)
        self.assertNotIn("unit tests left out", said)
        self.assertLessEqual({"driver_tests", "gtest", "gtest_main"}, targets(self.folder))

    def test_a_capacity_other_than_the_default_is_named_at_every_configure(self):
        self.assertIn(CAPACITY_NOTICE, configure(self.folder, "-DSACORR_UNIT_CAPACITY=1000",
                                                 "-DBUILD_TESTING=OFF"))
        self.assertIn(CAPACITY_NOTICE, configure(self.folder))
        self.assertNotIn("sacorr: built for", configure(self.folder, "-DSACORR_UNIT_CAPACITY=400"))

    def test_without_boost_math_configure_stops_and_names_the_package(self):
        done = subprocess.run(["cmake", "-S", harness.SOURCE, "-B", self.folder,
                               "-DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON", "-DBUILD_TESTING=OFF"],
                              capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("sacorr: Boost.Math not found: the exact F probabilities need its header "
                      "boost/math/distributions/fisher_f.hpp (Debian: libboost-math-dev)",
                      " ".join((done.stdout + done.stderr).split()))


if __name__ == "__main__":
    harness.main()
