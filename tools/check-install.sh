#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what the desktop reads from it: the program
# and its plug-ins in the usual layout, the launcher entry (desktop-file-validate), the AppStream
# metainfo (appstreamcli validate), the icons, the manual pages, and the file managers' launchers
# (Dolphin's service menu by the keys KDE reads).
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
for page in quorvel shellwick-share; do
    if [[ ! -e $prefix/share/man/man1/$page.1.gz && ! -e $prefix/share/man/man1/$page.1 ]]; then
        echo "missing after install: share/man/man1/$page.1" >&2
        failed=1
    fi
done

# The launchers of Dolphin and Nemo start the share dialog of this install, whatever its prefix.
need bin/shellwick-share
for launcher in share/kio/servicemenus/quorvel-share.desktop share/nemo/actions/quorvel-share.nemo_action; do
    need "$launcher"
    if [[ -e $prefix/$launcher ]] && ! grep -qxF "Exec=$prefix/bin/shellwick-share -- %F" "$prefix/$launcher"; then
        echo "$launcher does not start $prefix/bin/shellwick-share: $(grep '^Exec=' "$prefix/$launcher")" >&2
        failed=1
    fi
done

# Dolphin's service menu is KDE's own kind of entry (Type=Service), which desktop-file-validate
# does not know (it refuses the type, MimeType=all/all; and Actions outside an application): its
# keys are checked here as KDE reads them. In the system's folder it need not be executable.
servicemenu=$prefix/share/kio/servicemenus/quorvel-share.desktop
if [[ -e $servicemenu ]]; then
    if ! problems=$(python3 - "$servicemenu" <<'PYTHON'
import configparser, sys
entry = configparser.ConfigParser(interpolation=None, strict=True)
entry.optionxform = str
entry.read(sys.argv[1], encoding="utf-8")
main = entry["Desktop Entry"] if entry.has_section("Desktop Entry") else {}
wants = {"Type": "Service", "X-KDE-ServiceTypes": "KonqPopupMenu/Plugin", "MimeType": "all/all;"}
problems = ["%s=%s, not %s" % (k, main.get(k), v) for k, v in wants.items() if main.get(k) != v]
actions = [a for a in main.get("Actions", "").split(";") if a]
if not actions:
    problems.append("no Actions")
for action in actions:
    group = "Desktop Action " + action
    if not entry.has_section(group):
        problems.append("no [%s]" % group)
    elif not entry[group].get("Name") or not entry[group].get("Exec"):
        problems.append("[%s] has no Name or no Exec" % group)
print("; ".join(problems))
sys.exit(1 if problems else 0)
PYTHON
    ); then
        echo "share/kio/servicemenus/quorvel-share.desktop: $problems" >&2
        failed=1
    fi
    if [[ -x $servicemenu ]]; then
        echo "share/kio/servicemenus/quorvel-share.desktop is executable" >&2
        failed=1
    fi
fi

desktop-file-validate "$prefix/share/applications/org.quorvel.Quorvel.desktop" || failed=1
appstreamcli validate --no-net "$prefix/share/metainfo/org.quorvel.Quorvel.metainfo.xml" || failed=1

if ((failed)); then
    echo "install check failed" >&2
    exit 1
fi
echo "install check passed ($prefix)"
