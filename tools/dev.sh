#!/usr/bin/env bash
# Sets up a Debian 12 machine for Quorvel and builds it.
#   tools/dev.sh run [args...]   install what is missing, build the program, run it (against a
#                                stand-in of the services started beside it when none are named)
#   tools/dev.sh test            install what is missing, build with the sanitizers, run every test
#   tools/dev.sh bench           install what is missing, build optimised, run the benchmarks
#   tools/dev.sh package         install what is missing, build the release, make the Debian packages
#   tools/dev.sh demo            install what is missing, build, and run two friends on this display
#   tools/dev.sh fuzz SECONDS    install what is missing, build the fuzz targets with clang (every
#                                library instrumented), run each for SECONDS (default 60)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# What building and running the program needs.
packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev
    libxml2-dev libsqlite3-dev libssl-dev zlib1g-dev libdeflate-dev libcurl4-openssl-dev libboost-dev libjpeg62-turbo-dev
    libasound2-dev libnautilus-extension-dev libx11-dev libxss-dev libglib2.0-dev
)
# What the tests and the benchmarks add: the test frameworks, the checks of the installed desktop
# files, and the packaging tools.
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    desktop-file-utils appstream
    # the check that every source matches .clang-format
    clang-format
    python3 xvfb xauth xdotool imagemagick dbus-daemon
    # ip(8): the LAN end-to-end checks put each program in a network namespace of its own
    iproute2
    # the check of the installed packages: a real Nautilus with the extension, and the packaging tools
    nautilus dpkg-dev file lintian
    # media made by the search tests, the desktop's video thumbnailer, the download benchmark's reference
    ffmpeg ffmpegthumbnailer nginx curl
    # the fonts and icon theme a desktop has: the window tests measure texts in them, and the
    # screenshot check looks at the windows in the desktop's default icon theme
    adwaita-icon-theme fonts-dejavu-core fonts-noto-core
)
package_packages=(
    dpkg-dev file
)
# libFuzzer comes with clang.
fuzz_packages=(
    clang libgtest-dev libgmock-dev
)

install_missing() {
    local missing=()
    for p in "${packages[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if ((${#missing[@]} == 0)); then
        return
    fi
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    # A user without sudo, or whom sudo refuses, has root install them once; the rest runs as the user.
    if [[ $(id -u) -ne 0 ]] && ! command -v sudo >/dev/null ||
        ! "${sudo[@]}" apt-get update -q ||
        ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; then
        echo "Could not install: ${missing[*]}" >&2
        if [[ $(id -u) -ne 0 ]]; then
            echo "This user is not root and cannot use sudo: as root, run" >&2
            echo "    apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
            echo "then run this command again as this user." >&2
        fi
        exit 1
    fi
}

jobs=$(nproc 2>/dev/null || echo 2)

# The machine settings the program reads (platform/registry.cpp): "K<TAB>key" lines, then the
# key's "S<TAB>name<TAB>text" values; key and value names without regard to case.
machine_hive=${QUORVEL_MACHINE_HIVE:-${XDG_CONFIG_HOME:-$HOME/.config}/quorvel/HKEY_LOCAL_MACHINE.reg}
# hive_value KEY NAME: the string value, or nothing.
hive_value() {
    [[ -f $machine_hive ]] || return 0
    awk -F '\t' -v key="$1" -v name="$2" '
        $1 == "K" { inside = tolower($2) == tolower(key) }
        inside && $1 == "S" && tolower($2) == tolower(name) { print $3; exit }' "$machine_hive"
}

# True when the stand-in answers on this port of 127.0.0.1 (it names itself in its answers).
standin_answers() {
    timeout 3 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" && printf "GET / HTTP/1.0\r\n\r\n" >&3 && cat <&3' \
        _ "$1" 2>/dev/null | grep -qi '^Server: quorvel-standin'
}

