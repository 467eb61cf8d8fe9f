#!/usr/bin/env bash
# Two friends on one machine: the stand-in of the operator's services and two quorvel programs,
# alice and bob, each in a home of its own, logging in automatically.
#   tools/twopeers.sh demo BUILD_DIR            on the current display, until Ctrl+C
#   tools/twopeers.sh test BUILD_DIR ARTEFACTS  the end-to-end check under Xvfb; screenshots in ARTEFACTS
set -euo pipefail

mode=${1:?mode}
build=$(cd "${2:?build folder}" && pwd)
artefacts=${3:-}
program="$build/desktop/quorvel"
standin_bin="$build/tools/quorvel-standin"
demohome="$build/tools/quorvel-demohome"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-twopeers.XXXXXX")
pids=()

cleanup() {
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    [[ -n ${QV_KEEP_WORK:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

# A peer port below 5000 (where the program's port search ends) with the next three free too.
peer_port() {
    python3 -c '
import random, socket
for base in random.sample(range(2000, 4900, 5), 400):
    try:
        for port in range(base, base + 4):
            socket.socket().bind(("127.0.0.1", port))
    except OSError:
        continue
    print(base)
    break'
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The environment of one user's home.
home_env() {
    local home="$work/$1"
    # The session bus is the home's own, where none runs: without an address libdbus would try to
    # launch one through the X display, which this machine may or may not be able to do.
    echo "HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state" \
        "XDG_RUNTIME_DIR=$home/run DBUS_SESSION_BUS_ADDRESS=unix:path=$home/run/bus" \
        "QUORVEL_MACHINE_HIVE=$home/machine.reg"
}

make_home() {
    local user=$1 friend=$2 machine=$3
    mkdir -p "$work/$user/run"
    chmod 700 "$work/$user/run"
    # Each home shares a folder of a few files with its friend, so there is something to find.
    # Each home asks a URL directory of its own, which gives it a peer port of its own.
    env $(home_env "$user") "$demohome" "http://127.0.0.1:$port/$user/soap/index.xml" "$user" "${user}pw" "$machine" --friend "$friend" \
        --roll-up-actions --share "$work/$user/Shared with $friend" | sed -n 's/^key //p'
}

start_peer() {
    local user=$1
    env $(home_env "$user") QUORVEL_LAN_BROADCAST="127.0.0.1:$lan_port" \
        ${QUORVEL_SPLASH_MS:+QUORVEL_SPLASH_MS=$QUORVEL_SPLASH_MS} \
        "$program" --debug-log >"$work/$user.out" 2>&1 &
    pids+=($!)
    eval "${user}_pid=$!"
}

port=$(free_port)
lan_port=$(free_port)
alice_key=$(make_home alice bob A11CEA11)
bob_key=$(make_home bob alice B0B0B0B0)
"$standin_bin" --port "$port" --member "alice,A11CEA11,alice@example.org,$alice_key" \
    --member "bob,B0B0B0B0,bob@example.org,$bob_key" --directory "alice=$(peer_port)" \
    --directory "bob=$(peer_port)" >"$work/standin.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    grep -qs listening "$work/standin.out" && break
    sleep 0.1
done
start_peer alice
start_peer bob

if [[ $mode == demo ]]; then
    echo "Quorvel demo: alice and bob log in to the stand-in services on 127.0.0.1:$port."
    echo "Click a friend in either window to open the action window. Ctrl+C ends the demo."
    wait "$alice_pid" "$bob_pid" || true
    exit 0
fi

# --- the end-to-end check ---
mkdir -p "$artefacts"
fail() {
    shot failure
    echo "FAIL: $*" >&2
    for f in "$work"/*.out "$work"/*/state/quorvel/*.log; do
        [[ -f $f ]] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
    done
    exit 1
}
shot() { import -window root "$artefacts/$1.png" 2>/dev/null || true; }
log_of() { cat "$work/$1/state/quorvel/quorvel.log" 2>/dev/null || true; }
wait_for() { # seconds, command...
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
sees_friend_online() { log_of "$1" | grep -q "RebuildFriendsList - 1 of 1 Online"; }

wait_for 90 sees_friend_online alice || fail "alice does not see bob online"
wait_for 90 sees_friend_online bob || fail "bob does not see alice online"
shot both-online

# The action window: a click on the first friend of alice's list.
alice_window=$(xdotool search --all --sync --onlyvisible --pid "$alice_pid" --name '^Quorvel ' | head -n 1)
[[ -n $alice_window ]] || fail "no main window of alice"
# Apart from bob's window, so the click lands on alice's.
xdotool windowmove "$alice_window" 600 0
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$alice_window")"
xdotool mousemove --window "$alice_window" $((WIDTH / 2)) 1
xdotool mousemove --window "$alice_window" $((WIDTH / 2)) "${QV_FIRST_ROW_Y:-110}" click 1
wait_for 10 xdotool search --onlyvisible --name '^Quorvel - bob$' >/dev/null || {
    shot action-window-missing
    fail "the action window did not open"
}
shot action-window

# A second copy in alice's home is refused ...
second=$(env $(home_env alice) QT_QPA_PLATFORM=offscreen timeout 60 "$program" 2>&1 </dev/null) && fail "a second copy started"
grep -q "Another copy of Quorvel is still running." <<<"$second" || fail "second copy said: $second"
# ... and alice's running copy brought its window to the front.
wait_for 10 grep -q "Shown by a second start" "$work/alice/state/quorvel/quorvel.log" ||
    fail "the running copy was not brought to the front"

# SIGTERM ends alice the session's way: her window's place and height are saved, she logs off.
reg="$work/alice/config/quorvel/HKEY_CURRENT_USER.reg"
sed -i 's/^I\tmainformHeight\t.*/I\tmainformHeight\t0/' "$reg"
kill -TERM "$alice_pid"
wait "$alice_pid" || fail "alice did not end cleanly"
grep -qP '^I\tmainformHeight\t[1-9]' "$reg" || fail "the window height was not saved"
echo "PASS"
