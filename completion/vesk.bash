# bash completion for vesk                                 -*- shell-script -*-
#
# Options after a dash; -m takes a pair kind; -e, -t and -E take a host disk
# name cXtY from the whole-disk nodes of /dev/rdsk (inside $VESK_ROOT when it
# is set); -f and --metrics take a file, --capture a directory; -w, --jobs and
# --timeout take a word of their own.

_vesk_disks()
{
    local dir="${VESK_ROOT%/}/dev/rdsk" node name
    [ -d "$dir" ] || return 0
    for node in "$dir"/*d0p0; do
        [ -e "$node" ] || [ -L "$node" ] || continue
        name=${node##*/}
        printf '%s\n' "${name%d0p0}"
    done
}

_vesk()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case $prev in
    -m)
        COMPREPLY=($(compgen -W 'adjacent cross front2back diagonal' -- "$cur"))
        return 0
        ;;
    -e|-t|-E)
        COMPREPLY=($(compgen -W "$(_vesk_disks)" -- "$cur"))
        return 0
        ;;
    -f|--metrics)
        COMPREPLY=($(compgen -f -- "$cur"))
        return 0
        ;;
    --capture)
        COMPREPLY=($(compgen -d -- "$cur"))
        return 0
        ;;
    -w|--jobs|--timeout)
        return 0
        ;;
    esac
    if [[ $cur == -* || -z $cur ]]; then
        COMPREPLY=($(compgen -W '-a -b -B -c -d -D -e -E -f -g -h -i -I -j -K
            -l -m -n -o -O -p -q -r -R -s -t -T -V -w -x -X -z --json --metrics --help --version
            --jobs --timeout --capture --redact' -- "$cur"))
    fi
    return 0
}
complete -F _vesk vesk
