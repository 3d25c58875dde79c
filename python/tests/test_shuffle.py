"""The codec's shuffle setting: the shuffles against a plain NumPy account of
them, the codec with them in Zarr and xarray, its metadata, and the settings
it refuses."""

import subprocess
import sys
import textwrap

import numcodecs
import numpy as np
import pytest
from numcodecs.tests.common import check_config, check_encode_decode

import kovra
from kovra import _kovra
from kovra.numcodecs import Kovra
from conftest import run_tool

RNG = np.random.default_rng(8)


def reference_shuffle(data: bytes, kind: str, size: int) -> bytes:
    """Byte shuffle: byte j of every element, for j = 0, 1, ...; bit shuffle:
    bit b of byte j of every element (of the first multiple of 8), bit i % 8
    of byte i / 8, plane by plane. What is left over stays as it was."""
    count = len(data) // size
    if kind == "bit":
        count -= count % 8
    elements = np.frombuffer(data, np.uint8)[:count * size].reshape(count, size)
    if kind == "byte":
        moved = elements.T.tobytes()
    else:
        bits = np.unpackbits(elements, axis=1, bitorder="little")  # column 8j + b
        moved = np.packbits(np.ascontiguousarray(bits.T), axis=1, bitorder="little").tobytes()
    return moved + data[count * size:]


# 2, 4 and 8 have loops of their own; the others take the general one.
SIZES = [1, 2, 3, 4, 5, 8, 12, 16, 256]


@pytest.mark.parametrize("kind", ["byte", "bit"])
@pytest.mark.parametrize("size", SIZES)
def test_shuffles_match_the_reference_and_invert(kind, size):
    for length in sorted({0, 1, size - 1, size, 8 * size - 1, 8 * size, 8 * size + 1, 1000 * size + 3}):
        data = RNG.integers(0, 256, size=length, dtype=np.uint8).tobytes()
        moved = _kovra.shuffle(data, kind, size)
        assert moved == reference_shuffle(data, kind, size), (length, size)
        assert _kovra.unshuffle(moved, kind, size) == data
        out = bytearray(length)
        assert _kovra.unshuffle(moved, kind, size, out) is out and out == data


def test_shuffle_refuses_bad_arguments():
    data = bytes(range(64))
    for kind, size, out in [("none", 4, None), ("byte", 0, None), ("bit", 257, None), ("byte", -4, None),
                            ("byte", 4, bytearray(63)), ("bit", 4, bytearray(65))]:
        with pytest.raises(kovra.KovraError) as error:
            _kovra.shuffle(data, kind, size, out)
        assert error.value.status == kovra.Status.INVALID_ARGUMENT
    shared = bytearray(64)
    with pytest.raises(kovra.KovraError):
        _kovra.shuffle(shared, "byte", 4, memoryview(shared))


SHUFFLED = [Kovra(shuffle="byte", elementsize=4), Kovra(shuffle="bit", elementsize=8),
            Kovra(level=0, shuffle="byte", elementsize=2, block_size=65536), Kovra(level=9, shuffle="bit", elementsize=1)]
ARRAYS = [
    np.sin(np.arange(300_000, dtype="f4") / 300),  # several 64 KiB blocks
    RNG.normal(size=(100, 37)),
    np.arange(1001, dtype="i2"),
    RNG.integers(0, 2, size=999, dtype=bool),
    np.zeros(0, dtype="f4"),
    np.arange(10, dtype="u1"),
]


def test_round_trips_and_config():
    for codec in SHUFFLED:
        check_config(codec)
        for array in ARRAYS:  # element sizes that differ from the codec's too
            check_encode_decode(array, codec)
    codec = Kovra(shuffle="byte", elementsize=4)
    # With a shuffle the level is stored: the metadata does not hang on a default.
    assert codec.get_config() == {"id": "kovra", "level": 2, "block_size": None, "shuffle": "byte", "elementsize": 4}
    assert numcodecs.get_codec(codec.get_config()) == codec
    assert repr(codec) == "Kovra(level=2, block_size=None, shuffle='byte', elementsize=4)"
    assert eval(repr(codec), {"Kovra": Kovra}) == codec
    # Without one, the metadata is what it always was, and means what it meant.
    assert Kovra(shuffle="none").get_config() == Kovra().get_config() == {"id": "kovra", "level": None,
                                                                          "block_size": None}
    old = Kovra.from_config({"level": None, "block_size": 65536})
    assert old.shuffle is None and old.encode(ARRAYS[0]) == Kovra(block_size=65536).encode(ARRAYS[0])
    assert kovra.decompress(old.encode(ARRAYS[0])) == ARRAYS[0].tobytes()


