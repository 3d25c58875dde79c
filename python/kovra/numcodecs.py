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
from ._kovra import compress, decompress, decompress_into, status_text


class Kovra(Codec):
    """Compresses each chunk into one KOVRA frame.

    Every encoded chunk is a complete framed file, with its content size in
    the header, a checksum on every block and one on the whole content: a
    chunk file of a Zarr store decodes with ``kovra -d`` and verifies with
    ``kovra -t``, and a damaged chunk raises KovraError naming the block and
    its offset instead of returning wrong numbers.

    Parameters:
        level: the encoder's level; None is the library's default
            (kovra.LEVEL_DEFAULT, 3), 1 to 9 the levels from fastest to
            smallest, 0 (kovra.LEVEL_EXACT) the exact encoder, which None
            gave in earlier versions; settings stored with 0 keep meaning it.
        block_size: bytes per block of a frame (a power of two from 64 KiB
            to 64 MiB), None for the library's default (4 MiB). Chunks
            larger than one block are cut into several.
    """

    codec_id = "kovra"

    def __init__(self, level: int | None = None, block_size: int | None = None) -> None:
        # An empty frame costs nothing and refuses what the library refuses.
        compress(b"", level, frame=True, block_size=block_size)
        self.level = level
        self.block_size = block_size

    def encode(self, buf: Any) -> bytes:
        data = ensure_contiguous_ndarray(buf)
        return compress(data, self.level, frame=True, block_size=self.block_size)

    def decode(self, buf: Any, out: Any = None) -> Any:
        data = ensure_contiguous_ndarray(buf)
        if out is None:
            return decompress(data)
        target = ensure_contiguous_ndarray(out)
        written = decompress_into(data, target)
        if written != target.nbytes:
            raise KovraError(f"the chunk decodes to {written} bytes, but out holds {target.nbytes}",
                             Status.FRAME_OUTPUT_TOO_SMALL, status_text(Status.FRAME_OUTPUT_TOO_SMALL))
        return out

    def __repr__(self) -> str:
        return f"{type(self).__name__}(level={self.level!r}, block_size={self.block_size!r})"
