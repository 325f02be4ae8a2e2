#!/usr/bin/env bash
# Builds the program and starts it, the first command of README.md: the Debian packages that
# building the program needs beyond a compiler, CMake and make are installed first when they are
# missing (as root; otherwise the script stops with the command that installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-missing.sh scripts/start.sh "The program"
cmake -S . -B build
cmake --build build -j "$(nproc)" --target sacorr
exec ./build/sacorr
