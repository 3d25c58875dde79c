#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the optimised build,
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh bench

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== optimised build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
scripts/install_check.sh build

echo "== sanitizer build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRA_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ -x fuzz/ci.sh ]; then
  echo "== short fuzz runs"
  fuzz/ci.sh
fi
