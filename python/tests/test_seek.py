"""kovra.open in read mode seeks over any seekable binary file object,
reading only the blocks it needs: local files, counted reads, and an HTTP
server that honours ranges, read through fsspec."""

import http.server
import io
import threading

import pytest

import kovra
from conftest import run_tool

BIG_BLOCK = 4 << 20


def text_lines(n_bytes: int) -> bytes:
    line_count = n_bytes // 40 + 1
    text = b"".join(b"%09d the quick brown fox, line %09d\n" % (i * 7919 % 1000003, i) for i in range(line_count))
    return text[:n_bytes]


def framed(folder, name: str, data: bytes, *args) -> bytes:
    source = folder / name
    source.write_bytes(data)
    result = run_tool("-f", "-q", *args, "-o", folder / (name + ".kovra"), source)
    assert result.returncode == 0, result.stderr
    return (folder / (name + ".kovra")).read_bytes()


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    """A 64 MB text file in 4 MiB blocks, with the tool's index."""
    folder = tmp_path_factory.mktemp("big")
    data = text_lines(64_000_000)
    frame = framed(folder, "big.txt", data, "-1", "--block-size", "4M")
    return data, folder / "big.txt.kovra", frame


class CountingFile(io.RawIOBase):
    """A file object that counts the bytes and the reads taken from it."""

    def __init__(self, data: bytes) -> None:
        self._data = data
        self._position = 0
        self.bytes_read = 0
        self.reads = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._position = [0, self._position, len(self._data)][whence] + offset
        return self._position

    def tell(self) -> int:
        return self._position

    def readinto(self, b) -> int:
        piece = self._data[self._position:self._position + len(b)]
        b[:len(piece)] = piece
        self._position += len(piece)
        self.bytes_read += len(piece)
        self.reads += 1
        return len(piece)


class Unseekable(CountingFile):
    def seekable(self) -> bool:
        return False


def at_most_three_blocks_and_the_index(frame: bytes) -> int:
    header, tail = 19, 4096
    index = (len(frame) // BIG_BLOCK + 2) * 8 + 12
    return header + tail + index + 3 * (BIG_BLOCK + 12)


def test_a_seek_and_a_read_take_only_their_blocks_and_the_index(big):
    data, _, frame = big
    assert kovra.frame_info(frame).has_index
    wrapped = CountingFile(frame)
    with kovra.open(wrapped) as f:
        assert f.seekable()
        assert f.seek(40_000_000) == 40_000_000
        assert f.read(1 << 20) == data[40_000_000:40_000_000 + (1 << 20)]
        assert f.tell() == 40_000_000 + (1 << 20)
    assert wrapped.bytes_read <= at_most_three_blocks_and_the_index(frame)
    assert wrapped.bytes_read < len(frame) // 4


@pytest.mark.parametrize("index", [True, False], ids=["index", "no index"])
def test_random_reads_across_block_edges(tmp_path, index):
    data = text_lines(600_000)
    frame = framed(tmp_path, "t.txt", data, "--block-size", "64K", *([] if index else ["--no-index"]))
    assert kovra.frame_info(frame).has_index == index
    block = 65536
    with kovra.open(io.BytesIO(frame)) as f:
        for edge in range(0, len(data) + 1, block):
            for start in {max(edge - 1, 0), edge, edge + 1, max(edge - 300, 0)}:
                for n in (1, 500, block + 3, 3 * block):
                    f.seek(start)
                    assert f.read(n) == data[start:start + n], (start, n)
                    assert f.tell() == min(start + n, len(data)) or start > len(data)
        f.seek(-10, io.SEEK_END)
        assert f.read() == data[-10:]
        f.seek(100)
        f.seek(50, io.SEEK_CUR)
        assert f.tell() == 150 and f.readline() == data[150:data.index(b"\n", 150) + 1]
        f.seek(len(data) + 5)
        assert f.read(10) == b""
        with pytest.raises(OSError):
            f.seek(-1)
        with pytest.raises(ValueError):
            f.seek(0, 7)


def test_reading_before_a_seek_keeps_its_place(tmp_path):
    data = text_lines(300_000)
    frame = framed(tmp_path, "t.txt", data, "--block-size", "64K")
    with kovra.open(io.BytesIO(frame)) as f:
        assert f.read(70_000) == data[:70_000]
        assert f.tell() == 70_000
        f.seek(10, io.SEEK_CUR)
        assert f.read(5) == data[70_010:70_015]


def test_an_unseekable_input_reads_as_before(tmp_path):
    data = text_lines(200_000)
    frame = framed(tmp_path, "t.txt", data, "--block-size", "64K")
    with kovra.open(Unseekable(frame)) as f:
        assert not f.seekable()
        with pytest.raises(io.UnsupportedOperation):
            f.seek(5)
        assert f.read() == data
    with kovra.open(tmp_path / "w.kovra", "wb") as f:
        assert not f.seekable()


def test_a_damaged_index_is_refused(tmp_path):
    data = text_lines(300_000)
    frame = bytearray(framed(tmp_path, "t.txt", data, "--block-size", "64K"))
    blocks = -(-len(data) // 65536)
    frame[len(frame) - 12 - 8 * blocks + 3] ^= 0x01  # the first block's entry
    for seek_first in (True, False):
        with kovra.open(io.BytesIO(bytes(frame))) as f:
            with pytest.raises(kovra.KovraError, match="index"):
                if seek_first:
                    f.seek(1000)
                f.read()


class RangeHandler(http.server.BaseHTTPRequestHandler):
    """Serves one file, honouring single byte ranges, and counts the bytes."""

    data = b""
    served = 0
    requests = 0

    def log_message(self, *args) -> None:
        pass

    def _range(self):
        asked = self.headers.get("Range")
        if not asked or not asked.startswith("bytes="):
            return None
        first, _, last = asked[len("bytes="):].partition("-")
        start = int(first) if first else len(self.data) - int(last)
        end = min(int(last) + 1, len(self.data)) if first and last else len(self.data)
        return start, end

    def _send(self, body_wanted: bool) -> None:
        cls = type(self)
        cls.requests += 1
        span = self._range()
        start, end = span if span else (0, len(self.data))
        self.send_response(206 if span else 200)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start))
        if span:
            self.send_header("Content-Range", f"bytes {start}-{end - 1}/{len(self.data)}")
        self.end_headers()
        if body_wanted:
            self.wfile.write(self.data[start:end])
            cls.served += end - start

    def do_HEAD(self) -> None:
        self._send(False)

    def do_GET(self) -> None:
        self._send(True)


