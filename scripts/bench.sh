#!/usr/bin/env bash
# Builds kovra-bench (with the peer codecs) in build-bench and runs it, writing
# the Markdown table, the JSON and the picture into a folder.
#
#   scripts/bench.sh [FOLDER] [kovra-bench options and paths]
#
# FOLDER (any first argument not starting with "-") defaults to bench/results;
# files or folders to measure come after it, and without them the corpus is
# measured. --scale runs KOVRA's encoders alone (the exact one and levels 1
# to 9) on growing and adversarial inputs instead; --quick makes a short
# smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."

out=bench/results
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  out=$1
  shift
fi
mkdir -p "$out"

scripts/deps.sh bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target kovra-bench
build-bench/bench/kovra-bench --out "$out" "$@"
