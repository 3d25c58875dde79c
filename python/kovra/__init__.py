"""KOVRA, a lossless data codec, for Python.

    >>> import kovra
    >>> packed = kovra.compress(b"hello hello hello hello")
    >>> kovra.decompress(packed)
    b'hello hello hello hello'

``compress``/``decompress`` work on whole buffers (anything with the buffer
protocol), ``decompress_into`` writes into a caller's buffer without a copy,
and ``open`` reads and writes framed files in pieces, like ``gzip.open``.
``compressobj``/``decompressobj`` work on pieces as zlib's do, and
``frame_info`` reads a frame's header. ``kovra.numcodecs.Kovra`` is the
codec for Zarr arrays and ``kovra.hdf5.filter`` the settings for h5py;
importing the package registers the compression "kovra" with fsspec (see
docs/data.md). Failures raise
``KovraError``. The GIL is released while the codec runs.
"""

from __future__ import annotations

from ._errors import KovraError, Status
from ._file import KovraFile, open
from ._frameinfo import FrameInfo, frame_info
from . import _fsspec
from ._kovra import (
    DEFAULT_BLOCK_SIZE,
    MAX_BLOCK_SIZE,
    MIN_BLOCK_SIZE,
    Compressor,
    Decompressor,
    compress,
    compressobj,
    decoded_size,
    decoder_path,
    decompress,
    decompress_into,
    decompressobj,
    library_version,
    status_text,
)

__version__ = library_version

# Registers the compression "kovra" with fsspec; also a process pool's
# initializer for workers that have not imported kovra (see docs/data.md).
register_fsspec = _fsspec.register
register_fsspec()

__all__ = [
    "DEFAULT_BLOCK_SIZE",
    "MAX_BLOCK_SIZE",
    "MIN_BLOCK_SIZE",
    "Compressor",
    "Decompressor",
    "FrameInfo",
    "KovraError",
    "KovraFile",
    "Status",
    "compress",
    "compressobj",
    "decoded_size",
    "decoder_path",
    "decompress",
    "decompress_into",
    "decompressobj",
    "frame_info",
    "library_version",
    "open",
    "register_fsspec",
    "status_text",
]