@pytest.fixture
def http_file(big):
    _, _, frame = big

    class Handler(RangeHandler):
        data = frame

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.timeout = 5
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/big.txt.kovra", Handler
    finally:
        server.shutdown()
        server.server_close()
        thread.join(timeout=10)
        assert not thread.is_alive()


def test_seeking_over_http_through_fsspec(big, http_file):
    pytest.importorskip("aiohttp")
    fsspec = pytest.importorskip("fsspec")
    data, _, frame = big
    url, handler = http_file
    fs = fsspec.filesystem("http", client_kwargs={"timeout": __import__("aiohttp").ClientTimeout(total=60)})
    with fs.open(url, "rb", cache_type="none") as remote, kovra.open(remote) as f:
        assert f.seekable()
        f.seek(40_000_000)
        assert f.read(1 << 20) == data[40_000_000:40_000_000 + (1 << 20)]
    assert handler.served <= at_most_three_blocks_and_the_index(frame)
    assert handler.requests <= 10


def test_kovra_open_writes_an_index_on_request(tmp_path):
    data = text_lines(500_000)
    for index in (True, False):
        path = tmp_path / f"w{index}.kovra"
        with kovra.open(path, "wb", block_size=65536, index=index) as f:
            f.write(data)
        frame = path.read_bytes()
        assert kovra.frame_info(frame).has_index == index
        assert run_tool("-t", path).returncode == 0
        wrapped = CountingFile(frame)
        with kovra.open(wrapped) as f:
            f.seek(300_000)
            assert f.read(100) == data[300_000:300_100]
        # The index is found from the end; without one every block's header
        # is read.
        assert (wrapped.reads <= 5) == index  # the header, the tail, at most three blocks
    with pytest.raises(ValueError):
        kovra.open(path, "rb", index=True)


def test_frame_info_reports_the_index(big):
    _, _, frame = big
    assert kovra.frame_info(frame).has_index
    assert not kovra.frame_info(kovra.compress(b"abc", frame=True)).has_index
