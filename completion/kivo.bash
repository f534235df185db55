# bash completion for kivo(1): subcommands, their options, and serial devices where a command
# takes a DEVICE. Subcommands and options are read from `kivo --help` and `kivo COMMAND --help`
# of the kivo being completed, so they always match the version that will run.

# The options in a help text: every -x/--name in its usage lines and at the start of its option
# lines. An option followed by a word such as N, MS or <PATH> takes a value; it is printed as
# "--name=VALUE". A value given as its choices ("abs|delta") is printed as "--name={abs/delta}".
_kivo_help_options() {
    awk '
        tolower($0) ~ /^[[:space:]]*usage:/ { usage = 1 }
        /^[[:space:]]*$/ { usage = 0 }
        {
            text = ""
            if (usage) { text = $0; sub(/^[^:]*:/, "", text) }
            else if ($0 ~ /^[[:space:]]+-[^[:space:]]/) {
                text = $0; sub(/^[[:space:]]+/, "", text); sub(/  .*/, "", text)
            }
            # Choices keep together before "|" between alternatives ("DEVICE|--read") splits.
            rest = text; text = ""
            while (match(rest, /[a-z][a-z0-9]*(\|[a-z][a-z0-9]*)+/)) {
                choices = substr(rest, RSTART, RLENGTH); gsub(/\|/, "/", choices)
                text = text substr(rest, 1, RSTART - 1) "{" choices "}"
                rest = substr(rest, RSTART + RLENGTH)
            }
            text = text rest
            gsub(/[][|,]/, " ", text)
            n = split(text, w, /[[:space:]]+/)
            for (i = 1; i <= n; i++) {
                if (w[i] !~ /^--?[A-Za-z][A-Za-z0-9_-]*$/) continue
                v = (i < n && w[i + 1] ~ /^(<[^>]*>|[A-Z][A-Z0-9_]*|\{[a-z0-9\/]+\})$/) ? w[i + 1] : ""
                if (!(w[i] in seen) || v != "") seen[w[i]] = v
            }
        }
        END { for (o in seen) print (seen[o] == "" ? o : o "=" seen[o]) }'
}

# The positional arguments in the usage lines, in order: DEVICE, FILE, DATA, ... ("DATA..." is
# printed as DATA). A word in capitals right after an option is that option's value instead.
# Where the usage gives several forms (each line that starts with "kivo"), the first one's: the
# others are alternatives to it, not more arguments after it.
_kivo_help_positionals() {
    awk '
        tolower($0) ~ /^[[:space:]]*usage:/ { usage = 1 }
        /^[[:space:]]*$/ { usage = 0 }
        usage {
            text = $0; sub(/^[^:]*:/, "", text)
            if (text ~ /^[[:space:]]*kivo[[:space:]]/ && ++forms > 1) usage = 0
        }
        usage {
            gsub(/[][|,]/, " ", text)
            n = split(text, w, /[[:space:]]+/)
            for (i = 1; i <= n; i++) {
                if (w[i] ~ /^-/) { if (i < n && w[i + 1] ~ /^[A-Z<]/) i++; continue }
                word = w[i]; sub(/\.\.\.$/, "", word)
                if (word ~ /^[A-Z][A-Z0-9_]*$/) print word
            }
        }'
}

# Offers what a word of the given kind can be: devices, file names, one of its choices, or
# nothing (numbers, data).
_kivo_offer() {
    case $1 in
        "{"*"}")
            local choices=${1#"{"}
            choices=${choices%"}"}
            mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -W "${choices//\// }" -- "$2")
            ;;
        DEVICE | PATH | "<PATH>" | "<DEVICE>") _kivo_devices "$2" ;;
        FILE | "<FILE>") mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$2") ;;
    esac
}

# Serial devices: ports and USB adapters, pseudo-terminals (kivo line), stable by-id names.
_kivo_devices() {
    local cur=$1 d
    local nullglob
    nullglob=$(shopt -p nullglob)
    shopt -s nullglob
    for d in /dev/tty[A-Za-z]* /dev/pts/[0-9]* /dev/serial/by-id/*; do
        [[ $d == "$cur"* ]] && COMPREPLY+=("$d")
    done
    eval "$nullglob"
}

_kivo() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local kivo=${COMP_WORDS[0]}
    [[ $kivo == "~/"* ]] && kivo=$HOME/${kivo#"~/"}
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        # The commands of the "Commands:" block, and the options the help names as "kivo --x".
        local commands
        commands=$("$kivo" --help 2>/dev/null | awk '
            tolower($0) ~ /^[[:space:]]*commands:[[:space:]]*$/ { c = 1; next }
            /^[[:space:]]*$/ { c = 0 }
            c && /^[[:space:]]+[a-z]/ { print $1 }
            {
                line = $0
                while (match(line, /kivo --[a-z][a-z-]*/)) {
                    print substr(line, RSTART + 5, RLENGTH - 5)
                    line = substr(line, RSTART + RLENGTH)
                }
            }')
        mapfile -t COMPREPLY < <(compgen -W "$commands --help" -- "$cur")
        return
    fi

    local sub=${COMP_WORDS[1]} help options o
    help=$("$kivo" "$sub" --help 2>/dev/null) || return
    options=$(_kivo_help_options <<<"$help")

    # The value of an option: a device for DEVICE or PATH, a file for FILE, nothing to offer
    # for a number.
    for o in $options; do
        if [[ $o == "$prev="* ]]; then
            _kivo_offer "${o#*=}" "$cur"
            return
        fi
    done

    if [[ $cur == -* ]]; then
        local names=()
        for o in $options; do names+=("${o%%=*}"); done
        mapfile -t COMPREPLY < <(compgen -W "${names[*]} --help" -- "$cur")
        return
    fi

    # A positional word: the kind its place has in the usage line (replay FILE DEVICE, send
    # DEVICE ... DATA...).
    local i word positional=0 takes_value
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            takes_value=0
            for o in $options; do [[ $o == "$word="* ]] && takes_value=1; done
            ((i += takes_value))
        else
            ((positional++))
        fi
    done
    local kinds
    mapfile -t kinds < <(_kivo_help_positionals <<<"$help")
    if ((positional < ${#kinds[@]})); then
        _kivo_offer "${kinds[positional]}" "$cur"
    fi
}

complete -F _kivo kivo
