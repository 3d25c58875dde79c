# bash completion for kovra                                -*- shell-script -*-
#
# Completes options, the values some options take, and file names: any file
# when encoding, and only .kovra files (and folders) after -d, -t or -l, which
# read streams, and for kovracat and unkovra. Installed as bash-completion/completions/kovra; the tests check
# that the options below are those of `kovra --help`.

_kovra_options='-h --help -d --decode --decompress --uncompress -z --compress -t --test -l --list -b --bench
    -o --output -c --stdout -f --force --rm -k --keep --frame --bare --block-size --no-index -T --threads --max-size --memory
    -r --recursive --progress --no-progress -v --verbose -q --quiet -V --version
    -1 --fast -2 -3 -4 -5 -6 -7 -8 -9 --best --exact'

# Whether the words before the cursor ask for a mode that reads streams
# (kovracat and unkovra always do).
_kovra_reads_streams() {
    local i word rest letter
    [[ ${COMP_WORDS[0]##*/} == kovracat || ${COMP_WORDS[0]##*/} == unkovra ]] && return 0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --) return 1 ;;
            --decode | --decompress | --uncompress | --test | --list) return 0 ;;
            -o | --output | -T | --threads | --max-size | --memory | --block-size) ((i++)) ;;  # skip the value
            --*) ;;
            -?*)
                # A cluster of short options such as -dc. Letters after -o or
                # -T are that option's value; when none follow, the next word is.
                rest=${word#-}
                while [[ -n $rest ]]; do
                    letter=${rest:0:1}
                    rest=${rest:1}
                    case $letter in
                        d | t | l) return 0 ;;
                        o | T)
                            [[ -z $rest ]] && ((i++))
                            break
                            ;;
                    esac
                done
                ;;
        esac
    done
    return 1
}

# Whether a lone -- before the cursor ended the options.
_kovra_after_options_end() {
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && return 0
    done
    return 1
}

_kovra_files() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    if [[ $1 == streams ]]; then
        COMPREPLY=($(compgen -f -X '!*.kovra' -- "$cur") $(compgen -d -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

_kovra() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    case $prev in
        -o | --output)
            _kovra_files any
            return
            ;;
        -T | --threads)
            COMPREPLY=($(compgen -W '0 1 2 4 8 16' -- "$cur"))
            return
            ;;
        --block-size)
            COMPREPLY=($(compgen -W '64K 128K 256K 512K 1M 2M 4M 8M 16M 32M 64M' -- "$cur"))
            return
            ;;
        --max-size | --memory)
            return  # a number of bytes, with an optional unit: nothing to offer
            ;;
    esac

    if [[ $cur == -* ]] && ! _kovra_after_options_end; then
        COMPREPLY=($(compgen -W "$_kovra_options" -- "$cur"))
        return
    fi
    if _kovra_reads_streams; then
        _kovra_files streams
    else
        _kovra_files any
    fi
}

complete -F _kovra kovra kovracat unkovra
