"""The KOVRA filter from h5py: round trips of several types and shapes, with
and without the shuffle filter before it, and damaged chunks refused."""
import os
import subprocess

import h5py
import numpy as np
import pytest

from conftest import flip_byte, measurements

CASES = [
    # dtype, shape, chunks, shuffle
    ("u1", (200000,), (65536,), False),
    ("<i2", (300, 500), (64, 128), True),
    (">i4", (90, 70), (32, 32), False),
    ("<f4", (20, 60, 80), (5, 60, 80), True),
    ("<f8", (5000,), (1000,), True),
    ("<c8", (1000,), (300,), False),
    ("<f8", (1,), (1,), False),
]


def filters_of(dataset):
    plist = dataset.id.get_create_plist()
    return [plist.get_filter(i) for i in range(plist.get_nfilters())]


@pytest.mark.parametrize("dtype,shape,chunks,shuffle", CASES)
def test_round_trip(tmp_path, filter_id, dtype, shape, chunks, shuffle):
    data = measurements(shape, dtype)
    path = tmp_path / "data.h5"
    with h5py.File(path, "w") as f:
        f.create_dataset("x", data=data, chunks=chunks, shuffle=shuffle,
                         compression=filter_id, compression_opts=(0, 0))
    with h5py.File(path, "r") as f:
        x = f["x"]
        back = x[...]
        assert back.dtype == data.dtype and back.shape == data.shape
        assert back.tobytes() == data.tobytes()

        codes = [code for code, _flags, _values, _name in filters_of(x)]
        assert codes == ([h5py.h5z.FILTER_SHUFFLE] if shuffle else []) + [filter_id]
        _code, _flags, values, name = filters_of(x)[-1]
        assert b"kovra" in name
        assert values[2] == data.dtype.itemsize * int(np.prod(chunks))  # the chunk size in bytes
        # Every chunk went through the filter: an optional filter that fails
        # stores its chunk unfiltered and says so only in the chunk's mask.
        for i in range(x.id.get_num_chunks()):
            assert x.id.get_chunk_info(i).filter_mask == 0
        if data.size > 1000:
            assert x.id.get_storage_size() < data.nbytes


def test_default_level(tmp_path, filter_id):
    """Without values the filter encodes at the library's default level and
    records it; an explicit 0 stays the exact encoder."""
    words = [b"chunk ", b"dataset ", b"filter ", b"frame ", b"block ", b"of ", b"the "]
    rng = np.random.default_rng(3)
    data = np.frombuffer(b"".join(words[i] for i in rng.integers(0, len(words), 120000))[:600000], dtype="u1")
    path = tmp_path / "default.h5"
    with h5py.File(path, "w") as f:
        f.create_dataset("plain", data=data, chunks=(20000,), compression=filter_id)
        f.create_dataset("exact", data=data, chunks=(20000,), compression=filter_id, compression_opts=(0, 0))
    with h5py.File(path, "r") as f:
        assert filters_of(f["plain"])[-1][2][0] == 3
        assert filters_of(f["exact"])[-1][2][0] == 0
        assert np.array_equal(f["plain"][...], data) and np.array_equal(f["exact"][...], data)
        assert f["plain"].id.read_direct_chunk((0,))[1] != f["exact"].id.read_direct_chunk((0,))[1]


def test_block_size_and_partial_reads(tmp_path, filter_id):
    """Chunks of several blocks, read back whole and in slices across chunks."""
    data = measurements((400000,), "<f4")
    path = tmp_path / "blocks.h5"
    with h5py.File(path, "w") as f:
        f.create_dataset("x", data=data, chunks=(100000,), compression=filter_id, compression_opts=(0, 65536))
    with h5py.File(path, "r") as f:
        x = f["x"]
        assert filters_of(x)[-1][2][:2] == (0, 65536)
        assert np.array_equal(x[...], data)
        assert np.array_equal(x[99990:200010], data[99990:200010])


@pytest.mark.parametrize("level", [1, 5, 9])
def test_levels_round_trip(tmp_path, filter_id, level):
    """The encoder levels write other frames than the exact encoder; they read
    back exactly all the same, and usually smaller at the higher levels."""
    data = measurements((200000,), "<f4")
    path = tmp_path / "levels.h5"
    with h5py.File(path, "w") as f:
        f.create_dataset("x", data=data, chunks=(50000,), shuffle=True, compression=filter_id,
                         compression_opts=(level, 0))
    with h5py.File(path, "r") as f:
        x = f["x"]
        assert filters_of(x)[-1][2][:2] == (level, 0)
        assert x[...].tobytes() == data.tobytes()
        for i in range(x.id.get_num_chunks()):
            assert x.id.get_chunk_info(i).filter_mask == 0


