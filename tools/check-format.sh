#!/usr/bin/env bash
# Fails when a C++ source of the tree does not match the committed .clang-format: its layout and
# the order of its includes (own header, project, Qt, other libraries and the system, the standard
# library; sorted within each block).
#   tools/check-format.sh          list the files that differ, exit 1 if any
#   tools/check-format.sh --fix    rewrite them in place
# Works on a copy of the tree without git (the sources are found by their folders).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

format=${CLANG_FORMAT:-}
if [[ -z $format ]]; then
    for candidate in clang-format clang-format-14 clang-format-15 clang-format-16; do
        if command -v "$candidate" >/dev/null; then
            format=$candidate
            break
        fi
    done
fi
if [[ -z $format ]]; then
    echo "check-format: clang-format is not installed" >&2
    exit 2
fi

mapfile -d '' files < <(find bench chat common desktop network platform plugins sharing shellext tests tools \
    -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if [[ ${1:-} == --fix ]]; then
    "$format" -i "${files[@]}"
    exit 0
fi

# Sixteen files to one clang-format (its start costs more than a file), several at once; only a
# group that differs is looked at file by file, so the files that differ are listed.
jobs=$(nproc 2>/dev/null || echo 2)
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -n 16 sh -c '
    "$0" --dry-run -Werror "$@" >/dev/null 2>&1 && exit 0
    for f; do
        "$0" --dry-run -Werror "$f" >/dev/null 2>&1 || echo "not formatted: $f (tools/check-format.sh --fix)"
    done' "$format")
if [[ -n $bad ]]; then
    echo "$bad" | sort
    exit 1
fi
