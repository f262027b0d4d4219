# bash completion for vardenix-check
_vardenix_check()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --ext)
            COMPREPLY=($(compgen -W 'xml xsd xsl xslt svg rng sch xhtml xht xlf xliff tmx wsdl wadl kml gpx gml osm plist ui qrc ts gir glade csproj vbproj fsproj vcxproj props targets resx xaml nuspec wxs pom iml fodt fods fodp fodg mml rdf owl opf ncx musicxml dbk dita ditamap fo rss atom xspf x3d dae graphml storyboard xib' -- "$cur"))
            return
            ;;
        --files-from | --valid-out | --invalid-out | --summary-out | -o | --output | --config)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        -f | --format)
            COMPREPLY=($(compgen -W 'compiler json records github sarif junit checkstyle gitlab' -- "$cur"))
            return
            ;;
        --color)
            COMPREPLY=($(compgen -W 'auto always never' -- "$cur"))
            return
            ;;
        --schema)
            COMPREPLY=($(compgen -f -X '!*.@(dtd|xsd|rng|DTD|XSD|RNG)' -- "$cur") $(compgen -d -- "$cur"))
            return
            ;;
        --exclude | --stdin-name | --shard | --timeout | --max-memory | --max-entry-size | --max-archive-size)
            return
            ;;
        -j | --jobs)
            COMPREPLY=($(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 4)")" -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-h --help -V --version -f --format -o --output --ext --exclude --hidden --force-exclude
            --files-from -0 --null --stdin-name --records --json --errors --valid-out --invalid-out --summary-out --strict-names
            --validate --schema --config --no-config --xinclude --archives --max-entry-size --max-archive-size --shard -j --jobs --timeout --max-memory -q --quiet --color' -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _vardenix_check vardenix-check
