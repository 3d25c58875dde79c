"""A Zarr array written with Kovra() by a two-process Dask cluster, read back
in a fresh process; a damaged chunk raises; a chunk file is a kovra file.

The array is about 200 MB of a noisy smooth field (KOVRA_DASK_TEST_MB sets
another size)."""

import os
import sys
from pathlib import Path

import numpy as np
import pytest

import kovra
from kovra.numcodecs import Kovra
from conftest import run_tool

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
import dask_zarr  # noqa: E402

SIZE_MB = float(os.environ.get("KOVRA_DASK_TEST_MB", "200"))
TIMEOUT = 600  # seconds for any one computation


@pytest.fixture(scope="module")
def cluster():
    import cloudpickle
    # The workers get the data generator by value, so they need no path to
    # the example; the codec they must find on their own.
    cloudpickle.register_pickle_by_value(dask_zarr)
    cluster, client = dask_zarr.start_cluster(workers=2)
    try:
        yield client
    finally:
        client.close()
        cluster.close()


def test_a_cluster_writes_the_array_and_a_fresh_process_reads_it(cluster, tmp_path_factory):
    client = cluster
    addresses = [w["host"] for w in client.scheduler_info()["workers"].values()]
    assert len(addresses) == 2 and set(addresses) == {"127.0.0.1"}
    assert not any(client.run(lambda: "kovra" in sys.modules).values())

    store = tmp_path_factory.mktemp("dask") / "field.zarr"
    shape = dask_zarr.shape_for(SIZE_MB)
    dask_zarr.write(client, shape, store, Kovra(), timeout=TIMEOUT)

    # The workers found the codec through the entry point: nothing sent them
    # the class, and the store's metadata names only the id.
    def codec_module():
        import numcodecs.registry
        return numcodecs.registry.codec_registry["kovra"].__module__
    assert set(client.run(codec_module).values()) == {"kovra.numcodecs"}
    assert '"id": "kovra"' in (store / ".zarray").read_text()

    result = dask_zarr.read_in_fresh_process(store, timeout=TIMEOUT)
    assert result["exact"]
    assert result["compressor"] == {"id": "kovra", "level": None, "block_size": None}
    got, want = result["got"], result["want"]
    assert got["min"] == want["min"] and got["max"] == want["max"]
    for name in ("sum", "mean", "std"):
        assert got[name] == pytest.approx(want[name], rel=1e-9)

    # A chunk file is a framed kovra file holding exactly the chunk's bytes.
    chunk = store / "1.0"
    assert run_tool("-t", chunk).returncode == 0
    decoded = run_tool("-dc", chunk)
    assert decoded.returncode == 0
    assert decoded.stdout == dask_zarr.expected_chunk(shape, 1, 0).tobytes()

    # One byte changed in one chunk: the computation raises, naming the damage.
    damaged = store / "2.0"
    data = bytearray(damaged.read_bytes())
    data[len(data) // 2] ^= 0x01
    damaged.write_bytes(bytes(data))
    import dask.array as da
    total = da.from_zarr(str(store)).sum(dtype=np.float64)
    with pytest.raises(kovra.KovraError) as error:
        client.compute(total).result(timeout=TIMEOUT)
    assert error.value.status == kovra.Status.FRAME_BLOCK_CHECKSUM
    assert str(error.value).startswith("block 1 at offset 19: ")
