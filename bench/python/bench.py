#!/usr/bin/env python3
"""KOVRA from Python, next to the zstandard, lz4 and zlib bindings.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/bench.py [--out bench/results]

(scripts/bench_python.sh builds what it needs and runs this.) Measures, in
one process, with the codecs interleaved round by round and the best round
kept (the machine is shared, so only the best is near the codecs' own speed):

1. compress and decompress throughput of every binding on the corpus
   (testdata/, all files joined, as kovra-bench's "all" row), every
   decompression checked;
2. the binding's overhead: kovra.compress/decompress on the corpus cut into
   1 MiB chunks against the C library's own figure on the same chunk files
   from kovra-bench (run in the same rounds), and the fixed cost of one call;
3. a Dask/Zarr write and read of the same array with the KOVRA, Zstd and LZ4
   numcodecs compressors (and none), on a LocalCluster of two worker
   processes: time and stored size.

Writes python.md, python.json and python.png into the output folder.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

import lz4
import lz4.frame
import numpy as np
import zstandard

import kovra

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python" / "examples"))
import dask_zarr  # noqa: E402

MIB = 1 << 20


def codecs():
    """name -> (compress, decompress), each taking and giving bytes-likes."""
    zstd = {level: zstandard.ZstdCompressor(level=level) for level in (1, 3, 19)}
    unzstd = zstandard.ZstdDecompressor()
    table = {
        "kovra": (kovra.compress, kovra.decompress),
        "kovra-frame": (lambda d: kovra.compress(d, frame=True), kovra.decompress),
        "kovra-frame 2 threads": (lambda d: kovra.compress(d, frame=True, threads=2), kovra.decompress),
    }
    for level, compressor in zstd.items():
        table[f"zstd-{level}"] = (compressor.compress, unzstd.decompress)
    table["lz4"] = (lz4.frame.compress, lz4.frame.decompress)
    table["lz4hc-9"] = (lambda d: lz4.frame.compress(d, compression_level=9), lz4.frame.decompress)
    for level in (1, 6, 9):
        table[f"zlib-{level}"] = (lambda d, level=level: zlib.compress(d, level), zlib.decompress)
    return table


def timed(call) -> float:
    started = time.perf_counter()
    call()
    return time.perf_counter() - started


def measure_bindings(data: bytes, rounds: int) -> list[dict]:
    table = codecs()
    best = {name: [math.inf, math.inf] for name in table}
    sizes = {}
    for _ in range(rounds):
        for name, (pack, unpack) in table.items():
            packed = pack(data)
            sizes[name] = len(packed)
            if unpack(packed) != data:
                raise SystemExit(f"{name}: the decompressed data differ")
            best[name][0] = min(best[name][0], timed(lambda: pack(data)))
            best[name][1] = min(best[name][1], timed(lambda: unpack(packed)))
    return [{"codec": name, "ratio": len(data) / sizes[name], "compress_mbps": len(data) / c / 1e6,
             "decompress_mbps": len(data) / d / 1e6} for name, (c, d) in best.items()]


def c_library_on_chunks(bench: Path, folder: Path, seconds: float) -> tuple[float, float]:
    """kovra-bench's figures for KOVRA on each chunk file, as the throughput
    over all of them (total bytes over total time)."""
    done = subprocess.run([str(bench), "--json", "--codec", "kovra", "--seconds", str(seconds), str(folder)],
                          capture_output=True, text=True, check=True)
    rows = [r for r in json.loads(done.stdout) if r["codec"] == "kovra" and r["input"] != "all"]
    total = sum(r["bytes"] for r in rows)
    return (total / sum(r["bytes"] / r["compress_mbps"] for r in rows),
            total / sum(r["bytes"] / r["decompress_mbps"] for r in rows))


def measure_overhead(data: bytes, bench: Path | None, rounds: int) -> dict:
    chunks = [data[i:i + MIB] for i in range(0, len(data), MIB)]
    packed = [kovra.compress(c) for c in chunks]
    best_c = best_d = math.inf
    c_rates = []
    tiny = b"x" * 64
    tiny_packed = kovra.compress(tiny)
    calls = 2000
    best_call = [math.inf, math.inf]
    with tempfile.TemporaryDirectory() as scratch:
        for i, chunk in enumerate(chunks):
            Path(scratch, f"chunk{i:02d}").write_bytes(chunk)
        for _ in range(rounds):
            if bench:
                c_rates.append(c_library_on_chunks(bench, Path(scratch), 0.6))
            best_c = min(best_c, timed(lambda: [kovra.compress(c) for c in chunks]))
            best_d = min(best_d, timed(lambda: [kovra.decompress(p) for p in packed]))
            best_call[0] = min(best_call[0], timed(lambda: [kovra.compress(tiny) for _ in range(calls)]) / calls)
            best_call[1] = min(best_call[1],
                               timed(lambda: [kovra.decompress(tiny_packed) for _ in range(calls)]) / calls)
    result = {"chunks": len(chunks), "chunk_bytes": MIB,
              "python_compress_mbps": len(data) / best_c / 1e6, "python_decompress_mbps": len(data) / best_d / 1e6,
              "call_64_bytes_us": [best_call[0] * 1e6, best_call[1] * 1e6]}
    if c_rates:
        result["c_compress_mbps"] = max(r[0] for r in c_rates)
        result["c_decompress_mbps"] = max(r[1] for r in c_rates)
    return result


def measure_dask(size_mb: float, rounds: int) -> list[dict]:
    import cloudpickle
    import dask.array as da
    from numcodecs import LZ4, Zstd
    from kovra.numcodecs import Kovra
    cloudpickle.register_pickle_by_value(dask_zarr)
    compressors = {"none": None, "kovra": Kovra(), "zstd-1": Zstd(level=1), "zstd-3": Zstd(level=3),
                   "lz4": LZ4()}
    shape = dask_zarr.shape_for(size_mb)
    raw = shape[0] * shape[1] * 4
    best = {name: [math.inf, math.inf] for name in compressors}
    stored = {}
    cluster, client = dask_zarr.start_cluster(workers=2)
    try:
        with tempfile.TemporaryDirectory() as scratch:
            for _ in range(rounds):
                for name, compressor in compressors.items():
                    store = Path(scratch) / f"{name}.zarr"
                    best[name][0] = min(best[name][0], dask_zarr.write(client, shape, store, compressor))
                    stored[name] = dask_zarr.stored_bytes(store)
                    total = da.from_zarr(str(store)).sum(dtype=np.float64)
                    best[name][1] = min(best[name][1], timed(lambda: client.compute(total).result(timeout=600)))
                    shutil.rmtree(store)
    finally:
        client.close()
        cluster.close()
    return [{"compressor": name, "array_bytes": raw, "stored_bytes": stored[name], "ratio": raw / stored[name],
             "write_s": w, "read_s": r} for name, (w, r) in best.items()]


def report(results: dict, out: Path) -> None:
    lines = [
        "# KOVRA from Python",
        "",
        f"`bench/python/bench.py`, {results['machine']}; best of {results['rounds']} interleaved rounds.",
        f"Load average at the start: {results.get('load', '?')} (the figures of a shared machine compare "
        "only within one table).",
        "",
        f"## The bindings on the corpus ({results['corpus_bytes']:,} bytes, all files joined)",
        "",
        "| Codec | Ratio | Compress MB/s | Decompress MB/s |",
        "|---|---:|---:|---:|",
    ]
    for r in results["bindings"]:
        lines.append(f"| {r['codec']} | {r['ratio']:.3f} | {r['compress_mbps']:.1f} | {r['decompress_mbps']:.0f} |")
    o = results["overhead"]
    lines += ["", f"## The binding's overhead on 1 MiB chunks ({o['chunks']} chunks of the corpus, bare streams)", ""]
    if "c_compress_mbps" in o:
        lines += [
            "| | Compress MB/s | Decompress MB/s |",
            "|---|---:|---:|",
            f"| C library (kovra-bench, same chunk files) | {o['c_compress_mbps']:.1f} | {o['c_decompress_mbps']:.0f} |",
            f"| Python (`kovra.compress`/`decompress`) | {o['python_compress_mbps']:.1f} | "
            f"{o['python_decompress_mbps']:.0f} |",
            f"| Python against C | {o['python_compress_mbps'] / o['c_compress_mbps']:.3f} | "
            f"{o['python_decompress_mbps'] / o['c_decompress_mbps']:.3f} |",
        ]
    lines += ["", f"One call on 64 bytes: compress {o['call_64_bytes_us'][0]:.1f} µs, decompress "
              f"{o['call_64_bytes_us'][1]:.1f} µs (the fixed cost of a call, codec work included)."]
    if results.get("dask"):
        raw = results["dask"][0]["array_bytes"]
        lines += ["", f"## Dask and Zarr: a {raw / 1e6:.0f} MB float32 array, two worker processes", "",
                  "Write: the workers compute the field and store it (the row `none` is the cost without a "
                  "codec); read: the sum of the array read back by the workers.", "",
                  "| Compressor | Stored MB | Ratio | Write s | Read s |", "|---|---:|---:|---:|---:|"]
        for r in results["dask"]:
            lines.append(f"| {r['compressor']} | {r['stored_bytes'] / 1e6:.1f} | {r['ratio']:.3f} | "
                         f"{r['write_s']:.2f} | {r['read_s']:.2f} |")
    lines += ["", "![KOVRA from Python](python.png)", ""]
    (out / "python.md").write_text("\n".join(lines))
    (out / "python.json").write_text(json.dumps(results, indent=1) + "\n")
    plot(results, out / "python.png")


def plot(results: dict, path: Path) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    panels = 2 if results.get("dask") else 1
    fig, axes = plt.subplots(1, panels, figsize=(6.5 * panels, 4.8), squeeze=False)
    ax = axes[0][0]
    for i, r in enumerate(results["bindings"]):
        kovra_row = r["codec"].startswith("kovra")
        ax.scatter(r["decompress_mbps"], r["ratio"], s=max(12, r["compress_mbps"]),
                   color="tab:red" if kovra_row else "tab:blue", alpha=0.7)
        # Rows of equal ratio (the KOVRA ones) would write over each other.
        ax.annotate(r["codec"], (r["decompress_mbps"], r["ratio"]), fontsize=8, xytext=(4, 3 - 12 * (i % 2)),
                    textcoords="offset points")
    ax.set_xscale("log")
    ax.set_xlabel("decompress MB/s (log)")
    ax.set_ylabel("ratio")
    ax.set_title("Python bindings on the corpus\n(dot area: compress MB/s)")
    if panels == 2:
        ax = axes[0][1]
        rows = results["dask"]
        names = [r["compressor"] for r in rows]
        x = np.arange(len(rows))
        ax.bar(x - 0.2, [r["write_s"] for r in rows], 0.4, label="write s")
        ax.bar(x + 0.2, [r["read_s"] for r in rows], 0.4, label="read s")
        for i, r in enumerate(rows):
            ax.annotate(f"{r['stored_bytes'] / 1e6:.0f} MB", (i, max(r["write_s"], r["read_s"])), ha="center",
                        fontsize=8, xytext=(0, 3), textcoords="offset points")
        ax.set_xticks(x, names)
        ax.set_ylabel("seconds")
        ax.set_title("Dask + Zarr, 2 workers (labels: stored size)")
        ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=Path, default=REPO / "bench" / "results")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--kovra-bench", type=Path, default=REPO / "build" / "bench" / "kovra-bench",
                        help="kovra-bench, for the C library's figure (default build/bench/kovra-bench)")
    parser.add_argument("--dask-mb", type=float, default=200, help="size of the Dask array (0: skip)")
    parser.add_argument("--dask-rounds", type=int, default=2)
    parser.add_argument("--report-only", action="store_true",
                        help="write python.md and python.png again from the folder's python.json")
    args = parser.parse_args()
    if args.report_only:
        report(json.loads((args.out / "python.json").read_text()), args.out)
        return
    corpus = REPO / "testdata"
    data = b"".join(p.read_bytes() for p in sorted(corpus.iterdir()) if p.is_file() and p.name != "README.md")
    bench = args.kovra_bench if os.access(args.kovra_bench, os.X_OK) else None
    if bench is None:
        print(f"bench.py: {args.kovra_bench} is not built; the C library's figure is left out", file=sys.stderr)
    results = {
        "machine": f"{platform.processor() or platform.machine()}, {os.cpu_count()} cores, Python "
                   f"{platform.python_version()}, kovra {kovra.__version__} ({kovra.decoder_path()} decoder), "
                   f"zstandard {zstandard.__version__}, lz4 {lz4.__version__}, zlib {zlib.ZLIB_RUNTIME_VERSION}",
        "rounds": args.rounds,
        "corpus_bytes": len(data),
        "load": f"{os.getloadavg()[0]:.1f}",
    }
    print("bindings ...", file=sys.stderr)
    results["bindings"] = measure_bindings(data, args.rounds)
    print("overhead ...", file=sys.stderr)
    results["overhead"] = measure_overhead(data, bench, args.rounds)
    if args.dask_mb > 0:
        print("dask ...", file=sys.stderr)
        results["dask"] = measure_dask(args.dask_mb, args.dask_rounds)
    args.out.mkdir(parents=True, exist_ok=True)
    report(results, args.out)
    print((args.out / "python.md").read_text())


if __name__ == "__main__":
    main()
