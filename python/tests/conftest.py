"""Shared fixtures. The tests run against the package the build lays out in
<build>/python (scripts/test.sh puts it on PYTHONPATH), or an installed one."""

import os
import random
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
CORPUS = REPO / "testdata"


def kovra_tool() -> Path:
    """The built command-line tool: KOVRA_CLI, or build/cli/kovra."""
    tool = Path(os.environ.get("KOVRA_CLI", REPO / "build" / "cli" / "kovra"))
    if not os.access(tool, os.X_OK):
        pytest.fail(f"the kovra tool is not built at {tool} (set KOVRA_CLI)")
    return tool


@pytest.fixture
def tool() -> Path:
    return kovra_tool()


def run_tool(*args, input=None) -> subprocess.CompletedProcess:
    return subprocess.run([str(kovra_tool()), *map(str, args)], input=input, capture_output=True, timeout=120)


@pytest.fixture(scope="session")
def corpus() -> dict:
    files = {p.name: p.read_bytes() for p in sorted(CORPUS.iterdir()) if p.is_file() and p.name != "README.md"}
    assert len(files) >= 10, f"the corpus in {CORPUS} is missing"
    return files


def mixed_bytes(n: int, seed: int = 1) -> bytes:
    """Text-like data with repeats near and far, and stretches of noise that
    the encoder stores raw."""
    rng = random.Random(seed)
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9))) for _ in range(300)]
    out = bytearray()
    while len(out) < n:
        if rng.random() < 0.02:
            out += rng.randbytes(rng.randint(100, 3000))
        else:
            out += rng.choice(words) + b" "
            if rng.random() < 0.1:
                out += b"\n"
    return bytes(out[:n])
