#!/usr/bin/env bash
# Builds the plug-in (Release) and installs Tarsiver.vst3 into the per-user VST3 folder.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Tarsiver_VST3

bundle=build/Tarsiver_artefacts/Release/VST3/Tarsiver.vst3
destination="${HOME}/.vst3"
mkdir -p "$destination"
rm -rf "$destination/Tarsiver.vst3"
cp -r "$bundle" "$destination/"
echo "Installed $destination/Tarsiver.vst3"
