#!/usr/bin/env bash
# The manual page renders without a single warning and names every option
# that the built tool's --help shows. Usage: man_page_test.sh KOVRA PAGE
set -euo pipefail
kovra=$1 page=$2
source "$(dirname "$0")/help_options.sh"

failed=0
warnings=$(groff -ww -man -z -rCHECKSTYLE=3 "$page" 2>&1)
if [[ -n $warnings ]]; then
    echo "groff warns about $page:"; echo "$warnings"; failed=1
fi

# Plain text as a reader sees it; in ASCII both \- and - come out as '-'.
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
options=$(help_options "$kovra")
[[ $(wc -l <<<"$options") -ge 10 ]] || { echo "too few options read from --help:"; echo "$options"; exit 1; }
while read -r option; do
    if ! grep -qE -- "(^|[^-[:alnum:]])${option}([^-[:alnum:]]|$)" <<<"$text"; then
        echo "the manual page does not mention $option"; failed=1
    fi
done <<<"$options"

# The synopsis names every option, in its short or its long form.
synopsis=$(awk '/^SYNOPSIS/ {on = 1; next} /^[A-Z]/ {on = 0} on' <<<"$text")
while read -r names; do
    found=0
    for option in ${names//,/ }; do
        grep -qE -- "(^|[^-[:alnum:]])${option}([^-[:alnum:]]|$)" <<<"$synopsis" && found=1
    done
    if [[ $found == 0 ]]; then
        echo "the synopsis does not name $names"; failed=1
    fi
done < <("$kovra" --help | awk '/^[ \t]*--?[A-Za-z]/ {print $1}')
exit $failed
