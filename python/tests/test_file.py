"""kovra.open: framed files written and read in pieces."""

import io
import itertools
import subprocess
import sys
import textwrap
import threading

import pytest

import kovra
from conftest import mixed_bytes, run_tool

BLOCK = kovra.MIN_BLOCK_SIZE


def test_write_then_read_in_pieces(tmp_path):
    data = mixed_bytes(5 * BLOCK + 1234)
    path = tmp_path / "data.kovra"
    with kovra.open(path, "wb", block_size=BLOCK) as f:
        for start in range(0, len(data), 10_007):
            assert f.write(data[start:start + 10_007]) == len(data[start:start + 10_007])
    assert kovra.decompress(path.read_bytes()) == data
    with kovra.open(path) as f:
        pieces = []
        while piece := f.read(3000):
            pieces.append(piece)
        assert f.read() == b""
    assert b"".join(pieces) == data
    with kovra.open(path) as f:
        assert f.read(10) == data[:10] and f.read1(5) and f.peek(1)
        out = bytearray(777)
        f.readinto(out)
    with kovra.open(str(path), "rb") as f:
        assert f.read() == data
    assert f.closed


def test_lines_text_and_file_objects():
    lines = [f"line {i}: {'x' * (i % 50)}\n".encode() for i in range(20_000)]
    buffer = io.BytesIO()
    with kovra.open(buffer, "wb", block_size=BLOCK) as f:
        f.write(b"".join(lines))
    buffer.seek(0)
    with kovra.open(buffer) as f:
        assert list(f) == lines
    text = io.BytesIO()
    with kovra.open(text, "wt", encoding="utf-8") as f:
        f.write("päivää\nдобрый день\n")
    text.seek(0)
    with kovra.open(text, "rt", encoding="utf-8") as f:
        assert f.readlines() == ["päivää\n", "добрый день\n"]


def test_append_adds_a_frame_and_the_tool_reads_both_ways(tmp_path):
    path = tmp_path / "log.kovra"
    with kovra.open(path, "wb") as f:
        f.write(b"first\n")
    with kovra.open(path, "ab") as f:
        f.write(b"second\n")
    with kovra.open(path) as f:
        assert f.read() == b"first\nsecond\n"
    assert run_tool("-t", path).returncode == 0
    assert run_tool("-dc", path).stdout == b"first\nsecond\n"
    data = mixed_bytes(3 * BLOCK)
    framed = run_tool("--frame", "--block-size", "64K", "-c", "-", input=data).stdout
    with kovra.open(io.BytesIO(framed)) as f:
        assert f.read() == data


def test_a_damaged_file_raises_after_the_good_blocks_only():
    data = mixed_bytes(4 * BLOCK)
    packed = bytearray(kovra.compress(data, frame=True, block_size=BLOCK))
    offsets, pos = [], 19
    while int.from_bytes(packed[pos:pos + 4], "little"):
        offsets.append(pos)
        pos += 12 + (int.from_bytes(packed[pos:pos + 4], "little") & 0x7FFFFFFF)
    packed[offsets[2] + 100] ^= 0x04
    got = bytearray()
    with kovra.open(io.BytesIO(bytes(packed))) as f:
        with pytest.raises(kovra.KovraError) as error:
            while piece := f.read(1000):
                got += piece
    assert (error.value.block, error.value.offset) == (3, offsets[2])
    assert error.value.status == kovra.Status.FRAME_BLOCK_CHECKSUM
    # Nothing of the damaged block; the last read's few bytes from the good
    # ones are lost with the exception.
    assert data[:2 * BLOCK].startswith(got) and len(got) > 2 * BLOCK - 1000


@pytest.mark.parametrize("cut", [1, 3, 11, 25, 40, -13, -1])
def test_a_cut_file_raises(cut):
    packed = kovra.compress(mixed_bytes(BLOCK + 10), frame=True, block_size=BLOCK)
    with kovra.open(io.BytesIO(packed[:cut])) as f:
        with pytest.raises(kovra.KovraError) as error:
            f.read()
    assert error.value.status in (kovra.Status.FRAME_TRUNCATED, kovra.Status.FRAME_NO_MAGIC)


def test_threads_sharing_one_file_take_turns():
    pieces = [bytes([i]) * (1000 + i) for i in range(200)]
    buffer = io.BytesIO()
    with kovra.open(buffer, "wb", block_size=BLOCK) as f:
        threads = [threading.Thread(target=lambda k=k: [f.write(p) for p in pieces[k::4]]) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    got = kovra.decompress(buffer.getvalue())
    # Each write went in whole: the data is the pieces in some order.
    runs = sorted(bytes(g) for _, g in itertools.groupby(got))
    assert runs == sorted(pieces)


def test_one_write_stays_whole_among_threads():
    """A write larger than a block goes in as one piece, as gzip keeps it:
    another thread's data never lands at one of its block edges. (Before
    that, about one try in four split a write; twenty tries find it.)"""
    pieces = [bytes([i]) * (3 * BLOCK + 1000 * i) for i in range(1, 41)]
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        for _ in range(20):
            buffer = io.BytesIO()
            with kovra.open(buffer, "wb", block_size=BLOCK) as f:
                threads = [threading.Thread(target=lambda k=k: [f.write(p) for p in pieces[k::4]])
                           for k in range(4)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
            runs = sorted(bytes(g) for _, g in itertools.groupby(kovra.decompress(buffer.getvalue())))
            assert runs == sorted(pieces)
    finally:
        sys.setswitchinterval(interval)


def test_an_empty_file_reads_as_empty(tmp_path):
    """As decompress(b"") gives b"" (and gzip.open of an empty file)."""
    path = tmp_path / "empty.kovra"
    path.write_bytes(b"")
    with kovra.open(path) as f:
        assert f.read() == b""
    with kovra.open(io.BytesIO(b""), "rt") as f:
        assert f.read() == ""
    assert kovra.decompress(b"") == b""


def test_modes_and_misuse(tmp_path):
    path = tmp_path / "x.kovra"
    with kovra.open(path, "xb") as f:
        assert f.writable() and not f.readable() and not f.seekable()
        with pytest.raises(io.UnsupportedOperation):
            f.read()
    with pytest.raises(FileExistsError):
        kovra.open(path, "xb")
    for mode in ("rw", "r+b", "wbt"):
        with pytest.raises(ValueError):
            kovra.open(path, mode)
    with pytest.raises(ValueError):
        kovra.open(path, "rb", encoding="utf-8")
    with pytest.raises(kovra.KovraError):
        kovra.open(path, "wb", block_size=1000)
    f = kovra.open(path)
    f.close()
    with pytest.raises(ValueError):
        f.read()


def test_memory_stays_bounded_while_streaming(tmp_path):
    """256 MiB through kovra.open in 1 MiB blocks: the process grows by a few
    blocks, not by the data (measured as the child's peak resident size)."""
    script = textwrap.dedent(f"""
        import resource, sys, kovra
        piece = bytes(range(256)) * 4096 + b"x" * 1024 * 1024
        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        with kovra.open({str(tmp_path / 'big.kovra')!r}, "wb", block_size=1 << 20) as f:
            for i in range(128):
                f.write(piece)
        total = 0
        with kovra.open({str(tmp_path / 'big.kovra')!r}) as f:
            while chunk := f.read(1 << 20):
                total += len(chunk)
        assert total == 256 << 20, total
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    growth_kib = int(done.stdout)
    assert growth_kib < 32 * 1024, f"grew by {growth_kib} KiB"
