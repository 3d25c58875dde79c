#!/usr/bin/env bash
# Short fuzz runs for CI: every target for KOVRA_FUZZ_SECONDS (default 60)
# seconds, one after the other, then one summary line per target. Exits
# non-zero if any target found a problem or failed to build.
set -uo pipefail
cd "$(dirname "$0")/.."

# Runs one target, on the decoder path KOVRA_DECODER names (empty: the
# processor's choice), and adds its summary line.
run_target() {
    local target=$1 path=$2 output status label
    label=$target${path:+ (decoder path: $path)}
    output=$(KOVRA_DECODER=$path fuzz/run.sh "$target" "$seconds" 2>&1)
    status=$?
    printf '%s\n' "$output"
    if [ "$status" -eq 0 ]; then
        summaries+=("${path:+[$path] }$(tail -n 1 <<<"$output")")
    else
        failed=1
        summaries+=("$label: FAILED, run.sh exited with $status; its last line: $(tail -n 1 <<<"$output")")
    fi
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
    export KOVRA_FUZZ_STATS=1  # targets that count what they feed print it
    summaries=()
    failed=0
    for target in $(fuzz/run.sh --list); do
        run_target "$target" ""
        # The decoder has a path per instruction set. The target checks every
        # one this machine runs on each input; here KovraDecode itself runs
        # on each that it would not pick by itself.
        if [ "$target" = decode ]; then
            for path in $(lesser_decoder_paths); do run_target "$target" "$path"; done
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
