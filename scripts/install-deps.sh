#!/usr/bin/env bash
# Installs what building, running and testing Halvora VPN needs on Debian 12, and nothing when
# it is all there already. Safe to run any number of times.
set -euo pipefail

PACKAGES=(
    g++ cmake ninja-build pkg-config ccache git
    qt6-base-dev qt6-base-dev-tools libgl-dev
    nlohmann-json3-dev libsodium-dev libcpp-httplib-dev libssl-dev
    xvfb xauth xdotool imagemagick fonts-dejavu-core fonts-noto-color-emoji
)
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
