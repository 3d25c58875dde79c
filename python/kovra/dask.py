"""kovra.dask.read_text: the lines of KOVRA files as a Dask bag, one large
file read by many workers.

Dask's own readers cannot split a compressed file, so one file is one
partition. A framed KOVRA file is made of independent blocks: the partitions
here are ranges of whole blocks, found from the frame's index (which the
``kovra`` tool writes) in two or three reads, or by walking the block
headers when a file has none. A line belongs to the partition its first byte
lies in, so every line is in exactly one partition, the lines that cross a
partition's edge included, and the bag holds the files' lines in order.
"""

from __future__ import annotations

from typing import Any, Iterator

from ._file import KovraFile
from ._kovra import FrameSeeker


def _block_edges(fp: Any) -> tuple[list[int], int]:
    """The content offset of each block of the frames in fp, and the content size."""
    size = fp.seek(0, 2)
    if size == 0:
        return [], 0
    seeker = FrameSeeker(fp, 0, size)
    edges, offset = [], 0
    while offset < seeker.content_size:
        _, start, length = seeker.find(offset)
        edges.append(start)
        offset = start + length
    return edges, seeker.content_size


def _ranges(edges: list[int], content_size: int, blocksize: int | None) -> list[tuple[int, int]]:
    """Content ranges of whole blocks, each at least blocksize bytes (one
    block each when blocksize is None), the last one taking what is left."""
    ranges: list[tuple[int, int]] = []
    start = None
    for edge in edges + [content_size]:
        if start is None:
            start = edge
        elif edge == content_size or blocksize is None or edge - start >= blocksize:
            ranges.append((start, edge))
            start = edge
    return ranges


def _lines_of(fs: Any, path: str, start: int, end: int, encoding: str, errors: str) -> list[str]:
    """The lines whose first byte lies in content[start, end)."""
    lines = []
    with fs.open(path, "rb") as raw, KovraFile(raw) as f:
        if start > 0:
            f.seek(start - 1)
            if f.read(1) != b"\n":
                f.readline()  # the end of a line that began before start
        else:
            f.seek(0)
        while f.tell() < end:
            line = f.readline()
            if not line:
                break
            lines.append(line.decode(encoding, errors))
    return lines


def read_text(urlpath: Any, blocksize: int | None = None, *, encoding: str = "utf-8", errors: str = "strict",
              storage_options: dict | None = None) -> Any:
    """A Dask bag of the lines (with their line ends, as ``dask.bag.read_text``
    gives them) of one or more framed KOVRA files.

    urlpath: a path, a glob or a list of them, local or any URL fsspec opens
    (``s3://``, ``http://``, ...), with storage_options for its file system.
    blocksize: None for one partition per block of each file, or a number of
    decoded bytes: each partition is then a range of whole blocks holding at
    least that many. The files must be seekable through fsspec.
    """
    import dask.bag
    from dask import delayed
    from fsspec.core import get_fs_token_paths

    fs, _, paths = get_fs_token_paths(urlpath, mode="rb", storage_options=storage_options)
    parts = []
    for path in paths:
        with fs.open(path, "rb") as fp:
            edges, content_size = _block_edges(fp)
        for start, end in _ranges(edges, content_size, blocksize):
            parts.append(delayed(_lines_of)(fs, path, start, end, encoding, errors))
    if not parts:
        return dask.bag.from_sequence([], npartitions=1)
    return dask.bag.from_delayed(parts)
