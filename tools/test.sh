#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# First builds the optimised programs and benchmarks as the main job builds them:
# the optimiser sees warnings (and -Werror stops on them) that a Debug build does not.
# Both builds treat warnings as errors (WARNINGS_AS_ERRORS); the tests and
# the benchmarks are built only when asked for, as here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-tests.sh
jobs=${JOBS:-$(nproc)}
cmake -S . -B build-check -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DBUILD_BENCH=ON \
  -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-check -j"$jobs" >/dev/null
cmake -S . -B build-test -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTS=ON -DBUILD_BENCH=OFF \
  -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-test -j"$jobs"
cd build-test
ctest --output-on-failure -j"$jobs"
