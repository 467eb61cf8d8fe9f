#!/usr/bin/env bash
# Installs a build the two ways users install it and checks what they get:
#   - `cmake --install --prefix` into a temporary folder;
#   - the Debian packages (cpack), checked by lintian and unpacked with dpkg -x into a temporary
#     root.
# For each: the installed `quorvel --version` says the version of the install (the packages'
# Version field; the project's version for the prefix install), and a real Nautilus under Xvfb,
# seeing only the installed Nautilus extension (bind-mounted over its extension folder in a mount
# namespace of its own, as a link to the installed file, and for the prefix install also as a copy
# of it), loads the install's libshellwick.so,
# puts the emblem on a folder the share tables hold, and offers the verb in the context menu of
# that folder.
#   tools/check-installed-extension.sh BUILD_DIR
# Needs root or user namespaces (for the mount namespace), and nautilus, xvfb, xdotool, dbus-daemon,
# python3, dpkg-dev, file and lintian (tools/dev.sh test installs them). What it saw is kept in
# BUILD_DIR/installed-extension/ (logs and screenshots).
set -euo pipefail

build=$(cd "${1:?usage: tools/check-installed-extension.sh BUILD_DIR}" && pwd)
out="$build/installed-extension"
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-installed.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "installed extension check: $*" >&2
    exit 1
}

for tool in nautilus Xvfb xdotool dbus-run-session unshare python3 cpack dpkg-deb lintian; do
    command -v "$tool" >/dev/null || fail "$tool is missing (tools/dev.sh test installs it)"
