"""Framed files read and written in pieces, like gzip.open."""

from __future__ import annotations

import builtins
import io
import os
import threading
from typing import IO, Any

from ._kovra import FrameReader, FrameSeeker, FrameWriter

# Compressed bytes read from the underlying file at a time.
_READ_CHUNK = 128 * 1024


class _FrameRawReader(io.RawIOBase):
    """Decoded bytes of the frames in a file object; nothing is handed over
    before its block's checksum has matched."""

    def __init__(self, fp: IO[bytes]) -> None:
        self._fp = fp
        self._reader = FrameReader()
        self._pending = memoryview(b"")
        self._eof = False
        self._empty = True  # no byte read yet: an empty file is empty data
        self._produced = 0

    def readable(self) -> bool:
        return True

    def tell(self) -> int:
        return self._produced

    def readinto(self, b: Any) -> int:
        with memoryview(b) as view, view.cast("B") as out:
            if len(out) == 0:
                return 0
            while True:
                written, taken = self._reader.read_into(self._pending, out)
                self._pending = self._pending[taken:]
                if written:
                    self._produced += written
                    return written
                if self._eof:
                    if not self._empty:
                        self._reader.finish()  # raises on a cut frame
                    return 0
                chunk = self._fp.read(_READ_CHUNK)
                if chunk:
                    self._pending = memoryview(chunk)
                    self._empty = False
                else:
                    self._eof = True


class _SeekingRawReader(io.RawIOBase):
    """Decoded bytes at any offset of the frames in a seekable file object,
    through the library's seeker: from the frame's index, or by walking the
    block headers when there is none, it reads only the blocks a read needs,
    each checked against its checksum."""

    def __init__(self, fp: IO[bytes], base: int, position: int) -> None:
        size = fp.seek(0, io.SEEK_END) - base
        self._seeker = FrameSeeker(fp, base, size) if size > 0 else None
        self._size = self._seeker.content_size if self._seeker else 0
        self._position = position

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def tell(self) -> int:
        return self._position

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        start = {io.SEEK_SET: 0, io.SEEK_CUR: self._position, io.SEEK_END: self._size}.get(whence)
        if start is None:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if start + offset < 0:
            raise OSError(22, f"negative seek position {start + offset}")
        self._position = start + offset
        return self._position

    def readinto(self, b: Any) -> int:
        if self._seeker is None or self._position >= self._size:
            return 0
        with memoryview(b) as view, view.cast("B") as out:
            n = self._seeker.read_into(self._position, out)
        self._position += n
        return n


