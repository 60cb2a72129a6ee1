#!/usr/bin/env bash
# The whole test run: set-up, the normal build and its suites, then the same suites under
# AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
# One compile job per core, but no more than one per 2 GiB of memory: sanitizer builds of the heaviest
# sources take well over a gigabyte each.
mem_jobs=$(( $(awk '/MemTotal/ {print $2}' /proc/meminfo) / (2 * 1024 * 1024) ))
[ "$mem_jobs" -ge 1 ] || mem_jobs=1
jobs="${DM_JOBS:-$(( $(nproc) < mem_jobs ? $(nproc) : mem_jobs ))}"

bash scripts/setup.sh

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDM_SANITIZE=ON -DDM_BENCH=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
