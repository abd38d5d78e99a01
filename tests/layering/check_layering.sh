#!/usr/bin/env bash
# Checks of the build's layers, run by ctest:
#   include-path FORBIDDEN DIR...
#       no include folder DIR is FORBIDDEN or inside it;
#   references NM --objects FILE... --allowed FILE... --forbidden FILE...
#       no symbol that the objects leave undefined is defined by the forbidden files, apart from
#       those that the objects or the allowed files define as well (inline code, templates);
#   module-code-once MAP...
#       in each linker map, every framework module object comes from one place only.
set -euo pipefail
export LC_ALL=C

fail()
{
    echo "FAILED: $*" >&2
    exit 1
}

check_include_path()
{
    local forbidden dir
    forbidden=$(realpath -m "$1")
    shift
    [ $# -gt 0 ] || fail "no include folders given"
    for dir in "$@"; do
        case "$(realpath -m "$dir")/" in
            "$forbidden"/*) fail "include folder $dir is in $forbidden" ;;
        esac
    done
    echo "$# include folders, none in $forbidden"
}

check_references()
{
    local nm=$1 kind=""
    local -a objects=() allowed=() forbidden=()
    shift
    for arg in "$@"; do
        case "$arg" in
            --objects | --allowed | --forbidden) kind=$arg ;;
            *)
                case "$kind" in
                    --objects) objects+=("$arg") ;;
                    --allowed) allowed+=("$arg") ;;
                    --forbidden) forbidden+=("$arg") ;;
                    *) fail "argument $arg before --objects, --allowed or --forbidden" ;;
                esac
                ;;
        esac
    done
    [ ${#objects[@]} -gt 0 ] && [ ${#forbidden[@]} -gt 0 ] || fail "no objects or no forbidden files given"

    local work
    work=$(mktemp -d)
    trap 'rm -rf "$work"' RETURN

    # POSIX format: "name type value size"; archive member headers have one field.
    "$nm" --undefined-only --format=posix "${objects[@]}" | awk 'NF >= 2 && $2 == "U" { print $1 }' \
        | sort -u > "$work/undefined"
    "$nm" --defined-only --extern-only --format=posix "${objects[@]}" "${allowed[@]}" \
        | awk 'NF >= 2 { print $1 }' | sort -u > "$work/allowed"
    "$nm" --defined-only --extern-only --format=posix "${forbidden[@]}" \
        | awk 'NF >= 2 { print $1 }' | sort -u | comm -23 - "$work/allowed" > "$work/forbidden"

    [ -s "$work/undefined" ] || fail "the objects leave nothing undefined: nothing was checked"
    comm -12 "$work/undefined" "$work/forbidden" > "$work/hits"
    if [ -s "$work/hits" ]; then
        echo "References into forbidden code:" >&2
        c++filt < "$work/hits" | head -50 >&2
        fail "$(wc -l < "$work/hits") references from ${objects[*]}"
    fi
    echo "$(wc -l < "$work/undefined") undefined symbols in ${#objects[@]} objects, none defined only by" \
         "the $(wc -l < "$work/forbidden") symbols of the forbidden files"
}

check_module_code_once()
{
    local map modules duplicates
    [ $# -gt 0 ] || fail "no linker maps given"
    for map in "$@"; do
        [ -f "$map" ] || fail "no linker map $map"
        # Archive members pulled in ("archive(member)" opening a line of the first section) and
        # objects loaded directly ("LOAD object").
        modules=$(awk '
            /^Archive member included/ { members = 1; next }
            /^(Discarded input sections|Memory Configuration|Allocating common symbols)/ { members = 0 }
            members && /^[^ \t]/ { print $1 }
            /^LOAD / { print $2 }' "$map" \
            | grep -E '(^|[/(])juce_[A-Za-z0-9_]+\.(c|cpp|mm)\.o\)?$' | sort -u || true)
        [ -n "$modules" ] || fail "$map lists no framework module object"
        duplicates=$(sed -E 's/.*[/(]//; s/\)$//' <<< "$modules" | sort | uniq -d)
        if [ -n "$duplicates" ]; then
            grep -F "$duplicates" <<< "$modules" >&2 || true
            fail "$(basename "$map"): module code linked more than once: $duplicates"
        fi
        echo "$(basename "$map" .map): $(wc -l <<< "$modules") module objects, each once"
    done
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
    include-path) check_include_path "$@" ;;
    references) check_references "$@" ;;
    module-code-once) check_module_code_once "$@" ;;
    *) fail "usage: $0 include-path|references|module-code-once ..." ;;
esac