@pytest.mark.parametrize("opts,cause", [((10, 0), "level 10"), ((0, 1000), "block size 1000")])
def test_refused_settings(tmp_path, filter_id, opts, cause):
    with h5py.File(tmp_path / "refused.h5", "w") as f:
        with pytest.raises(Exception, match="KOVRA.*" + cause):
            f.create_dataset("x", data=np.zeros(100), chunks=(10,), compression=filter_id, compression_opts=opts)


def test_damaged_chunk_fails_the_read(tmp_path, filter_id):
    data = measurements((4, 50000), "<i4")
    path = tmp_path / "damaged.h5"
    with h5py.File(path, "w") as f:
        f.create_dataset("x", data=data, chunks=(1, 50000), compression=filter_id)
        info = f["x"].id.get_chunk_info(1)
    flip_byte(path, info.byte_offset + info.size // 2)
    with h5py.File(path, "r") as f:
        x = f["x"]
        with pytest.raises(OSError, match="KOVRA: damaged chunk"):
            x[...]
        with pytest.raises(OSError, match="KOVRA"):
            x[1, :10]
        # The other chunks are whole and still read.
        assert np.array_equal(x[0], data[0]) and np.array_equal(x[2:], data[2:])


def test_truncated_chunk_fails_the_read(tmp_path, filter_id):
    data = measurements((3000,), "<f8")
    path = tmp_path / "cut.h5"
    with h5py.File(path, "w") as f:
        x = f.create_dataset("x", data=data, chunks=(3000,), compression=filter_id)
        _mask, stored = x.id.read_direct_chunk((0,))
        x.id.write_direct_chunk((0,), stored[:-5])
    with h5py.File(path, "r") as f:
        with pytest.raises(OSError, match="KOVRA: damaged chunk"):
            f["x"][...]


def test_variable_length_chunks_over_the_unsized_limit_are_stored_unfiltered(tmp_path, filter_id):
    """HDF5 records no chunk size for variable-length data, so the plugin
    bounds such chunks at 64 MiB of references when it reads them; a larger
    one it does not filter when it writes it, so that every chunk it writes
    reads back. (A chunk of 4 Mi + 1 references: a few seconds.)"""
    count = (64 << 20) // 16 + 1
    path = tmp_path / "strings.h5"
    with h5py.File(path, "w") as f:
        x = f.create_dataset("x", shape=(count,), dtype=h5py.string_dtype(), chunks=(count,),
                             compression=filter_id, compression_opts=(0, 0))
        x[:] = np.array(["s"] * count, dtype=object)
        x[-1] = "last"
        assert x.id.get_chunk_info(0).filter_mask == 1  # the filter was skipped for this chunk
    with h5py.File(path, "r") as f:
        assert f["x"][-1] == b"last" and f["x"][0] == b"s"


@pytest.mark.parametrize("damage", ["block", "end", "header", "cut"])
def test_damage_is_named_as_the_tool_names_it(tmp_path, filter_id, damage):
    """A damaged chunk's message names the frame part, offset and status the
    kovra tool gives for the same bytes."""
    tool = os.environ.get("KOVRA_CLI")
    if not tool:
        pytest.skip("the kovra tool is not built (KOVRA_CLI)")
    data = measurements((300000,), "<f4")
    path = tmp_path / "named.h5"
    with h5py.File(path, "w") as f:
        x = f.create_dataset("x", data=data, chunks=(300000,), compression=filter_id, compression_opts=(0, 65536))
        _mask, stored = x.id.read_direct_chunk((0,))
        second = 19 + 12 + (int.from_bytes(stored[19:23], "little") & 0x7FFFFFFF)
        damaged = bytearray(stored)
        if damage == "cut":
            damaged = damaged[:second + 100]
        else:
            damaged[{"block": second + 40, "end": len(stored) - 2, "header": 6}[damage]] ^= 0x08
        x.id.write_direct_chunk((0,), bytes(damaged))
    chunk = tmp_path / "chunk.kovra"
    chunk.write_bytes(damaged)
    told = subprocess.run([tool, "-t", str(chunk)], capture_output=True, text=True, timeout=60)
    assert told.returncode == 1
    expected = told.stderr.strip().removeprefix(f"kovra: {chunk}: ")
    with h5py.File(path, "r") as f:
        with pytest.raises(OSError) as error:
            f["x"][...]
    assert f"KOVRA: damaged chunk: {expected}" in str(error.value)
