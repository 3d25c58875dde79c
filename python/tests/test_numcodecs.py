"""The numcodecs codec, through numcodecs' own test helpers, and Zarr."""

import itertools
import json
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest
from numcodecs.tests.common import (check_backwards_compatibility, check_config, check_encode_decode,
                                    check_err_decode_object_buffer, check_err_encode_object_buffer,
                                    check_repr)

import kovra
from kovra.numcodecs import Kovra
from conftest import run_tool

FIXTURES = Path(__file__).resolve().parent / "fixture" / "kovra"

CODECS = [Kovra(), Kovra(block_size=65536), Kovra(level=None, block_size=1 << 26)]
# The levels write other bytes than the exact encoder, so they stay out of the
# committed fixtures' byte comparison; they are round-tripped here.
LEVEL_CODECS = [Kovra(level=1), Kovra(level=9, block_size=65536)]

# numcodecs' own array set: integer, float, bool, string, datetimes; 1 to 3
# dimensions; C and F order.
rng = np.random.default_rng(5)
ARRAYS = [
    np.arange(1000, dtype="i4"),
    np.linspace(1000, 1001, 1000, dtype="f8"),
    rng.normal(loc=1000, scale=1, size=(100, 10)),
    rng.integers(0, 2, size=1000, dtype=bool).reshape(100, 10, order="F"),
    rng.choice([b"a", b"bb", b"ccc"], size=1000).reshape(10, 10, 10),
    rng.integers(0, 2**60, size=1000, dtype="u8").view("M8[ns]"),
    rng.integers(0, 2**60, size=1000, dtype="u8").view("m8[ns]"),
    rng.integers(0, 2**25, size=1000, dtype="u8").view("M8[m]"),
    rng.integers(-2**63, -2**63 + 20, size=1000, dtype="i8").view("m8[m]"),
    np.zeros(0, dtype="f4"),
    np.tile(np.sin(np.arange(40_000, dtype="f4") / 50), 3),  # several 64 KiB blocks
]


def test_encode_decode():
    for array, codec in itertools.product(ARRAYS, CODECS + LEVEL_CODECS):
        check_encode_decode(array, codec)


def test_config_and_repr(monkeypatch):
    # check_repr evaluates the text in its own module.
    import numcodecs.tests.common
    monkeypatch.setattr(numcodecs.tests.common, "Kovra", Kovra, raising=False)
    for codec in CODECS + LEVEL_CODECS:
        check_config(codec)
    check_repr("Kovra(level=None, block_size=None)")
    check_repr("Kovra(level=None, block_size=65536)")
    assert Kovra.from_config({"level": None, "block_size": 131072}) == Kovra(block_size=131072)


def test_refused_settings():
    with pytest.raises(kovra.KovraError):
        Kovra(block_size=1000)
    with pytest.raises(kovra.KovraError, match="level"):
        Kovra(level=10)


def test_object_buffers_are_refused():
    check_err_encode_object_buffer(Kovra())
    check_err_decode_object_buffer(Kovra())


def test_backwards_compatibility(tmp_path, monkeypatch):
    arrays = sorted(FIXTURES.glob("array.*.npy"))
    encoded = sorted(FIXTURES.glob("codec.*/encoded.*.dat"))
    # The helper writes whatever is missing (and Debian's removes the folder
    # when done): work on a copy, and never let a missing fixture pass.
    assert len(arrays) == 7 and len(encoded) == 28, "the fixtures in python/tests/fixture are incomplete"
    shutil.copytree(FIXTURES, tmp_path / "fixture" / "kovra")
    monkeypatch.chdir(tmp_path)
    check_backwards_compatibility(Kovra.codec_id, [], [Kovra(), Kovra(block_size=65536),
                                                       Kovra(level=0, shuffle="byte", elementsize=4),
                                                       Kovra(level=0, block_size=65536, shuffle="bit", elementsize=2)])


def test_the_encoder_still_writes_the_fixtures_bytes():
    """The encoder is exact: a chunk written today is byte for byte the one
    written when the fixtures were made."""
    for codec_dir in sorted(FIXTURES.glob("codec.*")):
        config = json.loads((codec_dir / "config.json").read_text())
        codec = Kovra.from_config({k: v for k, v in config.items() if k != "id"})
        for encoded in sorted(codec_dir.glob("encoded.*.dat")):
            array = np.load(FIXTURES / f"array.{encoded.name.split('.')[1]}.npy")
            assert codec.encode(array) == encoded.read_bytes(), encoded


def test_decode_into_out_and_a_wrong_size_out():
    array = rng.normal(size=5000)
    codec = Kovra()
    encoded = codec.encode(array)
    out = np.empty_like(array)
    assert codec.decode(encoded, out=out) is out and np.array_equal(out, array)
    with pytest.raises(kovra.KovraError):
        codec.decode(encoded, out=np.empty(4999))
    bigger = np.empty(5001)
    with pytest.raises(kovra.KovraError):
        codec.decode(encoded, out=bigger)


def test_a_fresh_process_finds_the_codec_through_the_entry_point(tmp_path):
    import zarr
    array = np.arange(100_000, dtype="i8").reshape(100, 1000)
    z = zarr.open(str(tmp_path / "a.zarr"), mode="w", shape=array.shape, chunks=(50, 500), dtype="i8",
                  compressor=Kovra())
    z[:] = array
    script = textwrap.dedent(f"""
        import sys, numcodecs, zarr
        assert "kovra" not in sys.modules
        assert type(numcodecs.get_codec({{"id": "kovra"}})).__module__ == "kovra.numcodecs"
        z = zarr.open({str(tmp_path / 'a.zarr')!r}, mode="r")
        print(int(z[:].sum()))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) == int(array.sum())
    # Every chunk file is a framed file the tool verifies and decodes.
    chunk = tmp_path / "a.zarr" / "1.1"
    assert run_tool("-t", chunk).returncode == 0
    assert run_tool("-dc", chunk).stdout == np.ascontiguousarray(array[50:, 500:]).tobytes()
