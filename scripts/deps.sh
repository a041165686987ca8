#!/usr/bin/env bash
# Installs the Debian packages Quillvane needs to build, test and run, when any is missing.
# Idempotent and quick when everything is present.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6
    libssl-dev libargon2-dev libicu-dev libzxcvbn-dev libgtest-dev nlohmann-json3-dev
    xvfb xauth xdotool x11-utils imagemagick python3 libx11-6
    g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix clang-format
    clang libclang-rt-14-dev
    librsvg2-bin desktop-file-utils appstream lintian dpkg-dev file
    libfuse3-dev fuse3
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
