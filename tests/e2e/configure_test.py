"""Configuring the project: the program needs no test or benchmark framework, configure says in one
line what it leaves out, a build folder whose unit capacity is not the default says so every
time it is configured, so that it never passes for the default build, warnings are errors in CI
on our code alone, and every source file and test script of the tree is named in the build."""

import glob
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import harness

CAPACITY_NOTICE = "sacorr: built for up to 1000 units, not the default 400"
WITHOUT_FRAMEWORKS = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DSACORR_GOOGLETEST_SOURCES=/nonexistent",
                      "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"]
GOOGLETEST_SOURCES = "/usr/src/googletest/googletest"


def configure(folder, *options, environment=None):
    done = subprocess.run(["cmake", "-S", harness.SOURCE, "-B", folder, *options],
                          capture_output=True, text=True, env=environment)
    if done.returncode != 0:
        raise AssertionError(f"configure failed:\n{done.stdout}\n{done.stderr}")
    return done.stdout + done.stderr


def targets(folder):
    listed = subprocess.run(["cmake", "--build", folder, "--target", "help"],
                            capture_output=True, text=True, check=True).stdout
    return {line.split()[1].split(":")[0] for line in listed.splitlines() if line.startswith("... ")}


def warnings_as_errors(folder):
    """Whether each source file of the folder's compile commands is compiled with -Werror, as
    two sets of answers: for our sources and for GoogleTest's."""
    with open(os.path.join(folder, "compile_commands.json")) as f:
        commands = json.load(f)
    ours, googletest = set(), set()
    for entry in commands:
        errors = "-Werror" in entry["command"].split()
        (googletest if entry["file"].startswith(GOOGLETEST_SOURCES) else ours).add(errors)
    return ours, googletest


def sources_by_target(folder):
    """The source files of each target of a folder configured with a code-model query of CMake's
    file API, relative to the source folder."""
    reply = os.path.join(folder, ".cmake", "api", "v1", "reply")

    def read(name):
        with open(os.path.join(reply, name)) as f:
            return json.load(f)

    index = read(max(name for name in os.listdir(reply) if name.startswith("index-")))
    codemodel = read(index["reply"]["codemodel-v2"]["jsonFile"])
    return {target["name"]: {source["path"] for source in read(target["jsonFile"])["sources"]}
            for target in codemodel["configurations"][0]["targets"]}


def targets_in_detail(folder):
    """For each target of a folder configured with a code-model query: the targets it depends on
    and, for each of its source files, the fragments of its compile command."""
    reply = os.path.join(folder, ".cmake", "api", "v1", "reply")

    def read(name):
        with open(os.path.join(reply, name)) as f:
            return json.load(f)

    index = read(max(name for name in os.listdir(reply) if name.startswith("index-")))
    codemodel = read(index["reply"]["codemodel-v2"]["jsonFile"])
    detail = {}
    for target in codemodel["configurations"][0]["targets"]:
        described = read(target["jsonFile"])
        sources = described["sources"]
        flags = {sources[at]["path"]: [f["fragment"] for f in group.get("compileCommandFragments", [])]
                 for group in described.get("compileGroups", []) for at in group["sourceIndexes"]}
        detail[target["name"]] = {
            "dependencies": {d["id"].split("::")[0] for d in described.get("dependencies", [])},
            "flags": flags}
    return detail


def with_code_model_query(folder):
    query = os.path.join(folder, ".cmake", "api", "v1", "query", "codemodel-v2")
    os.makedirs(os.path.dirname(query))
    open(query, "w").close()


def files_of_tree(pattern):
    return sorted(os.path.relpath(path, harness.SOURCE)
                  for path in glob.glob(os.path.join(harness.SOURCE, pattern), recursive=True))


