#!/usr/bin/env bash
# The bash completion offers exactly the options of the built tool's --help,
# any file when encoding and only .kovra files and folders in the modes that
# read streams. Usage: completion_test.sh KOVRA COMPLETION_SCRIPT
set -euo pipefail
kovra=$(realpath "$1") script=$(realpath "$2")
export LC_ALL=C
source "$(dirname "$0")/help_options.sh"
source "$script"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir sub
touch -- -data notes.txt a.kovra 'with space.kovra' sub/x.kovra sub/y.txt

# Completes the command line given as words (the last one is being typed) and
# prints the offers sorted, separated by '|'.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _kovra 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|'
}

all='-data|a.kovra|notes.txt|sub|with space.kovra'
streams='a.kovra|sub|with space.kovra'
failed=0
check() {
    local expected=$1; shift
    local got
    got=$(complete_words "$@")
    if [[ $got != "$expected" ]]; then
        echo "completing '$*': expected '$expected', got '$got'"; failed=1
    fi
}

check "$all"            kovra ''
check "$all"            kovra -f ''
check "$streams"        kovra -d ''
check "$streams"        kovra --decode ''
check "$streams"        kovra -t ''
check "$streams"        kovra -l ''
check "$streams"        kovra -dc ''
check "$streams"        kovra -fd ''
check "$streams"        kovra -T4 -d ''
check "$streams"        kovra --decompress ''
check "$streams"        kovra -rd ''
check "$streams"        kovracat ''
check "$streams"        unkovra -f ''
check "$all"            kovra -z ''
check "$all"            kovra -o ''
check "$all"            kovra -d -o ''
check "$all"            kovra -o dir ''
check "$all"            kovra -fo dir ''
check "$all"            kovra -T 2 ''
check "$all"            kovra -- -d ''
check "$streams"        kovra -d -- ''
check 'a.kovra'         kovra -d a
check 'sub/x.kovra'     kovra -d sub/
check 'sub/x.kovra|sub/y.txt' kovra sub/
check '--decode|--decompress' kovra --de
check '--max-size'      kovra -d --ma
check '-data'           kovra -- -d
check ''                kovra --max-size ''
check '0|1|16|2|4|8'    kovra -T ''

expected_options=$(help_options "$kovra" | paste -sd '|')
check "$expected_options" kovra -
exit $failed
