"""A Zarr array compressed with KOVRA, written by a Dask cluster and read back
in a fresh process.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/dask_zarr.py [--size-mb 200]

(scripts/dask_example.sh builds the package and runs this.) The cluster is a
distributed LocalCluster of two worker processes on 127.0.0.1; the workers
find the codec through its numcodecs entry point alone, as any process that
opens the array does. The tests and the Python benchmark use the same
functions.
"""

from __future__ import annotations

import argparse
import json
import logging
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

CHUNK = 1000  # rows and columns of a chunk: 4 MB of float32


def field_block(template, block_info=None):
    """One chunk of a smooth field with sensor noise, rounded to 0.01 as a
    sensor reports it: values like weather or ocean model output. The same
    chunk comes out for the same place on any machine."""
    (r0, r1), (c0, c1) = block_info[0]["array-location"]
    y = np.arange(r0, r1, dtype=np.float64)[:, None]
    x = np.arange(c0, c1, dtype=np.float64)[None, :]
    smooth = 12 + 8 * np.sin(x / 611) * np.cos(y / 457) + 3 * np.sin((x + y) / 97) + y * 1e-4
    noise = np.random.default_rng([r0, c0]).normal(0, 0.3, size=(r1 - r0, c1 - c0))
    return np.round(smooth + noise, 2).astype(np.float32)


def shape_for(size_mb: float) -> tuple[int, int]:
    """Rows and columns of a float32 array of about size_mb megabytes, in whole
    chunks, twice as many rows as columns."""
    chunks = max(2, round(size_mb * 1e6 / (CHUNK * CHUNK * 4)))
    cols = max(1, int((chunks / 2) ** 0.5))
    rows = -(-chunks // cols)
    return rows * CHUNK, cols * CHUNK


def field(shape: tuple[int, int]):
    import dask.array as da
    template = da.zeros(shape, chunks=CHUNK, dtype=np.float32)
    return template.map_blocks(field_block, dtype=np.float32)


def expected_chunk(shape: tuple[int, int], row: int, col: int) -> np.ndarray:
    r0, c0 = row * CHUNK, col * CHUNK
    location = [(r0, min(r0 + CHUNK, shape[0])), (c0, min(c0 + CHUNK, shape[1]))]
    return field_block(None, {0: {"array-location": location}})


def start_cluster(workers: int = 2):
    """A LocalCluster of worker processes, on 127.0.0.1 only, no dashboard."""
    from distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None, silence_logs=logging.ERROR)
    return cluster, Client(cluster)


def write(client, shape, store: Path, compressor, timeout: float = 600) -> float:
    """Writes the field to a Zarr store from the workers; the seconds taken."""
    import dask.array as da
    started = time.perf_counter()
    job = da.to_zarr(field(shape), str(store), compressor=compressor, overwrite=True, compute=False)
    client.compute(job).result(timeout=timeout)
    return time.perf_counter() - started


def reductions(store: Path) -> dict:
    """Reads the store with Dask in this process, and checks it against the
    field computed again with NumPy: exact bytes, and the reductions."""
    import dask.array as da
    import zarr
    started = time.perf_counter()
    z = zarr.open(str(store), mode="r")
    x = da.from_zarr(z)
    values = da.compute(x.sum(dtype=np.float64), x.mean(dtype=np.float64), x.std(dtype=np.float64), x.min(),
                        x.max())
    got = dict(zip(("sum", "mean", "std", "min", "max"), map(float, values)))
    seconds = time.perf_counter() - started
    expected = field(z.shape).compute(scheduler="threads")
    want = {
        "sum": float(expected.sum(dtype=np.float64)),
        "mean": float(expected.mean(dtype=np.float64)),
        "std": float(expected.std(dtype=np.float64)),
        "min": float(expected.min()),
        "max": float(expected.max()),
    }
    return {"got": got, "want": want, "exact": bool(np.array_equal(z[:], expected)), "seconds": seconds,
            "compressor": z.compressor.get_config(), "kovra imported": "kovra" in sys.modules}


def read_in_fresh_process(store: Path, timeout: float = 600) -> dict:
    """reductions() in a new Python process that imports only Dask and Zarr
    (the codec comes through its entry point)."""
    done = subprocess.run([sys.executable, __file__, "--read", str(store)], capture_output=True, text=True,
                          timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"reading {store} failed:\n{done.stderr}")
    return json.loads(done.stdout)


def stored_bytes(store: Path) -> int:
    return sum(p.stat().st_size for p in store.rglob("*") if p.is_file() and not p.name.startswith("."))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size-mb", type=float, default=200, help="size of the array (default 200 MB)")
    parser.add_argument("--store", type=Path, help="the Zarr store to write (default: a temporary folder)")
    parser.add_argument("--read", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.read:
        print(json.dumps(reductions(args.read)))
        return
    from kovra.numcodecs import Kovra
    shape = shape_for(args.size_mb)
    with tempfile.TemporaryDirectory() as scratch:
        store = args.store or Path(scratch) / "field.zarr"
        cluster, client = start_cluster()
        try:
            print(f"writing a {shape[0]} x {shape[1]} float32 array ({shape[0] * shape[1] * 4 / 1e6:.0f} MB) "
                  f"to {store} from {len(client.scheduler_info()['workers'])} worker processes ...")
            seconds = write(client, shape, store, Kovra())
        finally:
            client.close()
            cluster.close()
        size = stored_bytes(store)
        print(f"written in {seconds:.1f} s, stored in {size / 1e6:.1f} MB "
              f"(ratio {shape[0] * shape[1] * 4 / size:.2f})")
        result = read_in_fresh_process(store)
        print(f"read back in a fresh process in {result['seconds']:.1f} s; "
              f"same bytes as the field computed again: {result['exact']}")
        for name, value in result["got"].items():
            print(f"  {name:5} {value:.6f} (NumPy {result['want'][name]:.6f})")
        if not result["exact"]:
            sys.exit(1)


if __name__ == "__main__":
    main()
