# bash completion for tarnwick-cli
#
# Commands and options are read from the tool's own --help, so that the
# completion offers exactly what the installed version takes.

_tarnwick_cli_words()
{
    # $1: the command, or empty for the tool's commands and common options
    if [[ -z $1 ]]; then
        "$_tarnwick_cli_program" --help 2>/dev/null |
            sed -n -e '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' -e 's/^  \(-[a-zA-Z-]*, \)\{0,1\}\(--[a-z-]*\).*/\2/p'
    else
        "$_tarnwick_cli_program" "$1" --help 2>/dev/null | grep -o -e '--[a-z][a-z-]*' | sort -u
        echo --help
    fi
}

_tarnwick_cli()
{
    local cur prev words cword
    _init_completion || return
    local _tarnwick_cli_program=${words[0]}

    case $prev in
        --as)
            # the choices the usage lists as --as a|b|c
            local choices
            choices=$("$_tarnwick_cli_program" export --help 2>/dev/null | grep -o -e '--as [a-z|]*' | head -n 1)
            choices=${choices#--as }
            COMPREPLY=($(compgen -W "${choices//|/ }" -- "$cur"))
            return
            ;;
        --workdir)
            _filedir -d
            return
            ;;
        --to)
            # a folder for export, a file for merge
            local i
            for ((i = 1; i < cword; i++)); do
                [[ ${words[i]} == merge ]] && { _filedir; return; }
            done
            _filedir -d
            return
            ;;
    esac

    # The command is the first word that is neither an option nor the value
    # of --workdir.
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --workdir) ((i++)) ;;
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_tarnwick_cli_words "$command" | grep -e '^-')" -- "$cur"))
        return
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$(_tarnwick_cli_words "" | grep -v -e '^-')" -- "$cur"))
        return
    fi
    case $command in
        scan)
            # image files and devices
            _filedir
            ;;
    esac
}
complete -F _tarnwick_cli tarnwick-cli
