"""The KOVRA codec for numcodecs, and so for Zarr arrays.

Registered under the id "kovra" through the ``numcodecs.codecs`` entry
point, so a process that opens a Zarr array written with it finds it without
importing this module first.
"""

from __future__ import annotations

from typing import Any

from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray

from ._errors import KovraError, Status
from . import _shuffle
from ._kovra import compress, decompress, decompress_into, status_text


class Kovra(Codec):
    """Compresses each chunk into one KOVRA frame.

    Every encoded chunk is a complete framed file, with its content size in
    the header, a checksum on every block and one on the whole content: a
    chunk file of a Zarr store decodes with ``kovra -d`` and verifies with
    ``kovra -t``, and a damaged chunk raises KovraError naming the block and
    its offset instead of returning wrong numbers.

    Parameters:
        level: the encoder's level; None (or 0) is the exact encoder, 1 to 9
            the library's levels from fastest to smallest.
        block_size: bytes per block of a frame (a power of two from 64 KiB
            to 64 MiB), None for the library's default (4 MiB). Chunks
            larger than one block are cut into several.
        shuffle: None, or "byte" or "bit" to shuffle the bytes or bits of
            each chunk's elements first, as Blosc's SHUFFLE and BITSHUFFLE
            do; smaller chunks for numbers that change slowly. The chunk
            files are then frames of the shuffled bytes. With a shuffle,
            level None means level 2 (kovra._shuffle.SHUFFLE_LEVEL), and
            the level stored is that one; 0 is the exact encoder.
        elementsize: the bytes of one element for the shuffle (4 for
            float32, 8 for float64), from 1 to 256; needed with a shuffle.
    """

    codec_id = "kovra"

    def __init__(self, level: int | None = None, block_size: int | None = None, shuffle: str | None = None,
                 elementsize: int | None = None) -> None:
        shuffle, elementsize, level = _shuffle.settings(shuffle, elementsize, level)
        # An empty frame costs nothing and refuses what the library refuses.
        compress(b"", level, frame=True, block_size=block_size)
        self.level = level
        self.block_size = block_size
        self.shuffle = shuffle
        self.elementsize = elementsize

    def encode(self, buf: Any) -> bytes:
        data = ensure_contiguous_ndarray(buf)
        if self.shuffle:
            data = _shuffle.shuffled(data, self.shuffle, self.elementsize)
        return compress(data, self.level, frame=True, block_size=self.block_size)

    def decode(self, buf: Any, out: Any = None) -> Any:
        data = ensure_contiguous_ndarray(buf)
        if self.shuffle:
            return self._decode_shuffled(data, out)
        if out is None:
            return decompress(data)
        target = ensure_contiguous_ndarray(out)
        written = decompress_into(data, target)
        self._check_out(written, target)
        return out

    def _decode_shuffled(self, data: Any, out: Any) -> Any:
        decoded = decompress(data)
        if out is None:
            return _shuffle.unshuffled(decoded, self.shuffle, self.elementsize)
        target = ensure_contiguous_ndarray(out)
        self._check_out(len(decoded), target)
        _shuffle.unshuffled(decoded, self.shuffle, self.elementsize, target)
        return out

    def get_config(self) -> dict:
        # Without a shuffle the metadata is what it was before the setting
        # existed, so older readers still open such stores.
        config = {"id": self.codec_id, "level": self.level, "block_size": self.block_size}
        if self.shuffle:
            config.update(shuffle=self.shuffle, elementsize=self.elementsize)
        return config

    @staticmethod
    def _check_out(written: int, target: Any) -> None:
        if written != target.nbytes:
            raise KovraError(f"the chunk decodes to {written} bytes, but out holds {target.nbytes}",
                             Status.FRAME_OUTPUT_TOO_SMALL, status_text(Status.FRAME_OUTPUT_TOO_SMALL))

    def __repr__(self) -> str:
        shuffled = f", shuffle={self.shuffle!r}, elementsize={self.elementsize!r}" if self.shuffle else ""
        return f"{type(self).__name__}(level={self.level!r}, block_size={self.block_size!r}{shuffled})"
