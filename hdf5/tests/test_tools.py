"""The KOVRA filter from HDF5's command-line tools: h5repack applies it as a
user-defined filter, h5diff finds the copy equal, h5dump -p shows it, and
h5dump fails on a damaged chunk. A missing tool fails the test."""
import shutil
import subprocess

import h5py
import numpy as np
import pytest

from conftest import flip_byte, measurements


def tool(name):
    path = shutil.which(name)
    assert path, f"{name} is not installed (Debian: hdf5-tools)"
    return path


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=120)


@pytest.fixture
def original(tmp_path):
    """A file of a few datasets, none compressed, one contiguous."""
    path = tmp_path / "original.h5"
    with h5py.File(path, "w") as f:
        f.create_dataset("temperature", data=measurements((200, 300), "<f4"), chunks=(50, 300))
        f.create_dataset("counts", data=measurements((100000,), "<u2"))
        f.create_dataset("group/labels", data=np.frombuffer(b"sensor-a sensor-b " * 2000, dtype="u1"),
                         chunks=(4096,))
    return path


@pytest.fixture
def repacked(tmp_path, original, filter_id):
    path = tmp_path / "repacked.h5"
    result = run(tool("h5repack"), "-f", f"UD={filter_id},0,2,0,0", str(original), str(path))
    assert result.returncode == 0, result.stderr
    return path


def test_repack_diff_dump(original, repacked, filter_id):
    result = run(tool("h5diff"), "-r", str(original), str(repacked))
    assert result.returncode == 0, result.stdout + result.stderr

    result = run(tool("h5dump"), "-p", "-H", str(repacked))
    assert result.returncode == 0, result.stderr
    assert result.stdout.count("USER_DEFINED_FILTER") == 3
    assert result.stdout.count(f"FILTER_ID {filter_id}") == 3
    assert "kovra" in result.stdout

    with h5py.File(repacked, "r") as f:
        for name in ("temperature", "counts", "group/labels"):
            x = f[name]
            assert x.id.get_create_plist().get_filter(0)[0] == filter_id
            assert all(x.id.get_chunk_info(i).filter_mask == 0 for i in range(x.id.get_num_chunks()))
        assert f["group/labels"].id.get_storage_size() < f["group/labels"].nbytes / 10


def test_diff_sees_a_change(tmp_path, original, filter_id):
    """h5diff compares decoded values: a file with one value changed differs."""
    changed = tmp_path / "changed.h5"
    shutil.copy(original, changed)
    with h5py.File(changed, "a") as f:
        f["temperature"][10, 10] += 1
    repacked = tmp_path / "changed-repacked.h5"
    assert run(tool("h5repack"), "-f", f"UD={filter_id},0,2,0,0", str(changed), str(repacked)).returncode == 0
    assert run(tool("h5diff"), str(original), str(repacked), "temperature").returncode == 1


def test_dump_fails_on_a_damaged_chunk(repacked):
    with h5py.File(repacked, "r") as f:
        info = f["temperature"].id.get_chunk_info(2)
    flip_byte(repacked, info.byte_offset + info.size // 3)
    result = run(tool("h5dump"), "--enable-error-stack", "-d", "temperature", str(repacked))
    assert result.returncode != 0
    assert "KOVRA: damaged chunk" in result.stdout + result.stderr
    # The other datasets are untouched and still dump.
    assert run(tool("h5dump"), "-d", "counts", str(repacked)).returncode == 0
