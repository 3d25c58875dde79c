#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests, in stages:
#
#   release    the optimised build and its tests
#   sanitize   the same suite built with AddressSanitizer and
#              UndefinedBehaviorSanitizer
#   fuzz       a short run of each fuzz target (fuzz/ci.sh)
#
#   scripts/test.sh [STAGE...]     all three, in this order, by default
#
# A stage that cannot run fails the script, as does a stage without tests:
# nothing is skipped in silence.
set -Eeuo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(release sanitize fuzz)
for stage in "${stages[@]}"; do
  case "$stage" in
    release | sanitize | fuzz) ;;
    *) echo "test.sh: unknown stage '$stage' (release, sanitize, fuzz)" >&2; exit 2 ;;
  esac
done

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

stage_release() {
  scripts/deps.sh bench
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_BENCH=ON -DKOVRA_BUILD_HDF5=ON >/dev/null
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"
  scripts/install_check.sh build
}

stage_sanitize() {
  scripts/deps.sh
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRA_SANITIZE=ON -DKOVRA_BUILD_HDF5=ON >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"
}

stage_fuzz() {
  scripts/deps.sh
  if [ ! -x fuzz/ci.sh ]; then
    echo "test.sh: fuzz/ci.sh is missing or not executable, so the fuzz stage cannot run" >&2
    return 1
  fi
  fuzz/ci.sh
}

trap 'echo "test.sh: the $stage stage failed" >&2' ERR
for stage in "${stages[@]}"; do
  echo "== $stage"
  "stage_$stage"
done
echo "== passed: ${stages[*]}"
