#!/usr/bin/env bash
# Installs a configured build into a temporary prefix and uses the installed
# copy as another project would: a C program that writes and reads frames
# (whole and in pieces) and a bare stream, built against the shared and the
# static library by CMake (find_package, in a project with no C++), by
# pkg-config (--static for the static one) and by plain cc; a C++ program
# through find_package(kovra32); then the same C++ program with KOVRA added
# as a subproject, and a subproject configured where xxhash.h cannot be found,
# which must stop with a message that names the package to install.
# Usage: scripts/install_check.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=$(realpath "${1:-build}")
[ -f "$build/CMakeCache.txt" ] || { echo "install_check: $build is not a configured build" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install_check: $*" >&2; exit 1; }

cmake --build "$build" -j "$(nproc)" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "-- installed files"
pc=$(find "$prefix" -name kovra32.pc)
[ -n "$pc" ] || fail "no kovra32.pc"
libdir=$(dirname "$(dirname "$pc")")
for file in include/kovra32.h bin/kovra bin/kovracat bin/unkovra share/man/man1/kovra.1 \
  share/bash-completion/completions/kovra share/kovra/kovra.magic; do
  [ -f "$prefix/$file" ] || fail "missing $file"
done
for file in libkovra32.a libkovra32.so cmake/kovra32/kovra32Config.cmake; do
  [ -e "$libdir/$file" ] || fail "missing ${libdir#"$prefix"/}/$file"
done
soname=$(readelf -d "$libdir/libkovra32.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ -f "$libdir/$soname" ] || fail "the soname $soname is not installed"
"$prefix/bin/kovra" -V
[ "$(echo hello | "$prefix/bin/kovra" | "$prefix/bin/kovracat")" = hello ] || fail "kovracat does not decode what kovra encodes"
bash -c "source '$prefix/share/bash-completion/completions/kovra' && complete -p kovra" >/dev/null ||
  fail "the installed completion does not register for kovra"

# Runs a built consumer and checks which libkovra32 it uses: the shared one
# (its soname from the prefix) or none, the static library being inside.
run_consumer() {
  local program=$1 kind=$2 libs
  libs=$(LD_LIBRARY_PATH=$libdir ldd "$program")
  if [ "$kind" = shared ]; then
    [[ $libs == *"$libdir/$soname"* ]] || fail "$program does not use $soname"
  else
    [[ $libs != *libkovra32* ]] || fail "$program uses the shared library, not the static one"
  fi
  LD_LIBRARY_PATH=$libdir "$program"
}

echo "-- C through CMake (find_package, C only)"
cmake -S tests/install/c -B "$work/c" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" | grep kovra32
cmake --build "$work/c" >/dev/null
run_consumer "$work/c/consumer" shared
run_consumer "$work/c/consumer_static" static

echo "-- C through pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion kovra32)" = "$("$prefix/bin/kovra" -V | sed -n 's/^kovra32 library //p')" ] ||
  fail "pkg-config gives another version than the library"
cflags=(-std=c99 -Wall -Wextra -Werror)
cc "${cflags[@]}" tests/install/consumer.c $(pkg-config --cflags --libs kovra32) -o "$work/c_shared"
run_consumer "$work/c_shared" shared
# With both libraries in one folder -lkovra32 means the shared one, so the
# static link asks the linker for archives around pkg-config's libraries.
cc "${cflags[@]}" tests/install/consumer.c $(pkg-config --cflags kovra32) \
  -Wl,-Bstatic $(pkg-config --static --libs kovra32) -Wl,-Bdynamic -o "$work/c_pc_static"
run_consumer "$work/c_pc_static" static

echo "-- C with plain cc and libkovra32.a"
# The C++ run-time is needed only while the library refers to it.
runtime=()
undefined=$(nm -u "$libdir/libkovra32.a")
if grep -qE ' U (_Zn|_Zd|_ZSt|_ZNSt|__cxa_|__gxx_)' <<<"$undefined"; then
  runtime=(-lstdc++ -lm)
  echo "the static library refers to the C++ run-time: linking with ${runtime[*]}"
fi
cc "${cflags[@]}" -I"$prefix/include" tests/install/consumer.c "$libdir/libkovra32.a" "${runtime[@]}" \
  -o "$work/c_static"
run_consumer "$work/c_static" static

echo "-- C++ through find_package"
cmake -S tests/install/cxx -B "$work/cxx" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" | grep kovra32
cmake --build "$work/cxx" >/dev/null
[[ $(ldd "$work/cxx/consumer") == *"$libdir/$soname"* ]] || fail "kovra32::kovra32 is not the shared library"
[[ $(ldd "$work/cxx/consumer_static") != *libkovra32* ]] || fail "kovra32::kovra32_static uses the shared library"
"$work/cxx/consumer"
"$work/cxx/consumer_static"

echo "-- C++ with KOVRA as a subproject"
cmake -S tests/install/cxx -B "$work/sub" -G Ninja -DKOVRA_SOURCE_DIR="$source" >/dev/null
cmake --build "$work/sub" >/dev/null
"$work/sub/consumer"

echo "-- a subproject where xxhash.h cannot be found"
xxhash_dir=$(sed -n 's/^KOVRA_XXHASH_INCLUDE_DIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$xxhash_dir" ] || fail "the build's cache names no KOVRA_XXHASH_INCLUDE_DIR"
if cmake -S tests/install/cxx -B "$work/no-xxhash" -G Ninja -DKOVRA_SOURCE_DIR="$source" \
  -DCMAKE_IGNORE_PATH="$xxhash_dir" >"$work/no-xxhash.log" 2>&1; then
  fail "the subproject configured without xxhash.h"
fi
grep -q "libxxhash-dev" "$work/no-xxhash.log" || { cat "$work/no-xxhash.log"; fail "the configure message does not name libxxhash-dev"; }
echo "refused, naming libxxhash-dev"
plugin_dir=$(sed -n 's/^KOVRA_HDF5_PLUGIN_DIR:STRING=//p' "$build/CMakeCache.txt")
if [ -n "$plugin_dir" ]; then
  echo "-- HDF5 filter plugin"
  # Installed to /usr, the plugin sits in the folder HDF5 searches by default.
  hdf5_dir=$(env -u HDF5_PLUGIN_PATH /usr/bin/python3 -c 'import h5py.h5pl as p; print(p.get(0).decode())')
  [ "/usr/$plugin_dir" = "$hdf5_dir" ] || fail "the plugin goes to /usr/$plugin_dir, HDF5 looks in $hdf5_dir"
  [ -f "$prefix/$plugin_dir/libh5kovra.so" ] || fail "missing $plugin_dir/libh5kovra.so"
  id=$(sed -n 's/^#define H5KOVRA_FILTER_ID //p' "$prefix/include/h5kovra.h")
  HDF5_PLUGIN_PATH=$prefix/$plugin_dir /usr/bin/python3 -c "import h5py; assert h5py.h5z.filter_avail($id)" ||
    fail "HDF5 does not load the installed plugin"
fi
echo "install check passed"
