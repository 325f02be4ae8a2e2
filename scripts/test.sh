#!/usr/bin/env bash
# Builds the program and runs every test: unit tests and whole runs of the real binary.
# It installs the Debian packages of scripts/debian-packages.txt that are missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${SACORR_JOBS:-$(nproc)}  # parallel jobs of the builds and the tests

# --- Set-up: the packages the stages below use. As root they are installed; otherwise the
# script stops before building, with the command that installs them.
missing_packages() {
  local package
  sed -e 's/#.*//' scripts/debian-packages.txt | while read -r package; do
    [[ -z $package ]] && continue
    dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^ii' || echo "$package"
  done
}
if command -v dpkg-query >/dev/null; then
  mapfile -t missing < <(missing_packages)
  if ((${#missing[@]})); then
    if ((EUID != 0)); then
      echo "scripts/test.sh: missing Debian packages: ${missing[*]}" >&2
      echo "Install them, then run scripts/test.sh again:" >&2
      echo "    sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
      exit 1
    fi
    echo "scripts/test.sh: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
else
  echo "scripts/test.sh: no dpkg-query here; the packages of scripts/debian-packages.txt are assumed"
fi

# --- The default program (400 units) with every unit and whole-run test, in a folder of its own
# so that whatever build/ was configured for, the default is what is tested.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DSACORR_UNIT_CAPACITY=400
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs"

# --- The largest capacity, 100,000 units: tables sized to each run, the pair passes above 400
# units. The whole suite again: runs of at most 400 units give the default program's results, and
# the whole runs of 401 and some 3,000 units and the refusal of memory run only in such a build.
# (Runs of 100,000 units belong to bench/large_runs.py.)
cmake -S . -B build-large -DCMAKE_BUILD_TYPE=Release -DSACORR_UNIT_CAPACITY=100000
cmake --build build-large -j "$jobs"
ctest --test-dir build-large --output-on-failure -j "$jobs"

# --- Robustness: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then a
# short run of each fuzz target. A sanitizer finding exits with a status of its own, which no
# test expects; abort() must still end by SIGABRT, as the fatal-report tests check.
(
  export ASAN_OPTIONS=handle_abort=0:detect_leaks=1:exitcode=86
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSACORR_SANITIZE=ON -DSACORR_UNIT_CAPACITY=400
  cmake --build build-asan -j "$jobs"
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
  # Whole runs of up to 1,000 units: both routes, the product's and the pair passes'.
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DSACORR_FUZZ=ON -DSACORR_SANITIZE=ON -DBUILD_TESTING=OFF -DSACORR_UNIT_CAPACITY=1000
  cmake --build build-fuzz -j "$jobs" --target reader_fuzz fixed_fuzz table_fuzz run_fuzz
  rm -rf build-fuzz/fuzz-work
  fuzz/run_fuzzers.sh build-fuzz 45 build-fuzz/fuzz-work
)