# Runs the program. Where the machine settings name no services (or name the stand-in this
# script started before), the stand-in of the operator's services runs beside it on this user's
# own port, keeping the accounts that sign-up makes in the user's state folder, and ends with it.
run_program() {
    local program="$root/build/release/desktop/quorvel"
    local port=${QUORVEL_STANDIN_PORT:-$((47000 + $(id -u) % 1000))}
    local url="http://127.0.0.1:$port/soap/index.xml"
    local brain
    brain=$(hive_value 'Software\Quorvel\Harbrook' Brain)
    if [[ -n $brain && $brain != "$url" ]]; then
        exec "$program" "$@"
    fi
    local state=${XDG_STATE_HOME:-$HOME/.local/state}/quorvel-standin/accounts.xml
    if [[ -z $brain ]]; then
        # The services are this stand-in from now on; the home is a machine of its own to them
        # (an id of its own in its machine settings), so a second home signs up as a second machine.
        mkdir -p "$(dirname "$machine_hive")"
        [[ -s $machine_hive ]] || printf 'QVREG 1\n' >"$machine_hive"
        printf 'K\tSoftware\\Quorvel\\Harbrook\nS\tBrain\t%s\n' "$url" >>"$machine_hive"
        if [[ -z $(hive_value 'Software\Quorvel' MachineId) ]]; then
            printf 'K\tSoftware\\Quorvel\nS\tMachineId\t%s\n' "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" \
                >>"$machine_hive"
        fi
    fi
    if standin_answers "$port"; then
        # Another home's run (a second home on this computer) started it: both homes' accounts are
        # then at one stand-in, so they can invite each other. It ends with the program that
        # started it.
        echo "Using the stand-in of the operator's services already running at $url (started by"
        echo "another run of this script; it ends with the program that started it)."
        exec "$program" "$@"
    fi
    local out
    out=$(mktemp "${TMPDIR:-/tmp}/quorvel-standin.XXXXXX")
    "$root/build/release/tools/quorvel-standin" --port "$port" --state "$state" >"$out" 2>&1 &
    local standin=$!
    # The stand-in ends with the program, however the program ends.
    trap 'kill "$standin" 2>/dev/null; wait "$standin" 2>/dev/null; rm -f "$out"' EXIT
    for _ in $(seq 50); do
        grep -q '^listening' "$out" && break
        kill -0 "$standin" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q '^listening' "$out"; then
        echo "The stand-in of the services did not start on port $port:" >&2
        cat "$out" >&2
        echo "(QUORVEL_STANDIN_PORT=N names another port)" >&2
        exit 1
    fi
    echo "No services are named in $machine_hive: running the stand-in of the operator's services at"
    echo "$url (its accounts are kept in $state); it ends with the program."
    "$program" "$@"
}

case "${1:-}" in
run)
    shift
    install_missing
    cmake --preset release
    cmake --build --preset release
    run_program "$@"
    ;;
test)
    install_missing "${test_packages[@]}"
    cmake --preset test
    cmake --build --preset test
    ctest --preset test -j "$jobs" -LE whole
    # Each test binary once more, run whole: nothing one test leaves behind may break the next.
    ctest --preset test -j "$jobs" -L whole
    # The installed layout and the desktop's files, checked as the desktop reads them.
    "$root/tools/check-install.sh" "$root/build/test"
    # Installed below a prefix and as the packages: the version, and the extension in Nautilus.
    "$root/tools/check-installed-extension.sh" "$root/build/test"
    ;;
bench)
    install_missing "${test_packages[@]}"
    cmake --preset bench
    cmake --build --preset bench
    for b in "$root"/build/bench/bench/bench_*; do
        [[ -x $b ]] && "$b"
    done
    ;;
package)
    install_missing "${package_packages[@]}"
    cmake --preset release
    cmake --build --preset release
    (cd "$root/build/release" && cpack -G DEB)
    ls "$root"/build/release/quorvel_*.deb "$root"/build/release/quorvel-nautilus_*.deb
    ;;
demo)
    install_missing
    cmake --preset release
    cmake --build --preset release
    exec "$root/tools/twopeers.sh" demo "$root/build/release"
    ;;
fuzz)
    seconds=${2:-60}
    install_missing "${fuzz_packages[@]}"
    cmake --preset fuzz
    cmake --build --preset fuzz
    # Each target keeps its corpus between runs; the seeds are read, never written; what makes a
    # target fail is kept in build/fuzz/artefacts. Every target runs even when one fails.
    failed=()
    for target in "$root"/build/fuzz/tests/*_fuzz; do
        name=$(basename "$target")
        corpus="$root/build/fuzz/corpus/$name"
        mkdir -p "$corpus" "$root/build/fuzz/artefacts"
        inputs=("$corpus")
        [[ -d $root/tests/fuzz/seeds/$name ]] && inputs+=("$root/tests/fuzz/seeds/$name")
        echo "== $name: $seconds s"
        if ! "$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$root/build/fuzz/artefacts/$name-" "${inputs[@]}"; then
            failed+=("$name")
        fi
    done
    if ((${#failed[@]} > 0)); then
        echo "fuzz targets that failed: ${failed[*]}" >&2
        exit 1
    fi
    ;;
*)
    echo "usage: tools/dev.sh run [args...] | test | bench | package | demo | fuzz SECONDS" >&2
    exit 2
    ;;
esac
