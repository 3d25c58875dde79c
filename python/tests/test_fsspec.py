"""After `import kovra`, fsspec, Dask and pandas read and write .kovra files:
the compression "kovra" by name and by the extension."""

import subprocess
import sys
import textwrap

import pytest

import kovra
from conftest import run_tool

fsspec = pytest.importorskip("fsspec")

ROWS = 40_000


def csv_text() -> str:
    lines = ["id,name,value,flag"]
    lines += [f"{i},item-{i % 97},{(i * 7919) % 10007 / 100:.2f},{'yes' if i % 3 else 'no'}" for i in range(ROWS)]
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The same CSV as written by the tool (content size in the header) and by
    kovra.open (two frames in a row, small blocks), and the plain file."""
    folder = tmp_path_factory.mktemp("csv")
    text = csv_text()
    plain = folder / "table.csv"
    plain.write_text(text)
    assert run_tool("-k", plain).returncode == 0
    half = len(text) // 2
    with kovra.open(folder / "pieces.csv.kovra", "wb", block_size=65536) as f:
        f.write(text[:half].encode())
    with kovra.open(folder / "pieces.csv.kovra", "ab", block_size=65536) as f:
        f.write(text[half:].encode())
    return {"text": text, "plain": plain, "kovra": [folder / "table.csv.kovra", folder / "pieces.csv.kovra"]}


def test_fsspec_open_by_name_and_by_extension(files):
    for path in files["kovra"]:
        for compression in ("kovra", "infer"):
            with fsspec.open(str(path), "rt", compression=compression) as f:
                assert f.read() == files["text"], (path, compression)
    # Without the compression the bytes are the file's own.
    with fsspec.open(str(files["kovra"][0]), "rb") as f:
        assert f.read(4) == b"\x8bKVF"


def test_fsspec_writes_a_file_the_tool_reads(tmp_path, files):
    path = tmp_path / "out.csv.kovra"
    with fsspec.open(str(path), "wt", compression="infer") as f:
        f.write(files["text"])
    assert run_tool("-dc", path).stdout == files["text"].encode()


def test_a_damaged_file_raises(tmp_path, files):
    data = bytearray(files["kovra"][0].read_bytes())
    data[len(data) // 2] ^= 0x04
    path = tmp_path / "damaged.csv.kovra"
    path.write_bytes(bytes(data))
    with pytest.raises(kovra.KovraError):
        with fsspec.open(str(path), "rb", compression="infer") as f:
            f.read()


def test_dask_bag_read_text(files):
    import dask
    import dask.bag
    lines = files["text"].splitlines(keepends=True)
    for compression in ("kovra", "infer"):
        bag = dask.bag.read_text([str(p) for p in files["kovra"]], compression=compression)
        assert bag.npartitions == 2
        assert bag.compute(scheduler="sync") == lines + lines, compression
    # A glob, with the default compression ("infer").
    folder = files["kovra"][0].parent
    assert dask.bag.read_text(str(folder / "*.csv.kovra")).count().compute(scheduler="threads") == 2 * len(lines)


def test_dask_dataframe_read_csv_and_pandas(files):
    pd = pytest.importorskip("pandas")
    import dask.dataframe
    want = pd.read_csv(files["plain"])
    assert len(want) == ROWS
    for path in files["kovra"]:
        got = dask.dataframe.read_csv(str(path), compression="kovra", blocksize=None).compute(scheduler="sync")
        pd.testing.assert_frame_equal(got.reset_index(drop=True), want)
        with fsspec.open(str(path), compression="infer") as f:
            pd.testing.assert_frame_equal(pd.read_csv(f), want)
        with kovra.open(path) as f:
            pd.testing.assert_frame_equal(pd.read_csv(f), want)
    both = dask.dataframe.read_csv([str(p) for p in files["kovra"]], compression="infer", blocksize=None)
    assert both.npartitions == 2 and len(both.compute(scheduler="threads")) == 2 * ROWS


def test_registration_is_at_import_and_fsspec_is_optional():
    already = textwrap.dedent("""
        import fsspec.compression, fsspec.utils
        assert "kovra" not in fsspec.compression.compr
        import kovra
        assert "kovra" in fsspec.compression.compr and fsspec.utils.compressions["kovra"] == "kovra"
        import importlib
        importlib.reload(kovra)  # registering again is not an error
    """)
    later = textwrap.dedent("""
        import sys
        import kovra
        assert "fsspec" not in sys.modules  # importing kovra does not import fsspec
        import fsspec
        assert fsspec.compression.compr["kovra"] is kovra._fsspec.open_compressed
        assert kovra._fsspec._hook not in sys.meta_path
    """)
    without = textwrap.dedent("""
        import sys
        sys.modules["fsspec"] = None  # as if it were not installed
        import kovra
        assert kovra.register_fsspec() is False
        assert kovra.decompress(kovra.compress(b"abc", frame=True)) == b"abc"
    """)
    for code in (already, later, without):
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