def environment_with_ci(ci):
    environment = {name: value for name, value in os.environ.items() if name != "CI"}
    if ci is not None:
        environment["CI"] = ci
    return environment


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

    def test_warnings_are_errors_in_ci_and_by_hand_on_our_code_and_never_on_googletest(self):
        from_sources = os.path.exists(os.path.join(GOOGLETEST_SOURCES, "CMakeLists.txt"))
        googletest = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"] if from_sources else []
        cases = [
            ("CI set", "true", [], True),
            ("CI set to false", "false", [], False),
            ("no CI", None, [], False),
            ("by hand", None, ["-DCMAKE_COMPILE_WARNING_AS_ERROR=ON"], True),
        ]
        for number, (name, ci, options, errors) in enumerate(cases):
            with self.subTest(name):
                folder = f"{self.folder}-{number}"
                configure(folder, "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
                          "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON", *googletest, *options,
                          environment=environment_with_ci(ci))
                ours, theirs = warnings_as_errors(folder)
                self.assertEqual(ours, {errors}, "whether our sources get -Werror")
                self.assertEqual(theirs, {False} if from_sources else set(),
                                 "whether GoogleTest's sources get -Werror")

    # The build names its files one by one: a file left out of its list is never compiled, and a
    # test left out never runs, with nothing to say so.
    def test_every_source_file_and_test_script_of_the_tree_is_in_the_build(self):
        query = os.path.join(self.folder, ".cmake", "api", "v1", "query", "codemodel-v2")
        os.makedirs(os.path.dirname(query))
        open(query, "w").close()
        configure(self.folder)
        built = sources_by_target(self.folder)
        # The GIS reader is a program of its own, built only where GDAL is found.
        expected = {"src/driver/main.cc": "sacorr", "src/driver/gis_reader.cc": "sacorr-gis"}
        for module in ["textio", "stats", "run", "report", "driver"]:
            for path in files_of_tree(f"src/{module}/**/*.cc"):
                expected.setdefault(path, f"sacorr_{module}")
            if f"{module}_tests" in built:
                expected.update((path, f"{module}_tests")
                                for path in files_of_tree(f"tests/{module}/**/*_test.cc"))
        if "sacorr-gis" not in built:
            del expected["src/driver/gis_reader.cc"]
        if "sacorr_bench" in built:
            expected.update((path, "sacorr_bench") for path in files_of_tree("bench/*_bench.cc"))
        self.assertEqual([f"{path} in {target}" for path, target in expected.items()
                          if path not in built.get(target, set())], [], "sources not built")
        listed = subprocess.run(["ctest", "-N"], cwd=self.folder, capture_output=True, text=True,
                                check=True).stdout.split()
        self.assertEqual([path for path in files_of_tree("tests/e2e/*_test.py")
                          if "e2e." + os.path.splitext(os.path.basename(path))[0] not in listed],
                         [], "scripts that are no test")

    def test_without_boost_math_configure_stops_and_names_the_package(self):
        done = subprocess.run(["cmake", "-S", harness.SOURCE, "-B", self.folder,
                               "-DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON", "-DBUILD_TESTING=OFF"],
                              capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("sacorr: Boost.Math not found: the exact F probabilities need its header "
                      "boost/math/distributions/fisher_f.hpp (Debian: libboost-math-dev)",
                      " ".join((done.stdout + done.stderr).split()))

    def test_without_eigen_configure_stops_and_names_the_package(self):
        done = subprocess.run(["cmake", "-S", harness.SOURCE, "-B", self.folder,
                               "-DCMAKE_DISABLE_FIND_PACKAGE_Eigen3=ON", "-DBUILD_TESTING=OFF"],
                              capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("sacorr: Eigen not found: the multiple correlation's fit needs it "
                      "(Debian: libeigen3-dev)", " ".join((done.stdout + done.stderr).split()))

    # The Python package's extension is a shared object: it gets an engine of its own, compiled as
    # the program's but position-independent for a library, and only when asked for, so that the
    # program is compiled and linked as without it.
    def test_the_python_extension_only_when_asked_for_and_the_program_linked_as_without_it(self):
        with_code_model_query(self.folder)
        configure(self.folder, "-DBUILD_TESTING=OFF")
        plain = targets_in_detail(self.folder)
        pic = {f"sacorr_{module}_pic" for module in ["stats", "run", "textio", "report"]}
        self.assertFalse({"_sacorr", *pic} & set(plain))
        asked = f"{self.folder}-python"
        with_code_model_query(asked)
        # Debian's interpreter, as the package is installed with (another may lack its headers).
        interpreter = ["-DPython_EXECUTABLE=/usr/bin/python3"] if os.path.exists("/usr/bin/python3") else []
        done = subprocess.run(["cmake", "-S", harness.SOURCE, "-B", asked, "-DBUILD_TESTING=OFF",
                               "-DSACORR_PYTHON=ON", *interpreter], capture_output=True, text=True)
        if done.returncode != 0 and "needs pybind11" in done.stderr:
            self.skipTest("pybind11 is not installed (Debian: pybind11-dev)")
        self.assertEqual(done.returncode, 0, done.stderr)
        built = targets_in_detail(asked)
        self.assertEqual(built["_sacorr"]["dependencies"], pic)
        self.assertEqual(sorted(built["_sacorr"]["flags"]), files_of_tree("python/src/*.cc"))
        self.assertEqual(built["sacorr"], plain["sacorr"])
        for module in ["textio", "stats", "run", "report", "driver"]:
            self.assertEqual(built[f"sacorr_{module}"], plain[f"sacorr_{module}"])
        for module in ["stats", "run", "textio", "report"]:
            plain_flags = plain[f"sacorr_{module}"]["flags"]
            self.assertEqual(built[f"sacorr_{module}_pic"]["flags"],
                             {path: [flags[0] + " -fPIC", *flags[1:]]
                              for path, flags in plain_flags.items()})


if __name__ == "__main__":
    harness.main()
