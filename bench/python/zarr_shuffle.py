#!/usr/bin/env python3
"""A Zarr store written with the numcodecs codec's shuffle settings, next to
Zarr's default compressor (Blosc lz4, level 5, byte shuffle).

    PYTHONPATH=build/python /usr/bin/python3 bench/python/zarr_shuffle.py [--rounds 7] [--out FILE]

The array is a smooth float32 field of 33.5 MB (2048 x 4096: a sum of sines
plus small noise), in Zarr's default chunks. Each round writes a fresh store
with every compressor in turn (interleaved, so that the machine's load falls
on all alike) and reads it back; the median round is reported, with the
spread. Blosc runs with its own threads (numcodecs' default); KOVRA encodes
each chunk on the calling thread.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import tempfile
import time
from pathlib import Path

import numpy as np
import zarr

from kovra.numcodecs import Kovra

SHAPE = (2048, 4096)


def field() -> np.ndarray:
    y = np.arange(SHAPE[0], dtype=np.float64)[:, None]
    x = np.arange(SHAPE[1], dtype=np.float64)[None, :]
    smooth = 12 + 8 * np.sin(x / 611) * np.cos(y / 457) + 3 * np.sin((x + y) / 97)
    noise = np.random.default_rng(1).normal(0, 0.01, size=SHAPE)
    return (smooth + noise).astype(np.float32)


def compressors() -> dict:
    return {
        "Blosc (Zarr's default)": zarr.storage.default_compressor,
        "Kovra()": Kovra(),
        "Kovra(shuffle='byte')": Kovra(shuffle="byte", elementsize=4),
        "Kovra(shuffle='bit')": Kovra(shuffle="bit", elementsize=4),
        "Kovra(level=1, shuffle='byte')": Kovra(level=1, shuffle="byte", elementsize=4),
        "Kovra(level=0, shuffle='byte')": Kovra(level=0, shuffle="byte", elementsize=4),
    }


def stored_bytes(store: Path) -> int:
    return sum(p.stat().st_size for p in store.iterdir() if not p.name.startswith("."))


def one_round(array: np.ndarray, compressor, scratch: Path) -> tuple[float, float, int]:
    store = scratch / "a.zarr"
    started = time.perf_counter()
    z = zarr.open(str(store), mode="w", shape=array.shape, chunks=True, dtype=array.dtype,
                  compressor=compressor)
    z[:] = array
    written = time.perf_counter() - started
    started = time.perf_counter()
    back = zarr.open(str(store), mode="r")[:]
    read = time.perf_counter() - started
    assert np.array_equal(back, array)
    size = stored_bytes(store)
    shutil.rmtree(store)
    return written, read, size


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--out", type=Path, help="also write the table (Markdown) here")
    args = parser.parse_args()
    array = field()
    table = compressors()
    times = {name: ([], []) for name in table}
    sizes = {}
    with tempfile.TemporaryDirectory() as scratch:
        for _ in range(args.rounds):
            for name, compressor in table.items():
                written, read, size = one_round(array, compressor, Path(scratch))
                times[name][0].append(written)
                times[name][1].append(read)
                sizes[name] = size
    blosc = "Blosc (Zarr's default)"
    blosc_write = statistics.median(times[blosc][0])
    lines = [f"{array.nbytes / 1e6:.1f} MB float32 field {SHAPE}, chunks "
             f"{zarr.open(zarr.MemoryStore(), mode='w', shape=SHAPE, chunks=True, dtype='f4').chunks}, "
             f"median of {args.rounds} rounds (min-max); load average {os.getloadavg()[0]:.1f}",
             "",
             "| compressor | stored MB | ratio | write ms | write speed vs Blosc | read ms |",
             "|---|---|---|---|---|---|"]
    for name in table:
        w, r = times[name]
        write = statistics.median(w)
        lines.append(f"| {name} | {sizes[name] / 1e6:.2f} | {array.nbytes / sizes[name]:.3f} | "
                     f"{write * 1e3:.0f} ({min(w) * 1e3:.0f}-{max(w) * 1e3:.0f}) | {blosc_write / write:.2f} | "
                     f"{statistics.median(r) * 1e3:.0f} |")
    text = "\n".join(lines)
    print(text)
    if args.out:
        args.out.write_text(text + "\n")


if __name__ == "__main__":
    main()
