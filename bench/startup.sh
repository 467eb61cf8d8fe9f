#!/usr/bin/env bash
# Start-up benchmark of the program under Xvfb, logged on to the local stand-in services:
#   bench/startup.sh [BUILD_DIR]     (default build/release; built with `cmake --preset release`)
# Measures, over RUNS starts (default 5): the time until the splash shows, the time from the end of
# the splash's minimum time (5 s) until the user is logged on with the main window shown, and the
# resident memory 5 s after the log-in. Reference in the same run: the time the same program takes
# to start and end with --version (loading its libraries), and the resident memory of the
# stand-in service (a small program without windows).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${RUNS:-5}
program="$build/desktop/quorvel"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

if [[ -z ${DISPLAY:-} ]]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build"
fi

now() { date +%s%N; }
ms() { echo $((($*) / 1000000)); }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
home_env() {
    local home="$work/$1"
    echo "HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state" \
        "XDG_RUNTIME_DIR=$home/run QUORVEL_MACHINE_HIVE=$home/machine.reg"
}

port=$(free_port)
mkdir -p "$work/alice/run" && chmod 700 "$work/alice/run"
key=$(env $(home_env alice) "$build/tools/quorvel-demohome" "http://127.0.0.1:$port/soap/index.xml" alice alicepw \
    A11CEA11 | sed -n 's/^key //p')
"$build/tools/quorvel-standin" --port "$port" --member "alice,A11CEA11,alice@example.org,$key" >"$work/standin.out" &
standin=$!
pids+=($standin)
sleep 0.5

echo "run  splash_ms  logged_on_after_splash_ms  rss_mb  ref_version_ms"
for run in $(seq "$runs"); do
    rm -rf "$work/alice/state"
    # Everything the start needs is found before the clock starts (python alone may take a second
    # on a busy machine).
    lan="127.0.0.1:$(free_port)"
    environment=$(home_env alice)
    t0=$(now)
    coproc peer { exec env $environment QUORVEL_BENCH=1 QUORVEL_LAN_BROADCAST="$lan" "$program" 2>&1; }
    # (the coproc execs the program: its pid is the program's)
    peer_pid=$peer_PID
    splash="" logged=""
    while IFS= read -r -t 60 line <&"${peer[0]}"; do
        case $line in
        "bench: splash"*) splash=$(now) ;;
        "bench: logged on"*) logged=$(now); break ;;
        esac
    done
    sleep 5
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$peer_pid/status" 2>/dev/null || echo 0)
    kill -TERM "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
    r0=$(now)
    "$program" --version >/dev/null
    r1=$(now)
    if [[ -z $splash || -z $logged ]]; then
        echo "$run  (no log-on)"
        continue
    fi
    printf '%-4s %-10s %-26s %-7s %s\n' "$run" "$(ms $splash - $t0)" "$(ms $logged - $splash - 5000000000)" \
        "$((rss / 1024))" "$(ms $r1 - $r0)"
done
echo "reference: stand-in service resident memory $(($(awk '/VmRSS/ {print $2}' /proc/$standin/status) / 1024)) MB"
