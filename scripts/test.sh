#!/usr/bin/env bash
# Builds the program and runs every test: unit tests and whole runs of the real binary.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# --- A larger unit capacity: the class capacity follows it, and a run of that many units goes
# through every table.
cmake -S . -B build-cap1000 -DCMAKE_BUILD_TYPE=Release -DSACORR_UNIT_CAPACITY=1000
cmake --build build-cap1000 -j "$jobs" --target sacorr driver_tests
ctest --test-dir build-cap1000 --output-on-failure -R 'Capacity|e2e\.capacity'

# --- Robustness: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then a
# short run of each fuzz target. A sanitizer finding exits with a status of its own, which no
# test expects; abort() must still end by SIGABRT, as the fatal-report tests check.
(
  export ASAN_OPTIONS=handle_abort=0:detect_leaks=1:exitcode=86
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSACORR_SANITIZE=ON
  cmake --build build-asan -j "$jobs"
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DSACORR_FUZZ=ON -DSACORR_SANITIZE=ON -DBUILD_TESTING=OFF
  cmake --build build-fuzz -j "$jobs" --target reader_fuzz fixed_fuzz run_fuzz
  rm -rf build-fuzz/fuzz-work
  fuzz/run_fuzzers.sh build-fuzz 45 build-fuzz/fuzz-work
)
