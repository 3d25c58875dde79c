"""The compression "kovra" and the extension ".kovra" for fsspec, and so for
Dask and for pandas through fsspec: fsspec.open(path, compression="kovra")
and compression="infer" open framed KOVRA files as streams of their content."""

from __future__ import annotations

from typing import IO, Any

from ._file import KovraFile


def open_compressed(infile: IO[bytes], mode: str = "rb", **kwargs: Any) -> KovraFile:
    """fsspec's form of a compression: wraps an open file object; closing the
    result leaves infile open (fsspec closes it)."""
    return KovraFile(infile, mode, **kwargs)


def register() -> bool:
    """Registers the compression with fsspec when fsspec is installed; a
    package that must not depend on fsspec leaves it out. True when done."""
    try:
        import fsspec.compression
    except ImportError:
        return False
    # force: importing kovra again (a reload, a second copy on the path)
    # replaces the callback instead of failing.
    fsspec.compression.register_compression("kovra", open_compressed, "kovra", force=True)
    return True
