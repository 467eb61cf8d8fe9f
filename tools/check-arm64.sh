#!/usr/bin/env bash
# Cross-builds the engine and its tests for Debian's arm64 on an amd64 Debian 12 machine and runs
# them under qemu-user: what differs between the processors (floating point contraction, char
# signedness, alignment, the vector units left out) shows here. Installs what is missing: the cross
# compiler, qemu-user with its binfmt entries (the tests start helper processes by path), and the
# arm64 forms of the libraries through multiarch (Qt's among them, several hundred MB). Too long for
# CI's budget on two cores (a second whole build, then tests several times slower under emulation),
# so it is run by hand before a release.
#   tools/check-arm64.sh [ctest arguments...]   e.g. -R DisplayText
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

host_packages=(g++-aarch64-linux-gnu cmake ninja-build pkg-config file qt6-base-dev qemu-user qemu-user-binfmt)
arm64_packages=(
    libc6-dev:arm64 libstdc++-12-dev:arm64
    qt6-base-dev:arm64
    libxml2-dev:arm64 libsqlite3-dev:arm64 libssl-dev:arm64 zlib1g-dev:arm64 libdeflate-dev:arm64
    libcurl4-openssl-dev:arm64 libboost-dev:arm64 libjpeg62-turbo-dev:arm64
    libasound2-dev:arm64 libx11-dev:arm64 libxss-dev:arm64 libglib2.0-dev:arm64
    libgtest-dev:arm64 libgmock-dev:arm64
)
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${sudo[@]}" dpkg --add-architecture arm64
    "${sudo[@]}" apt-get update -q
fi
missing=()
for p in "${host_packages[@]}" "${arm64_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [[ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]]; then
    echo "qemu-aarch64 is not registered with binfmt_misc: the tests that start helper processes" >&2
    echo "need it (update-binfmts --enable qemu-aarch64, or a host that allows binfmt_misc)" >&2
    exit 1
fi

# The engine's libraries, plug-ins, helper and test programs; the windows are built too (one
# configuration), their tests are left out: they need a display and fonts of their own.
cmake --preset arm64
targets=(qvhelper tessaly murmex qv_testplugin qv_testplugin_noexport
         platform_tests common_tests network_tests plugins_files_tests plugins_chat_tests sharing_tests chat_tests)
cmake --build --preset arm64 -j"$(nproc)" --target "${targets[@]}"
cd build/arm64
file -L tests/common_tests | grep -q "ARM aarch64" || { echo "not an arm64 build" >&2; exit 1; }
exec ctest -L whole -R '^whole\.(platform|common|network|plugins_files|plugins_chat|sharing|chat)_tests$' \
    --output-on-failure "$@"
