#!/usr/bin/env bash
# Tries KOVRA inside Zarr arrays on a Dask cluster: installs what is missing,
# builds the Python package, starts a cluster of two worker processes on
# 127.0.0.1, writes a Zarr array compressed with kovra.numcodecs.Kovra from
# the workers, reads it back in a fresh process and compares it with NumPy.
#
#   scripts/dask_example.sh [--size-mb MB] [--store PATH]     (default 200 MB)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh python
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_PYTHON=ON >/dev/null
cmake --build build -j "$(nproc)" --target kovra_python
# Debian's interpreter, which sees Debian's Dask and Zarr; the workers it
# starts inherit PYTHONPATH and so find the package and its entry point.
PYTHONPATH="$PWD/build/python" exec /usr/bin/python3 python/examples/dask_zarr.py "$@"