def test_a_chunk_is_a_frame_of_the_shuffled_bytes_and_out_is_checked():
    array = ARRAYS[0]
    codec = Kovra(shuffle="bit", elementsize=4)
    chunk = codec.encode(array)
    assert run_tool("-dc", input=chunk).stdout == reference_shuffle(array.tobytes(), "bit", 4)
    out = np.empty_like(array)
    assert codec.decode(chunk, out=out) is out and np.array_equal(out, array)
    for wrong in (np.empty(array.size - 1, "f4"), np.empty(array.size + 1, "f4")):
        with pytest.raises(kovra.KovraError):
            codec.decode(chunk, out=wrong)
    damaged = bytearray(chunk)
    damaged[len(damaged) // 2] ^= 1
    with pytest.raises(kovra.KovraError):
        codec.decode(bytes(damaged))


@pytest.mark.parametrize("settings", [
    {"shuffle": "nibble", "elementsize": 4}, {"shuffle": 1, "elementsize": 4}, {"shuffle": True, "elementsize": 4},
    {"shuffle": "byte"}, {"shuffle": "byte", "elementsize": 0}, {"shuffle": "bit", "elementsize": 257},
    {"shuffle": "byte", "elementsize": -1}, {"shuffle": "byte", "elementsize": 2.5},
    {"shuffle": "byte", "elementsize": True}, {"shuffle": "byte", "elementsize": "4"},
    {"shuffle": "byte", "elementsize": 2**70}, {"elementsize": 4},
    {"shuffle": "byte", "elementsize": 4, "level": 10}, {"shuffle": "byte", "elementsize": 4, "block_size": 1000},
])
def test_settings_out_of_range_are_refused(settings):
    with pytest.raises(kovra.KovraError) as error:
        Kovra(**settings)
    assert error.value.status == kovra.Status.INVALID_ARGUMENT
    with pytest.raises(kovra.KovraError):
        Kovra.from_config(settings)


def test_a_zarr_store_with_a_shuffle_reads_back_in_a_fresh_process(tmp_path):
    import zarr
    array = np.sin(np.arange(400_000, dtype="f4") / 700).reshape(400, 1000)
    z = zarr.open(str(tmp_path / "a.zarr"), mode="w", shape=array.shape, chunks=(100, 500), dtype="f4",
                  compressor=Kovra(shuffle="byte", elementsize=4))
    z[:] = array
    script = textwrap.dedent(f"""
        import numpy as np, zarr
        z = zarr.open({str(tmp_path / 'a.zarr')!r}, mode="r")
        print(z.compressor)
        np.save({str(tmp_path / 'back.npy')!r}, z[:])
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "Kovra(level=2, block_size=None, shuffle='byte', elementsize=4)"
    assert np.array_equal(np.load(tmp_path / "back.npy"), array)


def test_xarray_dataset_round_trips_through_zarr(tmp_path):
    xr = pytest.importorskip("xarray")  # python3-xarray (scripts/deps.sh python)
    import pandas as pd
    time = pd.date_range("2024-01-01", periods=48, freq="H")
    lat, lon = np.linspace(-60, 60, 40), np.linspace(0, 357.5, 144)
    grid = np.sin(np.deg2rad(lat))[None, :, None] * np.cos(np.deg2rad(lon))[None, None, :]
    temperature = (280 + 20 * grid + np.arange(48)[:, None, None] * 0.05 + RNG.normal(0, 0.1, (48, 40, 144)))
    ds = xr.Dataset(
        {"t2m": (("time", "lat", "lon"), temperature.astype("f4"), {"units": "K"}),
         "precip": (("time", "lat", "lon"), np.abs(RNG.normal(0, 1e-3, (48, 40, 144)))),
         "station": (("lat",), np.arange(40, dtype="i8"))},
        coords={"time": time, "lat": lat, "lon": lon}, attrs={"title": "synthetic"})
    encoding = {"t2m": {"compressor": Kovra(shuffle="byte", elementsize=4), "chunks": (12, 40, 144)},
                "precip": {"compressor": Kovra(level=1, shuffle="bit", elementsize=8)},
                "station": {"compressor": Kovra()}}
    store = tmp_path / "ds.zarr"
    ds.to_zarr(store, encoding=encoding, consolidated=True)
    back = xr.open_zarr(store, consolidated=True)
    xr.testing.assert_identical(back.load(), ds)
    for name, settings in encoding.items():
        assert back[name].encoding["compressor"] == settings["compressor"], name
    assert run_tool("-t", store / "t2m" / "0.0.0").returncode == 0
