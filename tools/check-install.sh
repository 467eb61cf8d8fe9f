#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what the desktop reads from it: the program
# and its plug-ins in the usual layout, the launcher entry (desktop-file-validate), the AppStream
# metainfo (appstreamcli validate), the icons, the manual page, and the file managers' launchers.
#   tools/check-install.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: tools/check-install.sh BUILD_DIR}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
need() {
    if [[ ! -e $prefix/$1 ]]; then
        echo "missing after install: $1" >&2
        failed=1
    fi
}
libdir=$(cd "$prefix" && ls -d lib/*/quorvel lib/quorvel lib64/quorvel 2>/dev/null | head -n1 || true)
need bin/quorvel
need "${libdir:-lib/quorvel}/libtessaly.so"
need "${libdir:-lib/quorvel}/libmurmex.so"
need share/applications/org.quorvel.Quorvel.desktop
need share/metainfo/org.quorvel.Quorvel.metainfo.xml
need share/icons/hicolor/scalable/apps/quorvel.svg
for size in 16 22 24 32 48 64 128 256; do
    need "share/icons/hicolor/${size}x${size}/apps/quorvel.png"
done
if [[ ! -e $prefix/share/man/man1/quorvel.1.gz && ! -e $prefix/share/man/man1/quorvel.1 ]]; then
    echo "missing after install: share/man/man1/quorvel.1" >&2
    failed=1
fi

# The launchers of Dolphin and Nemo start the share dialog of this install, whatever its prefix.
need bin/shellwick-share
for launcher in share/kio/servicemenus/quorvel-share.desktop share/nemo/actions/quorvel-share.nemo_action; do
    need "$launcher"
    if [[ -e $prefix/$launcher ]] && ! grep -qxF "Exec=$prefix/bin/shellwick-share -- %F" "$prefix/$launcher"; then
        echo "$launcher does not start $prefix/bin/shellwick-share: $(grep '^Exec=' "$prefix/$launcher")" >&2
        failed=1
    fi
done

desktop-file-validate "$prefix/share/applications/org.quorvel.Quorvel.desktop" || failed=1
appstreamcli validate --no-net "$prefix/share/metainfo/org.quorvel.Quorvel.metainfo.xml" || failed=1

if ((failed)); then
    echo "install check failed" >&2
    exit 1
fi
echo "install check passed ($prefix)"
