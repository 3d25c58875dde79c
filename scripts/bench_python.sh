#!/usr/bin/env bash
# Builds the Python package and kovra-bench, and runs the Python benchmark
# (bench/python/bench.py): the bindings of KOVRA, zstd, lz4 and zlib on the
# corpus, the binding's overhead against the C library on 1 MiB chunks, and a
# Dask/Zarr write and read with each compressor. Writes python.md,
# python.json and python.png into bench/results.
#
#   scripts/bench_python.sh [bench.py options]      (--help lists them)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh bench python
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_BENCH=ON -DKOVRA_BUILD_PYTHON=ON >/dev/null
cmake --build build -j "$(nproc)" --target kovra_python kovra-bench
PYTHONPATH="$PWD/build/python" exec /usr/bin/python3 bench/python/bench.py --kovra-bench build/bench/kovra-bench "$@"
