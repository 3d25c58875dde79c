# Sourced by the tests of the manual page and the completion: prints every
# option name that `kovra --help` shows, one per line (-d and --decode apart).
help_options() {
    local help
    help=$("$1" --help) || { echo "help_options: $1 --help failed" >&2; return 1; }
    awk '/^ +-/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }' <<<"$help" | sort -u
}
