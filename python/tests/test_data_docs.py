"""docs/data.md: its python blocks, run in order in one fresh process in an
empty folder, as a reader would paste them."""

import os
import re
import subprocess
import sys
from pathlib import Path

import kovra

PAGE = Path(__file__).resolve().parents[2] / "docs" / "data.md"


def code_blocks(text: str) -> list:
    return re.findall(r"^```python\n(.*?)^```", text, flags=re.S | re.M)


def test_the_examples_run(tmp_path):
    blocks = code_blocks(PAGE.read_text())
    assert len(blocks) >= 8, "docs/data.md lost its examples"
    script = "\n".join(f"# block {i}\n{block}" for i, block in enumerate(blocks, 1))
    script += "\nprint('all blocks ran')\n"
    # The package under test, wherever the folder is.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(Path(kovra.__file__).parents[1]),
                                                       os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.strip().endswith("all blocks ran")
