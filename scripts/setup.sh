#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Velmora.
# Safe to re-run: apt-get skips what is already there.
set -euo pipefail

packages=(
    g++ cmake make pkg-config ccache git
    libgtest-dev
    juce-modules-source
    xvfb x11-apps imagemagick xdotool
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -y
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
