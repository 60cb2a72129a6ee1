#!/usr/bin/env bash
# Builds what is needed and runs the scene player; arguments go to the player ("/w", "/TESTINGMODE=...").
# With a display the player opens its window and runs until a key or a mouse move ends it. Without one
# (no DISPLAY) and without arguments, it runs the testing mode for a few seconds and writes its
# screenshots into build/run/, then says where they are.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target player >/dev/null
player="$top/build/bin/Duskmire 3D Screensaver"
if [[ -n "${DISPLAY:-}" || $# -gt 0 ]]; then
  exec "$player" "$@"
fi
# No display: five shots, the first after 2 s of scene time, then one every 2 s (25 frames a second).
out="$top/build/run"
mkdir -p "$out"
rm -f "$out"/Duskmire*.jpg
status=0
(cd "$out" && "$player" /TESTINGMODE=5,50,50) || status=$?
shots=("$out"/Duskmire*.jpg)
if [[ -e "${shots[0]}" ]]; then
  echo "No display: the testing run wrote ${#shots[@]} screenshots to $out:"
  printf '  %s\n' "${shots[@]}"
else
  echo "No display: the testing run wrote no screenshot (exit code $status); see the player's log." >&2
fi
exit "$status"