done
extensiondir=$(pkg-config --variable=extensiondir libnautilus-extension-4)
[[ -d $extensiondir ]] || fail "Nautilus's extension folder $extensiondir is missing"
# Where the install puts the extension below its prefix (shellext/CMakeLists.txt).
extension_below_prefix=${extensiondir#/usr/}
# A user other than root mounts in a user namespace of its own.
unshare_user=()
if [[ $(id -u) -ne 0 ]]; then
    unshare_user=(--map-root-user)
fi
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# A display for every Nautilus of this run.
setsid Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$work/display" 2>"$out/xvfb.log" &
pids+=($!)
display=
for _ in $(seq 100); do
    display=$(cat "$work/display")
    [[ -n $display ]] && break
    sleep 0.1
done
[[ -n $display ]] || fail "Xvfb did not start ($out/xvfb.log)"
export DISPLAY=":$display"

# A session bus that starts no services: Nautilus then runs without the file indexer, the virtual
# file systems and the settings daemon, none of which the extension needs.
cat >"$work/session.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

wait_for() { # SECONDS FILE PATTERN
    local deadline=$((SECONDS + $1))
    while ((SECONDS < deadline)); do
        grep -qF -- "$3" "$2" 2>/dev/null && return 0
        sleep 0.2
    done
    grep -qF -- "$3" "$2" 2>/dev/null
}

# check_install NAME FILES_ROOT VERSION [copy]: FILES_ROOT holds bin/, lib/ and the rest of one
# install. With "copy" Nautilus's folder holds a copy of the installed extension rather than a link.
check_install() {
    local name=$1 root=$2 version=$3 how=${4:-link}
    local home="$work/$name-home" log="$out/$name-nautilus.log"
    local module="$root/$extension_below_prefix/libquorvel-nautilus.so"
    [[ -f $module ]] || fail "$name: the Nautilus extension is not at $module"
    [[ -f $root/lib/quorvel/libshellwick.so ]] || fail "$name: libshellwick.so is not in $root/lib/quorvel"

    # The version the installed program says is the install's.
    local said
    said=$(ASAN_OPTIONS=detect_leaks=0 "$root/bin/quorvel" --version)
    [[ $said == "Quorvel $version" ]] || fail "$name: quorvel --version says \"$said\", the install is $version"
    echo "$name: quorvel --version says $said"

    # A user of the install: its first run makes the data folders and tables and marks the program
    # installed for the user; the sign-up wizard it ends at is closed the session's way.
    mkdir -p "$home/run" "$home/Shared/inside"
    chmod 700 "$home/run"
    local env=(HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
        XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
        ASAN_OPTIONS=detect_leaks=0)
    local db="$home/data/Quorvel/System/Quorvel.db"
    env "${env[@]}" QT_QPA_PLATFORM=offscreen QUORVEL_SPLASH_MS=0 setsid "$root/bin/quorvel" \
        >"$out/$name-quorvel.log" 2>&1 &
    local program=$!
    pids+=($program)
    local deadline=$((SECONDS + 60))
    while ((SECONDS < deadline)); do
        python3 - "$db" 2>/dev/null <<'EOF' && break
import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
sys.exit(0 if c.execute("select 1 from sqlite_master where name = 'directory'").fetchone() else 1)
EOF
        sleep 0.2
    done
    # It raised its soft limit of open descriptors to the hard one (at most 65536): a session's
    # 1024 is fewer than the files friends may hold open.
    local hard soft
    hard=$(ulimit -Hn)
    [[ $hard == unlimited || $hard -gt 65536 ]] && hard=65536
    soft=$(awk '/^Max open files/ {print $4}' "/proc/$program/limits" 2>/dev/null || true)
    kill -TERM -- "-$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    [[ -f $db ]] || fail "$name: the installed program's first run made no database ($out/$name-quorvel.log)"
    [[ $soft == "$hard" ]] || fail "$name: the program's limit of open files is ${soft:-unknown}, not $hard"
    # The folder shared: its row in the share tables, as a share run writes it.
    python3 - "$db" "$home/Shared" <<'EOF'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.execute("insert into directory (directory_id, directory_name, full_path, share_path, parent_id) "
          "values (1000001, 'Shared', ?, 'Shared', 0)", (sys.argv[2],))
c.commit()
EOF

    # Nautilus sees the installed extension alone, through a link: the extension must find its
    # library from its own file's real place. A copy has lost that place: it must find the library
    # of the install whose program the user started.
    local links="$work/$name-extensions"
    mkdir -p "$links"
    if [[ $how == copy ]]; then
        cp "$module" "$links/libquorvel-nautilus.so"
    else
        ln -s "$module" "$links/libquorvel-nautilus.so"
    fi
    # A build with the sanitizers brings their runtime into Nautilus with the extension, after
    # Nautilus's own libraries (preloaded first, the runtime deadlocks Nautilus's start in glibc).
    env "${env[@]}" ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
        GSK_RENDERER=cairo GTK_A11Y=none G_MESSAGES_DEBUG=Quorvel NO_AT_BRIDGE=1 \
        setsid unshare "${unshare_user[@]}" --mount --propagation private -- sh -c \
        'mount --bind "$0" "$1" && exec dbus-run-session --config-file="$2" -- nautilus --select "$3"' \
        "$links" "$extensiondir" "$work/session.conf" "$home/Shared" >"$log" 2>&1 &
    local nautilus=$!
    pids+=($nautilus)

    local expected
    expected=$(realpath "$root/lib/quorvel/libshellwick.so")
    wait_for 90 "$log" "Quorvel: loaded " || fail "$name: Nautilus did not load libshellwick.so ($log)"
    local loaded
    loaded=$(sed -n 's/.*Quorvel: loaded //p' "$log" | head -n1)
    [[ $(realpath "$loaded") == "$expected" ]] ||
        fail "$name: the extension loaded $loaded, not the install's $expected"
    echo "$name: Nautilus's extension loaded $(realpath "$loaded")"
    wait_for 60 "$log" "Quorvel: emblem-shared on $home/Shared" ||
        fail "$name: no emblem on the shared folder ($log)"
    echo "$name: the shared folder has the emblem"

    # The context menu of the selected folder, opened from the keyboard: Nautilus asks the
    # extension for its items; " Quorvel" sits above "Properties", the last item, and choosing it
    # starts the installed share dialog.
    local window= i
    deadline=$((SECONDS + 30))
    while [[ -z $window ]] && ((SECONDS < deadline)); do
        window=$(xdotool search --onlyvisible --classname '[Nn]autilus' 2>/dev/null | head -n1 || true)
        [[ -n $window ]] || sleep 0.2
    done
    [[ -n $window ]] || fail "$name: no Nautilus window showed ($log)"
    import -window root "$out/$name-folder.png" 2>/dev/null || true
    grep -qF 'Quorvel: verb "quorvel" ( Quorvel) offered for 1 items' "$log" ||
        wait_for 20 "$log" 'Quorvel: verb "quorvel" ( Quorvel) offered for 1 items' ||
        fail "$name: Nautilus got no Quorvel verb for the shared folder ($log)"
    local dialog=
    for ((i = 0; i < 3; ++i)); do
        [[ -z $dialog ]] || break
        xdotool windowfocus --sync "$window" 2>/dev/null || true
        xdotool key --clearmodifiers shift+F10
        sleep 2
        import -window root "$out/$name-menu.png" 2>/dev/null || true
        xdotool key Up
        sleep 0.3
        xdotool key Up
        sleep 0.3
        xdotool key Return
        deadline=$((SECONDS + 30))
        while [[ -z $dialog ]] && ((SECONDS < deadline)); do
            dialog=$(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null | head -n1 || true)
            [[ -n $dialog ]] || sleep 0.5
        done
        [[ -n $dialog ]] || xdotool key Escape
    done
    import -window root "$out/$name-dialog.png" 2>/dev/null || true
    [[ -n $dialog ]] || fail "$name: the \" Quorvel\" verb of the context menu opened no share dialog ($out)"
    echo "$name: the context menu's \" Quorvel\" opens the share dialog"

    kill -TERM -- "-$nautilus" 2>/dev/null || true
    wait "$nautilus" 2>/dev/null || true
}

# 1. An install below a prefix of the user's choice.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_install prefix "$work/prefix" "$project_version"
# The same install, its extension copied into Nautilus's folder as a user of it may do.
check_install prefix-copied "$work/prefix" "$project_version" copy

# 2. The packages, unpacked as dpkg would install them.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages" >"$out/cpack.log" 2>&1) ||
    fail "cpack failed ($out/cpack.log)"
program_deb=$(ls "$work"/packages/quorvel_*.deb)
extension_deb=$(ls "$work"/packages/quorvel-nautilus_*.deb)
for deb in "$program_deb" "$extension_deb"; do
    dpkg-deb -f "$deb" Package Version Depends >>"$out/packages.txt"
    echo >>"$out/packages.txt"
    dpkg-deb -x "$deb" "$work/root"
done
# Debian's package checker: neither package has an error or a warning (an override would be a
# file of the packaging, with a comment saying why).
lintian --fail-on error,warning "$program_deb" "$extension_deb" >"$out/lintian.log" 2>&1 ||
    fail "lintian finds faults in the packages: $(grep -E '^[EW]:' "$out/lintian.log" | head -n 20)"
echo "lintian: both packages are clean"
package_version=$(dpkg-deb -f "$program_deb" Version)
[[ $(dpkg-deb -f "$extension_deb" Depends) == *"quorvel (= $package_version)"* ]] ||
    fail "quorvel-nautilus does not depend on quorvel $package_version ($out/packages.txt)"
if dpkg-deb -f "$program_deb" Depends | grep -q nautilus; then
    fail "the program's package depends on Nautilus ($out/packages.txt)"
fi
check_install package "$work/root/usr" "$package_version"

echo "installed extension check passed"
