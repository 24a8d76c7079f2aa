# fish completion for orvolog-format: options, field names (also after a
# comma), message types, severities and ranges, output and time formats,
# colour modes, time zone names, the locales of the framework's bundle, the
# configured product short names, and files.

set -g __orvolog_format_completion_dir (dirname (status current-filename))

# The locales of the bundle "kivo" of the first resource folder that holds
# it: ORVOLOG_RES_PATH when set (as the tool takes it), else beside the
# command as typed, else beside this file. The root's texts are English,
# so it stands for en.
function __orvolog_format_locales
    set -l folders
    if set -q ORVOLOG_RES_PATH
        set folders $ORVOLOG_RES_PATH
    else
        set -l tool (command -s -- (commandline -opc)[1])
        if test -n "$tool"
            for folder in @ORVOLOG_COMPLETION_BIN_TO_RES_DIRS@
                set -a folders (dirname $tool)/$folder
            end
        end
        set -a folders $__orvolog_format_completion_dir/'@ORVOLOG_COMPLETION_TO_RES_DIR@'
    end
    for folder in $folders
        test -d $folder/kivo; or continue
        for res in $folder/kivo/*.res
            set -l name (basename $res .res)
            test $name = root; and set name en
            echo $name
        end
        return
    end
end

# The time zone names of the system's zoneinfo.
function __orvolog_format_zones
    set -l zones /usr/share/zoneinfo
    set -q TZDIR; and set zones $TZDIR
    begin
        echo UTC
        test -d $zones
        and find -L $zones -type f -name '[A-Z]*' ! -path "$zones/posix/*" ! -path "$zones/right/*" |
            string replace -- "$zones/" ''
    end | sort -u
end

# The severities (each one and the more severe ones), also as the end of
# a range after ".."; or the beginnings of ranges, "warning..".
function __orvolog_format_severities
    set -l head (commandline -ct | string replace -r -- '^--[^=]*=' '' | string match -r -- '^.*\.\.')
    printf "$head%s\n" @ORVOLOG_COMPLETION_SEVERITIES@
    test -n "$head"; or printf '%s..\n' @ORVOLOG_COMPLETION_SEVERITIES@
end

# The short names that --product takes: the tool typed is asked, with the
# --config of the command line, so they come from the configuration the
# tool would read.
function __orvolog_format_products
    set -l tokens (commandline -opc)
    set -l tool (command -s -- $tokens[1]); or return
    set -l args
    for i in (seq 2 (count $tokens))
        switch $tokens[$i]
            case -c --config
                set -l next (math $i + 1)
                test $next -le (count $tokens); and set args --config $tokens[$next]
            case '--config=*'
                set args $tokens[$i]
            case '-c?*'
                set args --config (string sub -s 3 -- $tokens[$i])
        end
    end
    $tool $args --complete-products 2>/dev/null
end

function __orvolog_format_fields
    string split ' ' -- '@ORVOLOG_COMPLETION_FIELDS@'
end

function __orvolog_format_types
    string split ' ' -- '@ORVOLOG_COMPLETION_TYPES@'
end

complete -c orvolog-format -s h -l help -d 'Print the options and exit'
complete -c orvolog-format -l version -d 'Print the version and exit'
complete -c orvolog-format -s f -l fields -x -a '(__fish_complete_list , __orvolog_format_fields)' -d 'Fields of each line'
complete -c orvolog-format -s l -l locale -x -a '(__orvolog_format_locales)' -d 'Locale of the labels and texts'
complete -c orvolog-format -s z -l tz -x -a '(__orvolog_format_zones)' -d 'Time zone of the date and time'
complete -c orvolog-format -s c -l config -r -F -d "The core's configuration file"
complete -c orvolog-format -l no-config -d 'Read no configuration'
complete -c orvolog-format -l l10n-dir -x -a '(__fish_complete_directories)' -d 'Localization resource folder'
complete -c orvolog-format -l no-handle -d 'Format without a handle'
complete -c orvolog-format -s o -l output -r -F -d 'Write the lines to a file'
complete -c orvolog-format -s S -l since -x -a '@ORVOLOG_COMPLETION_TIME_WORDS@' -d 'Only records at this time or later'
complete -c orvolog-format -s U -l until -x -a '@ORVOLOG_COMPLETION_TIME_WORDS@' -d 'Only records before this time'
complete -c orvolog-format -s p -l severity -x -a '(__orvolog_format_severities)' -d 'Only records of these severities'
complete -c orvolog-format -s t -l type -x -a '(__fish_complete_list , __orvolog_format_types)' -d 'Only records of these message types'
complete -c orvolog-format -l product -x -a '(__orvolog_format_products)' -d 'Only records of this product[:originator]'
complete -c orvolog-format -s g -l grep -x -d 'Only records whose body matches'
complete -c orvolog-format -s i -d 'Make --grep ignore case'
complete -c orvolog-format -l invert-grep -d 'Only records whose body does not match'
complete -c orvolog-format -s n -l lines -x -a all -d 'Only the last N records (or all)'
complete -c orvolog-format -s F -l follow -d 'Keep reading as the files grow'
complete -c orvolog-format -s R -l rotated -d "Read each file's rotated siblings first, oldest first"
complete -c orvolog-format -s r -l reverse -d 'Newest first'
complete -c orvolog-format -s m -l merge -d "Merge the files by the records' time"
complete -c orvolog-format -s j -l jobs -x -d 'Work on N threads'
complete -c orvolog-format -s O -l output-format -x -a '@ORVOLOG_COMPLETION_OUTPUT_FORMATS@' -d 'Form of the output'
complete -c orvolog-format -l time-format -x -a '@ORVOLOG_COMPLETION_TIME_FORMATS@' -d 'Form of the times'
complete -c orvolog-format -l color -l colour -x -a '@ORVOLOG_COMPLETION_COLOR_MODES@' -d 'When to colour'
complete -c orvolog-format -l raw -d "Print the library's lines unchanged"
complete -c orvolog-format -l line-buffered -d 'Write each line at once'
complete -c orvolog-format -l summary -f -a 'auto text json' -d 'Print counts on standard error at the end'
complete -c orvolog-format -l no-progress -d 'No progress line'
complete -c orvolog-format -l no-pager -d 'Do not page the lines on a terminal'
complete -c orvolog-format -l max-record-size -x -d 'Skip a record longer than SIZE (K, M, G)'
