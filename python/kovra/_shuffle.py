"""The shuffle setting of the numcodecs codec: the bytes (or bits) of equal
rank in every element put side by side before the codec sees a chunk, as
Blosc's shuffle and bitshuffle filters do, where numbers that change slowly
then give long runs. The shuffles run in the extension module."""

from __future__ import annotations

from typing import Any, Optional, Tuple

from ._errors import KovraError, Status
from ._kovra import shuffle as _shuffle
from ._kovra import status_text
from ._kovra import unshuffle as _unshuffle

KINDS = ("byte", "bit")
MAX_ELEMENT_SIZE = 256

# The level a shuffled chunk is written at when none is given. On a smooth
# float32 field (bench/python/zarr_shuffle.py) it writes a store 3% smaller
# than Zarr's default Blosc at 0.43 of its write speed; level 3 is 1.5%
# smaller again at 0.39, and the exact encoder (level 0) 6% smaller than
# level 2 but twelve times slower. The level is stored in the metadata with the rest, so a
# later change of this default does not change what a store means.
SHUFFLE_LEVEL = 2


def _refuse(message: str) -> KovraError:
    return KovraError(message, Status.INVALID_ARGUMENT, status_text(Status.INVALID_ARGUMENT))


def settings(shuffle: Any, elementsize: Any, level: Any) -> Tuple[Optional[str], Optional[int], Any]:
    """The codec's (shuffle, elementsize, level) once checked; KovraError for
    a setting out of range."""
    if shuffle is None or (isinstance(shuffle, str) and shuffle == "none"):
        if elementsize is not None:
            raise _refuse("elementsize is for shuffle='byte' or 'bit'")
        return None, None, level
    if shuffle not in KINDS:
        raise _refuse(f"shuffle={shuffle!r} is not one of None, 'byte' or 'bit'")
    if elementsize is None:
        raise _refuse(f"shuffle={shuffle!r} needs elementsize, the bytes of one element (4 for float32)")
    if isinstance(elementsize, bool) or not isinstance(elementsize, int) or \
            not 1 <= elementsize <= MAX_ELEMENT_SIZE:
        raise _refuse(f"elementsize={elementsize!r} is not a whole number from 1 to {MAX_ELEMENT_SIZE}")
    return shuffle, elementsize, SHUFFLE_LEVEL if level is None else level


def shuffled(data: Any, kind: str, elementsize: int) -> bytes:
    return _shuffle(data, kind, elementsize)


def unshuffled(data: Any, kind: str, elementsize: int, out: Any = None) -> Any:
    """Into out (a writable buffer of the same length) when given."""
    return _unshuffle(data, kind, elementsize, out)
