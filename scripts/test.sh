#!/usr/bin/env bash
# Builds the program and runs every test: unit tests and whole runs of the real binary, then the
# Python package's tests and the R package's.
# It installs the Debian packages of scripts/debian-packages.txt that are missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
# Parallel jobs of the builds and the tests; the presets name none, so these decide.
export CMAKE_BUILD_PARALLEL_LEVEL=${SACORR_JOBS:-$(nproc)}
export CTEST_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL

# --- Set-up: the packages the stages below use. As root they are installed; otherwise the
# script stops before building, with the command that installs them.
scripts/install-missing.sh scripts/test.sh

# --- Each configuration is a workflow of CMakePresets.json: configure, build, run its tests.
# The default program (400 units) with every unit and whole-run test, in a folder of its own
# (build-test/) so that whatever build/ was configured for, the default is what is tested.
cmake --workflow --preset default

# --- The largest capacity, 100,000 units: tables sized to each run, the pair passes above 400
# units. The whole suite again: runs of at most 400 units give the default program's results, and
# the whole runs of 401 and some 3,000 units and the refusal of memory run only in such a build.
# (Runs of 100,000 units belong to bench/large_runs.py.)
cmake --workflow --preset large

# --- Robustness: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (the
# preset sets their options), then a short run of each fuzz target, whole runs of up to 1,000
# units so that both routes are fuzzed, under the sanitizers' options of that preset.
cmake --workflow --preset sanitizers
cmake --workflow --preset fuzz
rm -rf build-fuzz/fuzz-work
ASAN_OPTIONS=handle_abort=0:detect_leaks=1:exitcode=86 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86 \
  fuzz/run_fuzzers.sh build-fuzz 45 build-fuzz/fuzz-work

# --- The Python package, installed the README's way into a fresh virtual environment of Debian's
# interpreter (the one that sees Debian's numpy, pandas and pybind11; another python3 may come
# first on the PATH), then its tests, which hold it to the programs of build-test/ and
# build-large/ built above.
rm -rf build-python/venv
/usr/bin/python3 -m venv --system-site-packages build-python/venv
build-python/venv/bin/pip install --no-index --no-build-isolation ./python
build-python/venv/bin/python -m pytest python/tests

# --- The R package: its source package assembled with the engine inside and its tarball built,
# then R CMD check --no-manual on the tarball with the package installed in a library of its own
# under build-r/, which runs its examples and its testthat tests; those tests hold it to the
# programs of build-test/ and build-large/ built above, bit for bit.
SACORR_BINARY=$PWD/build-test/sacorr SACORR_LARGE_BINARY=$PWD/build-large/sacorr \
MAKEFLAGS=-j$CMAKE_BUILD_PARALLEL_LEVEL scripts/r-package.sh build-r check

# --- The web page: the engine built to WebAssembly (scripts/build-web.sh), then the page in
# Debian's chromium, headless, driven by selenium, against the command line of build-test/: its
# JSON and plot, its messages, a cancelled run. Screenshots of the results go to
# build-web/test-output/.
scripts/build-web.sh build-web/site
/usr/bin/python3 web/tests/page_test.py build-web/site build-test/sacorr build-web/test-output
