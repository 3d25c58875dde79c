"""compress, decompress, decompress_into and decoded_size: round trips, the
bytes of the C library and the tool, damage, limits and the GIL."""

import io
import subprocess
import sys
import textwrap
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
    for packed in (kovra.compress(array, frame=False), kovra.compress(array, frame=True, block_size=BLOCK)):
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


def test_max_size_holds_when_the_frames_cannot_be_walked_ahead():
    """A cut frame cannot be measured before decoding; its content is still
    refused at the block that would pass max_size, not decoded past it."""
    data = mixed_bytes(4 * BLOCK)
    buffer = io.BytesIO()
    with kovra.open(buffer, "wb", block_size=BLOCK) as f:  # no content size in the header
        f.write(data)
    cut = buffer.getvalue()[:-20]
    with pytest.raises(kovra.KovraError, match="more than max_size") as error:
        kovra.decompress(cut, max_size=2 * BLOCK + 5)
    assert (error.value.status, error.value.block) == (kovra.Status.FRAME_OUTPUT_TOO_SMALL, 3)
    with pytest.raises(kovra.KovraError) as error:
        kovra.decompress(cut, max_size=4 * BLOCK)
    assert error.value.status == kovra.Status.FRAME_TRUNCATED


@pytest.mark.parametrize("data", [
    mixed_bytes(300_000),           # decoded in one pass, with no walk before
    b"kovra" * 400_000,             # far above the first guess at its size
    b"\x00" + mixed_bytes(70_000),  # a first byte, then stored runs
], ids=["mixed", "repeats", "stored"])
def test_bare_decompress_with_limits_on_both_sides_of_the_size(data):
    packed = kovra.compress(data, frame=False)
    assert kovra.decompress(packed) == data
    assert kovra.decompress(packed, max_size=len(data)) == data
    assert kovra.decompress(packed, max_size=len(data) + 1) == data
    with pytest.raises(kovra.KovraError, match="max_size") as error:
        kovra.decompress(packed, max_size=len(data) - 1)
    assert error.value.status == kovra.Status.FRAME_OUTPUT_TOO_SMALL


def test_bytes_equal_the_tool(tmp_path, corpus):
    """The binding and the tool share their default level and the exact
    encoder: their bare streams are the same bytes, and each reads the
    other's frames."""
    data = corpus["alice29.txt"]
    source = tmp_path / "alice.txt"
    source.write_bytes(data)
    assert run_tool("--bare", "-k", source).returncode == 0
    assert (tmp_path / "alice.txt.kovra").read_bytes() == kovra.compress(data, frame=False)
    exact = run_tool("--exact", "--bare", "-c", source).stdout
    assert exact == kovra.compress(data, kovra.LEVEL_EXACT, frame=False) != kovra.compress(data, frame=False)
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
    bare = kovra.compress(data, level, frame=False)
    framed = kovra.compress(data, level, frame=True, block_size=BLOCK, threads=2)
    assert framed == kovra.compress(data, level, frame=True, block_size=BLOCK, threads=1)
    assert kovra.decompress(bare) == data
    assert kovra.decompress(framed) == data
    if level == kovra.LEVEL_DEFAULT:
        assert bare == kovra.compress(data, frame=False)
        assert framed == kovra.compress(data, block_size=BLOCK, threads=2), "a frame at the default level"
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


def second_block_at(packed: bytes, header: int = 19) -> int:
    return header + 12 + (int.from_bytes(packed[header:header + 4], "little") & 0x7FFFFFFF)


def flipped(packed: bytes, at: int) -> bytes:
    damaged = bytearray(packed)
    damaged[at] ^= 0x10
    return bytes(damaged)


