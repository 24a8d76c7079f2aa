# bash completion for orvolog-format: options, field names (also after a
# comma), message types, severities and ranges, output and time formats,
# colour modes, time zone names, the locales of the framework's bundle, the
# configured product short names, and files. It needs nothing of the
# bash-completion package.

# Where this script lies, and where the resource folder lies from here and
# from the tool's folder (installed, and in the build tree).
_orvolog_format_script_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" 2>/dev/null && pwd)
_orvolog_format_to_res_dir='@ORVOLOG_COMPLETION_TO_RES_DIR@'
_orvolog_format_bin_to_res_dirs=(@ORVOLOG_COMPLETION_BIN_TO_RES_DIRS@)

# The locales of the bundle "kivo" of the first resource folder that holds
# it: ORVOLOG_RES_PATH when set (as the tool takes it), else beside the
# command as typed ($1), else beside this script. One name a line; the
# root's texts are English, so it stands for en.
_orvolog_format_locales() {
    local folders=() tool folder res name
    if [[ -n ${ORVOLOG_RES_PATH+set} ]]; then
        folders=("$ORVOLOG_RES_PATH")
    else
        if tool=$(type -P -- "$1"); then
            for folder in "${_orvolog_format_bin_to_res_dirs[@]}"; do
                folders+=("${tool%/*}/$folder")
            done
        fi
        folders+=("$_orvolog_format_script_dir/$_orvolog_format_to_res_dir")
    fi
    for folder in "${folders[@]}"; do
        [[ -d $folder/kivo ]] || continue
        for res in "$folder"/kivo/*.res; do
            [[ -f $res ]] || continue
            name=${res##*/}
            name=${name%.res}
            [[ $name == root ]] && name=en
            printf '%s\n' "$name"
        done
        return
    done
}

# The short names that --product takes, one a line: the tool typed ($1)
# is asked, with the --config of the command line, so they come from the
# configuration the tool would read.
_orvolog_format_products() {
    local tool args=() i word
    tool=$(type -P -- "$1") || return
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            -c | --config)
                [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
                args=(--config "${COMP_WORDS[i + 1]}")
                ;;
            --config=?*) args=("$word") ;;
            -c?*) args=(--config "${word#-c}") ;;
        esac
    done
    "$tool" "${args[@]}" --complete-products 2>/dev/null
}

# The time zone names of the system's zoneinfo, read once a shell.
_orvolog_format_zone_names=
_orvolog_format_zones() {
    if [[ -z $_orvolog_format_zone_names ]]; then
        _orvolog_format_zone_names=$({
            echo UTC
            cd -- "${TZDIR:-/usr/share/zoneinfo}" 2>/dev/null &&
                find -L . -type f -name '[A-Z]*' ! -path './posix/*' ! -path './right/*' | sed 's|^\./||'
        } | sort -u)
    fi
    printf '%s\n' "$_orvolog_format_zone_names"
}

# COMPREPLY: the words of $2 that complete $1.
_orvolog_format_words() {
    mapfile -t COMPREPLY < <(compgen -W "$2" -- "$1")
}

# COMPREPLY: the files (-f) or folders (-d), as $1 says, that complete $2.
_orvolog_format_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen "$1" -- "$2")
}

# COMPREPLY for a comma-separated list: the last item of $1 completed from
# the words of $2 not chosen yet, after the items before it.
_orvolog_format_list() {
    local head= word
    [[ $1 == *,* ]] && head=${1%,*},
    COMPREPLY=()
    for word in $(compgen -W "$2" -- "${1##*,}"); do
        [[ ,$head == *,"$word",* ]] || COMPREPLY+=("$head$word")
    done
    compopt -o nospace 2>/dev/null
}

_orvolog_format() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev= option= prefix= i
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The option whose value is being completed. "--tz=Eur" is one word, or
    # three ("--tz", "=", "Eur") when COMP_WORDBREAKS holds "=", as it does
    # by default.
    if [[ $cur == = && $prev == --* ]]; then
        option=$prev cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == --* ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}
    else
        option=$prev
    fi
    # "--product PRODUCT:ORIG" is three words when COMP_WORDBREAKS holds
    # ":", as it does by default, and only what follows the ":" is replaced.
    local before=
    if [[ $cur == : ]] && ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == --product ]]; then
        option=--product before=$prev: cur=$prev:
    elif [[ $prev == : ]] && ((COMP_CWORD > 2)) && [[ ${COMP_WORDS[COMP_CWORD - 3]} == --product ]]; then
        option=--product before=${COMP_WORDS[COMP_CWORD - 2]}: cur=$before$cur
    fi

    case $option in
        -f | --fields) _orvolog_format_list "$cur" '@ORVOLOG_COMPLETION_FIELDS@' ;;
        -t | --type) _orvolog_format_list "$cur" '@ORVOLOG_COMPLETION_TYPES@' ;;
        -p | --severity)
            if [[ $cur == *..* ]]; then
                _orvolog_format_words "${cur##*..}" '@ORVOLOG_COMPLETION_SEVERITIES@'
                for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${cur%..*}..${COMPREPLY[i]}; done
            else
                # A severity means it and the more severe ones; "warning.."
                # begins a range.
                local severity ranges=
                for severity in @ORVOLOG_COMPLETION_SEVERITIES@; do ranges+=" $severity $severity.."; done
                _orvolog_format_words "$cur" "$ranges"
            fi
            ;;
        --product)
            _orvolog_format_words "$cur" "$(_orvolog_format_products "${COMP_WORDS[0]}")"
            [[ -n $before ]] && COMPREPLY=("${COMPREPLY[@]#"$before"}")
            ;;
        -O | --output-format) _orvolog_format_words "$cur" '@ORVOLOG_COMPLETION_OUTPUT_FORMATS@' ;;
        --time-format) _orvolog_format_words "$cur" '@ORVOLOG_COMPLETION_TIME_FORMATS@' ;;
        --color | --colour) _orvolog_format_words "$cur" '@ORVOLOG_COMPLETION_COLOR_MODES@' ;;
        -S | --since | -U | --until) _orvolog_format_words "$cur" '@ORVOLOG_COMPLETION_TIME_WORDS@' ;;
        -z | --tz) _orvolog_format_words "$cur" "$(_orvolog_format_zones)" ;;
        -l | --locale) _orvolog_format_words "$cur" "$(_orvolog_format_locales "${COMP_WORDS[0]}")" ;;
        -c | --config | -o | --output) _orvolog_format_files -f "$cur" ;;
        --l10n-dir) _orvolog_format_files -d "$cur" ;;
        -n | --lines) _orvolog_format_words "$cur" all ;;
        -g | --grep | -j | --jobs | --max-record-size) ;;
        *)
            if [[ $cur == -* ]]; then
                _orvolog_format_words "$cur" '-h --help --version
                    -f --fields -l --locale -z --tz -c --config --no-config --l10n-dir --no-handle -o --output
                    -S --since -U --until -p --severity -t --type --product -g --grep -i --invert-grep
                    -n --lines -F --follow -R --rotated -r --reverse -m --merge -j --jobs
                    -O --output-format --time-format --color --colour --raw --line-buffered
                    --summary --no-progress --no-pager --max-record-size'
            else
                _orvolog_format_files -f "$cur"
            fi
            ;;
    esac
    ((${#COMPREPLY[@]})) && [[ -n $prefix ]] && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    return 0
}

complete -F _orvolog_format orvolog-format
