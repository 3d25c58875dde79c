"""The compression "kovra" and the extension ".kovra" for fsspec, and so for
Dask and for pandas through fsspec: fsspec.open(path, compression="kovra")
and compression="infer" open framed KOVRA files as streams of their content.

Importing fsspec takes several times longer than importing kovra, so kovra
does not import it: when fsspec is already imported the compression is
registered at once, otherwise as soon as fsspec is (a one-time import hook
that runs fsspec's own registration call after its module has loaded)."""

from __future__ import annotations

import sys
import threading
from typing import IO, Any

from ._file import KovraFile

_MODULE = "fsspec.compression"


def open_compressed(infile: IO[bytes], mode: str = "rb", **kwargs: Any) -> KovraFile:
    """fsspec's form of a compression: wraps an open file object; closing the
    result leaves infile open (fsspec closes it)."""
    return KovraFile(infile, mode, **kwargs)


def _register_with(compression: Any) -> None:
    # force: importing kovra again (a reload, a second copy on the path)
    # replaces the callback instead of failing.
    compression.register_compression("kovra", open_compressed, "kovra", force=True)


def _find_spec(name, path, target):
    """The ModuleSpec the finders on sys.meta_path give, as the import system asks."""
    for finder in list(sys.meta_path):
        found = finder.find_spec(name, path, target) if hasattr(finder, "find_spec") else None
        if found is not None:
            return found
    return None


class _RegisterOnImport:
    """A finder on sys.meta_path (the protocol of importlib.abc's
    MetaPathFinder, which costs more to import than kovra). It finds nothing
    itself: when fsspec.compression is about to load, it takes the ModuleSpec
    the other finders give and registers once the module has run, and leaves
    sys.meta_path after that one use."""

    def find_spec(self, name, path, target=None):
        if name != _MODULE:
            return None
        _remove_hook()
        found = _find_spec(name, path, target)
        loader = getattr(found, "loader", None)
        if loader is None or not hasattr(loader, "exec_module"):
            return found
        run_module = loader.exec_module

        def run_then_register(module):
            run_module(module)
            _register_with(module)

        loader.exec_module = run_then_register
        return found


_hook = _RegisterOnImport()
_hook_lock = threading.Lock()


def _remove_hook() -> None:
    with _hook_lock:
        if _hook in sys.meta_path:
            sys.meta_path.remove(_hook)


def register() -> bool:
    """Registers the compression with fsspec: now if fsspec is imported
    (True), else once it is (False; nothing happens if it never is). Also
    usable as a process pool's initializer, for workers that have not
    imported kovra."""
    module = sys.modules.get(_MODULE)
    if module is not None:
        _register_with(module)
        return True
    if "fsspec" in sys.modules and sys.modules["fsspec"] is None:
        return False  # marked as absent
    with _hook_lock:
        if _hook not in sys.meta_path:
            sys.meta_path.insert(0, _hook)
    return False
