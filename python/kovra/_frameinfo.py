"""kovra.frame_info: what a frame's header says."""

from __future__ import annotations

from typing import Any, NamedTuple, Optional

from ._kovra import frame_header


class FrameInfo(NamedTuple):
    """The header of a frame.

    Attributes:
        content_size: the bytes the frame decodes to, when the writer knew
            them ahead (``kovra.compress(..., frame=True)`` and the ``kovra``
            tool on a regular file record them; ``compressobj`` and
            ``kovra.open`` do not), else None.
        block_size: the frame's block size in bytes.
        block_checksums: whether every block carries a checksum (the content
            checksum at the frame's end is always there).
        header_size: the bytes of the header.
        has_index: whether the frame ends with an index of its blocks (the
            ``kovra`` tool writes one unless given ``--no-index``), which
            lets ``kovra.open`` find any offset from the end of the file.
    """

    content_size: Optional[int]
    block_size: int
    block_checksums: bool
    header_size: int
    has_index: bool = False


def frame_info(data: Any) -> FrameInfo:
    """Describe the frame at the start of data (a bytes-like object: only its
    first 19 bytes are read). Raises KovraError when they are not a frame
    header this library reads, or are too few (FRAME_TRUNCATED)."""
    return FrameInfo(*frame_header(data))
