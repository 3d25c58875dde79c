#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan) and runs one
# of them for a given time, starting from its seeds and the corpus that
# earlier runs grew. Exits non-zero when the run found a crash, a failed
# check, a leak, a timeout or an input that needs too much memory; the input
# is kept under fuzz/artifacts/TARGET/ and the last lines of the report are
# printed.
#
#   fuzz/run.sh TARGET SECONDS   run one target
#   fuzz/run.sh --list           print the target names, one per line
#
# KOVRA_FUZZ_BUILD_DIR picks the build folder (default build-fuzz), so a long
# run can keep its binaries while the tree is rebuilt elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(decode roundtrip encode_capacity frame_read encode_levels shuffle)

usage() {
    echo "usage: fuzz/run.sh TARGET SECONDS | --list" >&2
    exit 2
}

main() {
    if [ "${1:-}" = --list ]; then
        printf '%s\n' "${targets[@]}"
        exit 0
    fi
    [ $# -eq 2 ] || usage
    target=$1
    seconds=$2
    [[ " ${targets[*]} " == *" $target "* ]] || { echo "unknown target: $target" >&2; usage; }
    [[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "SECONDS must be a positive whole number" >&2; usage; }

    build=${KOVRA_FUZZ_BUILD_DIR:-build-fuzz}
    build_fuzzers() {
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DKOVRA_BUILD_FUZZ=ON -DKOVRA_BUILD_TESTS=OFF -DKOVRA_BUILD_CLI=OFF \
            -DKOVRA_BUILD_HARNESS=OFF -DKOVRA_BUILD_BENCH=OFF &&
            cmake --build "$build" -j 2 --target "kovra-fuzz-$target"
    }
    # Runs of different targets may start together: one build at a time.
    mkdir -p "$build"
    exec 9>"$build/.fuzz-build.lock"
    flock 9
    if ! build_output=$(build_fuzzers 2>&1); then
        printf '%s\n' "$build_output"
        echo "$target: FAILED to build in $build"
        exit 3
    fi
    exec 9>&-

    # The corpus grows from run to run; both it and the artifacts stay out of git.
    corpus=fuzz/work/$target
    artifacts=fuzz/artifacts/$target
    # A log per decoder path, as ci.sh runs the paths of one target at once.
    log=fuzz/work/$target${KOVRA_DECODER:+.$KOVRA_DECODER}.log
    mkdir -p "$corpus" "$artifacts"

    # Inputs to encode may be long enough to reach the far offset regime, 20-bit
    # offsets and stored runs; streams to decode stay short, as a short stream
    # can already claim gigabytes of output.
    case $target in
        decode) max_len=4096 ;;
        *) max_len=20000 ;;
    esac

    # Round trips also start from the real files of testdata/ (libFuzzer reads
    # the first max_len bytes of each).
    seeds=("fuzz/seeds/$target")
    [ "$target" != roundtrip ] || seeds+=(testdata)

    echo "== fuzz $target for ${seconds}s (log: $log)"
    start=$(date +%s)
    status=0
    "$build/fuzz/kovra-fuzz-$target" \
        -max_total_time="$seconds" -max_len="$max_len" -timeout=30 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
    elapsed=$(( $(date +%s) - start ))

    final_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
    last=$(grep -a -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
    field() { sed -n "s/.* $1: \([^ ]*\).*/\1/p" <<<"$last"; }
    summary="$target: ${elapsed}s, $(final_stat number_of_executed_units) runs, $(final_stat average_exec_per_sec) exec/s, cov $(field cov), ft $(field ft), corpus $(field corp), peak rss $(final_stat peak_rss_mb) MB"

    # What the target fed the codec, when it counts it (KOVRA_FUZZ_STATS).
    sed -n '/^== what the /,$p' "$log" | grep -a -v '^stat::' || true

    if [ "$status" -ne 0 ]; then
        echo "---- end of the report:"
        grep -a -v -E '^(#[0-9]+|stat::)' "$log" | tail -n 40
        for f in $(grep -a -o -E "$artifacts/[a-z]+-[0-9a-f]+" "$log" | sort -u); do
            echo "---- $f ($(wc -c <"$f") bytes), first 256 as hex:"
            head -c 256 "$f" | od -An -v -tx1
        done
        echo "$summary: FAILED (exit $status)"
        exit 1
    fi
    # Targets that count the kinds of input they generate print them at exit.
    sed -n '/^== .* input kinds/,/^[^ =]/p' "$log" | grep -a -E '^(==|  )' || true
    echo "$summary: ok"
}

# The whole run is one function, read in full before it starts, and nothing
# after it is read: the script may be edited or checked out anew while a long
# run is going.
main "$@"; exit
