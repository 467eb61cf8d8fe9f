#!/usr/bin/env bash
# Fails when a caller hands LogException a text that already starts "Exception in": LogException
# writes that prefix itself, so such a line would read "Exception in Exception in ...". The prefix
# of every exception line of the debug log is written in one place.
# Works on a copy of the tree without git (the sources are found by their folders).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

folders=()
for f in platform common network plugins sharing chat desktop shellext tools; do
    [[ -d $f ]] && folders+=("$f")
done
if found=$(grep -rnE --include='*.cpp' --include='*.h' \
    'LogException\((std::string\()?"Exception in' "${folders[@]}"); then
    echo "LogException adds \"Exception in \" itself; these callers pass it again:" >&2
    echo "$found" >&2
    exit 1
fi
