#!/usr/bin/env bash
# Fails when code outside common/base/debuglog.cpp writes an "Exception in" text itself: every
# exception line of the debug log comes from LogException, which writes "Exception in " + where +
# " " + message, one form in one place. Also fails when a caller hands LogException a "where" that
# ends in a colon, which would make a second form ("Exception in X : message").
# Comment lines are not code and may quote the form.
# Works on a copy of the tree without git (the sources are found by their folders).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

folders=()
for f in platform common network plugins sharing chat desktop shellext tools; do
    [[ -d $f ]] && folders+=("$f")
done

# grep -rn prints "file:line:text"; a text that starts with // is a comment.
code_lines_with() {
    { grep -rnE --include='*.cpp' --include='*.h' -e "$1" "${folders[@]}" || true; } |
        grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' |
        grep -v '^common/base/debuglog\.cpp:' || true
}

status=0
found=$(code_lines_with '"Exception in')
if [[ -n $found ]]; then
    echo "Exception lines are written by LogException (common/base/debuglog.h) only; these write one by hand:" >&2
    echo "$found" >&2
    status=1
fi
found=$(code_lines_with 'LogException\(.*:",')
if [[ -n $found ]]; then
    echo "LogException writes where + \" \" + message; these give it a where that ends in a colon:" >&2
    echo "$found" >&2
    status=1
fi
exit $status