def damaged_frames() -> dict:
    one = kovra.compress(mixed_bytes(3 * BLOCK + 100), frame=True, block_size=BLOCK)
    two = kovra.compress(b"first", frame=True) + one
    block2 = second_block_at(one)
    # name: (data, the frame that holds the damage)
    return {
        "block data": (flipped(one, block2 + 30), 1),
        "block header": (flipped(one, block2 + 1), 1),
        "frame header": (flipped(one, 5), 1),
        "content checksum": (flipped(one, len(one) - 3), 1),
        "cut inside a block": (one[:block2 + 50], 1),
        "cut at a block": (one[:block2], 1),
        "cut inside the end": (one[:-5], 1),
        "cut inside the header": (one[:10], 1),
        "trailing bytes": (one + b"xyz", 2),
        "second frame, block data": (flipped(two, len(two) - len(one) + block2 + 30), 2),
        "second frame, cut": (two[:-40], 2),
    }


def decompress_in_pieces(data: bytes, piece: int) -> bytes:
    reader = kovra.decompressobj()
    return b"".join(reader.decompress(data[at:at + piece]) for at in range(0, len(data), piece)) + reader.flush()


@pytest.mark.parametrize("case", list(damaged_frames()))
def test_damage_is_told_as_the_tool_tells_it(tmp_path, case):
    """The same damaged frame gives the tool's words, place and status
    number (in decimal) through decompress, decompress_into (whose whole
    frames decode in one call), open, decompressobj and, as a chunk read by
    h5py, the HDF5 plugin; the window's file step is held to the tool on
    the same cases in tests/harness/file_operations_test.cpp."""
    data, frame = damaged_frames()[case]
    path = tmp_path / "damaged.kovra"
    path.write_bytes(data)
    told = run_tool("-t", path)
    assert told.returncode == 1
    expected = told.stderr.decode().strip().removeprefix(f"kovra: {path}: ")
    with pytest.raises(kovra.KovraError) as error:
        kovra.decompress(data)
    assert str(error.value) == expected and error.value.frame == frame
    assert str(error.value).endswith(f" (status {int(error.value.status)})")
    reads = [lambda: kovra.decompress_into(data, bytearray(len(data) * 300)),
             lambda: kovra.open(io.BytesIO(data)).read()]
    # decompressobj keeps a cut frame for more input and bytes after the
    # frames for unused_data, as zlib's does; damage it names as the others.
    if "cut" not in case and "trailing" not in case:
        reads.append(lambda: kovra.decompressobj().decompress(data))
        reads.append(lambda: decompress_in_pieces(data, 1000))
    for read in reads:
        with pytest.raises(kovra.KovraError) as error:
            read()
        assert str(error.value) == expected and error.value.frame == frame
    # The plugin writes one frame per chunk and sizes a chunk by its header,
    # so chunks that begin with another frame are refused by their size.
    if hdf5_plugin_loads() and not case.startswith("second frame"):
        with pytest.raises(OSError) as error:
            read_as_hdf5_chunk(tmp_path / "damaged.h5", data)
        assert f"KOVRA: damaged chunk: {expected}" in str(error.value)


def hdf5_plugin_loads() -> bool:
    try:
        import h5py  # noqa: F401
        import kovra.hdf5
    except ImportError:
        return False
    return kovra.hdf5.plugin_available()


def read_as_hdf5_chunk(path, chunk: bytes):
    """Reads chunk through h5py and the HDF5 plugin, stored as the one chunk
    of a byte dataset the size of the undamaged frame's content."""
    import h5py
    import kovra.hdf5
    size = 3 * BLOCK + 100
    with h5py.File(path, "w") as f:
        x = f.create_dataset("x", shape=(size,), dtype="u1", chunks=(size,), **kovra.hdf5.filter())
        x.id.write_direct_chunk((0,), chunk)
    with h5py.File(path, "r") as f:
        return f["x"][...]


def test_damaged_bare_streams_never_crash():
    data = mixed_bytes(20_000)
    packed = kovra.compress(data, frame=False)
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


