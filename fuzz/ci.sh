#!/usr/bin/env bash
# Short fuzz runs for CI: every target for KOVRA_FUZZ_SECONDS (default 60)
# seconds, as many at once as there are cores (KOVRA_FUZZ_JOBS to choose),
# then each run's report and one summary line per run, in a fixed order.
# Exits non-zero if any target found a problem or failed to build.
set -uo pipefail
cd "$(dirname "$0")/.."

# The runs, in the order their reports are printed: "target path", the path
# being the decoder path KOVRA_DECODER names (empty: the processor's choice).
list_runs() {
    local target path
    for target in $(fuzz/run.sh --list); do
        echo "$target "
        # The decoder has a path per instruction set. The target checks every
        # one this machine runs on each input; here KovraDecode itself runs
        # on each that it would not pick by itself.
        if [ "$target" = decode ]; then
            for path in $(lesser_decoder_paths); do echo "$target $path"; done
        fi
    done
}

# Runs one target on one decoder path, its output and exit status kept in
# files named after the run's number.
run_one() {
    local number=$1 target=$2 path=$3 status=0
    KOVRA_DECODER=$path fuzz/run.sh "$target" "$seconds" >"$results/$number.out" 2>&1 || status=$?
    echo "$status" >"$results/$number.status"
}

# The decoder paths this machine runs besides the best one, which
# KovraDecode picks by itself.
lesser_decoder_paths() {
    local flags
    flags=" $(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null) "
    echo portable
    [[ $flags == *" avx512bw "* && $flags == *" avx512vl "* && $flags == *" avx2 "* && $flags == *" bmi2 "* ]] &&
        echo avx2
}

main() {
    seconds=${KOVRA_FUZZ_SECONDS:-60}
    local at_once=${KOVRA_FUZZ_JOBS:-$(nproc)}
    [[ $at_once =~ ^[1-9][0-9]*$ ]] || { echo "ci.sh: KOVRA_FUZZ_JOBS must be a positive whole number" >&2; exit 2; }
    export KOVRA_FUZZ_STATS=1  # targets that count what they feed print it
    results=$(mktemp -d)
    trap 'rm -rf "$results"' EXIT

    local runs=() number running=0
    mapfile -t runs < <(list_runs)
    echo "== fuzzing ${#runs[@]} runs of ${seconds}s, $at_once at a time"
    for number in "${!runs[@]}"; do
        if [ "$running" -ge "$at_once" ]; then
            wait -n
            running=$((running - 1))
        fi
        read -r target path <<<"${runs[$number]} "
        echo "-- started $target${path:+ (decoder path: $path)}"
        run_one "$number" "$target" "$path" &
        running=$((running + 1))
    done
    wait

    local summaries=() failed=0 status output label
    for number in "${!runs[@]}"; do
        read -r target path <<<"${runs[$number]} "
        label=$target${path:+ (decoder path: $path)}
        output=$(cat "$results/$number.out")
        status=$(cat "$results/$number.status" 2>/dev/null || echo "none")
        printf '%s\n' "$output"
        if [ "$status" = 0 ]; then
            summaries+=("${path:+[$path] }$(tail -n 1 <<<"$output")")
        else
            failed=1
            summaries+=("$label: FAILED, run.sh exited with $status; its last line: $(tail -n 1 <<<"$output")")
        fi
    done

    echo "== fuzz summary"
    printf '  %s\n' "${summaries[@]}"
    if [ "$failed" -ne 0 ]; then
        echo "fuzzing found problems: see the reports above and fuzz/artifacts/"
        exit 1
    fi
    echo "fuzzing found no problems"
}

# Read in full before it runs, so a checkout during the runs cannot change it.
main "$@"; exit
