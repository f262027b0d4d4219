# bash completion for vardenix-check
_vardenix_check()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --ext)
            COMPREPLY=($(compgen -W 'xml svg xsl xslt xsd rss atom xhtml' -- "$cur"))
            return
            ;;
        --files-from | --valid-out | --invalid-out)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        -j | --jobs)
            COMPREPLY=($(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 4)")" -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-h --help -V --version --ext --files-from --records --errors
            --valid-out --invalid-out --json -j --jobs' -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _vardenix_check vardenix-check
