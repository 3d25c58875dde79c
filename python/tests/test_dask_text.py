"""kovra.dask.read_text: one large KOVRA file split by its blocks among the
workers of a local cluster, every line in exactly one partition."""

import logging

import pytest

import kovra
from conftest import run_tool

pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")
import kovra.dask  # noqa: E402

TIMEOUT = 300


def text(n_bytes: int) -> bytes:
    # Lines of varied lengths, so that block edges fall inside lines.
    lines = (b"%d,%s\n" % (i, b"x" * (i * 7919 % 151)) for i in range(n_bytes // 40))
    return b"".join(lines)[:n_bytes].rsplit(b"\n", 1)[0] + b"\nlast line without an end"


def framed(folder, name, data, *args):
    (folder / name).write_bytes(data)
    result = run_tool("-f", "-q", *args, "-o", folder / (name + ".kovra"), folder / name)
    assert result.returncode == 0, result.stderr
    return folder / (name + ".kovra")


@pytest.fixture(scope="module")
def client():
    # Worker processes, as a real cluster has: they import kovra themselves
    # (from PYTHONPATH, which they inherit).
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=logging.ERROR)
    client = distributed.Client(cluster, timeout=60)
    try:
        yield client
    finally:
        client.close()
        cluster.close(timeout=60)


def test_a_large_file_splits_by_blocks_and_gives_its_lines_in_order(client, tmp_path):
    data = text(64_000_000)
    path = framed(tmp_path, "big.txt", data, "-1", "--block-size", "4M")
    bag = kovra.dask.read_text(str(path))
    assert bag.npartitions >= 8
    lines = bag.compute(timeout=TIMEOUT)
    assert lines == data.decode().splitlines(keepends=True)


@pytest.mark.parametrize("index", [True, False], ids=["index", "no index"])
def test_several_files_and_a_block_size(client, tmp_path, index):
    extra = [] if index else ["--no-index"]
    first, second = text(700_000), b"\n\nshort\n" * 3 + b"a" * 200_000 + b"\n"
    paths = [framed(tmp_path, "a.txt", first, "--block-size", "64K", *extra),
             framed(tmp_path, "b.txt", second, "--block-size", "64K", *extra),
             framed(tmp_path, "c.txt", b"", *extra)]
    expected = (first.decode().splitlines(keepends=True) + second.decode().splitlines(keepends=True))
    for blocksize, partitions in ((None, 11 + 4), (200_000, 3 + 1)):
        bag = kovra.dask.read_text([str(p) for p in paths], blocksize=blocksize)
        assert bag.npartitions == partitions
        assert bag.compute(timeout=TIMEOUT) == expected
