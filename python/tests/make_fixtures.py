"""Writes the backwards-compatibility fixtures in fixture/kovra, in the layout
numcodecs.tests.common.check_backwards_compatibility reads. Run it by hand
only when the chunk format changes on purpose (the test then reads the old
ones still):  PYTHONPATH=build/python /usr/bin/python3 python/tests/make_fixtures.py
"""

import json
from pathlib import Path

import numpy as np

from kovra.numcodecs import Kovra

HERE = Path(__file__).resolve().parent
# The shuffled ones at level 0, the exact encoder, whose bytes do not move.
CODECS = [Kovra(), Kovra(block_size=65536), Kovra(level=0, shuffle="byte", elementsize=4),
          Kovra(level=0, block_size=65536, shuffle="bit", elementsize=2)]


def arrays():
    rng = np.random.default_rng(21)
    return [
        np.arange(1000, dtype="i4"),
        np.linspace(1000, 1001, 1000, dtype="f8"),
        rng.normal(loc=1000, scale=1, size=(100, 10)),
        rng.integers(0, 2, size=1000, dtype=bool).reshape(100, 10, order="F"),
        rng.choice([b"a", b"bb", b"ccc"], size=1000).reshape(10, 10, 10),
        rng.integers(0, 2**60, size=1000, dtype="u8").view("M8[ns]"),
        # With 64 KiB blocks: a compressed block, then one of noise stored raw.
        np.concatenate([(1000 * np.sin(np.arange(33_000) / 300.0)).astype("i2"),
                        rng.integers(-2**15, 2**15, size=1500, dtype="i2")]),
    ]


def main():
    directory = HERE / "fixture" / "kovra"
    directory.mkdir(parents=True, exist_ok=True)
    data = arrays()
    for i, array in enumerate(data):
        np.save(directory / f"array.{i:02d}.npy", array)
    for j, codec in enumerate(CODECS):
        codec_dir = directory / f"codec.{j:02d}"
        codec_dir.mkdir(exist_ok=True)
        (codec_dir / "config.json").write_text(json.dumps(codec.get_config(), sort_keys=True, indent=4))
        for i, array in enumerate(data):
            (codec_dir / f"encoded.{i:02d}.dat").write_bytes(codec.encode(array))


if __name__ == "__main__":
    main()
