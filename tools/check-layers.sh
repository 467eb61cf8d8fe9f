#!/usr/bin/env bash
# Fails when a source includes a header of a layer above its own. The folders of common/ and
# desktop/ are libraries stacked one way; a static library does not stop a header from being
# included the wrong way, so this check does.
#   common/:  base <- xml, crypto <- db <- settings <- services
#   desktop/: controls <- dialogs <- friends <- downloads <- chat <- contacts, account, popups,
#             inbox, shares, find (ads also on contacts) <- mainwindow <- app <- main.cpp
#   activity (the idle monitor's library, loaded by mainwindow at run time, not linked) uses no
#   other folder of desktop/, and no folder includes it;
#   the shell extension's share dialog (shellext/ui) uses controls, dialogs, friends and downloads;
#   nothing of the engine includes desktop/.
# A folder of common/ or desktop/ with sources but no place below fails the check: a new folder is
# given its layer, never left unchecked.
# Works on a copy of the tree without git (the sources are found by their folders).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

shelf="controls dialogs friends"
windows="$shelf downloads chat"
declare -A allowed=(
    [common/base]="base"
    [common/xml]="base xml"
    [common/crypto]="base crypto"
    [common/db]="base xml crypto db"
    [common/settings]="base xml crypto db settings"
    [common/services]="base xml crypto db settings services"
    [desktop/controls]="controls"
    [desktop/dialogs]="controls dialogs"
    [desktop/friends]="$shelf"
    [desktop/downloads]="$shelf downloads"
    [desktop/chat]="$shelf downloads chat"
    [desktop/contacts]="$windows contacts"
    [desktop/account]="$windows account"
    [desktop/popups]="$windows popups"
    [desktop/inbox]="$windows inbox"
    [desktop/shares]="$windows shares"
    [desktop/find]="$windows find"
    [desktop/ads]="$windows contacts ads"
    [desktop/mainwindow]="$windows contacts account popups inbox shares find ads mainwindow"
    [desktop/app]="$windows contacts account popups inbox shares find ads mainwindow app"
    [desktop/activity]=""
    [shellext/ui]="$shelf downloads"
    [engine]=""
)

# The layer of a source: its folder's entry above, "engine" for the folders below the windows,
# nothing (not checked) for the rest.
layer_of() {
    local file=$1 rest
    layer=""
    case $file in
        common/*/* | desktop/*/* | shellext/ui/*)
            rest=${file#*/}
            layer=${file%%/*}/${rest%%/*}
            ;;
        # The share dialog's program shows the same windows as the dialog.
        shellext/share/*) layer=shellext/ui ;;
        platform/* | network/* | plugins/* | sharing/* | chat/* | shellext/*) layer=engine ;;
    esac
}

status=0
while IFS= read -r -d '' folder; do
    [[ -v allowed[$folder] ]] && continue
    if [[ -n $(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print -quit) ]]; then
        echo "$folder has no place in the layers of $0: give it one" >&2
        status=1
    fi
done < <(find common desktop -mindepth 1 -maxdepth 1 -type d -print0 | sort -z)

while IFS=: read -r file line; do
    layer_of "$file"
    [[ -n $layer && -v allowed[$layer] ]] || continue
    included=${line#*\"}
    included=${included%%\"*}
    case $included in
        common/*/*) kind=common ;;
        desktop/*/*) kind=desktop ;;
        *) continue ;;
    esac
    [[ $layer == "${kind}/"* || $kind == desktop ]] || continue
    target=${included#*/}
    target=${target%%/*}
    ok=0
    for permitted in ${allowed[$layer]}; do
        [[ $target == "$permitted" ]] && ok=1
    done
    if ((ok == 0)); then
        echo "$file includes $included: $layer may use ${allowed[$layer]:-no desktop/ folder}" >&2
        status=1
    fi
done < <(find common desktop chat sharing shellext platform network plugins \
    -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z |
    xargs -0 grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"')

if ((status == 0)); then
    echo "every include points down its layers"
fi
exit $status
