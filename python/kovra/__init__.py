"""KOVRA, a lossless data codec, for Python.

    >>> import kovra
    >>> packed = kovra.compress(b"hello hello hello hello")  # a frame, default level
    >>> kovra.decompress(packed)
    b'hello hello hello hello'

``compress``/``decompress`` work on whole buffers (anything with the buffer
protocol), ``decompress_into`` writes into a caller's buffer without a copy,
and ``open`` reads and writes framed files in pieces, like ``gzip.open``.
``kovra.numcodecs.Kovra`` is the codec for Zarr arrays. Failures raise
``KovraError``. The GIL is released while the codec runs.
"""

from __future__ import annotations

from ._errors import KovraError, Status
from ._file import KovraFile, open
from ._kovra import (
    DEFAULT_BLOCK_SIZE,
    LEVEL_BEST,
    LEVEL_DEFAULT,
    LEVEL_EXACT,
    LEVEL_FASTEST,
    MAX_BLOCK_SIZE,
    MIN_BLOCK_SIZE,
    compress,
    decoded_size,
    decoder_path,
    decompress,
    decompress_into,
    library_version,
    status_text,
)

__version__ = library_version

__all__ = [
    "DEFAULT_BLOCK_SIZE",
    "LEVEL_BEST",
    "LEVEL_DEFAULT",
    "LEVEL_EXACT",
    "LEVEL_FASTEST",
    "MAX_BLOCK_SIZE",
    "MIN_BLOCK_SIZE",
    "KovraError",
    "KovraFile",
    "Status",
    "compress",
    "decoded_size",
    "decoder_path",
    "decompress",
    "decompress_into",
    "library_version",
    "open",
    "status_text",
]
