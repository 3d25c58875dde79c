#!/usr/bin/python3
"""Stored size and write/read time of one dataset in HDF5 with the KOVRA
plugin, next to gzip (built into HDF5) and Debian's LZ4 plugin
(hdf5-filter-plugin), each with and without the shuffle filter.

The dataset: 24 hourly fields of air temperature on a 0.5-degree global grid
(24 x 360 x 720 float32, 24.9 MB), the shape and precision of a weather
model's output: a latitude profile, land-sea contrast, a day cycle, moving
weather waves and small-scale noise, rounded to 0.01 K as such files store
them. Chunks of one field (1 x 360 x 720, 1 MB).

Every configuration is written and read ROUNDS times, interleaved, from files
in the page cache (so the times are the filters' work, not the disk's); the
median is reported. Times are the process's CPU time, which other work on a
shared machine disturbs far less than the wall clock. Usage:

    bench/hdf5/bench_hdf5.py BUILD_DIR [ROUNDS] > bench/results/hdf5.md
"""
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

DEBIAN_PLUGINS = "/usr/lib/x86_64-linux-gnu/hdf5/serial/plugins"
LZ4_ID = 32004


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    plugin_dir = os.path.join(build, "hdf5", "plugins")
    # HDF5_PLUGIN_PATH replaces the default folder: name both.
    os.environ["HDF5_PLUGIN_PATH"] = plugin_dir + ":" + DEBIAN_PLUGINS
    import h5py  # after the plugin path is set
    import numpy as np

    kovra_id = filter_id(build)
    for fid, name in ((kovra_id, "KOVRA"), (LZ4_ID, "LZ4")):
        if not h5py.h5z.filter_avail(fid):
            sys.exit(f"bench_hdf5: the {name} filter ({fid}) is not available")

    data = temperature_fields(np)
    configs = [("none", {})]
    for shuffle in (False, True):
        for label, options in (
            ("kovra", dict(compression=kovra_id, compression_opts=(0, 0))),
            ("gzip-1", dict(compression="gzip", compression_opts=1)),
            ("gzip-6", dict(compression="gzip", compression_opts=6)),
            ("lz4", dict(compression=LZ4_ID, compression_opts=(0,))),
        ):
            configs.append((label + (" + shuffle" if shuffle else ""), dict(options, shuffle=shuffle)))

    results = {label: {"write": [], "read": [], "size": 0} for label, _ in configs}
    with tempfile.TemporaryDirectory() as scratch:
        for _ in range(rounds):
            for i, (label, options) in enumerate(configs):
                path = os.path.join(scratch, f"{i}.h5")
                start = time.process_time()
                with h5py.File(path, "w") as f:
                    f.create_dataset("t2m", data=data, chunks=(1,) + data.shape[1:], **options)
                results[label]["write"].append(time.process_time() - start)
                start = time.process_time()
                with h5py.File(path, "r") as f:
                    x = f["t2m"]
                    back = x[...]
                    stored = x.id.get_storage_size()
                results[label]["read"].append(time.process_time() - start)
                if not np.array_equal(back, data):
                    sys.exit(f"bench_hdf5: {label} did not read back what was written")
                results[label]["size"] = stored
                os.remove(path)
    report(results, data.nbytes, rounds, h5py, np)


def filter_id(build):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("KOVRA_HDF5_FILTER_ID:"):
                return int(line.split("=", 1)[1])
    sys.exit("bench_hdf5: no KOVRA_HDF5_FILTER_ID in the build's cache (configure with -DKOVRA_BUILD_HDF5=ON)")


def temperature_fields(np):
    rng = np.random.default_rng(2024)
    hours, nlat, nlon = 24, 360, 720
    lat = np.deg2rad(np.linspace(-89.75, 89.75, nlat))[:, None]
    lon = np.deg2rad(np.linspace(0.25, 359.75, nlon))[None, :]
    land = (np.sin(3 * lon) * np.cos(2 * lat) + 0.5 * np.sin(5 * lon + 1) * np.sin(3 * lat)) > 0.3
    base = 300.0 - 45.0 * np.sin(lat) ** 2 - 8.0 * land
    fields = np.empty((hours, nlat, nlon), dtype=np.float32)
    noise_scale = rng.normal(0.0, 1.0, size=(nlat // 8 + 1, nlon // 8 + 1))
    for h in range(hours):
        sun = np.cos(lon + 2 * np.pi * h / 24)
        waves = 4.0 * np.sin(6 * lon - 0.1 * h + 3 * np.sin(2 * lat)) * np.cos(lat)
        coarse = np.kron(noise_scale + 0.05 * h, np.ones((8, 8)))[:nlat, :nlon]
        fine = rng.normal(0.0, 0.15, size=(nlat, nlon))
        field = base + (3.0 + 4.0 * land) * sun * np.cos(lat) + waves + 1.5 * coarse + fine
        fields[h] = np.round(field, 2)
    return fields


def report(results, raw, rounds, h5py, np):
    mb = 1e6
    print("# HDF5: KOVRA next to gzip and LZ4\n")
    print("Made by `bench/hdf5/bench_hdf5.py build " + str(rounds) + " > bench/results/hdf5.md` "
          "(after `scripts/test.sh release`, or a build with `-DKOVRA_BUILD_HDF5=ON`).\n")
    print("Dataset: 24 hourly global air-temperature fields, 24 x 360 x 720 float32 "
          f"({raw / mb:.1f} MB), rounded to 0.01 K; chunks of one field (1 MB). "
          "Written with h5py and read back whole from the page cache; each time is the median of "
          f"{rounds} interleaved rounds, in CPU seconds of the process (the machine is shared), and includes "
          "opening and closing the file.\n")
    print(f"Machine: {platform.processor() or platform.machine()}, {os.cpu_count()} cores shared with other work, "
          f"Debian 12; HDF5 {h5py.version.hdf5_version}, h5py {h5py.version.version}, "
          f"numpy {np.__version__}; KOVRA level 0 (the exact encoder), frames of one 4 MiB block per chunk; "
          "gzip is HDF5's deflate filter (zlib); LZ4 is hdf5-filter-plugin's (ID 32004).\n")
    print("| Filters | Stored MB | Ratio | Write CPU s | Read CPU s | Write MB/s | Read MB/s |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for label, r in results.items():
        write = statistics.median(r["write"])
        read = statistics.median(r["read"])
        print(f"| {label} | {r['size'] / mb:.2f} | {raw / r['size']:.2f} | {write:.3f} | {read:.3f} "
              f"| {raw / mb / write:.0f} | {raw / mb / read:.0f} |")
    print("\nMB/s: the raw data (" + f"{raw / mb:.1f}" + " MB) over the CPU time of the whole write or read.")


if __name__ == "__main__":
    main()
