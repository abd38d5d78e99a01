#!/usr/bin/env bash
# Checks that every C++ source and header of the repository is formatted as .clang-format says.
# With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find bench editor engine plugin resources tests -name '*.cpp' -o -name '*.h' | sort)
fi
[ ${#files[@]} -gt 0 ] || { echo "no C++ files found" >&2; exit 1; }

if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi

if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "Not formatted as .clang-format says; scripts/check-format.sh --fix formats them." >&2
    exit 1
fi
echo "${#files[@]} C++ files formatted as .clang-format says"
