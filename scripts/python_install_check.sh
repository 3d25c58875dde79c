#!/usr/bin/env bash
# Installs the Python package as python/README.md says, with pip from the
# repository and no network, into a new virtual environment (which sees
# Debian's packages), and uses it from a fresh process: the module imports,
# round-trips data, and numcodecs finds the codec by its id alone.
set -euo pipefail
cd "$(dirname "$0")/.."

venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install -q --no-index --no-build-isolation ./python
cd "$venv"
"$venv/bin/python" - <<'PY'
import sys
import numcodecs
codec = numcodecs.get_codec({"id": "kovra"})
import kovra
assert kovra.__file__.startswith(sys.prefix), kovra.__file__
data = b"hello hello hello hello" * 1000
assert kovra.decompress(kovra.compress(data, frame=True)) == data
assert codec.decode(codec.encode(data)) == data
import kovra.hdf5
assert kovra.hdf5.plugin_available() and kovra.hdf5.PLUGIN_PATH.startswith(sys.prefix), kovra.hdf5.PLUGIN_PATH
print(f"python_install_check: kovra {kovra.__version__} installed in a virtual environment and working")
PY
