# bash completion for vesk                                 -*- shell-script -*-
#
# Options after a dash; -m takes a pair kind; -e, -t and -E take a disk:
# on a host image ($VESK_ROOT set) a host disk name cXtY from its whole-disk
# nodes of /dev/rdsk, on Linux the kernel's name of a disk the program shows
# (sdX, or /dev/sdX once a slash is typed); -f and --metrics take a file,
# --capture a directory; -w, --jobs and --timeout take a word of their own.

_vesk_disks()
{
    local dir node name
    if [ -n "${VESK_ROOT-}" ]; then
        dir="${VESK_ROOT%/}/dev/rdsk"
        [ -d "$dir" ] || return 0
        for node in "$dir"/*d0p0; do
            [ -e "$node" ] || [ -L "$node" ] || continue
            name=${node##*/}
            printf '%s\n' "${name%d0p0}"
        done
        return 0
    fi
    # The disks of the sd driver below a PCI function and not on USB.
    dir="${VESK_LINUX_ROOT%/}/sys/block"
    [ -d "$dir" ] || return 0
    for node in "$dir"/sd*; do
        [ -L "$node" ] || continue
        name=$(readlink -f -- "$node")
        [[ $name == */devices/pci* && $name != */usb* ]] || continue
        printf '%s\n' "${node##*/}"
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
        if [[ -z ${VESK_ROOT-} && $cur == /* ]]; then
            COMPREPLY=($(compgen -W "$(_vesk_disks | sed 's|^|/dev/|')" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(_vesk_disks)" -- "$cur"))
        fi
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
