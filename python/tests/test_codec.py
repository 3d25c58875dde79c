"""compress, decompress, decompress_into and decoded_size: round trips, the
bytes of the C library and the tool, damage, limits and the GIL."""

import sys
import threading
import time

import numpy as np
import pytest

import kovra
from conftest import mixed_bytes, run_tool

BLOCK = kovra.MIN_BLOCK_SIZE

# (size, frame, block_size, threads)
ROUND_TRIPS = [
    (0, False, None, 1),
    (1, False, None, 1),
    (2177, False, None, 1),
    (300_000, False, None, 1),
    (0, True, None, 1),
    (1, True, BLOCK, 1),
    (BLOCK, True, BLOCK, 1),
    (BLOCK + 1, True, BLOCK, 1),
    (5 * BLOCK + 77, True, BLOCK, 1),
    (5 * BLOCK + 77, True, BLOCK, 2),
    (5 * BLOCK + 77, True, BLOCK, 3),
    (5 * BLOCK + 77, True, BLOCK, 0),
    (300_000, True, None, 2),
]


@pytest.mark.parametrize("size,frame,block_size,threads", ROUND_TRIPS)
def test_round_trip(size, frame, block_size, threads):
    data = mixed_bytes(size)
    packed = kovra.compress(data, frame=frame, block_size=block_size, threads=threads)
    assert isinstance(packed, bytes)
    assert kovra.decompress(packed) == data
    assert kovra.decoded_size(packed) == size
    out = bytearray(size + 3)
    assert kovra.decompress_into(packed, out) == size
    assert out[:size] == data and out[size:] == b"\0\0\0"


def test_frames_are_the_same_bytes_on_any_number_of_threads():
    data = mixed_bytes(7 * BLOCK + 5)
    one = kovra.compress(data, frame=True, block_size=BLOCK)
    assert kovra.compress(data, frame=True, block_size=BLOCK, threads=2) == one
    assert kovra.compress(data, frame=True, block_size=BLOCK, threads=4) == one


def test_any_buffer_is_taken_and_noncontiguous_is_refused():
    array = np.arange(50_000, dtype=np.float64)
    packed = kovra.compress(array)
    assert packed == kovra.compress(array.tobytes()) == kovra.compress(memoryview(array))
    assert kovra.compress(bytearray(array.tobytes()), frame=True) == kovra.compress(array, frame=True)
    with pytest.raises(ValueError, match="contiguous") as error:
        kovra.compress(array[::2])
    assert not isinstance(error.value, kovra.KovraError)
    with pytest.raises(TypeError):
        kovra.compress("text")


def test_decompress_into_writes_a_numpy_array_in_place():
    array = np.linspace(0, 1, 100_000)
    for packed in (kovra.compress(array), kovra.compress(array, frame=True, block_size=BLOCK)):
        out = np.empty_like(array)
        address = out.ctypes.data
        assert kovra.decompress_into(packed, out) == array.nbytes
        assert out.ctypes.data == address and np.array_equal(out, array)
        with pytest.raises(BufferError):
            kovra.decompress_into(packed, bytes(array.nbytes))  # read-only


@pytest.mark.parametrize("frame", [False, True])
def test_output_too_small_writes_nothing(frame):
    data = mixed_bytes(200_000)
    packed = kovra.compress(data, frame=frame, block_size=BLOCK if frame else None)
    out = bytearray(b"\xee" * (len(data) - 1))
    with pytest.raises(kovra.KovraError) as error:
        kovra.decompress_into(packed, out)
    assert error.value.status == kovra.Status.FRAME_OUTPUT_TOO_SMALL
    assert out == b"\xee" * (len(data) - 1)
    with pytest.raises(kovra.KovraError, match="max_size"):
        kovra.decompress(packed, max_size=len(data) - 1)
    assert kovra.decompress(packed, max_size=len(data)) == data


@pytest.mark.parametrize("data", [
    mixed_bytes(300_000),           # decoded in one pass, with no walk before
    b"kovra" * 400_000,             # far above the first guess at its size
    b"\x00" + mixed_bytes(70_000),  # a first byte, then stored runs
], ids=["mixed", "repeats", "stored"])
def test_bare_decompress_with_limits_on_both_sides_of_the_size(data):
    packed = kovra.compress(data)
    assert kovra.decompress(packed) == data
    assert kovra.decompress(packed, max_size=len(data)) == data
    assert kovra.decompress(packed, max_size=len(data) + 1) == data
    with pytest.raises(kovra.KovraError, match="max_size") as error:
        kovra.decompress(packed, max_size=len(data) - 1)
    assert error.value.status == kovra.Status.FRAME_OUTPUT_TOO_SMALL


