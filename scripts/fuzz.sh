#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a while (default 60 s):
#   scripts/fuzz.sh [seconds] [target-name-filter]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
seconds="${1:-60}"
filter="${2:-}"
bash scripts/setup.sh >/dev/null
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDM_FUZZ=ON -DDM_SANITIZE=ON -DDM_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$top/cmake/ubsan.supp"
for exe in $(find build-fuzz/fuzz -type f -name 'fuzz_*' -perm -u+x | sort); do
  name=$(basename "$exe")
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=$(sed -n 's/^seeds=//p' "$exe.seeds" 2>/dev/null || true)
  echo "== $name for ${seconds}s"
  "$exe" -max_total_time="$seconds" -timeout=10 "$corpus" ${seeds:+"$seeds"}
done
