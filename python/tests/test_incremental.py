"""compressobj and decompressobj: data in pieces of every size, frames in a
row and what follows them, output limits, damage; and frame_info."""

import itertools
import random

import pytest

import kovra
from conftest import mixed_bytes, run_tool

BLOCK = 65536
DATA = mixed_bytes(3 * BLOCK + 12345, seed=7)


def pieces(data, sizes):
    """data cut into pieces of the given sizes, the last size repeating."""
    out, pos = [], 0
    sizes = iter(sizes)
    size = 1
    while pos < len(data):
        size = next(sizes, size)
        out.append(data[pos:pos + size])
        pos += size
    return out


# Each gives the sizes of the pieces afresh (some are endless).
PATTERNS = {
    "one byte": lambda: [1],
    "every size from 1 up": lambda: itertools.count(1),
    "just under a block": lambda: [BLOCK - 1],
    "a block": lambda: [BLOCK],
    "just over a block": lambda: [BLOCK + 1],
    "random, empty pieces too": lambda: (random.Random(3).randint(0, 20000) for _ in itertools.count()),
    "whole": lambda: [len(DATA)],
}


def compress_in(data, sizes, **settings):
    c = kovra.compressobj(**settings)
    return b"".join(c.compress(p) for p in pieces(data, sizes)) + c.flush()


def decompress_in(frame, sizes, max_length=-1):
    d = kovra.decompressobj()
    out = b"".join(d.decompress(p, max_length) for p in pieces(frame, sizes))
    assert d.eof
    return out + d.flush()


@pytest.fixture(scope="module")
def frame():
    return compress_in(DATA, [len(DATA)], block_size=BLOCK)


@pytest.mark.parametrize("pattern", PATTERNS)
def test_pieces_of_any_size_round_trip(pattern, frame):
    # The frame does not depend on how the data was cut.
    assert compress_in(DATA, PATTERNS[pattern](), block_size=BLOCK) == frame
    assert decompress_in(frame, PATTERNS[pattern]()) == DATA


def test_the_output_is_a_frame_the_tool_accepts(tmp_path, frame):
    cases = {"data.kovra": frame, "empty.kovra": kovra.compressobj().flush(),
             "level.kovra": compress_in(DATA, [1000], level=1)}
    for name, data in cases.items():
        (tmp_path / name).write_bytes(data)
        assert run_tool("-t", tmp_path / name).returncode == 0, name
    assert run_tool("-dc", tmp_path / "level.kovra").stdout == DATA
    assert kovra.frame_info(frame) == kovra.FrameInfo(None, BLOCK, True, 11)
    assert kovra.decompress(cases["empty.kovra"]) == b""


def test_frames_in_a_row_and_the_bytes_after_them(frame):
    sized = kovra.compress(b"second frame", frame=True)
    cases = [
        # what follows the frames, in the pieces it arrives in; unused_data
        ([], b""),
        ([b"junk"], b"junk"),
        ([b"x"], b"x"),
        ([b"\x8b", b"K", b"x", b"more"], b"\x8bKxmore"),
        ([b"\x8bKV", b"\x00"], b"\x8bKV\x00"),
    ]
    for after, unused in cases:
        d = kovra.decompressobj()
        out = b"".join(d.decompress(p) for p in pieces(frame + sized, [777]))
        assert d.eof and d.unused_data == b"" and not d.needs_input
        out += b"".join(d.decompress(p) for p in after)
        assert out + d.flush() == DATA + b"second frame", after
        assert d.eof and d.unused_data == unused, after


def test_a_cut_frame_is_not_eof():
    whole = kovra.compress(DATA, frame=True, block_size=BLOCK)
    for cut in (1, 5, 30, len(whole) // 2, len(whole) - 1):
        d = kovra.decompressobj()
        out = d.decompress(whole[:cut]) + d.flush()
        assert not d.eof and DATA.startswith(out), cut
    # A first part of the magic number after a whole frame is a second frame cut short.
    d = kovra.decompressobj()
    assert d.decompress(whole + b"\x8bK") == DATA
    assert not d.eof and d.needs_input and d.unused_data == b""
    assert d.flush() == b"" and not d.eof


def test_max_length_limits_each_call(frame):
    d = kovra.decompressobj()
    assert d.decompress(frame, 0) == b"" and not d.needs_input
    assert d.decompress(b"") == DATA and d.eof
    for limit in (1, 1000, BLOCK, BLOCK + 1):
        d = kovra.decompressobj()
        out = d.decompress(frame, limit)
        assert len(out) == min(limit, len(DATA)) and not d.needs_input
        calls = 1
        while not d.needs_input and not d.eof:
            piece = d.decompress(b"", limit)
            assert len(piece) <= limit
            out += piece
            calls += 1
            assert calls < len(DATA) + 10, "no progress"
        assert out == DATA and d.eof, limit


def test_damage_is_refused(frame):
    rng = random.Random(11)
    for position in [0, 5, 12, 20, len(frame) // 2, len(frame) - 3] + rng.sample(range(len(frame)), 20):
        damaged = bytearray(frame)
        damaged[position] ^= 0x10
        d = kovra.decompressobj()
        with pytest.raises(kovra.KovraError) as error:
            for p in pieces(bytes(damaged), [4096]):
                d.decompress(p)
            d.flush()
        # Nothing new is decoded after the error.
        with pytest.raises(kovra.KovraError) as again:
            d.decompress(b"")
        assert again.value.status == error.value.status, position


def test_misuse_and_refused_settings():
    c = kovra.compressobj()
    c.flush()
    for call in (lambda: c.compress(b"x"), c.flush):
        with pytest.raises(kovra.KovraError):
            call()
    d = kovra.decompressobj()
    d.flush()
    for call in (lambda: d.decompress(b"x"), d.flush):
        with pytest.raises(kovra.KovraError):
            call()
    for settings in ({"level": 10}, {"level": -1}, {"block_size": 1000}, {"block_size": 1 << 27},
                     {"block_size": 2**64}):
        with pytest.raises((kovra.KovraError, TypeError, OverflowError)) as error:
            kovra.compressobj(**settings)
        if not isinstance(error.value, (TypeError, OverflowError)):
            assert error.value.status == kovra.Status.INVALID_ARGUMENT


def test_frame_info():
    sized = kovra.compress(b"abc" * 1000, frame=True, block_size=1 << 20)
    assert kovra.frame_info(sized) == kovra.FrameInfo(3000, 1 << 20, True, 19)
    assert kovra.frame_info(memoryview(sized)[:19]).content_size == 3000
    written = run_tool("-c", input=b"abc" * 1000).stdout
    assert kovra.frame_info(written).block_checksums
    bad_header = bytearray(sized)
    bad_header[8] ^= 1
    refused = [
        (b"", kovra.Status.FRAME_TRUNCATED),
        (sized[:18], kovra.Status.FRAME_TRUNCATED),
        (b"\x8bKVF", kovra.Status.FRAME_TRUNCATED),
        (b"plain text", kovra.Status.FRAME_NO_MAGIC),
        (kovra.compress(b"abc"), kovra.Status.FRAME_NO_MAGIC),  # a bare stream
        (bytes(bad_header), kovra.Status.FRAME_HEADER_CHECKSUM),
    ]
    for data, status in refused:
        with pytest.raises(kovra.KovraError) as error:
            kovra.frame_info(data)
        assert error.value.status == status, data
