# Sourced by the tests of the manual page and the completion: prints every
# option name that `kovra --help` shows, one per line (-d and --decode apart).
# An option line starts, after any indentation, with its names, such as
# "-d,--decode" or "-d, --decode"; the first word that is not a name ends them.
help_options() {
    local help
    help=$("$1" --help) || { echo "help_options: $1 --help failed" >&2; return 1; }
    awk '/^[ \t]*--?[A-Za-z0-9]/ {
        for (i = 1; i <= NF && $i ~ /^-/; i++) {
            n = split($i, names, ",")
            for (j = 1; j <= n; j++)
                if (names[j] ~ /^--?[A-Za-z0-9][-A-Za-z0-9]*$/) print names[j]
        }
    }' <<<"$help" | sort -u
}
