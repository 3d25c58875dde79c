"""kovra.hdf5: the create_dataset settings and the packaged plugin, used by
h5py with no HDF5_PLUGIN_PATH and by h5dump through it."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

import kovra

h5py = pytest.importorskip("h5py")
import kovra.hdf5  # noqa: E402


def test_filter_settings():
    fid = kovra.hdf5.filter_id()
    assert kovra.hdf5.filter() == {"compression": fid, "compression_opts": (0, 0)}
    assert kovra.hdf5.filter(level=3, block_size=65536, shuffle=True) == {
        "compression": fid, "compression_opts": (3, 65536), "shuffle": True}
    for settings in ({"level": 10}, {"level": -1}, {"block_size": 1000}, {"block_size": 3 << 20}):
        with pytest.raises(kovra.KovraError) as error:
            kovra.hdf5.filter(**settings)
        assert error.value.status == kovra.Status.INVALID_ARGUMENT, settings
    assert Path(kovra.hdf5.PLUGIN_PATH, kovra.hdf5.PLUGIN_NAME).is_file()


def test_h5py_writes_and_reads_with_the_packaged_plugin_and_h5dump_reads_it(tmp_path):
    path = tmp_path / "field.h5"
    # A fresh process that has not heard of HDF5_PLUGIN_PATH: kovra.hdf5
    # points h5py at the plugin.
    script = textwrap.dedent(f"""
        import h5py, numpy as np, kovra.hdf5
        y, x = np.mgrid[0:300, 0:400]
        data = (np.sin(x / 37) * np.cos(y / 53) * 1000).astype("<f4")
        with h5py.File({str(path)!r}, "w") as f:
            f.create_dataset("x", data=data, chunks=(100, 200), **kovra.hdf5.filter(level=1, shuffle=True))
            f.create_dataset("i", data=np.arange(100000, dtype="<i8"), chunks=(30000,),
                             **kovra.hdf5.filter(block_size=65536))
        with h5py.File({str(path)!r}, "r") as f:
            assert np.array_equal(f["x"][...], data) and np.array_equal(f["i"][...], np.arange(100000))
            plist = f["x"].id.get_create_plist()
            codes = [plist.get_filter(i)[0] for i in range(plist.get_nfilters())]
            assert codes == [h5py.h5z.FILTER_SHUFFLE, kovra.hdf5.filter_id()], codes
            assert f["x"].id.get_storage_size() < data.nbytes
        np.save({str(tmp_path / 'x.npy')!r}, data)
    """)
    env = {k: v for k, v in os.environ.items() if k != "HDF5_PLUGIN_PATH"}
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    data = np.load(tmp_path / "x.npy")

    dumped = tmp_path / "x.bin"
    env["HDF5_PLUGIN_PATH"] = kovra.hdf5.PLUGIN_PATH
    done = subprocess.run(["h5dump", "-d", "/x", "-b", "LE", "-o", str(dumped), str(path)], capture_output=True,
                          text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    assert dumped.read_bytes() == data.tobytes()
    listing = subprocess.run(["h5dump", "-p", "-H", "-d", "/i", str(path)], capture_output=True, text=True,
                             timeout=120, env=env)
    assert f"FILTER_ID {kovra.hdf5.filter_id()}" in listing.stdout and "kovra" in listing.stdout.lower()