# Every setting outside its range raises KovraError (never a crash, a
# TypeError from the argument conversion, or a silent default), in every call
# that takes it. block_size=0 once divided by zero in the threaded encoder.
OUT_OF_RANGE = [
    ("level 10", lambda: kovra.compress(b"data", 10)),
    ("level -1", lambda: kovra.compress(b"data", -1)),
    ("level 2**70", lambda: kovra.compress(b"data", 2**70)),
    ("level 10, frame", lambda: kovra.compress(b"data", 10, frame=True)),
    ("block_size 0", lambda: kovra.compress(b"", frame=True, block_size=0)),
    ("block_size 0, data", lambda: kovra.compress(b"data", frame=True, block_size=0, threads=4)),
    ("block_size 65535", lambda: kovra.compress(b"data", frame=True, block_size=65535)),
    ("block_size 3 * 65536", lambda: kovra.compress(b"data", frame=True, block_size=3 * 65536)),
    ("block_size 2**27", lambda: kovra.compress(b"data", frame=True, block_size=2**27)),
    ("block_size 2**40", lambda: kovra.compress(b"data", frame=True, block_size=2**40)),
    ("block_size -1", lambda: kovra.compress(b"data", frame=True, block_size=-1)),
    ("block_size 2**64", lambda: kovra.compress(b"data", frame=True, block_size=2**64)),
    ("threads -1", lambda: kovra.compress(b"data", frame=True, threads=-1)),
    ("threads 1025", lambda: kovra.compress(b"data", frame=True, threads=1025)),
    ("threads 2**70", lambda: kovra.compress(b"data", frame=True, threads=2**70)),
    ("threads -1, bare", lambda: kovra.compress(b"data", threads=-1)),
    ("max_size -1", lambda: kovra.decompress(b"", max_size=-1)),
    ("max_size 2**64", lambda: kovra.decompress(kovra.compress(b"data"), max_size=2**64)),
    ("open, block_size 0", lambda: kovra.open(io.BytesIO(), "wb", block_size=0)),
    ("open, block_size 2**64", lambda: kovra.open(io.BytesIO(), "wb", block_size=2**64)),
    ("open, level 10", lambda: kovra.open(io.BytesIO(), "wb", level=10)),
    ("open, level -5", lambda: kovra.open(io.BytesIO(), "wb", level=-5)),
    ("writer, block_size 0", lambda: kovra._kovra.FrameWriter(None, 0)),
    ("compressobj, block_size -1", lambda: kovra.compressobj(block_size=-1)),
    ("compressobj, block_size 2**64", lambda: kovra.compressobj(block_size=2**64)),
    ("compressobj, level 2**64", lambda: kovra.compressobj(2**64)),
    ("Compressor, block_size 0", lambda: kovra.Compressor(block_size=0)),
    ("Compressor, block_size 2**70", lambda: kovra.Compressor(block_size=2**70)),
    ("Compressor, level -1", lambda: kovra.Compressor(-1)),
]


@pytest.mark.parametrize("call", [c for _, c in OUT_OF_RANGE], ids=[name for name, _ in OUT_OF_RANGE])
def test_settings_out_of_range_raise_kovra_error(call):
    with pytest.raises(kovra.KovraError) as error:
        call()
    assert error.value.status == kovra.Status.INVALID_ARGUMENT


def test_settings_at_their_limits_are_taken():
    data = mixed_bytes(1000)
    for block_size in (kovra.MIN_BLOCK_SIZE, kovra.MAX_BLOCK_SIZE):
        assert kovra.decompress(kovra.compress(data, 9, frame=True, block_size=block_size, threads=1024)) == data
    assert kovra.decompress(kovra.compress(data, 0, frame=True, threads=0), max_size=1000) == data
    assert kovra.decompress(kovra.compress(data), max_size=2**64 - 1) == data
    assert kovra.compress(data, np.int64(3)) == kovra.compress(data, 3)


