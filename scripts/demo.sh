#!/usr/bin/env bash
# Sets up, builds the Velmora VST3 in Release, installs it to ~/.vst3 and
# renders a short demo through the installed plug-in into velmora-demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

export CCACHE_BASEDIR="$PWD"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target Velmora_VST3 velmora_render

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Velmora.vst3"
cp -r build/release/Velmora_artefacts/Release/VST3/Velmora.vst3 "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Velmora.vst3"

build/release/tools/render/velmora_render "$HOME/.vst3/Velmora.vst3" velmora-demo.wav --signal clicks --seconds 4 --tail 3
