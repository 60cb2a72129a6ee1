#!/usr/bin/env bash
# Builds what is needed and runs the scene player; arguments go to the player ("/w", "/TESTINGMODE=...").
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target player >/dev/null
exec "build/bin/Duskmire 3D Screensaver" "$@"