def test_many_threads_take_memory_by_the_processors_not_by_the_count_asked():
    """threads=1024 once started a helper, with its workspace and block
    buffer, per block (here 200 MB, 2.2 GB in larger cases). Helpers are as
    many as the processors the process may run on (here two), so memory
    stays at a few workspaces."""
    script = textwrap.dedent("""
        import os, random, resource, kovra
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])
        # 200 blocks of 64 KiB, noise that fills the search's tables
        data = random.Random(1).randbytes(100 * 65536) * 2
        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        packed = kovra.compress(data, 9, frame=True, block_size=65536, threads=1024)
        assert kovra.decompress(packed) == data
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    growth_kib = int(done.stdout)
    assert growth_kib < 64 * 1024, f"grew by {growth_kib} KiB"


# A frame header without flags (no checksums, no content size) for 64 MiB
# blocks, as KovraFrameWriteHeader writes it.
BARE_HEADER_64M = bytes.fromhex("8b4b564601001ab673fd72")


def hostile_frame(blocks: int) -> bytes:
    """Blocks that each claim to decode to 64 MiB from one byte: a few
    hundred KB that claim terabytes. The first block does not decode."""
    block = (1).to_bytes(4, "little") + kovra.MAX_BLOCK_SIZE.to_bytes(4, "little") + b"\x00"
    return BARE_HEADER_64M + block * blocks + bytes(12)


def test_claims_are_not_believed_before_the_blocks_decode():
    """Hostile input once raised MemoryError: the output was allocated from
    the sizes the block headers claim, before any block was decoded."""
    packed = hostile_frame(30_000)
    assert len(packed) < 300_000
    for call in (kovra.decompress, lambda d: kovra.decompress(d, max_size=2**62)):
        with pytest.raises(kovra.KovraError) as error:
            call(packed)
        assert (error.value.status, error.value.block, error.value.offset) == (
            kovra.Status.FRAME_BLOCK_CORRUPT, 1, len(BARE_HEADER_64M))
    # decoded_size reads only the headers, so it may answer the claim.
    assert kovra.decoded_size(packed) == 30_000 * kovra.MAX_BLOCK_SIZE
    with pytest.raises(kovra.KovraError, match="max_size"):
        kovra.decompress(packed, max_size=2**20)


def test_a_frame_is_decoded_whole_whatever_its_blocks_claim():
    """Output grown as blocks decode still gives every byte, in frames of
    many blocks and frames in a row."""
    parts = [mixed_bytes(5 * BLOCK + 3, 1), b"", bytes(3 * BLOCK), mixed_bytes(7, 2)]
    packed = b"".join(kovra.compress(p, frame=True, block_size=BLOCK) for p in parts)
    assert kovra.decompress(packed) == b"".join(parts)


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
    bare = kovra.compress(data, frame=False)
    framed = kovra.compress(data, frame=True)
    out = bytearray(len(data))
    assert overlaps_main_thread(lambda: kovra.compress(data, frame=False))
    assert overlaps_main_thread(lambda: kovra.compress(data, frame=True, threads=2))
    # Decoding is quick: repeat it so that the main thread surely gets a turn
    # inside one of the calls.
    assert overlaps_main_thread(lambda: kovra.decompress(bare), times=10)
    assert overlaps_main_thread(lambda: kovra.decompress(framed), times=10)
    assert overlaps_main_thread(lambda: kovra.decompress_into(framed, out), times=10)


def test_a_buffer_changed_while_it_is_compressed_still_gives_a_valid_frame():
    """Each block is read once, for both its stream and the content
    checksum: a frame of a buffer another thread rewrites decodes, to some
    mix of old and new bytes, instead of failing its own checksum."""
    buffer = bytearray(mixed_bytes(16 * BLOCK))
    view = memoryview(buffer)
    stop = threading.Event()

    def scribble():
        byte = 0
        while not stop.is_set():
            byte = (byte + 1) % 256
            for start in range(0, len(view), 4096):
                view[start:start + 64] = bytes([byte]) * 64

    writer = threading.Thread(target=scribble)
    writer.start()
    try:
        for threads in (1, 3):
            for _ in range(5):
                packed = kovra.compress(buffer, frame=True, block_size=BLOCK, threads=threads)
                assert len(kovra.decompress(packed)) == len(buffer)
    finally:
        stop.set()
        writer.join()
