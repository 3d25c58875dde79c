#!/usr/bin/env bash
# Other programs that work with kovra as they do with gzip and zstd: tar
# creates and extracts archives through it (tar -I), and file(1) names its
# frames with the magic entry installed beside it.
# Usage: tar_and_file_test.sh KOVRA MAGIC_FILE
set -euo pipefail
kovra=$(realpath "$1") magic=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
failed=0

mkdir -p dir/sub out
seq 1 20000 > dir/numbers
printf 'x%.0s' {1..5000} > dir/sub/xs
# tar runs the program with no option to create and with -d to extract.
tar -I "$kovra" -cf dir.tar.kovra dir
tar -I "$kovra" -xf dir.tar.kovra -C out
diff -r dir out/dir || { echo "tar -I kovra did not give the folder back"; failed=1; }

# scripts/deps.sh installs file(1): missing, it fails the test.
if command -v file >/dev/null; then
    "$kovra" --bare -c dir/numbers > bare.kovra
    described=$(file -b -m "$magic" dir.tar.kovra)
    [[ $described == "KOVRA compressed data (frame), version 1, blocks of 2^22 bytes, block checksums" ]] ||
        { echo "file describes a frame as: $described"; failed=1; }
    "$kovra" -c dir/numbers > sized.kovra
    described=$(file -b -m "$magic" sized.kovra)
    [[ $described == *", $(stat -c %s dir/numbers) bytes decoded" ]] ||
        { echo "file does not give the content size: $described"; failed=1; }
    [[ $(file -b --mime-type -m "$magic" sized.kovra) == application/x-kovra ]] ||
        { echo "file gives no MIME type"; failed=1; }
    [[ $(file -b -m "$magic" bare.kovra) != KOVRA* ]] ||
        { echo "a bare stream has no magic number to be named by"; failed=1; }
else
    echo "file(1) is not installed (scripts/deps.sh installs it): the magic entry cannot be checked"
    failed=1
fi
exit $failed