class KovraFile(io.BufferedIOBase):
    """A framed KOVRA file, read or written as a stream of bytes.

    Reading accepts one frame or several in a row (as ``cat`` joins them) and
    verifies every checksum; a damaged or cut file raises KovraError naming
    the block and its offset; an empty file is empty data, as
    ``decompress(b"")`` is. Reading a seekable file object is seekable:
    ``seek`` and ``tell`` count decoded bytes, and the first seek maps the
    blocks (from the index the ``kovra`` tool writes, in two or three reads,
    or by reading each block's header) so that reads after it take only the
    blocks they touch, each checked against its block checksum; the content
    checksum, which covers the whole frame, is verified only by reading from
    the start without seeking. Writing makes one frame with block checksums;
    appending ('a') adds another frame after the ones already there. Memory
    stays at about two blocks whatever the size of the data. The frame is
    complete only once the file is closed.
    """

    def __init__(self, file: str | bytes | os.PathLike[Any] | IO[bytes], mode: str = "rb", *,
                 level: int | None = None, block_size: int | None = None, index: bool = False) -> None:
        self._fp = None  # type: ignore[assignment]  # close() may run before the file opens
        # Compressing a piece and writing its bytes out is one step: threads
        # that share the file must not write their pieces' bytes out of order.
        self._write_lock = threading.Lock()
        if mode not in ("r", "rb", "w", "wb", "x", "xb", "a", "ab"):
            raise ValueError(f"invalid mode {mode!r}")
        self._reading = mode[0] == "r"
        self._owns_fp = isinstance(file, (str, bytes, os.PathLike))
        if self._owns_fp:
            self._fp: IO[bytes] = builtins.open(file, mode[0] + "b")
            self.name = os.fsdecode(file)
        elif hasattr(file, "read" if self._reading else "write"):
            self._fp = file
            self.name = getattr(file, "name", "")
        else:
            raise TypeError("file must be a path or a file object")
        self.mode = "rb" if self._reading else "wb"
        try:
            if self._reading:
                if level is not None or block_size is not None or index:
                    raise ValueError("level, block_size and index are for writing")
                self._buffer = io.BufferedReader(_FrameRawReader(self._fp), buffer_size=_READ_CHUNK)
                self._base = self._fp.tell() if self._input_seekable() else 0
            else:
                self._writer = FrameWriter(level, block_size, index=index)
        except BaseException:
            if self._owns_fp:
                self._fp.close()
            raise

    # ---- reading
    def readable(self) -> bool:
        self._check_open()
        return self._reading

    def read(self, size: int | None = -1) -> bytes:
        self._check_reading()
        return self._buffer.read(size)

    def read1(self, size: int = -1) -> bytes:
        self._check_reading()
        return self._buffer.read1(size)

    def readinto(self, b: Any) -> int:
        self._check_reading()
        return self._buffer.readinto(b)

    def readinto1(self, b: Any) -> int:
        self._check_reading()
        return self._buffer.readinto1(b)

    def peek(self, size: int = 0) -> bytes:
        self._check_reading()
        return self._buffer.peek(size)

    def readline(self, size: int | None = -1) -> bytes:
        self._check_reading()
        return self._buffer.readline(size)

    # ---- writing
    def writable(self) -> bool:
        self._check_open()
        return not self._reading

    def write(self, data: Any) -> int:
        self._check_open()
        if self._reading:
            raise io.UnsupportedOperation("not writable")
        with memoryview(data) as view, view.cast("B") as flat:
            step = self._writer.block_size
            # A block at a time, so that memory stays bounded whatever the
            # size of one write; the whole write under the lock, so that
            # another thread's data never lands inside it (as gzip does).
            with self._write_lock:
                for start in range(0, len(flat), step):
                    out = self._writer.compress(flat[start:start + step])
                    if out:
                        self._fp.write(out)
            return len(flat)

    def flush(self) -> None:
        """Flush the underlying file. The bytes of a block not yet full stay
        in the writer until it fills or the file is closed."""
        self._check_open()
        if not self._reading:
            self._fp.flush()

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._check_open()
        if not self.seekable():
            raise io.UnsupportedOperation("the file is not seekable (or not open for reading)")
        if not isinstance(self._buffer.raw, _SeekingRawReader):
            # Until the first seek the frames are read in order, with every
            # check; from here on, only the blocks that are read.
            position = self._buffer.tell()
            self._buffer = io.BufferedReader(_SeekingRawReader(self._fp, self._base, position),
                                             buffer_size=_READ_CHUNK)
        return self._buffer.seek(offset, whence)

    def tell(self) -> int:
        self._check_reading()
        return self._buffer.tell()

    def _input_seekable(self) -> bool:
        try:
            return bool(self._fp.seekable())
        except (AttributeError, OSError, ValueError):
            return False

    # ---- both
    def seekable(self) -> bool:
        self._check_open()
        return self._reading and self._input_seekable()

    def fileno(self) -> int:
        return self._fp.fileno()

    @property
    def closed(self) -> bool:
        return self._fp is None

    def close(self) -> None:
        fp = self._fp
        if fp is None:
            return
        try:
            if not self._reading:
                with self._write_lock:
                    fp.write(self._writer.finish())
        finally:
            self._fp = None
            if self._owns_fp:
                fp.close()

    def _check_open(self) -> None:
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def _check_reading(self) -> None:
        self._check_open()
        if not self._reading:
            raise io.UnsupportedOperation("not readable")


def open(file: str | bytes | os.PathLike[Any] | IO[bytes], mode: str = "rb", *,
         level: int | None = None, block_size: int | None = None, index: bool = False,
         encoding: str | None = None, errors: str | None = None,
         newline: str | None = None) -> KovraFile | io.TextIOWrapper:
    """Open a framed KOVRA file, as gzip.open opens a gzip file.

    mode: 'rb' (default), 'wb', 'xb' or 'ab' for bytes ('r', 'w', 'x', 'a'
    mean the same), or 'rt', 'wt', 'xt', 'at' for text, wrapped in an
    io.TextIOWrapper with encoding, errors and newline. file: a path or a
    binary file object. level and block_size (a power of two from 64 KiB to
    64 MiB, default 4 MiB) apply to writing; index=True ends the frame with
    an index of its blocks, as the ``kovra`` tool writes by default, so that
    readers that seek find any offset in two or three reads (without it
    they read every block's header once). The file iterates by lines and
    works in ``with`` blocks. Files written here are files ``kovra -d``
    decodes, and reading takes any framed file ``kovra --frame`` writes.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode {mode!r}")
        binary = KovraFile(file, mode.replace("t", ""), level=level, block_size=block_size, index=index)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    if encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline are for text modes")
    return KovraFile(file, mode, level=level, block_size=block_size, index=index)
