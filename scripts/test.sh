#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests, in stages:
#
#   release    the optimised build and its tests
#   sanitize   the same suite built with AddressSanitizer and
#              UndefinedBehaviorSanitizer
#   fuzz       a short run of each fuzz target (fuzz/ci.sh)
#   python     the Python package: its tests (pytest, with a Dask cluster)
#              and an install into a virtual environment with pip
#
#   scripts/test.sh [STAGE...]     all of them, in this order, by default
#
# A stage that cannot run fails the script, as does a stage without tests:
# nothing is skipped in silence.
set -Eeuo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(release sanitize fuzz python)
for stage in "${stages[@]}"; do
  case "$stage" in
    release | sanitize | fuzz | python) ;;
    *) echo "test.sh: unknown stage '$stage' (release, sanitize, fuzz, python)" >&2; exit 2 ;;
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

# Debian's own interpreter: the first python3 on PATH may not see Debian's
# python3-* packages.
stage_python() {
  scripts/deps.sh python
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_PYTHON=ON >/dev/null
  cmake --build build -j "$jobs" --target kovra_python kovra
  local status=0
  PYTHONPATH="$PWD/build/python" KOVRA_CLI="$PWD/build/cli/kovra" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests || status=$?
  if [ "$status" -eq 5 ]; then
    echo "test.sh: pytest found no tests in python/tests" >&2
    return 1
  fi
  [ "$status" -eq 0 ] || return "$status"
  scripts/python_install_check.sh
}

trap 'echo "test.sh: the $stage stage failed" >&2' ERR
for stage in "${stages[@]}"; do
  echo "== $stage"
  "stage_$stage"
done
echo "== passed: ${stages[*]}"
