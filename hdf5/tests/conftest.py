"""Shared by the plugin's Python tests: the filter ID and the files they make.

Run by ctest, which sets HDF5_PLUGIN_PATH to the plugin in the build tree and
KOVRA_HDF5_FILTER_ID to the ID it was built with."""
import os

import numpy as np
import pytest


@pytest.fixture(scope="session")
def filter_id():
    value = os.environ.get("KOVRA_HDF5_FILTER_ID")
    assert value, "KOVRA_HDF5_FILTER_ID is not set (run the tests through ctest)"
    assert os.environ.get("HDF5_PLUGIN_PATH"), "HDF5_PLUGIN_PATH is not set (run the tests through ctest)"
    return int(value)


def measurements(shape, dtype, seed=1):
    """Values like an instrument's: a smooth signal plus a little noise,
    rounded to the type. Compressible, but not trivially."""
    rng = np.random.default_rng(seed)
    grid = np.indices(shape, dtype=np.float64).sum(axis=0)
    signal = 1000.0 * np.sin(grid / 37.0) + rng.normal(0.0, 3.0, size=shape)
    dtype = np.dtype(dtype)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        return np.clip(np.round(signal), info.min, info.max).astype(dtype)
    if dtype.kind == "c":
        return (signal + 1j * signal[::-1]).astype(dtype)
    return signal.astype(dtype)


def flip_byte(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([byte ^ 0x20]))
