"""The package's one exception."""

from __future__ import annotations

import enum

from ._kovra import status_codes as _status_codes

# The library's result codes by name, e.g. Status.FRAME_BLOCK_CHECKSUM.
Status = enum.IntEnum("Status", _status_codes)


class KovraError(ValueError):
    """Data that does not decode, or an argument the library refuses.

    Attributes:
        status: the library's result code, a Status (an int: e.g.
            Status.FRAME_BLOCK_CHECKSUM, 518, for a block whose checksum
            does not match).
        text: the library's description of that code.
        where: where in the data it happened, as the ``kovra`` tool says it
            ("block 2 at offset 4194330", "the end of the frame at offset
            ..."), or None.
        block: the number of the damaged block within its frame (from 1), or
            None.
        offset: the byte offset in the compressed data of the part named by
            ``where``, or None.
        frame: the number of the frame that holds that part, counted from 1
            in the data (frames in a row), or None.
    """

    def __init__(self, message: str, status: int, text: str, where: str | None = None,
                 block: int | None = None, offset: int | None = None, frame: int | None = None) -> None:
        super().__init__(message)
        self.status = Status(status) if status in Status._value2member_map_ else status
        self.text = text
        self.where = where
        self.block = block
        self.offset = offset
        self.frame = frame

    def __reduce__(self):
        # Errors cross process boundaries (Dask workers): keep every field.
        return (type(self), (str(self), self.status, self.text, self.where, self.block, self.offset, self.frame))
