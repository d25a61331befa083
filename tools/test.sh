#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-tests.sh
jobs=${JOBS:-$(nproc)}
cmake -S . -B build-test -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DBUILD_BENCH=OFF >/dev/null
cmake --build build-test -j"$jobs"
cd build-test
ctest --output-on-failure -j"$jobs"
