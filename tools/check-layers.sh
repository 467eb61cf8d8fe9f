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
# It also fails when two files include each other (see the end).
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

# Circles between files: a header and its .cpp are one unit; a unit that includes the header of
# another unit which includes its own is a circle, wherever the layers allow both includes. The
# pairs below are kept on purpose (mostly an owner and the thread it owns calling back into it),
# each with its reason; any other circle fails.
declare -A kept_circles=(
    ["common/xml/xmlrecord common/xml/xmlrecordset"]="record sets are made by records and hold them"
    ["desktop/dialogs/qvbsmessageform desktop/dialogs/qvbsskinmessage"]="the message box and the form it shows"
    ["network/connectionwatchdog network/passivedetection"]="the watchdog thread reports to the detection that owns it"
    ["network/passivedetection network/restartthread"]="the restart thread runs the detection that owns it"
    ["network/conversationhandler network/nodeinformation"]="a request is sent to a conversation's node; opening a conversation sends its request"
    ["network/conversationcommands network/incomingconversations"]="the bounds of incoming conversations and the commands that open them"
    ["network/pingmodule network/quorvelcore"]="the ping thread reads the core's log-on state"
    ["network/quorvelcore network/tessalypool"]="the pool asks the core for the local user's node"
    ["sharing/fslocalsession sharing/fslocalutils"]="the share routines and the steps they share"
    ["sharing/fslocalutils sharing/sharesession"]="the share routines and the session they run in"
    ["sharing/props/bitmap sharing/props/bmpcodec"]="the picture and the codec of its file form"
)
edges=$(find common desktop chat sharing shellext platform network plugins tools/standin \
    -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z |
    xargs -0 grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
    while IFS=: read -r file line; do
        included=${line#*\"}
        included=${included%%\"*}
        [[ -f $included ]] || continue
        [[ ${file%.*} == "${included%.*}" ]] || echo "${file%.*} ${included%.*}"
    done | sort -u)
while read -r a b; do
    [[ -n $a && $a < $b ]] || continue
    grep -qxF "$b $a" <<<"$edges" || continue
    if [[ ! -v kept_circles["$a $b"] ]]; then
        echo "$a and $b include each other: move what both need into a header of its own" >&2
        status=1
    fi
done <<<"$edges"

if ((status == 0)); then
    echo "every include points down its layers, and no two files include each other"
fi
exit $status
