#!/usr/bin/env bash
# Installs the Debian packages that are missing, and only those. Safe to run
# again; needs root or sudo. With no argument: what building, running and
# testing need. Extra groups: `bench` (the peer codecs and gnuplot for
# kovra-bench, Debian's HDF5 filter plugins), `screenshot` (a virtual X
# display and image tools), `python` (pybind11 and Debian's Python packages
# for the Python package, its tests, the Dask example and the Python
# benchmark).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  qt6-base-dev libgl-dev fonts-wine
  libcli11-dev
  groff-base libxxhash-dev file
  libhdf5-dev hdf5-tools python3-h5py python3-pytest
)
for group in "$@"; do
  case "$group" in
    bench) packages+=(libbenchmark-dev zlib1g-dev libdeflate-dev liblz4-dev libzstd-dev libsnappy-dev gnuplot-nox hdf5-filter-plugin) ;;
    screenshot) packages+=(xvfb xauth x11-apps imagemagick) ;;
    python) packages+=(pybind11-dev python3-pybind11 python3-dev python3-venv python3-pip python3-setuptools
                       python3-wheel python3-pytest python3-numpy python3-numcodecs python3-zarr python3-dask
                       python3-distributed python3-zstandard python3-lz4 python3-matplotlib
                       python3-pandas python3-xarray python3-fsspec python3-aiohttp) ;;
    *) echo "deps.sh: unknown group '$group' (bench, screenshot, python)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