def test_bytes_equal_the_tool(tmp_path, corpus):
    """The binding runs the exact encoder: its streams and frames are the
    tool's, byte for byte, and each reads the other's."""
    data = corpus["alice29.txt"]
    source = tmp_path / "alice.txt"
    source.write_bytes(data)
    assert run_tool("--bare", "-k", source).returncode == 0
    assert (tmp_path / "alice.txt.kovra").read_bytes() == kovra.compress(data)
    framed = run_tool("--frame", "--block-size", "64K", "-c", source).stdout
    assert kovra.decompress(framed) == data
    ours = tmp_path / "ours.kovra"
    ours.write_bytes(kovra.compress(data, frame=True, block_size=BLOCK, threads=2))
    assert run_tool("-t", ours).returncode == 0
    assert run_tool("-dc", ours).stdout == data


@pytest.mark.parametrize("level", range(10))
def test_every_level_round_trips_and_the_tool_reads_it(tmp_path, corpus, level):
    """Level 0 is the exact encoder (the tool's bytes); 1 to 9 write other
    valid streams, which any reader of the format reads, bare or framed."""
    data = corpus["alice29.txt"] + corpus["kppkn.gtb"]
    bare = kovra.compress(data, level)
    framed = kovra.compress(data, level, frame=True, block_size=BLOCK, threads=2)
    assert framed == kovra.compress(data, level, frame=True, block_size=BLOCK, threads=1)
    assert kovra.decompress(bare) == data
    assert kovra.decompress(framed) == data
    if level == 0:
        assert bare == kovra.compress(data)
    packed = tmp_path / "levels.kovra"
    packed.write_bytes(framed)
    assert run_tool("-dc", packed).stdout == data
    with kovra.open(tmp_path / "stream.kovra", "wb", level=level) as f:
        f.write(data)
    assert run_tool("-dc", tmp_path / "stream.kovra").stdout == data


def test_frames_in_a_row_read_as_one_and_trailing_bytes_are_refused():
    a, b = mixed_bytes(1000, 1), mixed_bytes(BLOCK + 9, 2)
    joined = kovra.compress(a, frame=True) + kovra.compress(b, frame=True, block_size=BLOCK)
    assert kovra.decompress(joined) == a + b
    assert kovra.decoded_size(joined) == len(a + b)
    with pytest.raises(kovra.KovraError) as error:
        kovra.decompress(joined + b"x")
    assert error.value.status == kovra.Status.FRAME_TRAILING_DATA
    assert error.value.where == f"the data at offset {len(joined)}"


def small_frame():
    data = mixed_bytes(3 * 1024) + bytes(range(256)) * 4 + mixed_bytes(2000, 7)
    # Two blocks would need 64 KiB each; one frame of two frames keeps it small.
    return data, kovra.compress(data[:2500], frame=True) + kovra.compress(data[2500:], frame=True)


def test_every_byte_change_and_cut_of_a_frame_raises():
    data, packed = small_frame()
    for i in range(len(packed)):
        for flip in (0x01, 0x80):
            damaged = bytearray(packed)
            damaged[i] ^= flip
            with pytest.raises(kovra.KovraError):
                kovra.decompress(bytes(damaged))
            with pytest.raises(kovra.KovraError):
                kovra.decompress_into(bytes(damaged), bytearray(len(data) + 100))
    for cut in range(1, len(packed)):
        try:
            result = kovra.decompress(packed[:cut])
        except kovra.KovraError:
            continue
        # Only a cut that leaves a shorter bare stream can decode; it never
        # gives the frame's bytes.
        assert result != data


@pytest.mark.parametrize("cut", [1, 2, 3, 4, 10, 18])
def test_a_frame_cut_inside_its_header_is_a_damaged_frame(cut):
    """The first bytes of a frame are never taken for a bare stream, which no
    encoder begins with the frame magic number."""
    packed = kovra.compress(b"some data " * 100, frame=True)
    for call in (kovra.decompress, kovra.decoded_size):
        with pytest.raises(kovra.KovraError) as error:
            call(packed[:cut])
        assert "frame" in str(error.value)


