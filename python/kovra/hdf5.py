"""KOVRA for h5py: the settings of ``create_dataset`` that store each chunk
as a KOVRA frame, and the folder of the HDF5 plugin this package carries.

    import h5py, kovra.hdf5
    with h5py.File("data.h5", "w") as f:
        f.create_dataset("x", data=array, chunks=True, **kovra.hdf5.filter(level=1))

Importing this module adds the plugin's folder to h5py's plugin search path,
so the process needs no HDF5_PLUGIN_PATH; other programs (h5dump, a C
program, another language) find the plugin through
``HDF5_PLUGIN_PATH=$(python3 -c "import kovra.hdf5; print(kovra.hdf5.PLUGIN_PATH)")``.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any, Dict, Optional

from ._errors import KovraError, Status
from ._kovra import compress, status_text

# The folder that holds libh5kovra.so, for HDF5_PLUGIN_PATH.
PLUGIN_PATH = str(Path(__file__).resolve().with_name("hdf5_plugin"))
PLUGIN_NAME = "libh5kovra.so"


def _missing() -> KovraError:
    return KovraError(f"this kovra package carries no HDF5 plugin ({PLUGIN_PATH}/{PLUGIN_NAME}): it was built "
                      "without HDF5 (Debian: libhdf5-dev)", Status.INVALID_ARGUMENT,
                      status_text(Status.INVALID_ARGUMENT))


def plugin_available() -> bool:
    return (Path(PLUGIN_PATH) / PLUGIN_NAME).is_file()


def filter_id() -> int:
    """The HDF5 filter ID the packaged plugin was built with (350 unless the
    build chose another), which datasets record."""
    try:
        return int((Path(PLUGIN_PATH) / "filter_id").read_text())
    except (OSError, ValueError):
        raise _missing() from None


def register() -> bool:
    """Adds the plugin's folder to h5py's plugin search path (once); False
    when h5py is not installed. Done when this module is imported."""
    try:
        import h5py.h5pl
    except ImportError:
        return False
    if not plugin_available():
        raise _missing()
    folder = PLUGIN_PATH.encode()
    if folder not in (h5py.h5pl.get(i) for i in range(h5py.h5pl.size())):
        h5py.h5pl.prepend(folder)
    return True


def filter(level: Optional[int] = None, block_size: Optional[int] = None, shuffle: bool = False) -> Dict[str, Any]:
    """Keyword arguments for h5py's ``create_dataset``: every chunk stored as
    one frame with its size and block checksums.

    level: None or 0, the exact encoder, or 1 (fastest) to 9 (smallest).
    block_size: bytes per block (a power of two from 64 KiB to 64 MiB), None
        for 4 MiB; larger chunks are cut into several blocks.
    shuffle: put HDF5's own byte shuffle before the codec (smaller files for
        numbers that change slowly).
    Settings out of range raise KovraError.
    """
    # An empty frame refuses what the library refuses, as the plugin would
    # when the dataset is created, but with a message that names the setting.
    compress(b"", level, frame=True, block_size=block_size)
    settings: Dict[str, Any] = {"compression": filter_id(), "compression_opts": (level or 0, block_size or 0)}
    if shuffle:
        settings["shuffle"] = True
    return settings


if plugin_available():
    register()
