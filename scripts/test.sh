#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build (with clang, which also builds the fuzz targets for their short
# runs), and the threaded protocol tests under ThreadSanitizer. Soaks and long fuzz runs carry the
# label "long" and are run by hand: ctest --test-dir build -L long
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/scripts/setup.sh" build
ctest --test-dir "$root/build" -LE long --output-on-failure -j "$jobs"

CC=clang CXX=clang++ bash "$root/scripts/setup.sh" build-asan -DSARVIK_SANITIZE=address -DSARVIK_FUZZ=ON
ctest --test-dir "$root/build-asan" -LE long --output-on-failure -j "$jobs"

bash "$root/scripts/setup.sh" build-tsan -DSARVIK_SANITIZE=thread -DSARVIK_GUI=OFF
ctest --test-dir "$root/build-tsan" -L threaded -LE long --output-on-failure -j "$jobs"