def test_damage_names_the_block_and_its_offset():
    data = mixed_bytes(3 * BLOCK)
    packed = kovra.compress(data, frame=True, block_size=BLOCK)
    header = 19
    second = header + 12 + int.from_bytes(packed[header:header + 4], "little") & 0x7FFFFFFF
    damaged = bytearray(packed)
    damaged[second + 40] ^= 0x10
    for call in (kovra.decompress, lambda d: kovra.decompress_into(d, bytearray(len(data)))):
        with pytest.raises(kovra.KovraError) as error:
            call(bytes(damaged))
        e = error.value
        assert (e.status, e.block, e.offset) == (kovra.Status.FRAME_BLOCK_CHECKSUM, 2, second)
        assert str(e).startswith(f"block 2 at offset {second}: ")
        assert isinstance(e, ValueError)


def test_damaged_bare_streams_never_crash():
    data = mixed_bytes(20_000)
    packed = kovra.compress(data)
    for i in range(0, len(packed), 7):
        damaged = bytearray(packed)
        damaged[i] ^= 0x5A
        try:
            size = kovra.decoded_size(bytes(damaged))
        except kovra.KovraError as walked:
            with pytest.raises(kovra.KovraError) as error:
                kovra.decompress(bytes(damaged))
            assert (error.value.status, str(error.value)) == (walked.status, str(walked))
            continue
        assert len(kovra.decompress(bytes(damaged))) == size
    with pytest.raises(kovra.KovraError) as error:
        kovra.decompress(packed[:len(packed) // 2] + b"\xff\xff")
    assert "decoded byte" in str(error.value)


@pytest.mark.parametrize("kwargs,status", [
    ({"level": 10}, "INVALID_ARGUMENT"),
    ({"level": -1}, "INVALID_ARGUMENT"),
    ({"level": 10, "frame": True}, "INVALID_ARGUMENT"),
    ({"frame": True, "block_size": 65535}, "INVALID_ARGUMENT"),
    ({"frame": True, "block_size": 2**27}, "INVALID_ARGUMENT"),
    ({"frame": True, "block_size": 2**40}, "INVALID_ARGUMENT"),
])
def test_refused_arguments(kwargs, status):
    with pytest.raises(kovra.KovraError) as error:
        kovra.compress(b"data", **kwargs)
    assert error.value.status == kovra.Status[status]


def overlaps_main_thread(call, times=1) -> bool:
    """Whether the main thread ran Python code while `call` was running on
    another thread (repeated `times` times), which it cannot do unless the
    call released the GIL.

    With a switch interval far longer than the test, no thread is ever made
    to give up the GIL: each gives it up only where it waits (the main
    thread's sleeps) or where C code releases it. So the main thread can take
    a time stamp between a call's start and end only inside the call."""
    spans = []

    def worker():
        for _ in range(times):
            start = time.perf_counter()
            call()
            spans.append((start, time.perf_counter()))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        thread = threading.Thread(target=worker)
        stamps = []
        thread.start()
        while thread.is_alive():
            stamps.append(time.perf_counter())
            time.sleep(0.0002)
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    return any(start < t < end for start, end in spans for t in stamps)


def test_a_call_that_keeps_the_gil_is_seen():
    data = mixed_bytes(1_000_000) * 8
    assert not overlaps_main_thread(lambda: data.count(b"no such bytes"), times=10)


def test_the_gil_is_released_around_codec_calls():
    data = mixed_bytes(1_000_000) * 4
    bare = kovra.compress(data)
    framed = kovra.compress(data, frame=True)
    out = bytearray(len(data))
    assert overlaps_main_thread(lambda: kovra.compress(data))
    assert overlaps_main_thread(lambda: kovra.compress(data, frame=True, threads=2))
    # Decoding is quick: repeat it so that the main thread surely gets a turn
    # inside one of the calls.
    assert overlaps_main_thread(lambda: kovra.decompress(bare), times=10)
    assert overlaps_main_thread(lambda: kovra.decompress(framed), times=10)
    assert overlaps_main_thread(lambda: kovra.decompress_into(framed, out), times=10)
