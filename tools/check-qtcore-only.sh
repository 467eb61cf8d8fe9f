#!/bin/sh
# Fails when one of the given programs or libraries needs a Qt library other than QtCore (QtGui,
# QtWidgets, ...): the engine below the windows links QtCore only, so the headless test peer and
# the shell extension's in-process server (loaded into file managers) bring no GUI library along.
# Usage: check-qtcore-only.sh BINARY...
status=0
for binary in "$@"; do
    if ! needed=$(readelf -d "$binary" 2>&1); then
        echo "cannot read $binary: $needed" >&2
        status=1
        continue
    fi
    gui=$(printf '%s\n' "$needed" | grep NEEDED | grep 'libQt6' | grep -v 'libQt6Core\.')
    if [ -n "$gui" ]; then
        echo "$binary needs libraries beyond QtCore:" >&2
        printf '%s\n' "$gui" >&2
        status=1
    else
        echo "$binary: QtCore only"
    fi
done
exit $status
